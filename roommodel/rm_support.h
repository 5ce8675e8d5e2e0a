// Pieces shared by the two room-model file readers (ZPC and QELCS): reading
// a whole file into memory, UUID texts, and the C-table writer of the dump.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// File requests of the room-model loader, carried out by either reader.
enum ZphAppRequest : int32_t {
  ZPH_APP_REQUEST_LIST = 0,          // list rooms and headphone equalisers on stdout
  ZPH_APP_REQUEST_DUMP = 1,          // write them as C tables into ZPH_APP_DUMP_FILE
  ZPH_APP_REQUEST_ROOM = 2,          // build the record of one room model
  ZPH_APP_REQUEST_HEADPHONE_EQ = 3,  // build the record of one headphone equaliser
};

// The dump's output file, in the current directory.
inline constexpr const char* ZPH_APP_DUMP_FILE = "qel-zph-rmtable.c";

namespace rm {

// The whole content of one file.
struct FileImage {
  std::vector<uint8_t> bytes;
};

enum class FileResult {
  kOk,
  kCannotRead,  // not a regular file, cannot be opened, or read short
  kTooLarge,    // larger than the limit given
  kNoMemory,    // the image could not be allocated
};

// Reads the file at `path` into `image`. The path is opened without
// waiting (a FIFO never blocks the call) and checked on the open file
// before anything is read: only a regular file of at most maxBytes is read
// (64-bit size), so a directory, a device or a pipe is refused at once.
FileResult ReadFileImage(const char* path, uint64_t maxBytes, FileImage* image);

// Strict UUID text: exactly 36 characters, '-' at 8, 13, 18 and 23, a hex
// digit (either case) everywhere else. Fills all 16 bytes on success;
// leaves `out` unchanged otherwise.
bool ParseUuidStrict(std::string_view text, uint8_t out[16]);

// Canonical text of 16 bytes: 8-4-4-4-12 lower-case hex digits, 36
// characters plus the terminator.
void FormatUuid(const uint8_t uuid[16], char out[37]);

// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes one dumped element: the two comment lines as given, then
// "const unsigned short <arrayName>[<bytes / 2>] =\n{" and the words.
void WriteDumpEntry(FILE* f, const std::string& fileComment, const std::string& elementComment,
                    const std::string& arrayName, const uint8_t* record, uint64_t bytes);

// Writes the 16-bit little-endian words of a record into a C array body:
// "\n   " before word 0, 16, 32, ..., each word as " 0x%04x,", then the
// closing "\n};\n". A trailing odd byte is not written.
void WriteRecordWords(FILE* f, const uint8_t* record, uint64_t bytes);

// Checks a request number and, for a selection, that there is a place for
// the record, which is set to null. False when either is missing.
bool StartRequest(int32_t request, void** record);

// 0-15 for a hex digit of either case, -1 for anything else.
int HexValue(char c);

}  // namespace rm
