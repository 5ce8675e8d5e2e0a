// Hostile ZPC files: every length, count and offset the file supplies set to
// values that overflow 32-bit arithmetic, point outside the file or disagree
// with each other. Each must end in a status code; the sanitizer build turns
// any read outside what the callback delivered into a failure.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "headphone/engine/support/zpc_builder.h"
#include "headphone/engine/zph_zpc.h"

namespace {

using zpctest::EqSpec;
using zpctest::FakeReader;
using zpctest::RoomSpec;
using zpctest::ZpcBuilder;
using zpctest::ZpcLayout;

// Records larger than this are read into a small buffer: a test must not
// allocate what a hostile record asks for.
constexpr uint64_t kMaxRecordBytes = uint64_t{16} << 20;

// RunAll takes these steps in this order. A file refused at a later step than its row expects
// fails the test even if the code matches.
enum class Stage { kHeader, kScan, kRoom, kEq, kDone };

const char* StageName(Stage s) {
  switch (s) {
    case Stage::kHeader:
      return "header";
    case Stage::kScan:
      return "scan";
    case Stage::kRoom:
      return "room";
    case Stage::kEq:
      return "equaliser";
    default:
      return "done";
  }
}

// The first refusal of a run, or kDone with QEL_OK. A refused header or scan ends the run; a
// refused record is noted here while the remaining records are still read.
struct Outcome {
  Stage stage;
  int32_t rc;
};

// Clearing the lowest set bit leaves nothing for a power of two: 1024 & 1023 is 0, 1536 & 1535 is
// 1024. Testing v > 0 first rejects 0, which would pass the mask test, and keeps v - 1 from
// overflowing.
bool IsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Runs the loader's sequence over the reader's image and checks what must
// hold for any file: the record tables are bounded by the image, nothing
// beyond the declared file end is asked for, infos are well-formed, a
// refused read leaves the record memory untouched and a built record
// agrees with its info.
Outcome RunAll(FakeReader& reader, const ZphParserConfig& config) {
  // The parser lives in caller memory and refuses an address that is not 8-byte aligned, hence
  // uint64_t words, with the byte size rounded up.
  std::vector<uint64_t> object((ZphParserGetObjectSize() + 7) / 8);
  ZphParser* p = nullptr;
  EXPECT_EQ(ZphParserCreate(&p, object.data(), nullptr, &config), QEL_OK);
  if (p == nullptr) return {Stage::kHeader, QEL_ERR_INVALID_ARG};

  // Compares the length asked for, not the length delivered. It reads p->fileEnd when called, so
  // it must run after the header read has set the end and before ZphParserClose resets it to 0.
  auto requestsInsideFile = [&] {
    // The first request is the RIFF header, made before the end is known.
    for (size_t i = 1; i < reader.requests.size(); ++i) {
      const FakeReader::Request& r = reader.requests[i];
      EXPECT_LE(r.offset + r.wanted, p->fileEnd) << "request " << i;
    }
  };

  int32_t rc = ZphParserReadHeader(p);
  if (rc < 0) return {Stage::kHeader, rc};
  uint64_t bytes = 0;
  EXPECT_EQ(ZphParserGetMemorySize(p, &bytes), QEL_OK);
  // Every record chunk takes at least 46 bytes of the image.
  EXPECT_LE(bytes, (reader.image.size() / 46) * sizeof(ZphRoomRecord));
  // Keeps a wrong size from becoming a huge allocation. Neither test accepts this code at the scan
  // stage, so getting here is a failure and not a quiet skip.
  if (bytes > (uint64_t{256} << 20)) return {Stage::kScan, QEL_ERR_BUFFER_TOO_SMALL};
  // The extra word keeps the size above 0, which ZphParserSetMemory refuses, when a file has no
  // records and needs 0 bytes.
  std::vector<uint64_t> tables(bytes / 8 + 1);
  EXPECT_EQ(ZphParserSetMemory(p, tables.data(), tables.size() * 8), QEL_OK);
  rc = ZphParserScan(p);
  requestsInsideFile();
  if (rc < 0) return {Stage::kScan, rc};

  int32_t rooms = 0, eqs = 0;
  EXPECT_EQ(ZphParserGetRoomCount(p, &rooms), QEL_OK);
  EXPECT_EQ(ZphParserGetHeadphoneEqCount(p, &eqs), QEL_OK);
  // Replaced only while it still says kDone, so later refusals do not hide the first, and a bad
  // room wins over a bad equaliser.
  Outcome first{Stage::kDone, QEL_OK};
  std::vector<uint8_t> out;
  for (int32_t i = 0; i < rooms; ++i) {
    ZphRoomInfo info;
    EXPECT_EQ(ZphParserGetRoomInfo(p, i, &info), QEL_OK);
    EXPECT_LE(std::strlen(info.name), ZPH_ZPC_MAX_TEXT);
    EXPECT_LE(std::strlen(info.extRef), ZPH_ZPC_MAX_TEXT);
    // Up to 16 MiB the buffer has exactly the announced size, so a write past it leaves the
    // vector. A larger record gets 64 bytes and its read has to be refused.
    const uint64_t capacity = info.bytes <= kMaxRecordBytes ? info.bytes : 64;
    out.assign(capacity, 0xAB);
    rc = ZphParserReadRoomAt(p, i, out.data(), capacity);
    if (rc < 0) {
      EXPECT_EQ(out, std::vector<uint8_t>(capacity, 0xAB)) << "refused read wrote the record";
      if (first.stage == Stage::kDone) first = {Stage::kRoom, rc};
      continue;
    }
    ZphRoomModelData head;
    std::memcpy(&head, out.data(), sizeof head);
    EXPECT_GE(head.numPairs, 1);
    EXPECT_TRUE(IsPowerOfTwo(head.brirLength));
    EXPECT_EQ(ZphRoomModelDataSize(head.numPairs, head.brirLength), info.bytes);
    EXPECT_EQ(static_cast<uint32_t>(head.channelMask), info.channelMask);
  }
  for (int32_t i = 0; i < eqs; ++i) {
    ZphHeadphoneEqInfo info;
    EXPECT_EQ(ZphParserGetHeadphoneEqInfo(p, i, &info), QEL_OK);
    EXPECT_LE(std::strlen(info.name), ZPH_ZPC_MAX_TEXT);
    const uint64_t capacity = info.bytes <= kMaxRecordBytes ? info.bytes : 64;
    out.assign(capacity, 0xAB);
    rc = ZphParserReadHeadphoneEqAt(p, i, out.data(), capacity);
    if (rc < 0) {
      EXPECT_EQ(out, std::vector<uint8_t>(capacity, 0xAB)) << "refused read wrote the record";
      if (first.stage == Stage::kDone) first = {Stage::kEq, rc};
      continue;
    }
    ZphHeadphoneEqData head;
    std::memcpy(&head, out.data(), sizeof head);
    EXPECT_TRUE(IsPowerOfTwo(head.length));
    EXPECT_EQ(ZphHeadphoneEqDataSize(head.length), info.bytes);
  }
  // Repeated because the record reads have added requests since the scan.
  requestsInsideFile();
  EXPECT_EQ(ZphParserClose(p), QEL_OK);
  return first;
}

// Keeps a hostile record's generated payload small.
void SmallPayload(RoomSpec& r) { r.payloadBytes = 64; }

// One hostile file. edit changes the builder before the file is laid out and may be empty too;
// reader changes the finished image, so it can cut bytes that the RIFF size still claims. The last
// three values size the engine, where 0 keeps the stored length whole.
struct Row {
  const char* what;
  std::function<void(ZpcBuilder&, const ZpcLayout&)> edit;
  std::function<void(FakeReader&)> reader;  // may be empty
  Stage stage;
  int32_t rc;
  uint32_t channelPairs = 12, brirLength = 1024, hpeqLength = 128;
};

TEST(ZpcHostileFiles, EveryFileSuppliedValue) {
  using B = ZpcBuilder;
  using L = ZpcLayout;
  constexpr int32_t kCorrupt = QEL_ERR_CORRUPT_DATA;
  const std::vector<Row> rows = {
      // RIFF size and the file end
      {"riff size 0xFFFFFFF8 over a small image", [](B& b, const L&) { b.riffSize = 0xFFFFFFF8; },
       {}, Stage::kDone, QEL_OK},
      {"riff size 0xFFFFFFFF with 2^20 rooms announced",
       [](B& b, const L&) {
         // The claimed end, 0xFFFFFFFF + 8, leaves ample room for 2^20 room chunks of at least 70
         // bytes, about 73 MB. The refusal therefore has to rest on the bytes the image really
         // holds.
         b.riffSize = 0xFFFFFFFF;
         b.roomCount = 0x00100000;
       },
       {}, Stage::kHeader, kCorrupt},
      {"riff size ends inside the header chunk", [](B& b, const L&) { b.riffSize = 4; }, {},
       Stage::kHeader, kCorrupt},
      {"riff size ends inside the header body", [](B& b, const L&) { b.riffSize = 20; }, {},
       Stage::kHeader, kCorrupt},
      {"image shorter than the RIFF header", {}, [](FakeReader& r) { r.image.resize(10); },
       Stage::kHeader, kCorrupt},
      {"image ends inside the header body", {}, [](FakeReader& r) { r.image.resize(30); },
       Stage::kHeader, kCorrupt},
      {"image ends inside the record chunks", {}, [](FakeReader& r) { r.image.resize(150); },
       Stage::kHeader, kCorrupt},
      {"image ends inside the room chunk body", {}, [](FakeReader& r) { r.image.resize(100); },
       Stage::kHeader, kCorrupt},
      {"image ends inside the room payload", {}, [](FakeReader& r) { r.image.resize(8000); },
       Stage::kRoom, kCorrupt},
      // header size and counts
      {"header size 0xFFFFFFF0", [](B& b, const L&) { b.headerSize = 0xFFFFFFF0; }, {},
       Stage::kHeader, kCorrupt},
      {"header size 0xFFFFFFF0 without records",
       [](B& b, const L&) {
         // The row above is refused because its records would start behind this size. With both
         // lists empty nothing has to be found after the header body, so the file loads.
         b.headerSize = 0xFFFFFFF0;
         b.rooms.clear();
         b.eqs.clear();
       },
       {}, Stage::kDone, QEL_OK},
      {"header size 64", [](B& b, const L&) { b.headerExtra.assign(44, 0xFF); }, {}, Stage::kDone,
       QEL_OK},
      {"header size longer than the header bytes",
       [](B& b, const L&) { b.headerSize = 24; }, {}, Stage::kScan, QEL_ERR_INVALID_SIZE},
      {"2^20 rooms in a small file", [](B& b, const L&) { b.roomCount = 0x00100000; }, {},
       Stage::kHeader, kCorrupt},
      {"counts 0xFFFFFFFF",
       [](B& b, const L&) {
         b.roomCount = 0xFFFFFFFF;
         b.eqCount = 0xFFFFFFFF;
       },
       {}, Stage::kHeader, kCorrupt},
      {"counts whose 32-bit table size wraps",
       [](B& b, const L&) {
         // Once one room record and one equaliser record together take 4096 bytes, 2^20 of each
         // need 2^32 bytes, which is 0 in 32-bit arithmetic.
         b.riffSize = 0xFFFFFFFF;
         b.roomCount = 0x00100000;
         b.eqCount = 0x00100000;
       },
       {}, Stage::kHeader, kCorrupt},
      {"one equaliser more than the file holds", [](B& b, const L&) { b.eqCount = 2; }, {},
       Stage::kScan, QEL_ERR_INVALID_SIZE},
      // record chunk sizes
      {"room body beyond the file end",
       [](B& b, const L&) {
         // 4000 is below the largest accepted room body of 4158, so the size limit does not catch
         // it. Without payloads the file ends at byte 166, and a body starting at 48 would run to
         // 4048.
         b.rooms[0].bodySize = 4000;
         b.rooms[0].writeData = false;
         b.eqs[0].writeData = false;
       },
       {}, Stage::kScan, kCorrupt},
      {"room body below its fixed part", [](B& b, const L&) { b.rooms[0].bodySize = 61; }, {},
       Stage::kScan, kCorrupt},
      {"room body of 0 bytes", [](B& b, const L&) { b.rooms[0].bodySize = 0; }, {}, Stage::kScan,
       kCorrupt},
      {"room body 0xFFFFFFFF", [](B& b, const L&) { b.rooms[0].bodySize = 0xFFFFFFFF; }, {},
       Stage::kScan, QEL_ERR_BAD_FORMAT},
      {"equaliser body below its fixed part", [](B& b, const L&) { b.eqs[0].bodySize = 37; }, {},
       Stage::kScan, kCorrupt},
      // name and reference lengths
      {"room name longer than the body", [](B& b, const L&) { b.rooms[0].nameLength = 200; }, {},
       Stage::kScan, kCorrupt},
      {"room name length 0xFFFF", [](B& b, const L&) { b.rooms[0].nameLength = 0xFFFF; }, {},
       Stage::kScan, kCorrupt},
      {"room reference longer than the body",
       [](B& b, const L&) { b.rooms[0].extRefLength = 100; }, {}, Stage::kScan, kCorrupt},
      {"room reference reaching one byte past the body",
       [](B& b, const L&) { b.rooms[0].extRefLength = 1; }, {}, Stage::kScan, kCorrupt},
      {"room texts of 2048 in a short body",
       [](B& b, const L&) {
         // Both lengths are within the 2048 limit and 62 + 4096 is a permitted body size, so only
         // the comparison with this body's own size can refuse them.
         b.rooms[0].nameLength = 2048;
         b.rooms[0].extRefLength = 2048;
       },
       {}, Stage::kScan, kCorrupt},
      {"equaliser name longer than the body", [](B& b, const L&) { b.eqs[0].nameLength = 5; },
       {}, Stage::kScan, kCorrupt},
      {"equaliser reference length 2049",
       [](B& b, const L&) {
         // The added bytes put the whole text inside the body, which leaves the 2048 limit as the
         // only reason to refuse it.
         b.eqs[0].extRefLength = 2049;
         b.eqs[0].bodyExtra.assign(2049, 'x');
       },
       {}, Stage::kScan, kCorrupt},
      // pair count and stored length
      {"0 channel pairs",
       [](B& b, const L&) {
         // The kept length comes from dividing the tap budget by the pair count, so 0 has to be
         // refused before that division.
         b.rooms[0].pairs = 0;
         SmallPayload(b.rooms[0]);
       },
       {}, Stage::kScan, kCorrupt},
      {"2^30 channel pairs",
       [](B& b, const L&) {
         b.rooms[0].pairs = 0x40000000;
         SmallPayload(b.rooms[0]);
       },
       {}, Stage::kScan, kCorrupt},
      {"0xFFFFFFFF channel pairs",
       [](B& b, const L&) {
         b.rooms[0].pairs = 0xFFFFFFFF;
         SmallPayload(b.rooms[0]);
       },
       {}, Stage::kScan, kCorrupt},
      {"2^28 pairs of one tap: a 2 GiB record",
       [](B& b, const L&) {
         // The record takes 40 + 4 x 2^28 x (1 + 1) = 2^31 + 40 bytes. That still fits 32 bits, so
         // the scan accepts it and the read fails on RunAll's 64-byte buffer.
         b.rooms[0].pairs = 0x10000000;
         b.rooms[0].log2Taps = 0;
         SmallPayload(b.rooms[0]);
       },
       {}, Stage::kRoom, QEL_ERR_BUFFER_TOO_SMALL},
      {"stored length 2^31",
       [](B& b, const L&) {
         // One above the largest accepted exponent: rows below with 30 pass the scan when the kept
         // length is small.
         b.rooms[0].log2Taps = 31;
         SmallPayload(b.rooms[0]);
       },
       {}, Stage::kScan, kCorrupt},
      {"stored length 2^40",
       [](B& b, const L&) {
         // Shifting a 32-bit value by 40 is undefined in C++, and x86 would yield 1 << 8 = 256, a
         // harmless-looking length. The exponent has to be checked before it is used.
         b.rooms[0].log2Taps = 40;
         SmallPayload(b.rooms[0]);
       },
       {}, Stage::kScan, kCorrupt},
      {"stored length exponent 0xFFFFFFFF",
       [](B& b, const L&) {
         // Read as a signed number this is -1, which would slip under an upper limit.
         b.rooms[0].log2Taps = 0xFFFFFFFF;
         SmallPayload(b.rooms[0]);
       },
       {}, Stage::kScan, kCorrupt},
      {"stored length 2^30 with a short payload",
       [](B& b, const L&) {
         // For 2 pairs the budget gives 12 x 1024 / 2 = 6144, so 4096 taps are kept and the record
         // is small. The scan passes and the 64-byte payload is what fails.
         b.rooms[0].log2Taps = 30;
         SmallPayload(b.rooms[0]);
       },
       {}, Stage::kRoom, QEL_ERR_INVALID_ARG},
      {"stored length 2^30 kept whole: record beyond 32 bits",
       [](B& b, const L&) {
         // With no budget the record needs 40 + 8 x (2^30 + 1) bytes, just above 2^33.
         b.rooms[0].log2Taps = 30;
         SmallPayload(b.rooms[0]);
       },
       {}, Stage::kScan, kCorrupt, 0, 0, 128},
      // 40 + 4P + 4P x 2^30 for P = 2^32 - 4 is 2^64 + 24: a record size
      // that wraps to 24 bytes unless the sum is checked.
      {"2^32 - 4 channel pairs kept whole at 2^30 taps: size beyond 64 bits",
       [](B& b, const L&) {
         b.rooms[0].pairs = 0xFFFFFFFC;
         b.rooms[0].log2Taps = 30;
         b.rooms[0].payloadBytes = 4096;
       },
       {}, Stage::kScan, kCorrupt, 0, 0, 128},
      {"2^32 - 4 channel pairs of 2^30 taps in a budgeted engine",
       [](B& b, const L&) {
         // Here the kept length falls to 1024 taps, so the size is about 16 TiB: exact in 64 bits,
         // but beyond 32.
         b.rooms[0].pairs = 0xFFFFFFFC;
         b.rooms[0].log2Taps = 30;
         b.rooms[0].payloadBytes = 4096;
       },
       {}, Stage::kScan, kCorrupt},
      {"equaliser length 2^31",
       [](B& b, const L&) {
         b.eqs[0].log2Taps = 31;
         b.eqs[0].payloadBytes = 16;
       },
       {}, Stage::kScan, kCorrupt},
      {"equaliser length 2^30 kept whole",
       [](B& b, const L&) {
         // An engine length of 0 keeps all taps, and 28 + 4 x 2^30 is 28 bytes more than 32 bits
         // can count.
         b.eqs[0].log2Taps = 30;
         b.eqs[0].payloadBytes = 16;
       },
       {}, Stage::kScan, kCorrupt, 12, 1024, 0},
      {"equaliser length 2^30 kept at 128 taps, short payload",
       [](B& b, const L&) {
         b.eqs[0].log2Taps = 30;
         b.eqs[0].payloadBytes = 16;
       },
       {}, Stage::kEq, QEL_ERR_INVALID_ARG},
      // data offsets and sizes
      {"data offset 0xFFFFFFF0", [](B& b, const L&) { b.rooms[0].dataOffset = 0xFFFFFFF0; }, {},
       Stage::kRoom, kCorrupt},
      {"data offset 0xFFFFFFF0 in a claimed 4 GiB file",
       [](B& b, const L&) {
         // The chunk header would end at 0xFFFFFFF8, inside the claimed end of 2^32. No range
         // check against the claim can refuse it, only the reader that has no bytes there.
         b.riffSize = 0xFFFFFFF8;
         b.rooms[0].dataOffset = 0xFFFFFFF0;
       },
       {}, Stage::kRoom, kCorrupt},
      {"data offset at a record chunk", [](B& b, const L&) { b.rooms[0].dataOffset = 40; }, {},
       Stage::kRoom, QEL_ERR_BAD_FORMAT},
      {"data offset 0", [](B& b, const L&) { b.eqs[0].dataOffset = 0; }, {}, Stage::kEq,
       QEL_ERR_BAD_FORMAT},
      {"data size 0xFFFFFFF8", [](B& b, const L&) { b.rooms[0].dataSize = 0xFFFFFFF8; }, {},
       Stage::kRoom, kCorrupt},
      {"data size 0xFFFFFFF8 with riff size 0xFFFFFFFF",
       [](B& b, const L&) {
         // The payload starts at 174, and 174 + 0xFFFFFFF8 wraps to 166 in 32 bits, which would
         // look like an end inside the file.
         b.riffSize = 0xFFFFFFFF;
         b.rooms[0].dataSize = 0xFFFFFFF8;
       },
       {}, Stage::kRoom, kCorrupt},
      {"data size reaching the claimed end of a short image",
       [](B& b, const L& l) {
         b.riffSize = 0xFFFFFFFF;
         // Makes the payload end exactly on the claimed end, so the range check passes. The image
         // has only 8732 bytes from there, and the short answer must be refused.
         b.rooms[0].dataSize = static_cast<uint32_t>(0x100000007ull - 8 - l.roomData[0]);
       },
       {}, Stage::kRoom, kCorrupt},
      {"data size 0", [](B& b, const L&) { b.eqs[0].dataSize = 0; }, {}, Stage::kEq,
       QEL_ERR_INVALID_ARG},
      {"payload cut, size as if whole",
       [](B& b, const L&) {
         // Without the equaliser nothing follows the cut payload, so no other chunk's bytes can
         // stand in for the missing ones.
         b.eqs.clear();
         b.rooms[0].payloadBytes = 100;
         b.rooms[0].dataSize = 8208;
       },
       {}, Stage::kRoom, kCorrupt},
      {"payload cut, size as cut",
       [](B& b, const L&) {
         b.eqs.clear();
         b.rooms[0].payloadBytes = 100;
       },
       {}, Stage::kRoom, QEL_ERR_INVALID_ARG},
      {"payload without its reverberator entry",
       [](B& b, const L&) { b.rooms[0].payloadBytes = 8200; }, {}, Stage::kRoom,
       QEL_ERR_INVALID_ARG},
  };

  ZpcLayout layout;
  ZpcBuilder::Example().Build(&layout);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh example for each row keeps edits from adding up. The layout passed in describes the
    // unedited file, so its offsets hold only while an edit moves no chunk.
    ZpcBuilder b = ZpcBuilder::Example();
    if (row.edit) row.edit(b, layout);
    FakeReader reader(b.Build());
    if (row.reader) row.reader(reader);
    const Outcome o =
        RunAll(reader, reader.Config(row.channelPairs, row.brirLength, row.hpeqLength));
    // Comparing names prints words on a mismatch, and the std::string makes it a comparison of
    // text, not of pointers.
    EXPECT_EQ(StageName(o.stage), std::string(StageName(row.stage)));
    EXPECT_EQ(o.rc, row.rc);
  }
}

