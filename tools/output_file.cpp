#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace outputfile {

namespace {

// The temporary file a signal handler removes. A fixed buffer, so the
// handler reads it without any call that is not async-signal-safe.
char gTempPath[PATH_MAX + 1];
volatile sig_atomic_t gHaveTemp = 0;
bool gHandlersInstalled = false;

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void RemoveTempAndDie(int sig) {
  if (gHaveTemp) unlink(gTempPath);
  gHaveTemp = 0;
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallHandlers() {
  if (gHandlersInstalled) return;
  gHandlersInstalled = true;
  for (int sig : kCleanupSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // keep what the caller ignores (nohup)
    struct sigaction sa {};
    sa.sa_handler = RemoveTempAndDie;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

std::string Errno() { return std::strerror(errno); }

mode_t DefaultMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Refuses a target that is one of the inputs.
std::string CheckNotAnInput(const struct stat& target, const std::string& shown,
                            const std::vector<std::string>& inputs) {
  for (const std::string& in : inputs) {
    struct stat s {};
    if (stat(in.c_str(), &s) != 0) continue;  // reading it will fail with its own message
    if (s.st_dev == target.st_dev && s.st_ino == target.st_ino)
      return "the output " + shown + " is also the input " + in + "; name another output";
  }
  return "";
}

bool WriteAllBytes(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

OutputFile::~OutputFile() { Abort(); }

void OutputFile::Abort() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    gHaveTemp = 0;
  }
  temp_.clear();
}

std::string OutputFile::Open(const std::string& path, const std::vector<std::string>& inputs, bool force) {
  Abort();
  path_ = path;
  force_ = force;
  toStdout_ = path == "-";
  if (path.empty()) return "no output file named";
  InstallHandlers();

  if (toStdout_) {
    struct stat out {};
    if (fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)) {
      const std::string e = CheckNotAnInput(out, "(standard output)", inputs);
      if (!e.empty()) return e;
    }
    const char* tmpdir = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/axotech-out.XXXXXX";
    fd_ = mkstemp(tmpl.data());
    if (fd_ < 0) return "cannot make a temporary file in " + tmpl.substr(0, tmpl.rfind('/')) + ": " + Errno();
    // Unnamed from the start: nothing to clean up, whatever ends the run.
    unlink(tmpl.c_str());
    return "";
  }

  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return path + " is a symbolic link; it is not replaced (name the file it points to)";
    if (S_ISDIR(st.st_mode)) return path + " is a folder; name an output file";
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file (a device, pipe or socket); it is not replaced";
    const std::string e = CheckNotAnInput(st, path, inputs);
    if (!e.empty()) return e;
    if (!force) return path + " exists; give --force to replace it";
  } else if (errno != ENOENT) {
    return "cannot write " + path + ": " + Errno();
  }

  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return path + " names a folder; name an output file";
  std::string tmpl = dir + "/." + base + ".XXXXXX";
  if (tmpl.size() > PATH_MAX) return "cannot write " + path + ": the path is too long";
  std::memcpy(gTempPath, tmpl.c_str(), tmpl.size() + 1);
  gHaveTemp = 1;
  fd_ = mkstemp(gTempPath);
  if (fd_ < 0) {
    gHaveTemp = 0;
    return "cannot write " + path + ": " + Errno();
  }
  temp_ = gTempPath;
  // mkstemp makes the file private; the output gets the usual mode.
  fchmod(fd_, DefaultMode());
  return "";
}

std::string OutputFile::Commit() {
  if (fd_ < 0) return "no output open";
  if (toStdout_) {
    std::string e;
    if (lseek(fd_, 0, SEEK_SET) != 0) e = "cannot read back the temporary output: " + Errno();
    char buf[1 << 16];
    while (e.empty()) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) e = "cannot read back the temporary output: " + Errno();
      if (n <= 0) break;
      if (!WriteAllBytes(STDOUT_FILENO, buf, static_cast<size_t>(n))) e = "cannot write to standard output: " + Errno();
    }
    close(fd_);
    fd_ = -1;
    return e;
  }

  std::string e;
  if (fsync(fd_) != 0 && errno != EINVAL) e = "cannot write " + path_ + ": " + Errno();
  if (close(fd_) != 0 && e.empty()) e = "cannot write " + path_ + ": " + Errno();
  fd_ = -1;
  if (e.empty() && !force_) {
    // Put in place only if nothing has appeared at the target meanwhile.
    if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) {
      gHaveTemp = 0;
      temp_.clear();
      return "";
    }
    if (errno == EEXIST) {
      e = path_ + " appeared while writing; give --force to replace it";
    } else if (errno == EINVAL || errno == ENOSYS) {
      // A file system without RENAME_NOREPLACE: a hard link does the same.
      if (link(temp_.c_str(), path_.c_str()) == 0) {
        Abort();
        return "";
      }
      if (errno == EEXIST) e = path_ + " appeared while writing; give --force to replace it";
      else if (errno != EPERM && errno != EOPNOTSUPP) e = "cannot write " + path_ + ": " + Errno();
      else {
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0) e = path_ + " appeared while writing; give --force to replace it";
      }
    } else {
      e = "cannot write " + path_ + ": " + Errno();
    }
    if (!e.empty()) {
      Abort();
      return e;
    }
  }
  if (e.empty()) {
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      e = path_ + " is no longer a regular file; it is not replaced";
  }
  if (e.empty() && std::rename(temp_.c_str(), path_.c_str()) != 0) e = "cannot write " + path_ + ": " + Errno();
  if (!e.empty()) {
    Abort();
    return e;
  }
  gHaveTemp = 0;
  temp_.clear();
  return "";
}

}  // namespace outputfile
