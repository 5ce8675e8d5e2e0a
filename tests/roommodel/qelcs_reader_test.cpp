// QELCS reader: table choice by rate, running indices, selection by text,
// record bytes (built from the generated classes and, for the field
// contract, from the raw wire encoder), short and malformed files, and the
// exact list and dump texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "headphone/engine/zph_status.h"
#include "roommodel/support/qelcs_fixture.h"
#include "roommodel/qelcs_reader.h"
#include "roommodel/support/rm_test_support.h"
#include "roommodel/schema_wire.h"

namespace {

using namespace qelcstest;
using rmtest::CaptureStdout;
using schema_wire::Writer;

// Carries one call's return code, record and printed text. The record is released with std::free,
// so it must be a pointer that free accepts, and tests can leave early without leaking it.
struct Result {
  int32_t rc = 0;
  std::unique_ptr<void, decltype(&std::free)> record{nullptr, &std::free};
  std::string out;  // standard output of the call

  // The first `n` record bytes (the caller knows the size it expects; a
  // shorter record is an over-read the sanitizer reports).
  std::vector<uint8_t> Bytes(size_t n) const {
    // Without a record the result is an empty vector, so a comparison with an expected record
    // fails cleanly instead of reading through null.
    return record ? rmtest::RecordBytes(record.get(), n) : std::vector<uint8_t>{};
  }
};

// Each loader call in the fixture tests goes through here, apart from the argument checks that
// need a null path or a null output pointer.
Result Load(const std::string& path, int32_t request, const char* uuid, int32_t index,
           int32_t rate) {
  Result r;
  // The value 1 is neither null nor a usable pointer. If a room or equaliser call returned without
  // storing anything, the tests that expect a null record would see it.
  void* rec = reinterpret_cast<void*>(1);  // must be overwritten
  r.out = CaptureStdout([&] { r.rc = QelcsLoadModels(path.c_str(), request, uuid, index, &rec, rate); });
  // Only these two requests hand over a record. For list and dump the pointer is dropped, so the
  // placeholder 1 cannot end up in std::free.
  if (request == ZPH_APP_REQUEST_ROOM || request == ZPH_APP_REQUEST_HEADPHONE_EQ) {
    r.record.reset(rec);
  }
  return r;
}

Result Room(const std::string& path, const char* uuid, int32_t index, int32_t rate = 48000) {
  return Load(path, ZPH_APP_REQUEST_ROOM, uuid, index, rate);
}
Result Eq(const std::string& path, const char* uuid, int32_t index, int32_t rate = 48000) {
  return Load(path, ZPH_APP_REQUEST_HEADPHONE_EQ, uuid, index, rate);
}

// googletest builds a new fixture for each test, so each one gets its own temporary directory. The
// dump tests look for ZPH_APP_DUMP_FILE there, which is why the directory has to be the current
// one during the call.
class QelcsReader : public ::testing::Test {
 protected:
  // Returns the path so that the call can be nested in a load. The default name is fixed, so a
  // test that needs two files at once must pass different names.
  std::string Write(const Qelcs& q, const std::string& name = "t.qelcs") {
    const std::string p = cwd_.Path(name);
    WriteQelcs(p, q);
    return p;
  }
  // Stores the bytes as given, without the generated classes, so that a test can supply input they
  // would not produce.
  std::string WriteRaw(const std::string& bytes, const std::string& name = "raw.qelcs") {
    const std::string p = cwd_.Path(name);
    rmtest::WriteBytes(p, bytes);
    return p;
  }
  rmtest::TempCwd cwd_;
};

TEST(QelcsUuid, FromTextTable) {
  struct Case {
    const char* text;
    // The expected return value: true only when all 16 bytes were read from the text. The bytes
    // are compared in both cases.
    bool filled;
    std::vector<uint8_t> bytes;  // empty: all zero
  };
  const std::vector<uint8_t> canonical = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  // Sixteen explicit zeros mean the same as the empty list in the other rows. In that row the scan
  // meets "a" followed by a hyphen, so it stops before storing a byte although the text has the
  // required 36 characters.
  std::vector<uint8_t> odd(16, 0);
  const Case cases[] = {
      {"00112233-4455-6677-8899-aabbccddeeff", true, canonical},
      {"00112233-4455-6677-8899-AABBCCDDEEFF", true, canonical},
      {"00112233-4455-6677-8899-aabbccddeef", false, {}},     // 35 characters
      {"00112233-4455-6677-8899-aabbccddeeff0", false, {}},   // 37 characters
      {"a-bc112233-4455-6677-8899-aabbccddee", false, odd},   // lone digit ends the scan
      {"00112233445566778899aabbccddeeff0123", true, canonical},  // 36, no hyphens
      {"0011zz22-33xx-44yy-5566-778899aabbcc", false,
       {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0, 0, 0}},
  };
  // The last row shows that a false result can still leave bytes behind. Characters that are not
  // hex digits are skipped between pairs, the text yields 13 pairs from 00 to cc, and the
  // remaining 3 bytes are zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[16];
    // The fill pattern exposes output bytes that the function leaves untouched, since the rejected
    // texts must give zeros and not old memory.
    std::memset(out, 0x5a, 16);
    EXPECT_EQ(QelcsUuidFromText(c.text, out), c.filled);
    const std::vector<uint8_t> want = c.bytes.empty() ? std::vector<uint8_t>(16, 0) : c.bytes;
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), want);
  }
}

