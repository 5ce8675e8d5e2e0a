#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "headphone/engine/support/zpc_builder.h"
#include "headphone/engine/zph_zpc.h"

namespace {

using zpctest::EqSpec;
using zpctest::FakeReader;
using zpctest::ParserSession;
using zpctest::ReadMode;
using zpctest::RoomSpec;
using zpctest::ZpcBuilder;
using zpctest::ZpcLayout;

// Copies the value's bytes as they lie in memory, so the expected records have the byte order of
// the machine running the test, like the structs the engine reads.
void PutBytes(std::vector<uint8_t>& v, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  v.insert(v.end(), b, b + n);
}
void PutI32(std::vector<uint8_t>& v, int32_t x) { PutBytes(v, &x, 4); }
void PutI16(std::vector<uint8_t>& v, int16_t x) { PutBytes(v, &x, 2); }

// The install record a room should give when kept at 2^k taps, written
// from the builder's coefficient functions.
std::vector<uint8_t> ExpectedRoom(const RoomSpec& r, uint32_t k) {
  // The fixed part is 16 + 6 x 4 = 40 bytes, then come one shift per filter and the taps. For 2
  // pairs and k = 10 that gives 40 + 8 + 8192 = 8240 bytes.
  std::vector<uint8_t> v;
  PutBytes(v, r.uuid.data(), 16);
  PutI32(v, static_cast<int32_t>(r.channelMask));
  PutI32(v, static_cast<int32_t>(r.pairs));
  PutI32(v, 1 << k);
  PutI32(v, static_cast<int32_t>(r.sampleRate));
  // What a room stored below 2^10 taps must get: no reverberator gain and a cut of 230.
  int32_t gain = 0, cut = 230;
  if (r.log2Taps >= 10) {
    // Entry 0 belongs to 1024 kept taps, entry 1 to 2048 and so on. k must be at least 10 here, or
    // the unsigned index wraps; the parser keeps that by not cutting a longer room below 2^10.
    const zpctest::ReverbEntry e = zpctest::RoomReverb(r.tapBase, k - 10);
    gain = static_cast<int32_t>(e.gain);
    cut = static_cast<int32_t>(e.cut);
  }
  PutI32(v, gain);
  PutI32(v, cut);
  // Two filters per pair. The shifts of all filters come first, then the taps filter by filter, so
  // shifts and taps must not be interleaved.
  for (uint32_t f = 0; f < 2 * r.pairs; ++f) PutI16(v, zpctest::RoomShift(r.tapBase, f));
  for (uint32_t f = 0; f < 2 * r.pairs; ++f) {
    // Stops at the kept length, although the stored filter may go on. The next filter's taps
    // follow directly, without a gap for those skipped.
    for (uint32_t i = 0; i < (1u << k); ++i) PutI16(v, zpctest::RoomTap(r.tapBase, f, i));
  }
  return v;
}

std::vector<uint8_t> ExpectedEq(const EqSpec& e, uint32_t k) {
  // The fixed part is 16 + 4 + 4 + 2 + 2 = 28 bytes, so 128 taps for two ears give 540. The sample
  // rate stands before the length here, the reverse of the room record.
  std::vector<uint8_t> v;
  PutBytes(v, e.uuid.data(), 16);
  PutI32(v, static_cast<int32_t>(e.sampleRate));
  PutI32(v, 1 << k);
  PutI16(v, zpctest::EqShift(e.tapBase, 0));
  PutI16(v, zpctest::EqShift(e.tapBase, 1));
  for (int ear = 0; ear < 2; ++ear) {
    for (uint32_t i = 0; i < (1u << k); ++i) PutI16(v, zpctest::EqTap(e.tapBase, ear, i));
  }
  return v;
}

// A parser over one built file, opened with the given sizing.
struct Opened {
  // Declared before session, so it is constructed first and destroyed last and can serve the
  // parser for as long as the session exists.
  FakeReader reader;
  ParserSession session;
  // Result of opening, kept instead of asserted so that tests of bad files can expect a particular
  // code.
  int32_t rc;

  explicit Opened(const ZpcBuilder& b, uint32_t pairs = 12, uint32_t brir = 1024,
                  uint32_t hpeq = 128)
      : reader(b.Build()) {
    rc = session.Open(reader.Config(pairs, brir, hpeq));
  }
  explicit Opened(std::vector<uint8_t> image) : reader(std::move(image)) {
    rc = session.Open(reader.Config());
  }
  ZphParser* p() const { return session.parser; }