// Deterministic random mutations of well-formed files. Nothing is expected
// of a mutated file but a status code from the parser's set and the
// invariants RunAll checks.
struct SplitMix64 {
  uint64_t s;
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Returning 0 for n == 0 avoids a division by zero. The slight bias of the remainder does not
  // matter for picking mutations.
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
};

// A second seed with what the example lacks: several chunks of each kind, a room below 2^10 taps,
// a body longer than its content, and an equaliser with an empty name and only 16 taps.
ZpcBuilder SeveralRecords() {
  ZpcBuilder b;
  RoomSpec r1;
  r1.log2Taps = 12;
  r1.pairs = 1;
  r1.name = "Big hall";
  r1.extRefType = 2;
  r1.extRef = "ref";
  RoomSpec r2;
  r2.uuid = zpctest::MakeUuid(2);
  r2.log2Taps = 9;
  r2.pairs = 3;
  r2.channelMask = 0x7;
  RoomSpec r3;
  r3.uuid = zpctest::MakeUuid(3);
  r3.log2Taps = 11;
  r3.pairs = 1;
  r3.bodyExtra.assign(5, 0);
  b.rooms = {r1, r2, r3};
  EqSpec e1;
  e1.log2Taps = 9;
  EqSpec e2;
  e2.uuid = zpctest::MakeUuid(102);
  e2.log2Taps = 4;
  e2.name = "";
  b.eqs = {e1, e2};
  return b;
}