TEST_F(QelcsReader, RoomTableIsChosenByTheEngineRate) {
  Qelcs q;
  // Passing nullopt leaves the room without a table of its own, so the AddTable calls below decide
  // the exact set and order. The returned pointers stay valid while more tables are added, because
  // protobuf keeps repeated messages as separate objects.
  pbm::roomModel* r = AddRoom(q.add_model(), kUuidA, "Studio", 2, 4, std::nullopt);
  AddTable(r, std::nullopt, Pattern(20, 9));  // no rate: never chosen
  const pbc::CoefTable* t44 = AddTable(r, 44100, Pattern(20, 1));
  const pbc::CoefTable* t48 = AddTable(r, 48000, Pattern(20, 2));
  AddTable(r, 48000, Pattern(20, 3));  // second of the same rate: never chosen
  const std::string path = Write(q);

  Result at48 = Room(path, nullptr, 0, 48000);
  ASSERT_EQ(at48.rc, QEL_OK);
  ASSERT_NE(at48.record, nullptr);
  // With 2 pairs and length 4 the table holds 2*2 + 2*2*4 = 20 values. The record is a 40-byte
  // header plus 20 values of 2 bytes, 80 in all.
  EXPECT_EQ(at48.Bytes(80), ExpectedRoom(*r, *t48));
  int32_t rate = 0;
  // The rate follows the 16 UUID bytes and three 32-bit fields, so it sits at offset 16 + 12 = 28.
  std::memcpy(&rate, static_cast<uint8_t*>(at48.record.get()) + 28, 4);
  EXPECT_EQ(rate, 48000);

  Result at44 = Room(path, nullptr, 0, 44100);
  ASSERT_EQ(at44.rc, QEL_OK);
  EXPECT_EQ(at44.Bytes(80), ExpectedRoom(*r, *t44));

  // Rate 0 is tried because the first table has no rate: an unset rate must not count as a match
  // for 0.
  for (int32_t missing : {32000, 0}) {
    Result none = Room(path, nullptr, 0, missing);
    EXPECT_EQ(none.rc, QEL_ERR_WRONG_STATE) << missing;
    EXPECT_EQ(none.record, nullptr);
  }
  // The size function reports a missing table as 0, while the loader turns the same condition into
  // QEL_ERR_WRONG_STATE.
  EXPECT_EQ(QelcsGetRoomDataSize(*r, 0), 0u);
  EXPECT_EQ(QelcsGetRoomDataSize(*r, 48000), 80u);
}

TEST_F(QelcsReader, EqualiserTableIsChosenByTheEngineRate) {
  Qelcs q;
  // An equaliser of length 4 needs 2 + 2*4 = 10 values. Its header is 24 bytes, so the record
  // checked below is 24 + 20 = 44 bytes.
  pbm::headphoneEq* e = AddEq(q.add_model(), kUuidA, "HP", 4, std::nullopt);
  AddTable(e, std::nullopt, Pattern(10, 9));
  AddTable(e, 44100, Pattern(10, 1));
  const pbc::CoefTable* t48 = AddTable(e, 48000, Pattern(10, 2));
  const std::string path = Write(q);
  Result at48 = Eq(path, nullptr, 0, 48000);
  ASSERT_EQ(at48.rc, QEL_OK);
  EXPECT_EQ(at48.Bytes(44), ExpectedEq(*e, *t48));
  Result none = Eq(path, nullptr, 0, 0);
  EXPECT_EQ(none.rc, QEL_ERR_WRONG_STATE);
  EXPECT_EQ(none.record, nullptr);
}

