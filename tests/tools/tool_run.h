// Runs a built program as a user does: in a folder of its own, with its
// standard output and standard error captured apart, and reports how it
// ended.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace toolrun {

struct Result {
  int status = -1;  // exit status, -1 when it did not exit
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out, err;
};

struct Options {
  std::string cwd;                 // run in this folder (empty: the caller's)
  bool stdoutToFile = false;       // a regular file instead of a pipe
  bool withoutLibraryPath = false; // LD_LIBRARY_PATH removed from the environment
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Starts `program args...`; standard output to `outPath` (a file, or a
// pipe copied there when !stdoutToFile), standard error to `errPath`.
// Returns the child's pid; -1 on failure.
inline pid_t Start(const std::string& program, const std::vector<std::string>& args, const Options& o,
                   const std::string& outPath, const std::string& errPath, int* outPipe) {
  int fds[2] = {-1, -1};
  if (!o.stdoutToFile && pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(127);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    if (o.stdoutToFile) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
    } else {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
    }
    if (o.withoutLibraryPath) unsetenv("LD_LIBRARY_PATH");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (!o.stdoutToFile) {
    close(fds[1]);
    *outPipe = fds[0];
  }
  return pid;
}

inline Result Finish(pid_t pid, int outPipe, const std::string& outPath, const std::string& errPath) {
  Result r;
  std::string pipeText;
  if (outPipe >= 0) {
    char buf[65536];
    ssize_t n;
    while ((n = read(outPipe, buf, sizeof buf)) != 0) {
      if (n < 0) continue;
      pipeText.append(buf, static_cast<size_t>(n));
    }
    close(outPipe);
  }
  int w = 0;
  waitpid(pid, &w, 0);
  if (WIFEXITED(w)) r.status = WEXITSTATUS(w);
  if (WIFSIGNALED(w)) r.signal = WTERMSIG(w);
  r.out = outPipe >= 0 ? pipeText : ReadAll(outPath);
  r.err = ReadAll(errPath);
  return r;
}

// Runs to the end. `io` is a folder for the captured streams (kept apart
// from the folder the program works in).
inline Result Run(const std::string& program, const std::vector<std::string>& args, const Options& o,
                  const std::string& io) {
  const std::string outPath = io + "/stdout", errPath = io + "/stderr";
  int outPipe = -1;
  const pid_t pid = Start(program, args, o, outPath, errPath, &outPipe);
  if (pid < 0) return {};
  return Finish(pid, outPipe, outPath, errPath);
}

// Every file of a folder (name -> contents), to show that a run changed
// nothing.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::filesystem::is_symlink(e.symlink_status()))
      files[name] = "symlink -> " + std::filesystem::read_symlink(e.path()).string();
    else if (e.is_directory())
      files[name] = "folder";
    else
      files[name] = ReadAll(e.path().string());
  }
  return files;
}

}  // namespace toolrun
