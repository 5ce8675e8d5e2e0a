#include "roommodel/rm_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <exception>

namespace rm {

FileResult ReadFileImage(const char* path, uint64_t maxBytes, FileImage* image) {
  image->bytes.clear();
  if (path == nullptr || path[0] == '\0') return FileResult::kCannotRead;
  // Opening never waits: a FIFO without a writer would block a plain open
  // for good. What the path names is checked on the open descriptor, so it
  // cannot change between the check and the read.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return FileResult::kCannotRead;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // A directory opens for reading on Linux and only fails at the first read;
  // a pipe or a device has no size to trust.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return FileResult::kCannotRead;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > maxBytes) return FileResult::kTooLarge;
  try {
    image->bytes.resize(size);
  } catch (const std::exception&) {  // bad_alloc, or a size beyond the vector's reach
    return FileResult::kNoMemory;
  }
  uint64_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, image->bytes.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // an error, or the file shrank under us
    got += static_cast<uint64_t>(n);
  }
  if (got != size) {
    image->bytes.clear();
    return FileResult::kCannotRead;
  }
  return FileResult::kOk;
}

bool StartRequest(int32_t request, void** record) {
  // Relies on the list and equaliser requests being the lowest and highest codes.
  if (request < ZPH_APP_REQUEST_LIST || request > ZPH_APP_REQUEST_HEADPHONE_EQ) return false;
  const bool selects = request == ZPH_APP_REQUEST_ROOM || request == ZPH_APP_REQUEST_HEADPHONE_EQ;
  if (!selects) return true;
  if (record == nullptr) return false;
  *record = nullptr;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseUuidStrict(std::string_view text, uint8_t out[16]) {
  if (text.size() != 36) return false;
  // Decodes into a local array so that `out` is untouched when the text is refused.
  uint8_t bytes[16];
  size_t n = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);  // pairs never straddle a hyphen position
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  std::memcpy(out, bytes, 16);
  return true;
}

void FormatUuid(const uint8_t u[16], char out[37]) {
  std::snprintf(out, 37, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12],
                u[13], u[14], u[15]);
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring call consumes its argument list, so the second call needs a copy. A formatting
  // error gives an empty string.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

void WriteDumpEntry(FILE* f, const std::string& fileComment, const std::string& elementComment,
                    const std::string& arrayName, const uint8_t* record, uint64_t bytes) {
  std::fputs(fileComment.c_str(), f);
  std::fputs(elementComment.c_str(), f);
  std::fprintf(f, "const unsigned short %s[%llu] =\n{", arrayName.c_str(),
               static_cast<unsigned long long>(bytes / 2));
  WriteRecordWords(f, record, bytes);
}

// Joins bytes low first, so 0x34 0x12 prints as 0x1234, sixteen words to a row. An odd last byte
// is left out, in line with the array length in the entry's heading.
void WriteRecordWords(FILE* f, const uint8_t* record, uint64_t bytes) {
  const uint64_t words = bytes / 2;
  for (uint64_t i = 0; i < words; ++i) {
    if (i % 16 == 0) std::fputs("\n   ", f);
    const unsigned word = record[2 * i] | (unsigned{record[2 * i + 1]} << 8);
    std::fprintf(f, " 0x%04x,", word);
  }
  std::fputs("\n};\n", f);
}

}  // namespace rm