TEST_F(QelcsReader, RunningIndicesCountAcrossListeningModels) {
  // Rooms and equalisers are counted separately, and neither count restarts at the second
  // listening model. Room index 3 is therefore the second room of m1, and equaliser index 2 is the
  // second equaliser of m1.
  Qelcs q;
  pbm::listeningModel* m0 = q.add_model();
  pbm::listeningModel* m1 = q.add_model();
  AddRoom(m0, kUuidA, "r0", 1, 2, 48000, 10);
  AddRoom(m0, kUuidB, "r1", 1, 2, 48000, 11);
  AddEq(m0, kUuidA, "e0", 2, 48000, 20);
  AddRoom(m1, kUuidC, "r2", 1, 2, 48000, 12);
  const pbm::roomModel* r3 = AddRoom(m1, kUuidD, "r3", 1, 2, 48000, 13);
  AddEq(m1, kUuidB, "e1", 2, 48000, 21);
  const pbm::headphoneEq* e2 = AddEq(m1, kUuidC, "e2", 2, 48000, 22);
  const std::string path = Write(q);

  Result room3 = Room(path, nullptr, 3);
  ASSERT_EQ(room3.rc, QEL_OK);
  EXPECT_EQ(room3.Bytes(52), ExpectedRoom(*r3, r3->coefftables(0)));
  Result eq2 = Eq(path, nullptr, 2);
  ASSERT_EQ(eq2.rc, QEL_OK);
  EXPECT_EQ(eq2.Bytes(36), ExpectedEq(*e2, e2->coefftables(0)));

  // Beyond the end: no room (the install then fails), no equaliser (error).
  Result room4 = Room(path, nullptr, 4);
  EXPECT_EQ(room4.rc, QEL_OK);
  EXPECT_EQ(room4.record, nullptr);
  EXPECT_EQ(room4.out, "");
  Result eq3 = Eq(path, nullptr, 3);
  EXPECT_EQ(eq3.rc, QEL_ERR_INVALID_ARG);
  EXPECT_EQ(eq3.record, nullptr);
  EXPECT_EQ(eq3.out, "Headphone EQ not found\n");
  // kUuidD belongs to a room in this file. The equaliser search must not find it there, and index
  // 0 must not serve as a fallback when a text is given.
  Result eqText = Eq(path, kUuidD, 0);
  EXPECT_EQ(eqText.rc, QEL_ERR_INVALID_ARG);
  EXPECT_EQ(eqText.out, "Headphone EQ not found\n");
  // Index -1 selects no equaliser and is not an error.
  Result off = Eq(path, nullptr, -1);
  EXPECT_EQ(off.rc, QEL_OK);
  EXPECT_EQ(off.record, nullptr);
  EXPECT_EQ(off.out, "");
}

TEST_F(QelcsReader, SelectionByTextComparesWholeTextsAndTakesTheLastMatch) {
  Qelcs q;
  pbm::listeningModel* m = q.add_model();
  const pbm::roomModel* first = AddRoom(m, kUuidB, "first", 1, 2, 48000, 1);
  AddRoom(m, kUuidC, "other", 1, 2, 48000, 2);
  // The duplicate sits in a different listening model, so the search has to go on through the
  // whole file after its first match.
  const pbm::roomModel* last = AddRoom(q.add_model(), kUuidB, "last", 1, 2, 48000, 3);
  const pbm::headphoneEq* e = AddEq(m, kUuidD, "HP", 2);
  const std::string path = Write(q);

  Result dup = Room(path, kUuidB, 0);
  ASSERT_EQ(dup.rc, QEL_OK);
  EXPECT_EQ(dup.Bytes(52), ExpectedRoom(*last, last->coefftables(0)));
  EXPECT_NE(dup.Bytes(52), ExpectedRoom(*first, first->coefftables(0)));

  // Comparison is by exact text and not by the 16 bytes. The upper-case form would convert to the
  // same bytes but selects nothing, as do a text one character short and one with a trailing
  // space.
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string prefix = std::string(kUuidB).substr(0, 35);
  for (const std::string& text : {upper, prefix, std::string(kUuidB) + " "}) {
    // Index 0 names an existing room, so the null record also shows that an unmatched text does
    // not fall back to the index.
    Result none = Room(path, text.c_str(), 0);
    EXPECT_EQ(none.rc, QEL_OK) << text;
    EXPECT_EQ(none.record, nullptr) << text;
  }
  Result eq = Eq(path, kUuidD, 7);  // the index does not matter with a text
  ASSERT_EQ(eq.rc, QEL_OK);
  EXPECT_EQ(eq.Bytes(36), ExpectedEq(*e, e->coefftables(0)));
}

TEST_F(QelcsReader, LaterDuplicateWithoutTheRateFailsTheSelection) {
  Qelcs q;
  pbm::listeningModel* m = q.add_model();
  AddRoom(m, kUuidB, "first", 1, 2, 48000);
  // The last match decides even when it cannot be used. This one has a table at 44100 only and the
  // request is for 48000, so the call fails instead of returning the first room.
  AddRoom(m, kUuidB, "second", 1, 2, 44100);
  Result r = Room(Write(q), kUuidB, 0);
  EXPECT_EQ(r.rc, QEL_ERR_WRONG_STATE);  // the first record was built, then released
  EXPECT_EQ(r.record, nullptr);
}

TEST_F(QelcsReader, NonCanonicalUuidTextGivesZeroBytesAndStaysSelectable) {
  Qelcs q;
  // The id is compared as plain text for selection, but it is not 36 characters long, so its
  // binary form in the record is 16 zero bytes.
  const pbm::roomModel* r = AddRoom(q.add_model(), "studio-1", "Studio", 1, 2);
  Result got = Room(Write(q), "studio-1", 0);
  ASSERT_EQ(got.rc, QEL_OK);
  const std::vector<uint8_t> bytes = got.Bytes(52);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(bytes, ExpectedRoom(*r, r->coefftables(0)));
}

