// The one way the tools create an output file, so that no run loses a
// file:
//   - the output is refused when it is one of the inputs (same device and
//     inode, so "./in.wav", a hard link or a symbolic link to it count);
//   - an existing output is replaced only when the caller allows it
//     (--force), and never when it is anything but a regular file (a
//     device node, a folder, a symbolic link, a pipe);
//   - everything is written to a temporary file made with mkstemp in the
//     target's folder, which Commit renames into place; Abort, the
//     destructor and SIGINT / SIGTERM / SIGHUP / SIGPIPE remove it.
// The path "-" names standard output: the data then go to an unnamed
// temporary file (in $TMPDIR, or /tmp) that Commit copies to standard
// output, since formats with a header written last need a seekable file.
//
// A writer opens the temporary file through fd() (sf_open_fd with
// close_desc false, or write(2)); it must finish with the descriptor
// (sf_close) before Commit.
#pragma once

#include <string>
#include <vector>

namespace outputfile {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks the target against the inputs and the rules above and creates
  // the temporary file. Empty text on success, else the reason (nothing is
  // created then). Only one output may be open at a time in a process.
  std::string Open(const std::string& path, const std::vector<std::string>& inputs, bool force);

  bool isOpen() const { return fd_ >= 0; }
  bool toStdout() const { return toStdout_; }
  // The temporary file's descriptor, -1 when none is open.
  int fd() const { return fd_; }
  // The target as given ("-" for standard output).
  const std::string& path() const { return path_; }
  // The temporary file's path; empty for standard output (its temporary
  // file has no name).
  const std::string& tempPath() const { return temp_; }

  // Puts the written data in place: renames the temporary file onto the
  // target (checking once more that nothing else appeared there meanwhile
  // when replacing is not allowed), or copies it to standard output.
  // On failure the temporary file is removed and the target is unchanged.
  std::string Commit();
  // Removes the temporary file; the target is unchanged.
  void Abort();

 private:
  std::string path_, temp_;
  int fd_ = -1;
  bool force_ = false;
  bool toStdout_ = false;
};

}  // namespace outputfile
