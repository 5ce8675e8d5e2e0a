// Test support for the room-model readers: a temporary working directory,
// file helpers, standard-output capture, and builders of expected records
// that do not use the code under test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace rmtest {

// Makes a fresh directory under the system's temporary directory and makes
// it the working directory for the object's lifetime (the dump file is
// written to the working directory).
class TempCwd {
 public:
  TempCwd() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "rmtest-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = buf.data();
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~TempCwd() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  TempCwd(const TempCwd&) = delete;
  TempCwd& operator=(const TempCwd&) = delete;

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
  std::filesystem::path old_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteBytes(path, std::string(bytes.begin(), bytes.end()));
}

// The whole file, or "<missing>" when it cannot be opened.
inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs `body` and returns what it wrote to standard output.
inline std::string CaptureStdout(const std::function<void()>& body) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Little-endian record bytes assembled field by field.
class Bytes {
 public:
  Bytes& raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    v_.insert(v_.end(), b, b + n);
    return *this;
  }
  Bytes& u32(uint32_t x) { return raw(&x, 4); }
  Bytes& i32(int32_t x) { return raw(&x, 4); }
  Bytes& u16(uint16_t x) { return raw(&x, 2); }
  const std::vector<uint8_t>& data() const { return v_; }

 private:
  std::vector<uint8_t> v_;
};

inline std::vector<uint8_t> RecordBytes(const void* record, size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(record);
  return std::vector<uint8_t>(p, p + bytes);
}

// Compiles a C file with the system C compiler; true when it compiled.
inline bool CompilesAsC(const std::string& path) {
  const std::string cmd = "cc -std=c99 -Wall -Werror -c -o /dev/null '" + path + "' 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace rmtest