TEST_F(QelcsReader, LongEqualiserKeeps128TapsOfEachEar) {
  Qelcs q;
  pbm::listeningModel* m = q.add_model();
  // The table is laid out as 2 leading values, 200 for one ear and 200 for the other. The second
  // ear therefore starts at value 202.
  const pbm::headphoneEq* e = AddEq(m, kUuidA, "long", 200);  // 402 values
  const std::vector<int32_t> v(e->coefftables(0).coeff_16().begin(), e->coefftables(0).coeff_16().end());
  const std::string path = Write(q);
  // Only 128 taps of each ear are kept: 24 header bytes, 2 leading values and 2*128 taps give 24 +
  // 4 + 512 = 540.
  EXPECT_EQ(QelcsGetHeadphoneDataSize(*e, 48000), 540u);
  Result got = Eq(path, nullptr, 0);
  ASSERT_EQ(got.rc, QEL_OK);
  const std::vector<uint8_t> bytes = got.Bytes(540);
  EXPECT_EQ(bytes, ExpectedEq(*e, e->coefftables(0)));
  int32_t length = 0;
  // The length field at offset 20 must hold the shortened count. A consumer using the file's 200
  // would read past the 540 bytes.
  std::memcpy(&length, bytes.data() + 20, 4);
  EXPECT_EQ(length, 128);
  // Reads tap i, counted from offset 28, behind the 24-byte header and the two leading values.
  // Copying with memcpy avoids an unaligned or wrongly typed access.
  auto word = [&](size_t i) {
    int16_t w;
    std::memcpy(&w, bytes.data() + 28 + 2 * i, 2);
    return w;
  };
  // These four words are the first and last tap of each ear. Word 128 must come from value 202 and
  // not 130, which shows that the cut is made per ear and not at the end of the whole table.
  EXPECT_EQ(word(0), static_cast<int16_t>(v[2]));
  EXPECT_EQ(word(127), static_cast<int16_t>(v[129]));
  EXPECT_EQ(word(128), static_cast<int16_t>(v[202]));
  EXPECT_EQ(word(255), static_cast<int16_t>(v[329]));

  // The dump writes 270 words: 17 lines of 16 and one of 14.
  Result dump = Load(path, ZPH_APP_REQUEST_DUMP, nullptr, 0, 48000);
  ASSERT_EQ(dump.rc, QEL_OK);
  const std::string text = rmtest::ReadText(cwd_.Path(ZPH_APP_DUMP_FILE));
  EXPECT_NE(text.find("headphone_0x00112233[270] =\n{"), std::string::npos);
  size_t words = 0;
  // Each array word is printed as a space and 0x. The search starts at the opening brace, so the
  // 0x inside the array name is not counted. 540 bytes make 270 words.
  for (size_t at = text.find(" 0x", text.find('{')); at != std::string::npos; at = text.find(" 0x", at + 1)) {
    ++words;
  }
  EXPECT_EQ(words, 270u);
}

TEST_F(QelcsReader, ShortEqualiserCarriesItsTableInOrder) {
  Qelcs q;
  const pbm::headphoneEq* e = AddEq(q.add_model(), kUuidA, "short", 64);  // 130 values
  // Length 64 is below the 128-tap limit, so nothing is cut: 2 + 2*64 = 130 values, and 24 + 260 =
  // 284 bytes.
  EXPECT_EQ(QelcsGetHeadphoneDataSize(*e, 48000), 284u);
  Result got = Eq(Write(q), nullptr, 0);
  ASSERT_EQ(got.rc, QEL_OK);
  EXPECT_EQ(got.Bytes(284), ExpectedEq(*e, e->coefftables(0)));
}

TEST_F(QelcsReader, ValuesAreTakenByTheirLow16Bits) {
  Qelcs q;
  pbm::roomModel* r = AddRoom(q.add_model(), kUuidA, "r", 1, 1, std::nullopt);
  // One pair of length 1 needs 4 values. They cover a value wider than 16 bits, the largest
  // unsigned one and two negative ones.
  AddTable(r, 48000, {0x12345, 65535, -1, -32768});
  Result got = Room(Write(q), nullptr, 0);
  ASSERT_EQ(got.rc, QEL_OK);
  const std::vector<uint8_t> bytes = got.Bytes(48);
  const std::vector<uint8_t> tail(bytes.begin() + 40, bytes.end());
  // The values start after the 40-byte header, low byte first: 0x12345 becomes 0x2345 and is
  // stored as 45 23. 65535 and -1 give the same two bytes, so nothing is clamped.
  EXPECT_EQ(tail, (std::vector<uint8_t>{0x45, 0x23, 0xff, 0xff, 0xff, 0xff, 0x00, 0x80}));
}