  ZphRoomInfo RoomInfo(int32_t i) {
    // Zeroed so that a refused call leaves defined values; the caller's later comparisons then
    // fail cleanly instead of reading garbage.
    ZphRoomInfo info{};
    EXPECT_EQ(ZphParserGetRoomInfo(p(), i, &info), QEL_OK);
    return info;
  }
  ZphHeadphoneEqInfo EqInfo(int32_t i) {
    ZphHeadphoneEqInfo info{};
    EXPECT_EQ(ZphParserGetHeadphoneEqInfo(p(), i, &info), QEL_OK);
    return info;
  }
  // Fills the buffer with 0xAB so that a test can see whether a refused read wrote to it. The
  // vector keeps the size given as capacity, so comparing it with an expected record works only
  // when capacity is the exact record size.
  int32_t ReadRoom(const zpctest::Uuid& uuid, std::vector<uint8_t>* out, uint64_t capacity) {
    out->assign(capacity, 0xAB);
    return ZphParserReadRoom(p(), uuid.data(), out->data(), capacity);
  }
  int32_t ReadEq(const zpctest::Uuid& uuid, std::vector<uint8_t>* out, uint64_t capacity) {
    out->assign(capacity, 0xAB);
    return ZphParserReadHeadphoneEq(p(), uuid.data(), out->data(), capacity);
  }
};

TEST(ZpcParser, ExampleFileLayoutAndRecords) {
  ZpcLayout layout;
  const ZpcBuilder b = ZpcBuilder::Example();
  const std::vector<uint8_t> image = b.Build(&layout);
  // 12 bytes of RIFF header, 28 of header chunk, 76 of room chunk, 50 of equaliser chunk, then
  // data chunks of 8 + 8208 and 8 + 516 bytes.
  ASSERT_EQ(image.size(), 8906u);
  uint32_t riffSize;
  std::memcpy(&riffSize, image.data() + 4, 4);
  // The RIFF size leaves out its own field and the id before it: 8906 - 8.
  EXPECT_EQ(riffSize, 8898u);
  EXPECT_EQ(layout.roomChunk[0], 40u);
  EXPECT_EQ(layout.eqChunk[0], 116u);
  // Both record chunks come before either payload: 116 + 8 + 38 + 4 bytes for the name "HP 1"
  // gives 166.
  EXPECT_EQ(layout.roomData[0], 166u);
  EXPECT_EQ(layout.eqData[0], 8382u);

  Opened o(image);
  ASSERT_EQ(o.rc, QEL_OK);
  int32_t rooms = -1, eqs = -1;
  EXPECT_EQ(ZphParserGetRoomCount(o.p(), &rooms), QEL_OK);
  EXPECT_EQ(ZphParserGetHeadphoneEqCount(o.p(), &eqs), QEL_OK);
  EXPECT_EQ(rooms, 1);
  EXPECT_EQ(eqs, 1);

  const ZphRoomInfo ri = o.RoomInfo(0);
  EXPECT_EQ(0, std::memcmp(ri.uuid, b.rooms[0].uuid.data(), 16));
  EXPECT_EQ(ri.channelMask, 0x6u);
  EXPECT_EQ(ri.bytes, 8240u);
  EXPECT_STREQ(ri.name, "Room A");
  // A record without a reference reports type -1 and an empty text, not a null pointer.
  EXPECT_EQ(ri.extRefType, -1);
  EXPECT_STREQ(ri.extRef, "");

  const ZphHeadphoneEqInfo ei = o.EqInfo(0);
  EXPECT_EQ(0, std::memcmp(ei.uuid, b.eqs[0].uuid.data(), 16));
  EXPECT_EQ(ei.bytes, 540u);
  EXPECT_STREQ(ei.name, "HP 1");
  EXPECT_EQ(ei.extRefType, -1);

  std::vector<uint8_t> out;
  ASSERT_EQ(o.ReadRoom(b.rooms[0].uuid, &out, ri.bytes), QEL_OK);
  EXPECT_EQ(out, ExpectedRoom(b.rooms[0], 10));
  ASSERT_EQ(o.ReadEq(b.eqs[0].uuid, &out, ei.bytes), QEL_OK);
  EXPECT_EQ(out, ExpectedEq(b.eqs[0], 7));

  // The records read back through the engine-side view of the layout.
  ASSERT_EQ(o.ReadRoom(b.rooms[0].uuid, &out, ri.bytes), QEL_OK);
  // The byte vector is copied into uint64_t words so that the struct view and the accessors below
  // work on memory aligned for them.
  std::vector<uint64_t> aligned((out.size() + 7) / 8);
  std::memcpy(aligned.data(), out.data(), out.size());
  const auto* room = reinterpret_cast<const ZphRoomModelData*>(aligned.data());
  EXPECT_EQ(room->numPairs, 2);
  EXPECT_EQ(room->brirLength, 1024);
  EXPECT_EQ(room->sampleRate, 48000);
  EXPECT_EQ(room->reverbCut, static_cast<int32_t>(zpctest::RoomReverb(0, 0).cut));
  EXPECT_EQ(room->reverbGain, static_cast<int32_t>(zpctest::RoomReverb(0, 0).gain));
  // The last of the 4 shifts and the last tap of the last filter: a wrong offset or filter stride
  // would show here first.
  EXPECT_EQ(ZphRoomModelShifts(room)[3], zpctest::RoomShift(0, 3));
  EXPECT_EQ(ZphRoomModelTaps(room, 3)[1023], zpctest::RoomTap(0, 3, 1023));
  EXPECT_EQ(ZphRoomModelDataSize(2, 1024), 8240u);
}

// Record sizes for values from a file: exact while they fit 64 bits,
// UINT64_MAX beyond (never a small wrapped number).
TEST(ZphRecords, SizesSaturateInsteadOfWrapping) {
  EXPECT_EQ(ZphRoomModelDataSize(2, 1024), 8240u);
  EXPECT_EQ(ZphRoomModelDataSize(0, 1024), 40u);
  // The size has the factor L + 1, which would wrap at this length. With 0 pairs the product is 0
  // whatever the length, so the result must be exact and not saturated.
  EXPECT_EQ(ZphRoomModelDataSize(0, UINT64_MAX), 40u);
  EXPECT_EQ(ZphRoomModelDataSize(32, 65536), 40u + 4 * 32 + 4 * 32 * 65536);
  // 40 + 4P(L + 1) with P = 2^32 - 4, L = 2^30 is 2^64 + 24.
  EXPECT_EQ(ZphRoomModelDataSize(0xFFFFFFFCu, uint64_t{1} << 30), UINT64_MAX);
  // 4 x 2^62 is 2^64, which wraps to 0 and would give a plausible 40 bytes.
  EXPECT_EQ(ZphRoomModelDataSize(uint64_t{1} << 62, 0), UINT64_MAX);
  EXPECT_EQ(ZphRoomModelDataSize(1, UINT64_MAX), UINT64_MAX);
  // The largest exact value: 4P(L + 1) = UINT64_MAX - 43 for P = 1.
  const uint64_t top = (UINT64_MAX - 40) / 4 - 1;
  // The result is 2^64 - 4. One more tap adds 4 bytes and reaches 2^64, which the next line
  // expects to saturate.
  EXPECT_EQ(ZphRoomModelDataSize(1, top), 40 + 4 * (top + 1));
  EXPECT_EQ(ZphRoomModelDataSize(1, top + 1), UINT64_MAX);

  EXPECT_EQ(ZphHeadphoneEqDataSize(128), 540u);
  // The same edge for equalisers: the quotient is 2^62 - 8, so the size is again 2^64 - 4 and one
  // more tap is too many.
  EXPECT_EQ(ZphHeadphoneEqDataSize((UINT64_MAX - 28) / 4), 28 + 4 * ((UINT64_MAX - 28) / 4));
  EXPECT_EQ(ZphHeadphoneEqDataSize((UINT64_MAX - 28) / 4 + 1), UINT64_MAX);
}

// Filters cut to the kept length: the taps after 2^K of each stored filter
// are skipped, and the reverberator entry of the kept length is taken.
TEST(ZpcParser, KeptLengthCutsEveryFilterAndPicksItsReverbEntry) {
  // The kept length is the budget of 12 x 1024 taps divided by the pairs and rounded down to a
  // power of two. It is limited to the stored length, and a longer store is not cut below 2^10.
  struct Row {
    uint32_t pairs, log2Taps, keptLog2;
  } rows[] = {
      {12, 12, 10},  // 12 x 1024 / 12 = 1024
      {6, 12, 11},   // 2048: entry 1
      {2, 12, 12},   // 6144: all 4096 kept, entry 2
      {2, 9, 9},     // no reverberator entry
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "P " << row.pairs << " S " << row.log2Taps);
    ZpcBuilder b;
    RoomSpec r;
    r.pairs = row.pairs;
    r.log2Taps = row.log2Taps;
    // A base other than the example's changes the coefficients, so data from a wrong place is less
    // likely to match by chance.
    r.tapBase = 77;
    r.channelMask = (1u << row.pairs) - 1;
    b.rooms.push_back(r);
    EqSpec e;
    e.log2Taps = 9;  // 512 stored, 128 kept
    e.tapBase = 5;
    b.eqs.push_back(e);
    Opened o(b);
    ASSERT_EQ(o.rc, QEL_OK);
    const ZphRoomInfo ri = o.RoomInfo(0);
    std::vector<uint8_t> out;
    ASSERT_EQ(o.ReadRoom(r.uuid, &out, ri.bytes), QEL_OK);
    // Comparing the whole record shows that the reader steps over the skipped taps of each filter:
    // with 4096 stored and 1024 kept, the second filter starts 4096 taps after the first, not
    // 1024.
    EXPECT_EQ(out, ExpectedRoom(r, row.keptLog2));
    EXPECT_EQ(ri.bytes, ZphRoomModelDataSize(row.pairs, 1u << row.keptLog2));
    ASSERT_EQ(o.ReadEq(e.uuid, &out, o.EqInfo(0).bytes), QEL_OK);
    EXPECT_EQ(out, ExpectedEq(e, 7));
  }
}

