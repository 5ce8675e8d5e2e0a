// Parser for ZPC room-model files.
//
// A ZPC file is a RIFF form "ZPHC": a header chunk, one "QRMC" chunk per
// room model and one "HPEQ" chunk per headphone equaliser, and "data" chunks
// with the 16-bit coefficients at the offsets the records name. The parser
// reads the file through a caller callback, lists its records, and builds
// for a chosen record the install record the engine takes
// (ZphRoomModelData / ZphHeadphoneEqData), each filter cut to the length the
// engine was sized for.
//
// Everything in the file is untrusted: every count, size, offset and length
// is checked in 64-bit arithmetic before it is used, and a malformed file
// gives a status code, never a read outside what the callback delivered.
//
// Calling order: ZphParserCreate, ZphParserReadHeader,
// ZphParserGetMemorySize, ZphParserSetMemory, ZphParserScan; then counts,
// infos and reads in any order; ZphParserClose.
//
// States: 0 created, 2 header read, 3 records being read, 4 records read,
// -1 failed or closed. After a failure the parser must be created anew.
#pragma once

#include <cstdint>

#include "headphone/engine/zph_status.h"
#include "headphone/engine/zph_types.h"

struct ZphParser;

// Answers a read of `wanted` bytes at file offset `offset`: sets *data to the
// bytes and *length to how many it delivers (fewer than wanted is allowed).
// *length holds `wanted` on entry. The bytes must stay valid until the
// parser call that asked for them returns. Results: 0 done, 1 partial
// answer, -1 corrupt or outside the file, -2 / -3 read error; any other
// value is unexpected.
using ZphReadCallback = int32_t (*)(const uint8_t** data, uint32_t* length, ZphParser* parser,
                                    uint64_t offset, uint32_t wanted, void* userData);

struct ZphParserConfig {
  uint32_t readSize;             // preferred read size; not used by the parser
  ZphReadCallback readCallback;  // required
  uint32_t reserved;             // 0
  uint32_t channelPairs;         // the engine's sizing: with brirLength, the tap
  uint32_t brirLength;           //   budget shared by a room's filters
  uint32_t hpeqLength;           // the engine's headphone-equaliser length
  void* memory;                  // record tables; set by ZphParserSetMemory
  uint64_t memorySize;
  void* userData;                // handed to every callback
};

// Allocator for the parser object when no memory is given: returns a block
// of `size` bytes aligned to 8, or null. `flags` is always 0.
struct ZphParserAllocator {
  void* (*alloc)(uint64_t size, uint32_t flags, void* userData, const ZphParserConfig* config);
  void* userData;
};

inline constexpr uint32_t ZPH_ZPC_MAX_TEXT = 2048;  // name and reference cap

// One scanned room-model chunk (kept in the caller's record memory).
struct ZphRoomRecord {
  uint32_t firstWord;        // first body word, not interpreted
  uint8_t uuid[16];
  uint8_t reserved[16];      // not interpreted
  uint32_t sampleRate;
  uint32_t numPairs;         // P
  uint32_t storedLog2;       // S: taps per stored filter 2^S
  uint32_t keptLog2;         // K: taps per built filter 2^K
  uint32_t channelMask;
  uint32_t dataOffset;       // file offset of the "data" chunk header
  char name[ZPH_ZPC_MAX_TEXT + 1];
  int16_t extRefType;        // -1: none
  char extRef[ZPH_ZPC_MAX_TEXT + 1];
};

// One scanned headphone-equaliser chunk.
struct ZphHeadphoneEqRecord {
  uint32_t firstWord;
  uint8_t uuid[16];
  uint32_t sampleRate;
  uint32_t storedLog2;
  uint32_t keptLog2;
  uint32_t dataOffset;
  char name[ZPH_ZPC_MAX_TEXT + 1];
  int16_t extRefType;
  char extRef[ZPH_ZPC_MAX_TEXT + 1];
};