TEST_F(QelcsReader, TablesShorterThanTheirHeaderAreRefused) {
  struct Case {
    const char* what;
    // A nonzero pair count makes the row a room and eqLength is ignored. With 0 pairs the row is
    // an equaliser.
    uint32_t pairs, brir;     // room, when pairs > 0
    uint32_t eqLength;        // equaliser otherwise
    size_t values;
    int32_t want;
  };
  // The required count is 2P + 2PB for a room and 2 + 2L for an equaliser. The huge headers guard
  // against 32-bit arithmetic, where both formulas wrap to 0 for 0xFFFFFFFF and even a tiny table
  // would pass. The long equaliser must hold all 402 values its header declares: 401 is refused
  // although only 128 taps per ear would be kept.
  const Case cases[] = {
      {"room one value short", 2, 4, 0, 2 * 2 + 2 * 2 * 4 - 1, QEL_ERR_WRONG_STATE},
      {"room exact", 2, 4, 0, 20, QEL_OK},
      {"room longer", 2, 4, 0, 23, QEL_OK},
      {"room with huge header", 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 8, QEL_ERR_WRONG_STATE},
      {"room empty table", 1, 1, 0, 0, QEL_ERR_WRONG_STATE},
      {"eq one value short", 0, 0, 8, 17, QEL_ERR_WRONG_STATE},
      {"eq exact", 0, 0, 8, 18, QEL_OK},
      {"long eq short", 0, 0, 200, 401, QEL_ERR_WRONG_STATE},
      {"long eq, only 257 values", 0, 0, 200, 257, QEL_ERR_WRONG_STATE},
      {"eq with huge length", 0, 0, 0xFFFFFFFFu, 300, QEL_ERR_WRONG_STATE},
      {"eq empty table", 0, 0, 0, 0, QEL_ERR_WRONG_STATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Qelcs q;
    pbm::listeningModel* m = q.add_model();
    Result got;
    if (c.pairs > 0) {
      pbm::roomModel* r = AddRoom(m, kUuidA, "r", c.pairs, c.brir, std::nullopt);
      AddTable(r, 48000, Pattern(c.values));
      got = Room(Write(q), nullptr, 0);
      if (c.want == QEL_OK) {
        // A longer table is carried whole: the row with 23 values where 20 are needed gives a
        // record of 40 + 46 = 86 bytes.
        EXPECT_EQ(got.Bytes(40 + 2 * c.values), ExpectedRoom(*r, r->coefftables(0)));
      }
    } else {
      pbm::headphoneEq* e = AddEq(m, kUuidA, "e", c.eqLength, std::nullopt);
      AddTable(e, 48000, Pattern(c.values));
      got = Eq(Write(q), nullptr, 0);
      if (c.want == QEL_OK) {
        EXPECT_EQ(got.Bytes(24 + 2 * c.values), ExpectedEq(*e, e->coefftables(0)));
      }
    }
    EXPECT_EQ(got.rc, c.want);
    // A record comes back exactly when the call succeeds, so no partly built record may leak out
    // with an error.
    EXPECT_EQ(got.record != nullptr, c.want == QEL_OK);
  }
}

TEST(QelcsBuilders, RefuseABufferBelowTheRecordSize) {
  Qelcs q;
  pbm::listeningModel* m = q.add_model();
  const pbm::roomModel* r = AddRoom(m, kUuidA, "r", 1, 2);
  const pbm::headphoneEq* e = AddEq(m, kUuidA, "e", 2);
  // The buffer is larger than either record, so a refusal can only come from the size passed in.
  // The room needs 40 + 12 = 52 bytes and the equaliser 24 + 12 = 36; one byte less must be
  // refused.
  std::vector<uint8_t> buf(64, 0);
  EXPECT_EQ(QelcsGetRoomData(*r, buf.data(), 51, 48000), QELCS_BUFFER_SHORT);
  EXPECT_EQ(QelcsGetRoomData(*r, buf.data(), 52, 48000), QEL_OK);
  // The builders have their own result codes. With enough room and no table at the rate the answer
  // is QELCS_NO_TABLE, which callers can tell apart from a short buffer.
  EXPECT_EQ(QelcsGetRoomData(*r, buf.data(), 52, 44100), QELCS_NO_TABLE);
  EXPECT_EQ(QelcsGetHeadphoneData(*e, buf.data(), 35, 48000), QELCS_BUFFER_SHORT);
  EXPECT_EQ(QelcsGetHeadphoneData(*e, buf.data(), 36, 48000), QEL_OK);
}

// The reader's field contract, spelled out on the wire without the
// protobuf library: a wrong field number or type in the schema would leave
// a field unread here.
TEST_F(QelcsReader, HandAssembledFileGivesTheRecordFieldByField) {
  // The 48000 table sends field 4 as one packed run followed by four single entries. A protobuf
  // parser accepts both forms and joins them in order, giving the 2*1 + 2*1*2 = 6 values this room
  // needs. The 44100 table comes first, so taking the first table without looking at its rate
  // would show up as nines.
  Writer room;
  room.str(1, kUuidB)
      .str(2, "Wire")
      .u(4, 2)           // brirLength
      .u(5, 0x3F)        // channelMask
      .u(6, 1)           // numPairs
      .i32(7, -6554)     // reverbGain: int32, ten-byte varint
      .u(8, 7000)        // reverbCut
      .i32(9, -1)        // extType NONE
      .msg(11, Writer().s32(1, 44100).packed_s32(4, {9, 9, 9, 9, 9, 9}))
      .msg(11, Writer().s32(1, 48000).packed_s32(4, {1, -2}).each_s32(4, {3, -4, 0x10005, -32768}))
      .str(12, "1.0.0.0");
  Writer eq;
  eq.str(1, kUuidC).str(2, "WireEq").u(4, 1).i32(5, 0).str(6, "uri").msg(7, Writer().s32(1, 48000).packed_s32(4, {5, 6, 7, 8}));
  Writer model;
  model.str(2, "m").msg(3, room).msg(4, eq).str(6, "model-uuid");
  // Fields 99 and 98 are not in the schema. They stand before and after the model, so the reader
  // has to step over unknown fields in both places without rejecting the file.
  Writer file;
  file.raw(Writer().u(99, 5).data())  // unknown field before the models
      .msg(3, model)
      .raw(Writer().str(98, "tail").data());
  const std::string path = WriteRaw(file.data());

  rmtest::Bytes want;
  uint8_t u[16];
  Uuid16(kUuidB, u);
  // The record order differs from the wire order: mask, pairs and length come first, then the rate
  // of the chosen table, then gain and cut.
  want.raw(u, 16).u32(0x3F).u32(1).u32(2).i32(48000).i32(-6554).u32(7000);
  // The wire value 0x10005 is expected as 5, since only its low 16 bits are kept.
  for (int v : {1, -2, 3, -4, 5, -32768}) want.u16(static_cast<uint16_t>(v));
  Result r = Room(path, nullptr, 0);
  ASSERT_EQ(r.rc, QEL_OK);
  EXPECT_EQ(r.Bytes(52), want.data());

  rmtest::Bytes wantEq;
  Uuid16(kUuidC, u);
  wantEq.raw(u, 16).i32(48000).u32(1);
  for (int v : {5, 6, 7, 8}) wantEq.u16(static_cast<uint16_t>(v));
  Result e = Eq(path, kUuidC, 0);
  ASSERT_EQ(e.rc, QEL_OK);
  EXPECT_EQ(e.Bytes(32), wantEq.data());

  // The expected text has no separator between the reference type and the reference, and no
  // newline after a reference. Output has to match this to the byte.
  Result list = Load(path, ZPH_APP_REQUEST_LIST, nullptr, 0, 48000);
  EXPECT_EQ(list.out,
            "\nRoom 0: Name=Wire UUID=0f8fad5b-d9cb-469f-a165-70867728950e ChannelMask=0x0000003f Bytes=52 "
            " ExtRefType=-1\n"
            "Headphone 0: Name=WireEq UUID=7c9e6679-7425-40de-944b-e07fc1f90ae7        extRefType=0uri");
}

TEST_F(QelcsReader, MalformedFilesAreRefused) {
  // A minimal valid file: one room with one pair of length 1 and the 4 values it needs. Several
  // cases below damage it in one place.
  const std::string good = Writer().msg(3, Writer().msg(3, Writer().str(1, kUuidA).u(4, 1).u(6, 1)
                                                                 .msg(11, Writer().s32(1, 48000).packed_s32(4, {1, 2, 3, 4}))))
                               .data();
  struct Case {
    const char* what;
    std::string bytes;
  };
  // A zero byte is not a valid tag, and 0x0c is an end-group tag (field 1, wire type 4) with no
  // group open. Cutting the last byte makes the outer length reach past the end. A varint may take
  // at most ten bytes, so the eleven-byte one is refused even though its field would otherwise be
  // skipped.
  const Case cases[] = {
      {"trailing zero byte", good + std::string(1, '\0')},
      {"end-group tag", good + "\x0c"},
      {"length past the end", good.substr(0, good.size() - 1)},
      {"declared length too long", Writer().tag(3, schema_wire::kLengthDelimited).varint(1000).raw("ab").data()},
      {"eleven-byte varint", Writer().tag(3, schema_wire::kVarint).raw(std::string(10, '\xff') + "\x01").data()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = WriteRaw(c.bytes);
    Result r = Room(path, nullptr, 0);
    EXPECT_EQ(r.rc, QEL_ERR_INVALID_FILE);
    EXPECT_EQ(r.record, nullptr);
    // The message goes to standard output for selection and listing alike.
    EXPECT_EQ(r.out, "Invalid qelcs file\n");
    Result list = Load(path, ZPH_APP_REQUEST_LIST, nullptr, 0, 48000);
    EXPECT_EQ(list.rc, QEL_ERR_INVALID_FILE);
    EXPECT_EQ(list.out, "Invalid qelcs file\n");
  }
  // The undamaged bytes must load, which shows that the refusals above come from the damage and
  // not from the base file.
  Result ok = Room(WriteRaw(good), nullptr, 0);
  EXPECT_EQ(ok.rc, QEL_OK);
  EXPECT_NE(ok.record, nullptr);
}

TEST_F(QelcsReader, CoefficientsWithTheWrongWireTypeAreNotATable) {
  // coeff_16 sent as fixed32 lands in the unknown fields: the table is empty.
  Writer table;
  // The rate is valid and matches the request, so the table is found, but it has none of the 4
  // values required. The file itself parses, hence the state error and not QEL_ERR_INVALID_FILE.
  table.s32(1, 48000).f32(4, 1.0f);
  const std::string bytes =
      Writer().msg(3, Writer().msg(3, Writer().str(1, kUuidA).u(4, 1).u(6, 1).msg(11, table))).data();
  Result r = Room(WriteRaw(bytes), nullptr, 0);
  EXPECT_EQ(r.rc, QEL_ERR_WRONG_STATE);
  EXPECT_EQ(r.record, nullptr);
}

TEST_F(QelcsReader, EmptyFileListsAndSelectsNothing) {
  // Zero bytes are a valid protobuf message with no fields set, so this is a file with no models
  // and not a malformed one.
  const std::string path = WriteRaw("");
  Result list = Load(path, ZPH_APP_REQUEST_LIST, nullptr, 0, 48000);
  EXPECT_EQ(list.rc, QEL_OK);
  EXPECT_EQ(list.out, "");
  Result room = Room(path, nullptr, 0);
  EXPECT_EQ(room.rc, QEL_OK);
  EXPECT_EQ(room.record, nullptr);
}

TEST_F(QelcsReader, UnreadableOrOversizedFiles) {
  EXPECT_EQ(Room(cwd_.Path("missing.qelcs"), nullptr, 0).rc, QEL_ERR_FILE_OPEN);
  std::filesystem::create_directory(cwd_.Path("dir.qelcs"));
  // On Linux a directory can often be opened for reading and fails only when read. The reader must
  // report that as an open error too, and print nothing.
  Result dir = Load(cwd_.Path("dir.qelcs"), ZPH_APP_REQUEST_LIST, nullptr, 0, 48000);
  EXPECT_EQ(dir.rc, QEL_ERR_FILE_OPEN);
  EXPECT_EQ(dir.out, "");
  EXPECT_EQ(Room("", nullptr, 0).rc, QEL_ERR_FILE_OPEN);

  // A sparse file one byte over the limit is refused before it is read.
  const std::string big = cwd_.Path("big.qelcs");
  rmtest::WriteBytes(big, "");
  // Extending the empty file with truncate sets its size without writing the data, so the test
  // stays quick and uses almost no disk space.
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(QELCS_MAX_FILE_BYTES + 1)), 0);
  Result r = Room(big, nullptr, 0);
  EXPECT_EQ(r.rc, QEL_ERR_INVALID_FILE);
  EXPECT_EQ(r.out, "Invalid qelcs file\n");

  void* rec = nullptr;
  // The bad arguments are a null path, a null output pointer and an unknown request, 4. The last
  // two use the oversized file, so QEL_ERR_INVALID_ARG shows that arguments are checked before the
  // file is.
  EXPECT_EQ(QelcsLoadModels(nullptr, ZPH_APP_REQUEST_ROOM, nullptr, 0, &rec, 48000), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(QelcsLoadModels(big.c_str(), ZPH_APP_REQUEST_ROOM, nullptr, 0, nullptr, 48000),
            QEL_ERR_INVALID_ARG);
  EXPECT_EQ(QelcsLoadModels(big.c_str(), 4, nullptr, 0, &rec, 48000), QEL_ERR_INVALID_ARG);
}

// Two listening models: a room without a reference, a room with one and no
// table at the rate, then equalisers with and without a reference.
Qelcs ListingFixture() {
  Qelcs q;
  pbm::listeningModel* m0 = q.add_model();
  AddRoom(m0, kUuidA, "Studio", 2, 1);  // 2P + 2PB = 8 values: 56 bytes
  // Hall has a table at 44100 only. At 48000 the listing must still show it, while the dump has to
  // stop at it.
  pbm::roomModel* hall = AddRoom(m0, kUuidB, "Hall", 1, 2, 44100);
  hall->set_exttype(pbm::URI);
  hall->set_extref("file:///hall");
  hall->set_channelmask(0x3F);
  AddEq(m0, kUuidC, "HP", 2);
  pbm::listeningModel* m1 = q.add_model();
  pbm::headphoneEq* e = AddEq(m1, kUuidD, "HP2", 1);
  e->set_exttype(pbm::URI);
  e->set_extref("x");
  // The room is added after this model's equaliser, yet the listing prints it first. Its id is too
  // short for a UUID and is printed as stored.
  AddRoom(m1, "short", "Tiny", 1, 1);
  return q;
}

TEST_F(QelcsReader, ListTextIsExact) {
  Result r = Load(Write(ListingFixture()), ZPH_APP_REQUEST_LIST, nullptr, 0, 48000);
  ASSERT_EQ(r.rc, QEL_OK);
  // Within each model the rooms come before the equalisers, and numbering continues across models.
  // Hall shows Bytes=0 for its missing table without failing the call. An unset reference type
  // prints as -1, while URI prints as 0 with the reference directly behind it.
  EXPECT_EQ(r.out,
            "\nRoom 0: Name=Studio UUID=00112233-4455-6677-8899-aabbccddeeff ChannelMask=0x00000006 Bytes=56 "
            " ExtRefType=-1\n"
            "\nRoom 1: Name=Hall UUID=0f8fad5b-d9cb-469f-a165-70867728950e ChannelMask=0x0000003f Bytes=0 "
            " ExtRefType=0file:///hall"
            "Headphone 0: Name=HP UUID=7c9e6679-7425-40de-944b-e07fc1f90ae7        extRefType=-1\n"
            "\nRoom 2: Name=Tiny UUID=short ChannelMask=0x00000006 Bytes=48 "
            " ExtRefType=-1\n"
            "Headphone 1: Name=HP2 UUID=16fd2706-8baf-433b-82eb-8c7fada847da        extRefType=0x");
}

TEST_F(QelcsReader, DumpTextIsExactAndCompiles) {
  Qelcs q;
  pbm::listeningModel* m = q.add_model();
  pbm::roomModel* r = AddRoom(m, kUuidB, "Studio", 1, 1, std::nullopt);
  AddTable(r, 48000, {1, 2, -1, 0x7fff});
  pbm::headphoneEq* e = AddEq(m, kUuidA, "HP", 2, std::nullopt);
  AddTable(e, 48000, {1, 2, 3, 4, 5, 6});
  const std::string path = Write(q, "t.qelcs");
  Result d = Load(path, ZPH_APP_REQUEST_DUMP, nullptr, 0, 48000);
  ASSERT_EQ(d.rc, QEL_OK);
  EXPECT_EQ(d.out, "");
  // The arrays are the record bytes read as little-endian 16-bit words: UUID bytes 0f 8f become
  // 0x8f0f, and rate 48000 (0xbb80) becomes 0xbb80, 0x0000. The array length is half the byte
  // count, 48 / 2 = 24, and the name uses the first eight characters of the id.
  const std::string want =
      "/* QELCS file " + path + " */\n"
      "/* Room 0: Name=Studio UUID=0f8fad5b-d9cb-469f-a165-70867728950e ChannelMask=0x00000006 Bytes=48 */\n"
      "const unsigned short room_0x0f8fad5b[24] =\n{"
      "\n    0x8f0f, 0x5bad, 0xcbd9, 0x9f46, 0x65a1, 0x8670, 0x2877, 0x0e95, 0x0006, 0x0000, 0x0001, 0x0000,"
      " 0x0001, 0x0000, 0xbb80, 0x0000,"
      "\n    0x4000, 0x0000, 0x2328, 0x0000, 0x0001, 0x0002, 0xffff, 0x7fff,"
      "\n};\n"
      "/* QELCS file " + path + " */\n"
      "/* Headphone 0: Name=HP UUID=00112233-4455-6677-8899-aabbccddeeff Bytes=36 */\n"
      "const unsigned short headphone_0x00112233[18] =\n{"
      "\n    0x1100, 0x3322, 0x5544, 0x7766, 0x9988, 0xbbaa, 0xddcc, 0xffee, 0xbb80, 0x0000, 0x0002, 0x0000,"
      " 0x0001, 0x0002, 0x0003, 0x0004,"
      "\n    0x0005, 0x0006,"
      "\n};\n";
  const std::string dumped = rmtest::ReadText(cwd_.Path(ZPH_APP_DUMP_FILE));
  EXPECT_EQ(dumped, want);
  // Exact text alone would not show that the dump is usable source, so it is also given to a C
  // compiler.
  EXPECT_TRUE(rmtest::CompilesAsC(cwd_.Path(ZPH_APP_DUMP_FILE)));
}

TEST_F(QelcsReader, DumpStopsAtAnElementWithoutATableAtTheRate) {
  const std::string path = Write(ListingFixture());
  // Leftover content shows whether the dump replaces an existing file. The check below that the
  // text begins with the file comment would fail if it appended.
  rmtest::WriteBytes(cwd_.Path(ZPH_APP_DUMP_FILE), "old content that must go");
  Result d = Load(path, ZPH_APP_REQUEST_DUMP, nullptr, 0, 48000);
  EXPECT_EQ(d.rc, QEL_ERR_WRONG_STATE);
  const std::string dumped = rmtest::ReadText(cwd_.Path(ZPH_APP_DUMP_FILE));
  // Room 0 is complete; room 1 (no 48000 table) wrote nothing.
  EXPECT_EQ(dumped.rfind("/* QELCS file ", 0), 0u);
  // Studio's 56-byte record gives 28 words. Output written before the failure is kept, so a failed
  // dump can leave a usable but incomplete file.
  EXPECT_NE(dumped.find("room_0x00112233[28]"), std::string::npos);
  EXPECT_EQ(dumped.find("Room 1"), std::string::npos);
  // The closing text is 4 characters long, so a distance of 4 from the end means that nothing
  // follows the last complete array.
  EXPECT_EQ(dumped.size() - dumped.rfind("\n};\n"), 4u);
}

TEST_F(QelcsReader, DumpThatCannotBeWrittenIsAnError) {
  Qelcs q;
  AddRoom(q.add_model(), kUuidA, "r", 1, 2);
  const std::string path = Write(q);
  // The dump file name points at a device that refuses every write.
  ASSERT_EQ(symlink("/dev/full", cwd_.Path(ZPH_APP_DUMP_FILE).c_str()), 0);
  // The device can be opened, and the error shows only on writing, possibly not before buffered
  // data is flushed. The dump must therefore check its writes and not just the open.
  EXPECT_EQ(Load(path, ZPH_APP_REQUEST_DUMP, nullptr, 0, 48000).rc, QEL_ERR_FILE_OPEN);
  // And one that cannot be created at all.
  std::filesystem::remove(cwd_.Path(ZPH_APP_DUMP_FILE));
  // A directory with the dump's name makes opening it for writing fail, which must give the same
  // error code as a failed write.
  std::filesystem::create_directory(cwd_.Path(ZPH_APP_DUMP_FILE));
  EXPECT_EQ(Load(path, ZPH_APP_REQUEST_DUMP, nullptr, 0, 48000).rc, QEL_ERR_FILE_OPEN);
}

}  // namespace