// Where single precision and an exact log2 disagree, the room keeps the
// shorter length, with the reverberator entry of that length: the sizing
// example (8 pairs x 1024 taps, a one-pair room of 8192 taps) keeps 4096
// taps in a 16428-byte record, and a budget of 32768 keeps 16384.
TEST(ZpcParser, SinglePrecisionKeptLengthSetsRecordSizeTapsAndReverbEntry) {
  struct Row {
    uint32_t channelPairs, brirLength, log2Taps, keptLog2;
    uint64_t bytes;
  } rows[] = {
      {8, 1024, 13, 12, 16428},
      {32, 1024, 15, 14, 65580},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.channelPairs << " x " << row.brirLength);
    ZpcBuilder b;
    RoomSpec r;
    r.pairs = 1;
    r.log2Taps = row.log2Taps;
    r.tapBase = 31;
    r.channelMask = 0x2;
    b.rooms.push_back(r);
    Opened o(b, row.channelPairs, row.brirLength, 128);
    ASSERT_EQ(o.rc, QEL_OK);
    const ZphRoomInfo ri = o.RoomInfo(0);
    EXPECT_EQ(ri.bytes, row.bytes);
    std::vector<uint8_t> out;
    ASSERT_EQ(o.ReadRoom(r.uuid, &out, ri.bytes), QEL_OK);
    EXPECT_EQ(out, ExpectedRoom(r, row.keptLog2));
  }
}

// The kept length only changes record sizes, so the table checks infos of
// rooms whose data is never read.
TEST(ZpcParser, KeptLengthTable) {
  struct Row {
    uint32_t channelPairs, brirLength, pairs, log2Taps, keptLog2;
  } rooms[] = {
      {12, 1024, 2, 12, 12},   // q 6144 -> 12
      {12, 1024, 12, 12, 10},  // q 1024
      {12, 1024, 24, 11, 10},  // q 512 -> 9, at least 10
      {12, 1024, 5, 13, 11},   // q 2457
      {12, 1024, 2, 9, 9},     // never more than stored
      {0, 0, 2, 13, 13},       // no budget: all stored taps
      {1, 1024, 2048, 11, 10}, // q 0
      // ln(q) / ln(2) in single precision: 8192 and 32768 land just below
      // their exponent, the other powers of two on it.
      {1, 8192, 1, 14, 12},
      {1, 32768, 1, 16, 14},
      {1, 16384, 1, 16, 14},
      {1, 65536, 1, 17, 16},
      {1, 8193, 1, 14, 13},
      {32, 65536, 1, 30, 21},
      {1, 16383, 1, 14, 13},
  };
  for (const Row& row : rooms) {
    SCOPED_TRACE(testing::Message() << row.channelPairs << " x " << row.brirLength << ", P "
                                    << row.pairs << " S " << row.log2Taps);
    ZpcBuilder b;
    RoomSpec r;
    r.pairs = row.pairs;
    r.log2Taps = row.log2Taps;
    r.writeData = false;
    b.rooms.push_back(r);
    Opened o(b, row.channelPairs, row.brirLength, 128);
    ASSERT_EQ(o.rc, QEL_OK);
    EXPECT_EQ(o.RoomInfo(0).bytes, ZphRoomModelDataSize(row.pairs, uint64_t{1} << row.keptLog2));
  }

  struct EqRow {
    uint32_t hpeqLength, log2Taps, keptLog2;
  } eqs[] = {
      {128, 9, 7}, {0, 9, 9}, {100, 9, 6}, {128, 5, 5}, {65536, 16, 16}, {1, 4, 0},
  };
  for (const EqRow& row : eqs) {
    SCOPED_TRACE(testing::Message() << "hpeq " << row.hpeqLength << " S " << row.log2Taps);
    ZpcBuilder b;
    EqSpec e;
    e.log2Taps = row.log2Taps;
    e.writeData = false;
    b.eqs.push_back(e);
    Opened o(b, 12, 1024, row.hpeqLength);
    ASSERT_EQ(o.rc, QEL_OK);
    EXPECT_EQ(o.EqInfo(0).bytes, ZphHeadphoneEqDataSize(uint64_t{1} << row.keptLog2));
  }
}

TEST(ZpcParser, RecordsWithTextsAndSeveralChunks) {
  ZpcBuilder b;
  RoomSpec a;
  a.name = "Studio";
  a.extRefType = 3;
  a.extRef = "brir://studio";
  // Not interpreted by the parser; the check on the table entry further down expects it back
  // unchanged.
  a.firstWord = 0xDEADBEEF;
  RoomSpec big;  // longest texts a room chunk can hold
  big.uuid = zpctest::MakeUuid(2);
  // With both texts the body is 62 + 2048 + 2048 = 4158 bytes. StructuralErrors expects 4159 to be
  // refused, so this sits exactly on the limit.
  big.name = std::string(2048, 'n');
  big.extRef = std::string(2048, 'r');
  big.extRefType = 0;
  big.channelMask = 0x7A7;
  // Matches the 8 bits set in 0x7A7. The budget gives 12288 / 8 = 1536 taps, so 1024 are kept.
  big.pairs = 8;
  RoomSpec padded;  // body declared longer than its content
  padded.uuid = zpctest::MakeUuid(3);
  padded.name = "";
  // The next record can be found only by stepping over the declared body size, not by adding up
  // the lengths of the texts.
  padded.bodyExtra.assign(100, 0xEE);
  b.rooms = {a, big, padded};
  EqSpec e1;
  e1.extRef = "hp";
  e1.extRefType = 7;
  EqSpec e2;
  e2.uuid = zpctest::MakeUuid(102);
  // The largest equaliser body, 38 + 4096 = 4134 bytes, one below the size that StructuralErrors
  // expects to be refused.
  e2.name = std::string(2048, 'h');
  e2.extRef = std::string(2048, 'x');
  b.eqs = {e1, e2};

  Opened o(b);
  ASSERT_EQ(o.rc, QEL_OK);
  ZphRoomInfo ri = o.RoomInfo(0);
  EXPECT_STREQ(ri.name, "Studio");
  EXPECT_EQ(ri.extRefType, 3);
  EXPECT_STREQ(ri.extRef, "brir://studio");
  // Looks into the table directly, since the public info does not show this word.
  EXPECT_EQ(o.session.parser->rooms[0].firstWord, 0xDEADBEEFu);
  ri = o.RoomInfo(1);
  EXPECT_EQ(std::string(ri.name), big.name);
  EXPECT_EQ(std::string(ri.extRef), big.extRef);
  EXPECT_EQ(ri.channelMask, 0x7A7u);
  EXPECT_EQ(ri.bytes, ZphRoomModelDataSize(8, 1024));
  ri = o.RoomInfo(2);
  EXPECT_STREQ(ri.name, "");
  ZphHeadphoneEqInfo ei = o.EqInfo(0);
  EXPECT_STREQ(ei.extRef, "hp");
  EXPECT_EQ(ei.extRefType, 7);
  ei = o.EqInfo(1);
  EXPECT_EQ(std::string(ei.name), e2.name);
  EXPECT_EQ(std::string(ei.extRef), e2.extRef);

  std::vector<uint8_t> out;
  for (const RoomSpec* r : {&a, &big, &padded}) {
    ASSERT_EQ(o.ReadRoom(r->uuid, &out, ZphRoomModelDataSize(r->pairs, 1024)), QEL_OK);
    EXPECT_EQ(out, ExpectedRoom(*r, 10));
  }
  ASSERT_EQ(o.ReadEq(e2.uuid, &out, 540), QEL_OK);
  EXPECT_EQ(out, ExpectedEq(e2, 7));
}