struct ZphRoomInfo {
  uint8_t uuid[16];
  uint32_t channelMask;
  uint32_t bytes;      // size of the ZphRoomModelData it builds
  const char* name;    // NUL-terminated, lives in the record memory
  int16_t extRefType;
  const char* extRef;  // NUL-terminated, lives in the record memory
};

struct ZphHeadphoneEqInfo {
  uint8_t uuid[16];
  uint32_t bytes;      // size of the ZphHeadphoneEqData it builds
  const char* name;
  int16_t extRefType;
  const char* extRef;
};

enum : int32_t {
  ZPH_PARSER_FAILED = -1,
  ZPH_PARSER_CREATED = 0,
  ZPH_PARSER_HEADER_READ = 2,
  ZPH_PARSER_SCANNING = 3,
  ZPH_PARSER_SCANNED = 4,
};

struct ZphParser {
  ZphParserConfig config;
  int32_t state;
  uint64_t fileEnd;            // RIFF size + 8: nothing beyond it is read
  uint32_t header[5];          // version, -, room count, equaliser count, -
  uint64_t firstRecordOffset;  // 20 + header body size
  uint64_t roomsEndOffset;     // where the equaliser chunks begin
  ZphRoomRecord* rooms;
  ZphHeadphoneEqRecord* headphoneEqs;
};

// Bytes of a parser object.
uint32_t ZphParserGetObjectSize();

// Lays a parser out in `memory` (8-byte aligned, ZphParserGetObjectSize
// bytes) or, when memory is null, in a block from `allocator`. The
// configuration is copied. -10006: null out or config, no callback, neither
// memory nor allocator, allocator failure, or a tap budget channelPairs x
// brirLength that is one-sided (one factor 0) or does not fit 32 bits.
// -10003: memory not aligned to 8.
int32_t ZphParserCreate(ZphParser** out, void* memory, const ZphParserAllocator* allocator,
                        const ZphParserConfig* config);

// Reads and checks the RIFF header, the header chunk and its body. State 0.
int32_t ZphParserReadHeader(ZphParser* parser);

// Bytes of record memory the scan needs. State 2.
int32_t ZphParserGetMemorySize(ZphParser* parser, uint64_t* bytes);

// Attaches the record memory (8-byte aligned). State 0 or 2.
int32_t ZphParserSetMemory(ZphParser* parser, void* memory, uint64_t bytes);

// Reads every record chunk into the record memory. State 2; 4 afterwards.
int32_t ZphParserScan(ZphParser* parser);

// Counts announced by the header. State 2 or later.
int32_t ZphParserGetRoomCount(ZphParser* parser, int32_t* count);
int32_t ZphParserGetHeadphoneEqCount(ZphParser* parser, int32_t* count);

// Describes record `index`. State 4.
int32_t ZphParserGetRoomInfo(ZphParser* parser, int32_t index, ZphRoomInfo* info);
int32_t ZphParserGetHeadphoneEqInfo(ZphParser* parser, int32_t index, ZphHeadphoneEqInfo* info);

// Builds the install record of the first record whose UUID equals all 16
// bytes into `out` (capacity bytes, any alignment). State 4. -10001 when no
// record has the UUID. `out` is written only when every check passed.
int32_t ZphParserReadRoom(ZphParser* parser, const uint8_t* uuid, void* out, uint64_t capacity);
int32_t ZphParserReadHeadphoneEq(ZphParser* parser, const uint8_t* uuid, void* out,
                                 uint64_t capacity);

// The same for the record at `index`, so that a caller that selected a
// record by position gets that record even when UUIDs repeat.
int32_t ZphParserReadRoomAt(ZphParser* parser, int32_t index, void* out, uint64_t capacity);
int32_t ZphParserReadHeadphoneEqAt(ZphParser* parser, int32_t index, void* out,
                                   uint64_t capacity);

// Detaches the tables and forgets the file; state -1. Null is accepted.
int32_t ZphParserClose(ZphParser* parser);