TEST(ZpcHostileFiles, RandomMutations) {
  struct Seed {
    std::vector<uint8_t> image;
    uint64_t recordsEnd;
  };
  std::vector<Seed> seeds;
  for (const ZpcBuilder& b : {ZpcBuilder::Example(), SeveralRecords()}) {
    ZpcLayout l;
    std::vector<uint8_t> image = b.Build(&l);
    seeds.push_back({std::move(image), l.recordsEnd});
  }
  // Values on both sides of limits the parser keeps: 61 and 62 around a room's fixed part, 0x800
  // and 0x801 around the text limit, 0x103E and 0x103F around the largest room body, and numbers
  // close to 2^31 and 2^32.
  const uint32_t interesting32[] = {0,          1,          7,          8,          9,
                                    10,         31,         32,         61,         62,
                                    0x7F,       0x80,       0xFF,       0x800,      0x801,
                                    0x1000,     0x103E,     0x103F,     0xFFFF,     0x10000,
                                    0x10001,    0x40000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0,
                                    0xFFFFFFF7, 0xFFFFFFF8, 0xFFFFFFFF};
  const struct {
    uint32_t pairs, brir, hpeq;
  } sizings[] = {{12, 1024, 128}, {0, 0, 0}, {1, 1, 1}, {32, 65536, 65536}};

  SplitMix64 rng{0x2F8C1D5Au};
  int done = 0, refused = 0;
  constexpr int kIterations = 12000;
  for (int iter = 0; iter < kIterations; ++iter) {
    const Seed& seed = seeds[iter % seeds.size()];
    std::vector<uint8_t> image = seed.image;
    const int mutations = 1 + static_cast<int>(rng.Below(4));
    // An earlier mutation may have cut the image to nothing, leaving no byte to change.
    for (int m = 0; m < mutations && !image.empty(); ++m) {
      // Mostly the header and record chunks, where the structure lives.
      const uint64_t span = rng.Below(4) != 0 ? std::min<uint64_t>(seed.recordsEnd, image.size())
                                              : image.size();
      const uint64_t at = rng.Below(span);
      switch (rng.Below(5)) {
        case 0:
          image[at] = static_cast<uint8_t>(rng.Next());
          break;
        case 1:
        case 2:
          if (at + 4 <= image.size()) {
            const uint32_t v = interesting32[rng.Below(std::size(interesting32))];
            std::memcpy(&image[at], &v, 4);
          }
          break;
        case 3:
          if (at + 2 <= image.size()) {
            // Only the low 16 bits are kept, so 0x10001 becomes 1 and 0xFFFFFFF8 becomes 0xFFF8.
            const uint16_t v = static_cast<uint16_t>(interesting32[rng.Below(std::size(interesting32))]);
            std::memcpy(&image[at], &v, 2);
          }
          break;
        default:
          // Cuts the image in about one of twenty mutations. Below(size) is less than size, so the
          // image does get shorter, possibly down to 0 bytes.
          if (rng.Below(4) == 0) image.resize(rng.Below(image.size()));
          break;
      }
    }
    FakeReader reader(std::move(image));
    const auto& z = sizings[rng.Below(std::size(sizings))];
    const Outcome o = RunAll(reader, reader.Config(z.pairs, z.brir, z.hpeq));
    switch (o.stage) {
      case Stage::kHeader:
      case Stage::kScan:
        EXPECT_TRUE(o.rc == QEL_ERR_BAD_FORMAT || o.rc == QEL_ERR_CORRUPT_DATA ||
                    o.rc == QEL_ERR_INVALID_SIZE)
            << "iteration " << iter << ": " << o.rc;
        break;
      case Stage::kRoom:
      case Stage::kEq:
        EXPECT_TRUE(o.rc == QEL_ERR_BAD_FORMAT || o.rc == QEL_ERR_CORRUPT_DATA ||
                    o.rc == QEL_ERR_INVALID_ARG || o.rc == QEL_ERR_BUFFER_TOO_SMALL)
            << "iteration " << iter << ": " << o.rc;
        break;
      case Stage::kDone:
        EXPECT_EQ(o.rc, QEL_OK);
        break;
    }
    (o.stage == Stage::kDone ? done : refused)++;
    // HasFailure stays set once an expectation has failed, so going on would report every later
    // iteration. The seed is fixed, so the printed number finds the same file again.
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "first failing iteration " << iter;
      break;
    }
  }
  // The mutations must reach both outcomes, or the loop tests nothing.
  EXPECT_GT(done, kIterations / 20);
  // With 12000 iterations more than 600 files must load and more than 3000 must be refused.
  EXPECT_GT(refused, kIterations / 4);
}

}  // namespace