TEST(ZpcParser, HeaderBodySizes) {
  {  // a body shorter than five words: the missing words read as 0
    ZpcBuilder b;
    b.rooms.push_back(RoomSpec{});
    // The equaliser count is a later word, so it must read as 0 and not pick up bytes of the chunk
    // that follows. The first record then starts at 12 + 8 + 12 = 32.
    b.headerWordBytes = 12;  // version, word 1, room count
    Opened o(b);
    ASSERT_EQ(o.rc, QEL_OK);
    int32_t n = -1;
    EXPECT_EQ(ZphParserGetHeadphoneEqCount(o.p(), &n), QEL_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(o.session.parser->firstRecordOffset, 32u);
    std::vector<uint8_t> out;
    EXPECT_EQ(o.ReadRoom(b.rooms[0].uuid, &out, 8240), QEL_OK);
  }
  {  // a longer body: only the first five words count, records follow it
    ZpcBuilder b = ZpcBuilder::Example();
    // Makes the body 20 + 44 = 64 bytes, so records start at 12 + 8 + 64 = 84. The filler is not
    // 0, so a word taken from the extra bytes would show in header[4].
    b.headerExtra.assign(44, 0x55);
    Opened o(b);
    ASSERT_EQ(o.rc, QEL_OK);
    EXPECT_EQ(o.session.parser->firstRecordOffset, 84u);
    EXPECT_EQ(o.session.parser->header[4], 0u);
    EXPECT_STREQ(o.RoomInfo(0).name, "Room A");
  }
  {  // an empty body: version 0 is accepted, no records
    ZpcBuilder b;
    // With no words at all the version and both counts are 0.
    b.headerWordBytes = 0;
    Opened o(b);
    EXPECT_EQ(o.rc, QEL_OK);
  }
}

TEST(ZpcParser, VersionWindow) {
  struct Row {
    uint32_t version;
    int32_t rc;
  } rows[] = {
      {0x00000000, QEL_OK},          {0x0000FFFF, QEL_OK},
      {0x00010000, QEL_ERR_BAD_FORMAT}, {0x00FFFFFF, QEL_ERR_BAD_FORMAT},
      {0x01000000, QEL_OK},          {0x0100FFFF, QEL_OK},
      {0x01010000, QEL_ERR_BAD_FORMAT}, {0xFFFFFFFF, QEL_ERR_BAD_FORMAT},
  };
  for (const Row& row : rows) {
    ZpcBuilder b = ZpcBuilder::Example();
    b.version = row.version;
    FakeReader reader(b.Build());
    ParserSession s;
    EXPECT_EQ(s.Open(reader.Config()), row.rc) << std::hex << row.version;
  }
}

// Each case breaks one field of the example file and names the call that
// must fail and its code.
TEST(ZpcParser, StructuralErrors) {
  // kHeader and kScan both show as the result of opening; kRoom and kEq need a successful open and
  // a read of that record.
  enum Step { kHeader, kScan, kRoom, kEq };
  struct Row {
    const char* what;
    // Plain function pointers are enough because no edit captures anything; what depends on the
    // file's layout comes in through the second argument.
    void (*edit)(ZpcBuilder&, const ZpcLayout&);
    Step step;
    int32_t rc;
  } rows[] = {
      {"riff id", [](ZpcBuilder& b, const ZpcLayout&) { b.riffId = "RIFX"; }, kHeader,
       QEL_ERR_BAD_FORMAT},
      {"form type", [](ZpcBuilder& b, const ZpcLayout&) { b.formType = "WAVE"; }, kHeader,
       QEL_ERR_BAD_FORMAT},
      {"header id", [](ZpcBuilder& b, const ZpcLayout&) { b.headerId = "zphc"; }, kHeader,
       QEL_ERR_BAD_FORMAT},
      {"room id", [](ZpcBuilder& b, const ZpcLayout&) { b.rooms[0].chunkId = "QRMX"; }, kScan,
       QEL_ERR_INVALID_SIZE},
      {"equaliser id", [](ZpcBuilder& b, const ZpcLayout&) { b.eqs[0].chunkId = "QRMC"; }, kScan,
       QEL_ERR_INVALID_SIZE},
      {"room body 4159", [](ZpcBuilder& b, const ZpcLayout&) { b.rooms[0].bodySize = 4159; },
       kScan, QEL_ERR_BAD_FORMAT},
      {"equaliser body 4135", [](ZpcBuilder& b, const ZpcLayout&) { b.eqs[0].bodySize = 4135; },
       kScan, QEL_ERR_BAD_FORMAT},
      {"name 2049",
       [](ZpcBuilder& b, const ZpcLayout&) { b.rooms[0].name = std::string(2049, 'a'); }, kScan, QEL_ERR_CORRUPT_DATA},
      {"reference 2049",
       [](ZpcBuilder& b, const ZpcLayout&) { b.eqs[0].extRef = std::string(2049, 'a'); }, kScan,
       QEL_ERR_CORRUPT_DATA},
      {"room data id", [](ZpcBuilder& b, const ZpcLayout&) { b.rooms[0].dataId = "dat "; }, kRoom,
       QEL_ERR_BAD_FORMAT},
      {"equaliser data id", [](ZpcBuilder& b, const ZpcLayout&) { b.eqs[0].dataId = "DATA"; },
       kEq, QEL_ERR_BAD_FORMAT},
      {"room data one byte past the end",
       [](ZpcBuilder& b, const ZpcLayout& l) {
         // The payload would end at 8907 in a file of 8906 bytes. Size 8732 ends on the last byte
         // and is accepted in the next test.
         b.rooms[0].dataSize = static_cast<uint32_t>(l.fileSize + 1 - 8 - l.roomData[0]);
       },
       kRoom, QEL_ERR_CORRUPT_DATA},
      {"equaliser data one byte past the end",
       [](ZpcBuilder& b, const ZpcLayout&) { b.eqs[0].dataSize = 517; }, kEq,
       QEL_ERR_CORRUPT_DATA},
      {"room data below its minimum",
       [](ZpcBuilder& b, const ZpcLayout&) { b.rooms[0].dataSize = 8207; }, kRoom,
       QEL_ERR_INVALID_ARG},
      {"equaliser data below its minimum",
       [](ZpcBuilder& b, const ZpcLayout&) { b.eqs[0].dataSize = 515; }, kEq,
       QEL_ERR_INVALID_ARG},
      {"room data offset past the end",
       [](ZpcBuilder& b, const ZpcLayout& l) {
         // Leaves 7 bytes at the end of the file, one too few for the 8-byte chunk header.
         b.rooms[0].dataOffset = static_cast<uint32_t>(l.fileSize - 7);
       },
       kRoom, QEL_ERR_CORRUPT_DATA},
  };
  ZpcLayout layout;
  ZpcBuilder::Example().Build(&layout);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ZpcBuilder b = ZpcBuilder::Example();
    row.edit(b, layout);
    FakeReader reader(b.Build());
    ParserSession s;
    const int32_t open = s.Open(reader.Config());
    if (row.step == kHeader || row.step == kScan) {
      EXPECT_EQ(open, row.rc);
      // Errors while opening are final, unlike the record errors checked below.
      EXPECT_EQ(s.parser->state, ZPH_PARSER_FAILED);
      continue;
    }
    ASSERT_EQ(open, QEL_OK);
    // Larger than both records, so a refusal cannot come from the capacity.
    std::vector<uint8_t> out(9000, 0xAB);
    const std::vector<uint8_t> untouched = out;
    const int32_t rc = row.step == kRoom
                           ? ZphParserReadRoom(s.parser, b.rooms[0].uuid.data(), out.data(), out.size())
                           : ZphParserReadHeadphoneEq(s.parser, b.eqs[0].uuid.data(), out.data(),
                                                      out.size());
    EXPECT_EQ(rc, row.rc);
    EXPECT_EQ(out, untouched) << "a refused read must not write the record";
    // The other record of the file stays readable.
    const int32_t other = row.step == kRoom
                              ? ZphParserReadHeadphoneEq(s.parser, b.eqs[0].uuid.data(), out.data(),
                                                         out.size())
                              : ZphParserReadRoom(s.parser, b.rooms[0].uuid.data(), out.data(),
                                                  out.size());
    EXPECT_EQ(other, QEL_OK);
  }
}

TEST(ZpcParser, DataEndingExactlyAtTheFileEndIsAccepted) {
  ZpcLayout layout;
  ZpcBuilder b = ZpcBuilder::Example();
  b.Build(&layout);
  // The declared size becomes 8732 instead of 8208, so it also covers the equaliser's data chunk.
  // The surplus behind the needed bytes is ignored, and chunks may overlap.
  b.rooms[0].dataSize = static_cast<uint32_t>(layout.fileSize - 8 - layout.roomData[0]);
  Opened o(b);
  ASSERT_EQ(o.rc, QEL_OK);
  std::vector<uint8_t> out;
  EXPECT_EQ(o.ReadRoom(b.rooms[0].uuid, &out, 8240), QEL_OK);
  EXPECT_EQ(out, ExpectedRoom(b.rooms[0], 10));
}

TEST(ZpcParser, BytesBeyondTheRiffSizeAreNotRead) {
  // The equaliser's data chunk lies behind the declared end of the file.
  ZpcLayout layout;
  ZpcBuilder b = ZpcBuilder::Example();
  b.Build(&layout);
  // The declared end falls at eqData + 4 = 8386, in the middle of that chunk's 8-byte header. The
  // image itself still holds the bytes, so only the check against the declared end can refuse the
  // read.
  b.riffSize = static_cast<uint32_t>(layout.eqData[0] - 8 + 4);
  Opened o(b);
  ASSERT_EQ(o.rc, QEL_OK);
  std::vector<uint8_t> out;
  EXPECT_EQ(o.ReadRoom(b.rooms[0].uuid, &out, 8240), QEL_OK);
  EXPECT_EQ(o.ReadEq(b.eqs[0].uuid, &out, 540), QEL_ERR_CORRUPT_DATA);
  // Includes the very first request: even the bytes asked for must stay below the declared end,
  // not just those delivered.
  for (const FakeReader::Request& r : o.reader.requests) {
    EXPECT_LE(r.offset + r.wanted, layout.eqData[0] + 4);
  }
}

TEST(ZpcParser, CapacityAndLookup) {
  ZpcBuilder b = ZpcBuilder::Example();
  // A zero byte in the middle catches a lookup that compares UUIDs as C strings. It is set before
  // the copies below, so they share it.
  b.rooms[0].uuid[7] = 0;
  RoomSpec twin = b.rooms[0];  // same UUID, other coefficients
  twin.tapBase = 500;
  twin.name = "Twin";
  b.rooms.push_back(twin);
  RoomSpec nearTwin = b.rooms[0];  // equal up to a zero byte, different after it
  // The difference lies behind the zero byte. A comparison stopping there would return the first
  // room's coefficients instead of this one's.
  nearTwin.uuid[15] = 0x42;
  nearTwin.tapBase = 900;
  b.rooms.push_back(nearTwin);
  Opened o(b);
  ASSERT_EQ(o.rc, QEL_OK);

  std::vector<uint8_t> out;
  // One byte below the record size. The comparison after it shows that the capacity is checked
  // before the first write.
  EXPECT_EQ(o.ReadRoom(b.rooms[0].uuid, &out, 8239), QEL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(out, std::vector<uint8_t>(8239, 0xAB));
  EXPECT_EQ(o.ReadEq(b.eqs[0].uuid, &out, 539), QEL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(o.ReadEq(b.eqs[0].uuid, &out, 540), QEL_OK);

  // By UUID the first of equal UUIDs; by index the record asked for.
  ASSERT_EQ(o.ReadRoom(b.rooms[0].uuid, &out, 8240), QEL_OK);
  EXPECT_EQ(out, ExpectedRoom(b.rooms[0], 10));
  out.assign(8240, 0);
  // Only the index reaches this record, because a lookup by its UUID stops at the earlier room
  // with the same one.
  ASSERT_EQ(ZphParserReadRoomAt(o.p(), 1, out.data(), out.size()), QEL_OK);
  EXPECT_EQ(out, ExpectedRoom(twin, 10));
  ASSERT_EQ(o.ReadRoom(nearTwin.uuid, &out, 8240), QEL_OK);
  EXPECT_EQ(out, ExpectedRoom(nearTwin, 10));
  ASSERT_EQ(ZphParserReadHeadphoneEqAt(o.p(), 0, out.data(), 540), QEL_OK);
  // The buffer still has the room's 8240 bytes, of which only the first 540 were offered to the
  // call.
  out.resize(540);
  EXPECT_EQ(out, ExpectedEq(b.eqs[0], 7));

  zpctest::Uuid unknown = zpctest::MakeUuid(9);
  EXPECT_EQ(o.ReadRoom(unknown, &out, 9000), QEL_ERR_UNSUPPORTED);
  // Rooms and equalisers are looked up separately, so a room's UUID is unknown among the
  // equalisers.
  EXPECT_EQ(o.ReadEq(b.rooms[0].uuid, &out, 9000), QEL_ERR_UNSUPPORTED);

  // Bad arguments.
  ZphRoomInfo ri;
  ZphHeadphoneEqInfo ei;
  EXPECT_EQ(ZphParserGetRoomInfo(o.p(), -1, &ri), QEL_ERR_INVALID_ARG);
  // Three rooms give indices 0 to 2, so the count itself is the first index refused.
  EXPECT_EQ(ZphParserGetRoomInfo(o.p(), 3, &ri), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserGetRoomInfo(o.p(), 0, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserGetHeadphoneEqInfo(o.p(), 1, &ei), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserGetHeadphoneEqInfo(o.p(), INT32_MIN, &ei), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserReadRoomAt(o.p(), 3, out.data(), out.size()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserReadRoomAt(o.p(), -1, out.data(), out.size()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserReadHeadphoneEqAt(o.p(), 1, out.data(), out.size()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserReadRoom(o.p(), nullptr, out.data(), out.size()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserReadRoom(o.p(), unknown.data(), nullptr, 0), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserGetRoomCount(o.p(), nullptr), QEL_ERR_INVALID_ARG);
}

// A room stored with fewer than 2^10 taps has no reverberator entry: its
// record switches the reverberator off with a 230 Hz low-pass.
TEST(ZpcParser, ShortRoomHasNoReverb) {
  ZpcBuilder b;
  RoomSpec r;
  r.log2Taps = 9;
  b.rooms.push_back(r);
  Opened o(b);
  ASSERT_EQ(o.rc, QEL_OK);
  std::vector<uint8_t> out;
  ASSERT_EQ(o.ReadRoom(r.uuid, &out, o.RoomInfo(0).bytes), QEL_OK);
  int32_t gain, cut;
  std::memcpy(&gain, out.data() + ZPH_ROOM_OFFSET_REVERB_GAIN, 4);
  std::memcpy(&cut, out.data() + ZPH_ROOM_OFFSET_REVERB_CUT, 4);
  EXPECT_EQ(gain, 0);
  EXPECT_EQ(cut, 230);
  EXPECT_EQ(out, ExpectedRoom(r, 9));
}

// Memory and record of calls for CountingAlloc. flags starts at 99 so that the later check for 0
// proves a 0 was passed in.
struct Arena {
  std::vector<uint64_t> block;
  uint64_t size = 0;
  uint32_t flags = 99;
  const ZphParserConfig* config = nullptr;
  bool fail = false;
};

void* CountingAlloc(uint64_t size, uint32_t flags, void* user, const ZphParserConfig* config) {
  Arena* a = static_cast<Arena*>(user);
  a->size = size;
  a->flags = flags;
  a->config = config;
  if (a->fail) return nullptr;
  // Hands out memory full of ones, so fields can read as zero afterwards only if ZphParserCreate
  // cleared them.
  a->block.assign((size + 7) / 8, 0xFFFFFFFFFFFFFFFFull);
  return a->block.data();
}

TEST(ZpcParser, Create) {
  FakeReader reader(ZpcBuilder::Example().Build());
  // One word more than the object needs, so that the address 4 bytes in is misaligned and still
  // has room for a whole object. The ones serve the same purpose as in CountingAlloc.
  std::vector<uint64_t> mem((ZphParserGetObjectSize() + 15) / 8, ~0ull);
  ZphParser* p = nullptr;
  ZphParserConfig c = reader.Config();

  EXPECT_EQ(ZphParserCreate(nullptr, mem.data(), nullptr, &c), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserCreate(&p, mem.data(), nullptr, nullptr), QEL_ERR_INVALID_ARG);
  // With no memory and no allocator there is nowhere to put the object.
  EXPECT_EQ(ZphParserCreate(&p, nullptr, nullptr, &c), QEL_ERR_INVALID_ARG);
  ZphParserConfig noCallback = c;
  noCallback.readCallback = nullptr;
  EXPECT_EQ(ZphParserCreate(&p, mem.data(), nullptr, &noCallback), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserCreate(&p, reinterpret_cast<uint8_t*>(mem.data()) + 4, nullptr, &c),
            QEL_ERR_MISALIGNED);
  EXPECT_EQ(p, nullptr);

  // The tap budget: both factors 0, or both set with a 32-bit product.
  struct Budget {
    uint32_t pairs, length;
    int32_t rc;
  } budgets[] = {
      {0, 0, QEL_OK},
      {0, 1024, QEL_ERR_INVALID_ARG},
      {12, 0, QEL_ERR_INVALID_ARG},
      {65536, 65535, QEL_OK},
      {65536, 65536, QEL_ERR_INVALID_ARG},
      {0x10001, 0x10001, QEL_ERR_INVALID_ARG},  // wraps to 131073 in 32 bits
      {0xFFFFFFFF, 1, QEL_OK},
      {0xFFFFFFFF, 2, QEL_ERR_INVALID_ARG},
  };
  for (const Budget& row : budgets) {
    ZphParserConfig bc = reader.Config(row.pairs, row.length, 128);
    // Reset for each row, so that the check after the call tells whether this call set the
    // pointer.
    p = nullptr;
    EXPECT_EQ(ZphParserCreate(&p, mem.data(), nullptr, &bc), row.rc)
        << row.pairs << " x " << row.length;
    EXPECT_EQ(p != nullptr, row.rc == QEL_OK);
  }

  // Zeroed object, private copy of the configuration.
  p = nullptr;
  ASSERT_EQ(ZphParserCreate(&p, mem.data(), nullptr, &c), QEL_OK);
  EXPECT_EQ(static_cast<void*>(p), static_cast<void*>(mem.data()));
  EXPECT_EQ(p->state, ZPH_PARSER_CREATED);
  EXPECT_EQ(p->fileEnd, 0u);
  EXPECT_EQ(p->rooms, nullptr);
  // Changes the caller's struct after creation; the parser must go on with the 12 it copied.
  c.channelPairs = 1;
  EXPECT_EQ(p->config.channelPairs, 12u);

  // Through an allocator.
  Arena arena;
  ZphParserAllocator alloc{&CountingAlloc, &arena};
  // Undoes the change to channelPairs made above.
  c = reader.Config();
  p = nullptr;
  ASSERT_EQ(ZphParserCreate(&p, nullptr, &alloc, &c), QEL_OK);
  EXPECT_EQ(static_cast<void*>(p), static_cast<void*>(arena.block.data()));
  EXPECT_EQ(arena.size, ZphParserGetObjectSize());
  EXPECT_EQ(arena.flags, 0u);
  // The allocator receives the caller's own configuration, compared by address, not the parser's
  // copy.
  EXPECT_EQ(arena.config, &c);
  EXPECT_EQ(p->state, ZPH_PARSER_CREATED);
  EXPECT_EQ(p->rooms, nullptr);
  EXPECT_EQ(ZphParserReadHeader(p), QEL_OK);
  arena.fail = true;
  ZphParser* q = nullptr;
  // An allocator that returns null is reported as a bad argument, and the output pointer stays
  // null.
  EXPECT_EQ(ZphParserCreate(&q, nullptr, &alloc, &c), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(q, nullptr);
  ZphParserAllocator noFn{nullptr, &arena};
  EXPECT_EQ(ZphParserCreate(&q, nullptr, &noFn, &c), QEL_ERR_INVALID_ARG);
}

TEST(ZpcParser, StateMachine) {
  FakeReader reader(ZpcBuilder::Example().Build());
  const ZphParserConfig c = reader.Config();
  std::vector<uint64_t> mem((ZphParserGetObjectSize() + 7) / 8);
  std::vector<uint64_t> tables(2000);
  const zpctest::Uuid uuid = zpctest::MakeUuid(1);
  std::vector<uint8_t> out(9000);
  ZphParser* p = nullptr;
  ASSERT_EQ(ZphParserCreate(&p, mem.data(), nullptr, &c), QEL_OK);

  uint64_t bytes = 0;
  int32_t count = 0;
  ZphRoomInfo ri;
  ZphHeadphoneEqInfo ei;
  // Everything that needs a later state is refused, without changing it.
  auto refusedBeforeScan = [&] {
    EXPECT_EQ(ZphParserGetRoomInfo(p, 0, &ri), QEL_ERR_WRONG_STATE);
    EXPECT_EQ(ZphParserGetHeadphoneEqInfo(p, 0, &ei), QEL_ERR_WRONG_STATE);
    EXPECT_EQ(ZphParserReadRoom(p, uuid.data(), out.data(), out.size()), QEL_ERR_WRONG_STATE);
    EXPECT_EQ(ZphParserReadHeadphoneEq(p, uuid.data(), out.data(), out.size()),
              QEL_ERR_WRONG_STATE);
    EXPECT_EQ(ZphParserReadRoomAt(p, 0, out.data(), out.size()), QEL_ERR_WRONG_STATE);
    EXPECT_EQ(ZphParserReadHeadphoneEqAt(p, 0, out.data(), out.size()), QEL_ERR_WRONG_STATE);
  };
  // State 0.
  refusedBeforeScan();
  EXPECT_EQ(ZphParserGetMemorySize(p, &bytes), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserScan(p), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserGetRoomCount(p, &count), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserGetHeadphoneEqCount(p, &count), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(p->state, ZPH_PARSER_CREATED);
  // Memory may be attached before the header is read.
  EXPECT_EQ(ZphParserSetMemory(p, tables.data(), 16), QEL_OK);

  // State 2.
  ASSERT_EQ(ZphParserReadHeader(p), QEL_OK);
  EXPECT_EQ(p->state, ZPH_PARSER_HEADER_READ);
  EXPECT_EQ(ZphParserReadHeader(p), QEL_ERR_WRONG_STATE);
  refusedBeforeScan();
  EXPECT_EQ(ZphParserGetRoomCount(p, &count), QEL_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ZphParserGetMemorySize(p, &bytes), QEL_OK);
  // One room and one equaliser, packed without extra bytes; the scan succeeds below with exactly
  // this size.
  EXPECT_EQ(bytes, sizeof(ZphRoomRecord) + sizeof(ZphHeadphoneEqRecord));
  EXPECT_EQ(ZphParserGetMemorySize(p, nullptr), QEL_ERR_INVALID_ARG);
  // Too little memory is refused without losing the state; more can follow.
  EXPECT_EQ(ZphParserScan(p), QEL_ERR_BUFFER_TOO_SMALL);
  // One byte short, to show that the size is compared exactly. Attaching memory again replaces the
  // earlier block.
  EXPECT_EQ(ZphParserSetMemory(p, tables.data(), bytes - 1), QEL_OK);
  EXPECT_EQ(ZphParserScan(p), QEL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(p->state, ZPH_PARSER_HEADER_READ);
  // These refused calls must not disturb the parser; the valid call after them still works.
  EXPECT_EQ(ZphParserSetMemory(p, nullptr, bytes), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserSetMemory(p, tables.data(), 0), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserSetMemory(p, reinterpret_cast<uint8_t*>(tables.data()) + 4, bytes),
            QEL_ERR_MISALIGNED);
  EXPECT_EQ(ZphParserSetMemory(p, tables.data(), bytes), QEL_OK);

  // State 4.
  ASSERT_EQ(ZphParserScan(p), QEL_OK);
  EXPECT_EQ(p->state, ZPH_PARSER_SCANNED);
  EXPECT_EQ(ZphParserReadHeader(p), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserScan(p), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserGetMemorySize(p, &bytes), QEL_ERR_WRONG_STATE);
  // Once the scan has filled the table, replacing its memory would leave the records behind, so
  // this is refused.
  EXPECT_EQ(ZphParserSetMemory(p, tables.data(), bytes), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserGetHeadphoneEqCount(p, &count), QEL_OK);
  EXPECT_EQ(ZphParserGetRoomInfo(p, 0, &ri), QEL_OK);
  EXPECT_EQ(ZphParserReadRoom(p, uuid.data(), out.data(), out.size()), QEL_OK);

  // Closed: everything refused, close accepted again, and null accepted.
  EXPECT_EQ(ZphParserClose(p), QEL_OK);
  // Closing uses the same state as a failure, which is why each later call but another close is
  // refused.
  EXPECT_EQ(p->state, ZPH_PARSER_FAILED);
  EXPECT_EQ(p->rooms, nullptr);
  EXPECT_EQ(p->fileEnd, 0u);
  refusedBeforeScan();
  EXPECT_EQ(ZphParserGetRoomCount(p, &count), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserReadHeader(p), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserSetMemory(p, tables.data(), bytes), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserClose(p), QEL_OK);
  EXPECT_EQ(ZphParserClose(nullptr), QEL_OK);

  // A null parser is a bad argument everywhere.
  EXPECT_EQ(ZphParserReadHeader(nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserGetMemorySize(nullptr, &bytes), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserSetMemory(nullptr, tables.data(), 8), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserScan(nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserGetRoomCount(nullptr, &count), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserGetHeadphoneEqCount(nullptr, &count), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserGetRoomInfo(nullptr, 0, &ri), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserGetHeadphoneEqInfo(nullptr, 0, &ei), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserReadRoom(nullptr, uuid.data(), out.data(), out.size()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphParserReadRoomAt(nullptr, 0, out.data(), out.size()), QEL_ERR_INVALID_ARG);
}

// A scan that meets a wrong chunk fails the parser for good.
TEST(ZpcParser, FailedScanRefusesEverythingButClose) {
  ZpcBuilder b = ZpcBuilder::Example();
  b.rooms.push_back(b.rooms[0]);
  b.rooms[1].uuid = zpctest::MakeUuid(2);
  // Three rooms easily fit into the file by size, so the header check passes and the scan is the
  // one to find the wrong chunk id.
  b.roomCount = 3;  // the third "room" is the equaliser chunk
  b.eqCount = 0;
  Opened o(b);
  ASSERT_EQ(o.rc, QEL_ERR_INVALID_SIZE);
  ZphParser* p = o.p();
  EXPECT_EQ(p->state, ZPH_PARSER_FAILED);
  int32_t count;
  uint64_t bytes;
  ZphRoomInfo ri;
  std::vector<uint8_t> out(9000);
  // The count was available after the header read. A failed scan takes it away too, so no caller
  // works with a half-filled table.
  EXPECT_EQ(ZphParserGetRoomCount(p, &count), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserGetRoomInfo(p, 0, &ri), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserReadRoom(p, b.rooms[0].uuid.data(), out.data(), out.size()),
            QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserReadHeader(p), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserScan(p), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserGetMemorySize(p, &bytes), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserSetMemory(p, o.session.tables.data(), 8), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserClose(p), QEL_OK);

  // A failed header read does the same.
  ZpcBuilder bad = ZpcBuilder::Example();
  // Outside both accepted version ranges.
  bad.version = 0x02000000;
  Opened h(bad);
  ASSERT_EQ(h.rc, QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(ZphParserGetRoomCount(h.p(), &count), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(ZphParserSetMemory(h.p(), h.session.tables.data(), 8), QEL_ERR_WRONG_STATE);
}

TEST(ZpcParser, FileWithoutRecords) {
  FakeReader reader(ZpcBuilder{}.Build());
  const ZphParserConfig c = reader.Config();
  std::vector<uint64_t> mem((ZphParserGetObjectSize() + 7) / 8);
  ZphParser* p = nullptr;
  ASSERT_EQ(ZphParserCreate(&p, mem.data(), nullptr, &c), QEL_OK);
  ASSERT_EQ(ZphParserReadHeader(p), QEL_OK);
  uint64_t bytes = 1;
  ASSERT_EQ(ZphParserGetMemorySize(p, &bytes), QEL_OK);
  EXPECT_EQ(bytes, 0u);
  // A uint64_t is aligned as required, so a size of 0 is the only thing wrong with the call below.
  uint64_t word;
  EXPECT_EQ(ZphParserSetMemory(p, &word, 0), QEL_ERR_INVALID_ARG);
  // Scanning needs no memory; with no table there is nothing to describe.
  ASSERT_EQ(ZphParserScan(p), QEL_OK);
  ZphRoomInfo ri;
  ZphHeadphoneEqInfo ei;
  // Without a table the code is QEL_ERR_OUT_OF_MEMORY, whereas an index outside an existing table
  // gives QEL_ERR_INVALID_ARG.
  EXPECT_EQ(ZphParserGetRoomInfo(p, 0, &ri), QEL_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(ZphParserGetHeadphoneEqInfo(p, 0, &ei), QEL_ERR_OUT_OF_MEMORY);
  // A lookup by UUID simply finds nothing, so it gives the same code as an unknown UUID.
  EXPECT_EQ(ZphParserReadRoom(p, zpctest::MakeUuid(1).data(), &word, 8), QEL_ERR_UNSUPPORTED);
}

// How the callback's answers are taken.
TEST(ZpcParser, CallbackAnswers) {
  const ZpcBuilder b = ZpcBuilder::Example();
  const std::vector<uint8_t> image = b.Build();
  std::vector<uint8_t> out;

  {  // short answers are completed for headers and records; a payload
     // must come in one answer
    FakeReader reader(image);
    reader.mode = ReadMode::kPartial;
    // Three bytes at a time means that even the 12-byte RIFF header takes several calls to
    // complete.
    reader.partialBytes = 3;
    ParserSession s;
    ASSERT_EQ(s.Open(reader.Config()), QEL_OK);
    ZphRoomInfo ri;
    ASSERT_EQ(ZphParserGetRoomInfo(s.parser, 0, &ri), QEL_OK);
    EXPECT_STREQ(ri.name, "Room A");
    EXPECT_EQ(ri.bytes, 8240u);
    out.assign(8240, 0);
    // The payload is 8208 bytes and the first answer carries 3, so the read is refused instead of
    // being continued.
    EXPECT_EQ(ZphParserReadRoom(s.parser, b.rooms[0].uuid.data(), out.data(), out.size()),
              QEL_ERR_CORRUPT_DATA);
    reader.mode = ReadMode::kWhole;  // the parser stays usable
    EXPECT_EQ(ZphParserReadRoom(s.parser, b.rooms[0].uuid.data(), out.data(), out.size()), QEL_OK);
    EXPECT_EQ(out, ExpectedRoom(b.rooms[0], 10));
  }
  {  // answers longer than asked are cut to what was asked
    FakeReader reader(image);
    // Copying the length the callback reports instead of the length asked for would run past the
    // destination.
    reader.mode = ReadMode::kOverLong;
    ParserSession s;
    ASSERT_EQ(s.Open(reader.Config()), QEL_OK);
    out.assign(8240, 0);
    ASSERT_EQ(ZphParserReadRoom(s.parser, b.rooms[0].uuid.data(), out.data(), out.size()), QEL_OK);
    EXPECT_EQ(out, ExpectedRoom(b.rooms[0], 10));
    out.assign(540, 0);
    ASSERT_EQ(ZphParserReadHeadphoneEq(s.parser, b.eqs[0].uuid.data(), out.data(), out.size()),
              QEL_OK);
    EXPECT_EQ(out, ExpectedEq(b.eqs[0], 7));
  }

  // Answers that never deliver, and error results, at the first read.
  struct Row {
    // result is used with kResult and is left at 0 for the other modes. Codes -2 and -3 become a
    // read error, -1 and an empty partial answer count as corrupt data, and unknown codes are
    // unsupported.
    ReadMode mode;
    int32_t result;
    int32_t rc;
  } rows[] = {
      {ReadMode::kZeroLength, 0, QEL_ERR_CORRUPT_DATA},
      {ReadMode::kNullData, 0, QEL_ERR_CORRUPT_DATA},
      {ReadMode::kResult, 1, QEL_ERR_CORRUPT_DATA},  // "partial" with nothing in it
      {ReadMode::kResult, -1, QEL_ERR_CORRUPT_DATA},
      {ReadMode::kResult, -2, QEL_ERR_READ},
      {ReadMode::kResult, -3, QEL_ERR_READ},
      {ReadMode::kResult, -4, QEL_ERR_UNSUPPORTED},
      {ReadMode::kResult, 7, QEL_ERR_UNSUPPORTED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(row.mode) << " " << row.result);
    FakeReader reader(image);
    reader.mode = row.mode;
    reader.result = row.result;
    ParserSession s;
    EXPECT_EQ(s.Open(reader.Config()), row.rc);
    EXPECT_EQ(s.parser->state, ZPH_PARSER_FAILED);
    // The parser repeats a request that brought nothing, so it needs a limit; without one this
    // callback would keep it in an endless loop.
    EXPECT_LE(reader.calls, 17u) << "a callback that never delivers is given up";
  }
}

// The payload is asked for once: the answer must carry all of it.
TEST(ZpcParser, PayloadReadResults) {
  const ZpcBuilder b = ZpcBuilder::Example();
  struct Row {
    // Differs from the first read in one code: an unknown result such as 7 counts as corrupt data
    // here, not as unsupported.
    ReadMode mode;
    int32_t result;
    int32_t rc;
  } rows[] = {
      {ReadMode::kResult, -2, QEL_ERR_READ},       {ReadMode::kResult, -3, QEL_ERR_READ},
      {ReadMode::kResult, -1, QEL_ERR_CORRUPT_DATA}, {ReadMode::kResult, 7, QEL_ERR_CORRUPT_DATA},
      {ReadMode::kResult, 1, QEL_ERR_CORRUPT_DATA},  {ReadMode::kNullData, 0, QEL_ERR_CORRUPT_DATA},
      {ReadMode::kZeroLength, 0, QEL_ERR_CORRUPT_DATA},
      {ReadMode::kPartial, 0, QEL_ERR_CORRUPT_DATA},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(row.mode) << " " << row.result);
    Opened o(b);
    ASSERT_EQ(o.rc, QEL_OK);
    // The chunk header read is answered; the fault hits the payload.
    o.reader.fromCall = o.reader.calls + 1;
    o.reader.mode = row.mode;
    o.reader.result = row.result;
    // One byte less than the payload, so kPartial delivers nearly everything and must still be
    // refused.
    o.reader.partialBytes = 8207;
    std::vector<uint8_t> out;
    EXPECT_EQ(o.ReadRoom(b.rooms[0].uuid, &out, 8240), row.rc);
    // The fault strikes after the chunk header was accepted, and even then the record memory must
    // be untouched.
    EXPECT_EQ(out, std::vector<uint8_t>(8240, 0xAB));
    // The payload starts behind the 8-byte header of the chunk at 166. The last request being this
    // one also proves that it was not repeated for a remainder.
    ASSERT_EQ(o.reader.requests.back().offset, 174u);
    EXPECT_EQ(o.reader.requests.back().wanted, 8208u);
    // A bad answer to a payload read leaves the parser scanned, so the caller may try the record
    // again.
    EXPECT_EQ(o.p()->state, ZPH_PARSER_SCANNED);
  }
}

}  // namespace
