// Room-model loader: the parameter rules, selection and installation from
// ZPC and QELCS files through a fake engine context, the ZPC list and dump
// texts, and the read callback's bounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "roommodel/support/fake_engine.h"
#include "headphone/engine/support/zpc_builder.h"
#include "platform/debug_output.h"
#include "roommodel/support/qelcs_fixture.h"
#include "roommodel/support/rm_test_support.h"
#include "roommodel/zph_app.h"

namespace {

using rmtest::CaptureStdout;
using rmtest::FakeEngine;
using zpctest::EqSpec;
using zpctest::RoomSpec;
using zpctest::Uuid;
using zpctest::ZpcBuilder;

// Goes through the QELCS fixture's own converter, so expected UUID bytes do not come from the code
// under test. A text that is not 36 characters long gives sixteen zero bytes and no error.
Uuid U(const char* canonical) {
  Uuid u{};
  qelcstest::Uuid16(canonical, u.data());
  return u;
}

// These equal kUuidA to kUuidC of the QELCS fixture. They are in lower case, the form the loader
// stores after a ZPC match, so a stored text can be compared with them directly.
constexpr const char* kA = "00112233-4455-6677-8899-aabbccddeeff";
constexpr const char* kB = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kC = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A text parameter is set through the address of a char pointer, hence the extra &. Passing the
// characters themselves would make their first bytes be taken for a pointer.
int32_t SetText(const ZphHostContext* ctx, uint32_t number, const char* text) {
  return ZphAppSetParam(ctx, number, &text);
}
int32_t SetInt(const ZphHostContext* ctx, uint32_t number, int32_t v) {
  return ZphAppSetParam(ctx, number, &v);
}
// Unlike setting, reading takes a plain character buffer that receives the text itself. It is
// filled with x beforehand so that bytes the call fails to write, the terminator included, cannot
// look like a correct short or empty text.
std::string GetText(const ZphHostContext* ctx, uint32_t number) {
  char buf[ZPH_APP_PATH_CAPACITY];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(ZphAppGetParam(ctx, number, buf), QEL_OK);
  return buf;
}
// The tests expect -12345 nowhere, so a call that reports success without writing the value still
// fails the comparison.
int32_t GetInt(const ZphHostContext* ctx, uint32_t number) {
  int32_t v = -12345;
  EXPECT_EQ(ZphAppGetParam(ctx, number, &v), QEL_OK);
  return v;
}

// The record the parser itself builds for record `index` of `file` with the
// loader's default sizing.
std::vector<uint8_t> ParserRecord(const std::vector<uint8_t>& file, bool room, int32_t index) {
  // The sizing 12, 1024, 128 below repeats the loader defaults checked in
  // InitialValuesAndTheGetRules. A test that changes the loader's sizing cannot expect this
  // record. The reader is declared before the session so that it is destroyed after it.
  zpctest::FakeReader reader(file);
  zpctest::ParserSession s;
  // The checks here are EXPECT because gtest's ASSERT macros return without a value and do not
  // compile in a function that returns one.
  EXPECT_EQ(s.Open(reader.Config(12, 1024, 128)), QEL_OK);
  uint32_t bytes = 0;
  // The info call gives the exact record size, which sizes the buffer below, so comparing two
  // vectors compares their lengths as well as their bytes.
  if (room) {
    ZphRoomInfo info;
    EXPECT_EQ(ZphParserGetRoomInfo(s.parser, index, &info), QEL_OK);
    bytes = info.bytes;
  } else {
    ZphHeadphoneEqInfo info;
    EXPECT_EQ(ZphParserGetHeadphoneEqInfo(s.parser, index, &info), QEL_OK);
    bytes = info.bytes;
  }
  std::vector<uint8_t> out(bytes);
  const int32_t rc = room ? ZphParserReadRoomAt(s.parser, index, out.data(), bytes)
                          : ZphParserReadHeadphoneEqAt(s.parser, index, out.data(), bytes);
  EXPECT_EQ(rc, QEL_OK);
  return out;
}

// Fixture giving each test a fresh working directory and a fake engine. The loader's paths,
// indices and sizing belong to the process and not to a context, so they are reset on both sides
// of a test; otherwise a path into a directory already removed would reach the next one.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override { ZphAppResetForTest(); }
  void TearDown() override { ZphAppResetForTest(); }

  const ZphHostContext* ctx() const { return engine_.ctx(); }

  // Writes a ZPC file and selects it.
  std::string UseZpc(const std::vector<uint8_t>& file, const std::string& name = "rooms.zpc") {
    // The file is written before its path is set, though setting the path reads nothing: the file
    // is opened at the later select, list or dump request. The path is returned because the list
    // and dump texts contain it.
    const std::string p = cwd_.Path(name);
    rmtest::WriteBytes(p, file);
    EXPECT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR, p.c_str()), QEL_OK);
    return p;
  }
  // The QELCS counterpart of UseZpc. The name is fixed, so a second call in one test replaces the
  // first file.
  std::string UseQelcs(const qelcstest::Qelcs& q) {
    const std::string p = cwd_.Path("rooms.qelcs");
    qelcstest::WriteQelcs(p, q);
    EXPECT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_QELCS_FILE_STR, p.c_str()), QEL_OK);
    return p;
  }

  // Members are destroyed in reverse order after TearDown, so the loader is reset while the
  // directory still exists, and the directory goes last.
  rmtest::TempCwd cwd_;
  FakeEngine engine_;
};

// Two rooms (the second with an external reference) and one equaliser.
ZpcBuilder ThreeRecords() {
  // Room A keeps the builder's defaults, 2 pairs and 1024 taps. Hall differs in pairs, mask and
  // taps, so a test that gets the wrong room sees another size, 4140 bytes instead of 8240, as
  // well as other contents.
  ZpcBuilder b;
  RoomSpec r0;
  r0.uuid = U(kA);
  r0.name = "Room A";
  RoomSpec r1;
  r1.uuid = U(kB);
  r1.name = "Hall";
  r1.pairs = 1;
  r1.channelMask = 0x3F;
  r1.extRefType = 2;
  r1.extRef = "file:///hall";
  r1.tapBase = 7;
  EqSpec e;
  e.uuid = U(kC);
  b.rooms = {r0, r1};
  b.eqs = {e};
  return b;
}

// A freshly reset loader has empty paths, ZPC as its source, room index 0 and equaliser index -1,
// which stands for no equaliser. The sizing values are those ParserRecord relies on.
TEST_F(Loader, InitialValuesAndTheGetRules) {
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR), "");
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_QELCS_FILE_STR), "");
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_ROOM_UUID_STR), "unknown");
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_UUID_STR), "unknown");
  EXPECT_EQ(GetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32), 0);
  EXPECT_EQ(GetInt(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32), -1);
  EXPECT_EQ(GetInt(ctx(), QEL_PARAM_ZPH_APP_CHANNEL_PAIRS_I32), 12);
  EXPECT_EQ(GetInt(ctx(), QEL_PARAM_ZPH_APP_HPEQ_FILT_LENGTH_I32), 128);
  EXPECT_EQ(GetInt(ctx(), QEL_PARAM_ZPH_APP_BRIR_FILT_LENGTH_I32), 1024);
  ZphAppState s;
  ZphAppGetState(&s);
  EXPECT_EQ(s.source, ZPH_APP_SOURCE_ZPC);

  int32_t v = 0;
  // The list and dump parameters are actions without a value to read, so getting them is an error
  // even with a valid pointer.
  EXPECT_EQ(ZphAppGetParam(ctx(), QEL_PARAM_ZPH_APP_SHOW_ROOMS_NUL, &v), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphAppGetParam(ctx(), QEL_PARAM_ZPH_APP_DUMP_ROOMS_NUL, &v), QEL_ERR_INVALID_ARG);
  // The first two numbers lie just below and just above the loader's block 0x100160E0 to
  // 0x100160EA. A get checks for a null value before it looks at the number, while a set with a
  // null context still answers that a foreign number is not handled, so a caller can pass it on to
  // another handler.
  for (uint32_t other : {0x100160DFu, 0x100160EBu, 0x10015141u}) {
    EXPECT_EQ(ZphAppGetParam(ctx(), other, &v), QEL_INFO_NOT_HANDLED) << std::hex << other;
    EXPECT_EQ(ZphAppGetParam(ctx(), other, nullptr), QEL_ERR_INVALID_ARG) << std::hex << other;
    EXPECT_EQ(ZphAppSetParam(ctx(), other, &v), QEL_INFO_NOT_HANDLED) << std::hex << other;
    EXPECT_EQ(ZphAppSetParam(nullptr, other, &v), QEL_INFO_NOT_HANDLED) << std::hex << other;
  }
  for (uint32_t n = QEL_PARAM_ZPH_APP_FIRST; n <= QEL_PARAM_ZPH_APP_LAST; ++n) {
    EXPECT_EQ(ZphAppGetParam(ctx(), n, nullptr), QEL_ERR_INVALID_ARG) << std::hex << n;
    EXPECT_EQ(ZphAppGetParam(nullptr, n, &v), QEL_ERR_INVALID_ARG) << std::hex << n;
  }
  EXPECT_TRUE(engine_.calls.empty());
}

// Setting a size or a path just stores it, while setting a UUID or an index also starts a load.
// That is why the path calls here succeed with files that do not exist and the UUID call at the
// end fails.
TEST_F(Loader, SetRules) {
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_CHANNEL_PAIRS_I32, 40), QEL_OK);  // no range check
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_HPEQ_FILT_LENGTH_I32, 64), QEL_OK);
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_BRIR_FILT_LENGTH_I32, 2048), QEL_OK);
  EXPECT_EQ(GetInt(ctx(), QEL_PARAM_ZPH_APP_CHANNEL_PAIRS_I32), 40);
  EXPECT_EQ(GetInt(ctx(), QEL_PARAM_ZPH_APP_HPEQ_FILT_LENGTH_I32), 64);
  EXPECT_EQ(GetInt(ctx(), QEL_PARAM_ZPH_APP_BRIR_FILT_LENGTH_I32), 2048);

  // Setting a path selects its source, empties the other path, reads nothing.
  EXPECT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_QELCS_FILE_STR, "/no/such.qelcs"), QEL_OK);
  ZphAppState s;
  ZphAppGetState(&s);
  EXPECT_EQ(s.source, ZPH_APP_SOURCE_QELCS);
  EXPECT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR, "/no/such.zpc"), QEL_OK);
  ZphAppGetState(&s);
  EXPECT_EQ(s.source, ZPH_APP_SOURCE_ZPC);
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_QELCS_FILE_STR), "");
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR), "/no/such.zpc");
  EXPECT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_QELCS_FILE_STR, "/other.qelcs"), QEL_OK);
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR), "");

  // 255 bytes fit; 256 are refused and change nothing.
  const std::string p255(255, 'p');
  // The longest text that is accepted must also come back complete, with its terminator, through
  // the get buffer.
  EXPECT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR, p255.c_str()), QEL_OK);
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR), p255);
  const std::string p256(256, 'q');
  EXPECT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_QELCS_FILE_STR, p256.c_str()), QEL_ERR_INVALID_ARG);
  // The refused QELCS path must not have emptied the ZPC path, as an accepted one would: the
  // length is checked before any state changes.
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR), p255);
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_QELCS_FILE_STR), "");

  // Null value, null text, null context.
  for (uint32_t n = QEL_PARAM_ZPH_APP_ZPC_FILE_STR; n <= QEL_PARAM_ZPH_APP_BRIR_FILT_LENGTH_I32; ++n) {
    EXPECT_EQ(ZphAppSetParam(ctx(), n, nullptr), QEL_ERR_INVALID_ARG) << std::hex << n;
    EXPECT_EQ(ZphAppSetParam(nullptr, n, nullptr), QEL_ERR_INVALID_ARG) << std::hex << n;
  }
  // Here the value pointer is valid but the text it points to is null. This is a separate check
  // from the null value above and applies to the four text parameters.
  const char* none = nullptr;
  for (uint32_t n : {QEL_PARAM_ZPH_APP_ZPC_FILE_STR, QEL_PARAM_ZPH_APP_QELCS_FILE_STR,
                     QEL_PARAM_ZPH_APP_ROOM_UUID_STR, QEL_PARAM_ZPH_APP_HEADPHONE_EQ_UUID_STR}) {
    EXPECT_EQ(ZphAppSetParam(ctx(), n, &none), QEL_ERR_INVALID_ARG) << std::hex << n;
  }
  EXPECT_EQ(ZphAppSetParam(nullptr, QEL_PARAM_ZPH_APP_SHOW_ROOMS_NUL, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR), p255);

  // A UUID text is cut to 63 characters (the request then fails: no file).
  const std::string longUuid(70, 'u');
  // The text is stored before the file is opened, so it can be read back although the request
  // failed. Of the 70 characters set, the first 63 remain.
  EXPECT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_ROOM_UUID_STR, longUuid.c_str()), QEL_ERR_FILE_OPEN);
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_ROOM_UUID_STR), longUuid.substr(0, 63));
  EXPECT_TRUE(engine_.calls.empty());
}

// With the initial empty path, selecting and listing fail at opening the file, before the engine
// is reached.
TEST_F(Loader, SelectionBeforeAnyPathCannotOpenAFile) {
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0), QEL_ERR_FILE_OPEN);
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, 0), QEL_ERR_FILE_OPEN);
  EXPECT_EQ(ZphAppSetParam(ctx(), QEL_PARAM_ZPH_APP_SHOW_ROOMS_NUL, nullptr), QEL_ERR_FILE_OPEN);
  EXPECT_TRUE(engine_.calls.empty());
  // A directory opens on Linux but is not a file.
  SetText(ctx(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR, cwd_.Path("").c_str());
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0), QEL_ERR_FILE_OPEN);
  EXPECT_EQ(GetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32), 0);
}

TEST_F(Loader, ZpcRoomByIndexInstallsTheParsersRecord) {
  const std::vector<uint8_t> file = ThreeRecords().Build();
  UseZpc(file);
  // Room 1 goes first so that the loop ends on room 0, which the size and UUID checks after it
  // refer to. It also makes the first selected index differ from the initial 0.
  for (int32_t i : {1, 0}) {
    engine_.calls.clear();
    ASSERT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, i), QEL_OK);
    ASSERT_EQ(engine_.calls.size(), 1u);
    EXPECT_EQ(engine_.calls[0].id, QEL_PARAM_ZPH_ROOM_MODEL_PTR);
    EXPECT_EQ(engine_.calls[0].record, ParserRecord(file, true, i)) << i;
    EXPECT_EQ(GetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32), i);
  }
  // The header takes 40 bytes, followed by 2P + 2PB values of two bytes. With P = 2 and B = 1024
  // that is 4 + 4096 = 4100 values, and 40 + 8200 = 8240.
  EXPECT_EQ(engine_.calls[0].record.size(), 8240u);  // P 2, 2^10 taps
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_ROOM_UUID_STR), kA);
  EXPECT_EQ(engine_.getCalls, 0);  // the rate is not read for ZPC files

  engine_.calls.clear();
  // With two rooms, 2 is the first index past the end. For a room -1 is an error too, whereas for
  // an equaliser it means no selection.
  for (int32_t beyond : {2, 1000, -1}) {
    const std::string out = CaptureStdout([&] {
      EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, beyond), QEL_ERR_INVALID_ARG);
    });
    EXPECT_EQ(out, "Room model not found\n") << beyond;
  }
  EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(Loader, ZpcSelectionByUuidText) {
  const std::vector<uint8_t> file = ThreeRecords().Build();
  UseZpc(file);
  // This is kB in upper case. Matching ignores case, and a successful selection replaces the
  // stored text with the canonical form of the record found.
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  ASSERT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_ROOM_UUID_STR, upper.c_str()), QEL_OK);
  ASSERT_EQ(engine_.calls.size(), 1u);
  EXPECT_EQ(engine_.calls[0].record, ParserRecord(file, true, 1));
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_ROOM_UUID_STR), kB);  // canonical lower case

  // Selecting the same UUID again installs the record again; the loader does not skip a repeated
  // request.
  ASSERT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_ROOM_UUID_STR, kB), QEL_OK);
  ASSERT_EQ(engine_.calls.size(), 2u);
  EXPECT_EQ(engine_.calls[1].record, engine_.calls[0].record);

  ASSERT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_UUID_STR, kC), QEL_OK);
  ASSERT_EQ(engine_.calls.size(), 3u);
  EXPECT_EQ(engine_.calls[2].id, QEL_PARAM_ZPH_HEADPHONE_EQ_PTR);
  EXPECT_EQ(engine_.calls[2].record, ParserRecord(file, false, 0));
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_UUID_STR), kC);

  // Texts outside the strict pattern select nothing; the text set stays.
  const char* bad[] = {
      "0f8fad5b-d9cb-469f-a165-70867728950",    // 35 characters
      "0f8fad5b-d9cb-469f-a165-70867728950e0",  // 37
      "0f8fad5bd-9cb-469f-a165-70867728950e",   // hyphen moved
      "+f8fad5b-d9cb-469f-a165-70867728950e",   // sign
      " f8fad5b-d9cb-469f-a165-70867728950e",   // blank
      "0x8fad5b-d9cb-469f-a165-70867728950e",   // prefix
      "0f8fad5b-d9cb-469f-a165-70867728950g",   // not hex
      "7c9e6679-7425-40de-944b-e07fc1f90ae8",   // well formed, not in the file
  };
  for (const char* text : bad) {
    const std::string out = CaptureStdout([&] {
      EXPECT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_ROOM_UUID_STR, text), QEL_ERR_INVALID_ARG) << text;
    });
    EXPECT_EQ(out, "Room model not found\n") << text;
    // After a failure the text stays exactly as it was set; the canonical rewriting happens on
    // success alone.
    EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_ROOM_UUID_STR), text);
    const std::string eqOut = CaptureStdout([&] {
      EXPECT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_UUID_STR, text), QEL_ERR_INVALID_ARG);
    });
    EXPECT_EQ(eqOut, "Headphone EQ not found\n") << text;
  }
  EXPECT_EQ(engine_.calls.size(), 3u);
}

// The two UUIDs are equal in their first fifteen bytes, and the second byte is already zero. A
// comparison that treated them as C strings would stop there and choose room 0 when room 1 was
// asked for.
TEST_F(Loader, ZpcUuidsDifferingAfterAZeroByteAreToldApart) {
  ZpcBuilder b;
  RoomSpec r0, r1;
  r0.uuid = U("11000000-0000-0000-0000-000000000001");
  r1.uuid = U("11000000-0000-0000-0000-000000000002");
  r1.tapBase = 50;
  b.rooms = {r0, r1};
  const std::vector<uint8_t> file = b.Build();
  UseZpc(file);
  ASSERT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_ROOM_UUID_STR, "11000000-0000-0000-0000-000000000002"), QEL_OK);
  ASSERT_EQ(engine_.calls.size(), 1u);
  EXPECT_EQ(engine_.calls[0].record, ParserRecord(file, true, 1));
  // Shows that the two records really differ, so that the match above does identify room 1.
  EXPECT_NE(engine_.calls[0].record, ParserRecord(file, true, 0));
}

// Selection by index must read the record at that index and not look it up again by its UUID,
// which would find the first of two equal ones. The differing taps tell the records apart, since
// their UUIDs cannot.
TEST_F(Loader, ZpcIndexSelectsItsOwnRecordWhenUuidsRepeat) {
  ZpcBuilder b;
  RoomSpec r0, r1;
  r1.uuid = r0.uuid;
  r1.tapBase = 99;
  r1.pairs = 3;  // another size too: reading room 0 into room 1's buffer would fail
  EqSpec e0, e1;
  e1.uuid = e0.uuid;
  e1.tapBase = 5;
  b.rooms = {r0, r1};
  b.eqs = {e0, e1};
  const std::vector<uint8_t> file = b.Build();
  UseZpc(file);
  ASSERT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 1), QEL_OK);
  ASSERT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, 1), QEL_OK);
  ASSERT_EQ(engine_.calls.size(), 2u);
  EXPECT_EQ(engine_.calls[0].record, ParserRecord(file, true, 1));
  EXPECT_EQ(engine_.calls[1].record, ParserRecord(file, false, 1));
  EXPECT_NE(engine_.calls[1].record, ParserRecord(file, false, 0));
  // The dump walks every record by index as well.
  EXPECT_EQ(ZphAppSetParam(ctx(), QEL_PARAM_ZPH_APP_DUMP_ROOMS_NUL, nullptr), QEL_OK);
}

TEST_F(Loader, ZpcHeadphoneEqIndexMinusOneInstallsNothing) {
  const std::vector<uint8_t> file = ThreeRecords().Build();
  UseZpc(file);
  ASSERT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, 0), QEL_OK);
  ASSERT_EQ(engine_.calls.size(), 1u);
  EXPECT_EQ(engine_.calls[0].record, ParserRecord(file, false, 0));
  // Index -1 succeeds without any call to the engine, so an equaliser installed earlier is not
  // replaced or cleared by it. The index itself is stored.
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, -1), QEL_OK);
  EXPECT_EQ(engine_.calls.size(), 1u);
  EXPECT_EQ(GetInt(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32), -1);
  const std::string out = CaptureStdout([&] {
    EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, 1), QEL_ERR_INVALID_ARG);
  });
  EXPECT_EQ(out, "Headphone EQ not found\n");
  EXPECT_EQ(engine_.calls.size(), 1u);

  // The sizing values reach the next parse: a 64-tap engine gets 64 taps.
  ASSERT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_HPEQ_FILT_LENGTH_I32, 64), QEL_OK);
  ASSERT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, 0), QEL_OK);
  ASSERT_EQ(engine_.calls.size(), 2u);
  // An equaliser record is a 24-byte header and 2 + 2L values of two bytes, or 28 + 4L bytes. At
  // 64 taps that is 284 bytes, against 540 at the default 128.
  EXPECT_EQ(engine_.calls[1].record.size(), 28u + 4 * 64);
}

// The engine's answer must reach the caller unchanged, and the loader must free its record on this
// path as well as on success. Both requests get as far as the engine, hence two calls.
TEST_F(Loader, EngineRefusalIsReturnedAndTheRecordReleased) {
  UseZpc(ThreeRecords().Build());
  engine_.setResult = QEL_ERR_BUFFER_TOO_SMALL;  // e.g. more pairs than the instance was sized for
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0), QEL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, 0), QEL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(engine_.calls.size(), 2u);
  // (The leak checker of the sanitizer build sees the two records released.)
}

TEST_F(Loader, LoadModelsHandsOutTheRecord) {
  const std::vector<uint8_t> file = ThreeRecords().Build();
  UseZpc(file);
  // A non-null start value makes sure the pointer is really written, both with the record here and
  // with null for the empty equaliser selection below.
  void* record = reinterpret_cast<void*>(1);
  // The text names room 1 and the index says 0: a UUID text, when given, takes precedence over the
  // index.
  ASSERT_EQ(ZphAppLoadModels(ctx(), ZPH_APP_REQUEST_ROOM, kB, 0, &record), QEL_OK);
  ASSERT_NE(record, nullptr);
  const std::vector<uint8_t> want = ParserRecord(file, true, 1);
  EXPECT_EQ(rmtest::RecordBytes(record, want.size()), want);
  // The caller owns the record and releases it with free. ZphAppLoadModels hands it out without
  // installing it, so the engine sees no call in this test.
  std::free(record);
  // No equaliser selected is a success with a null record, so a caller must check the pointer as
  // well as the code.
  EXPECT_EQ(ZphAppLoadModels(ctx(), ZPH_APP_REQUEST_HEADPHONE_EQ, nullptr, -1, &record), QEL_OK);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(ZphAppLoadModels(ctx(), 4, nullptr, 0, &record), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphAppLoadModels(ctx(), ZPH_APP_REQUEST_ROOM, nullptr, 0, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphAppLoadModels(nullptr, ZPH_APP_REQUEST_ROOM, nullptr, 0, &record), QEL_ERR_INVALID_ARG);
  EXPECT_TRUE(engine_.calls.empty());
}

// Appends each debug message to the string passed as the sink's user pointer, so messages can be
// compared as one text.
struct SinkLog {
  static void Sink(const char* m, void* self) { static_cast<std::string*>(self)->append(m); }
};

// The parser message goes to standard output and to the debug sink with the same wording,
// including the blank before the newline, so both are captured and compared.
TEST_F(Loader, ZpcFileWithoutRecordsCannotBeListed) {
  UseZpc(ZpcBuilder{}.Build());
  std::string debug;
  axo::SetDebugSink(&SinkLog::Sink, &debug);
  const std::string out = CaptureStdout([&] {
    EXPECT_EQ(ZphAppSetParam(ctx(), QEL_PARAM_ZPH_APP_SHOW_ROOMS_NUL, nullptr), QEL_ERR_INVALID_ARG);
  });
  // The sink holds a pointer to the local string, so it must be removed before that string goes
  // out of scope.
  axo::SetDebugSink(nullptr, nullptr);
  EXPECT_EQ(out, "Failed to assign chunk buffers \n");
  EXPECT_EQ(debug, "Failed to assign chunk buffers \n");
}

// The expected code is not written down but taken from opening the same file directly with the
// parser; the loader must return that code and print the message of the step that failed. The two
// files fail at different steps: the wrong file id in the header, the wrong record id when the
// chunks are read.
TEST_F(Loader, ZpcParserStepFailuresArePrintedWithTheParsersCode) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::string message;
  };
  ZpcBuilder notRiff = ZpcBuilder::Example();
  notRiff.riffId = "RIFX";
  ZpcBuilder badChunk = ZpcBuilder::Example();
  badChunk.rooms[0].chunkId = "QRMX";
  std::vector<Case> cases = {
      {"not a RIFF file", notRiff.Build(), "Failed to parse header \n"},
      {"record chunk with a wrong id", badChunk.Build(), "Failed to read core chunks \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zpctest::FakeReader reader(c.file);
    zpctest::ParserSession direct;
    const int32_t want = direct.Open(reader.Config());
    // Guards the comparison: if the parser accepted the file, there would be no error code to
    // expect.
    ASSERT_LT(want, 0);
    UseZpc(c.file);
    const std::string out = CaptureStdout([&] {
      EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0), want);
    });
    EXPECT_EQ(out, c.message);
  }
  // A one-sided tap budget is refused when the parser is created.
  UseZpc(ZpcBuilder::Example().Build());
  // Zero pairs with taps still at 1024. The set succeeds because sizes are stored without a range
  // check, and the refusal comes at the next request, when the parser is created.
  SetInt(ctx(), QEL_PARAM_ZPH_APP_CHANNEL_PAIRS_I32, 0);
  const std::string out = CaptureStdout([&] {
    EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0), QEL_ERR_INVALID_ARG);
  });
  EXPECT_EQ(out, "Failed to create parser \n");
  EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(Loader, ZpcHostileSizesAreRefusedBeforeAllocating) {
  // A small file whose room announces a record of about 2 GB.
  ZpcBuilder big;
  RoomSpec r;
  // At 1024 taps the record would need 40 + 2 * (1000000 + 1024000000) = 2050000040 bytes, though
  // the file carries no payload at all. The size must be refused from the announced numbers,
  // before a buffer is requested.
  r.pairs = 500000;
  r.payloadBytes = 0;
  big.rooms = {r};
  const std::vector<uint8_t> file = big.Build();
  ASSERT_LT(file.size(), 200u);
  UseZpc(file);
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0), QEL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(ZphAppSetParam(ctx(), QEL_PARAM_ZPH_APP_DUMP_ROOMS_NUL, nullptr), QEL_ERR_BUFFER_TOO_SMALL);

  // A header announcing 17000 equalisers in a file just large enough to
  // hold their fixed parts: over 64 MiB of record tables.
  ZpcBuilder many;
  many.eqCount = 17000;
  // 17000 * 46 = 782000 bytes of zeros make the file long enough for the announced count, so a
  // check against the file length passes and the limit on the tables has to refuse it.
  many.trailer.assign(17000 * 46, 0);
  UseZpc(many.Build(), "many.zpc");
  const std::string out = CaptureStdout([&] {
    EXPECT_EQ(ZphAppSetParam(ctx(), QEL_PARAM_ZPH_APP_SHOW_ROOMS_NUL, nullptr), QEL_ERR_BUFFER_TOO_SMALL);
  });
  EXPECT_EQ(out, "Failed to assign chunk buffers \n");
  EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(Loader, ZpcListTextIsExact) {
  const std::string path = UseZpc(ThreeRecords().Build());
  const std::string out = CaptureStdout([&] {
    EXPECT_EQ(ZphAppSetParam(ctx(), QEL_PARAM_ZPH_APP_SHOW_ROOMS_NUL, nullptr), QEL_OK);
  });
  // An external reference is printed directly after its type, with no separator, and ends the
  // line. A record without one has type 65535 and is followed by an empty line instead. The sizes
  // are 8240 and 4140 for 2 and 1 pairs, and 540 for 128 equaliser taps.
  EXPECT_EQ(out,
            "ZPC file " + path + "\n"
            "Room 0: Name=Room A UUID=00112233-4455-6677-8899-aabbccddeeff ChannelMask=0x00000006 Bytes=8240\n"
            "        extRefType=65535\n"
            "\n"
            "Room 1: Name=Hall UUID=0f8fad5b-d9cb-469f-a165-70867728950e ChannelMask=0x0000003f Bytes=4140\n"
            "        extRefType=2file:///hall\n"
            "Headphone 0: Name=HP 1 UUID=7c9e6679-7425-40de-944b-e07fc1f90ae7 Bytes=540\n"
            "        extRefType=65535\n"
            "\n");
  EXPECT_TRUE(engine_.calls.empty());
}

// Two taps keep the records small enough to write out in full. The room has 40 + 2 * (2 + 4) = 52
// bytes, which makes 26 words on lines of 16 and 10.
TEST_F(Loader, ZpcDumpTextIsExactAndCompiles) {
  ZpcBuilder b;
  RoomSpec r;
  r.uuid = U(kA);
  r.name = "Tiny";
  r.pairs = 1;
  r.log2Taps = 1;
  EqSpec e;
  e.uuid = U(kB);
  e.name = "HP";
  e.log2Taps = 1;  // 2 taps per ear: 36 bytes, 18 words on two lines
  b.rooms = {r};
  b.eqs = {e};
  const std::string path = UseZpc(b.Build());
  // A longer file already stands under the dump name. If the dump did not truncate it, the
  // leftover # characters would break both the text comparison and the compilation.
  rmtest::WriteBytes(cwd_.Path(ZPH_APP_DUMP_FILE), std::string(5000, '#'));
  EXPECT_EQ(ZphAppSetParam(ctx(), QEL_PARAM_ZPH_APP_DUMP_ROOMS_NUL, nullptr), QEL_OK);
  // The records are printed as little-endian 16-bit words: the UUID bytes 00 11 appear as 0x1100,
  // and the rate 48000 as 0xbb80, 0x0000. The first four UUID bytes, in their text order, form the
  // array's name.
  const std::string want =
      "/* ZPC file " + path + " */\n"
      "/* Room 0: Name=Tiny UUID=00112233-4455-6677-8899-aabbccddeeff ChannelMask=0x00000006 Bytes=52 */\n"
      "const unsigned short room_0x00112233[26] =\n{"
      "\n    0x1100, 0x3322, 0x5544, 0x7766, 0x9988, 0xbbaa, 0xddcc, 0xffee, 0x0006, 0x0000, 0x0001, 0x0000,"
      " 0x0002, 0x0000, 0xbb80, 0x0000,"
      "\n    0x0000, 0x0000, 0x00e6, 0x0000, 0x0001, 0x0002, 0x0000, 0x0001, 0x03e8, 0x03e9,"
      "\n};\n"
      "/* ZPC file " + path + " */\n"
      "/* Headphone 0: Name=HP UUID=0f8fad5b-d9cb-469f-a165-70867728950e Bytes=36 */\n"
      "const unsigned short headphone_0x0f8fad5b[18] =\n{"
      "\n    0x8f0f, 0x5bad, 0xcbd9, 0x9f46, 0x65a1, 0x8670, 0x2877, 0x0e95, 0xbb80, 0x0000, 0x0002, 0x0000,"
      " 0x0003, 0x0004, 0x4e20, 0x4e21,"
      "\n    0x61a8, 0x61a9,"
      "\n};\n";
  EXPECT_EQ(rmtest::ReadText(cwd_.Path(ZPH_APP_DUMP_FILE)), want);
  EXPECT_TRUE(rmtest::CompilesAsC(cwd_.Path(ZPH_APP_DUMP_FILE)));
  // The dump selects every record: the stored texts name the last ones.
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_ROOM_UUID_STR), kA);
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_UUID_STR), kB);
  EXPECT_TRUE(engine_.calls.empty());
}

// A dump that fails midway returns the parser's code and keeps what was already written. The
// expected code again comes from reading the record directly with the parser.
TEST_F(Loader, ZpcDumpStopsAtARecordThatCannotBeRead) {
  ZpcBuilder b = ThreeRecords();
  b.rooms[1].payloadBytes = 6;  // room 1's data chunk is cut short
  const std::vector<uint8_t> file = b.Build();
  zpctest::FakeReader reader(file);
  zpctest::ParserSession direct;
  ASSERT_EQ(direct.Open(reader.Config()), QEL_OK);
  std::vector<uint8_t> buf(8240);
  const int32_t want = ZphParserReadRoomAt(direct.parser, 1, buf.data(), buf.size());
  ASSERT_LT(want, 0);

  UseZpc(file);
  EXPECT_EQ(ZphAppSetParam(ctx(), QEL_PARAM_ZPH_APP_DUMP_ROOMS_NUL, nullptr), want);
  const std::string dumped = rmtest::ReadText(cwd_.Path(ZPH_APP_DUMP_FILE));
  // Room 0 is complete: 8240 bytes are 4120 words. Not even the heading of room 1 may appear, so a
  // record must be read before any of its text is written.
  EXPECT_NE(dumped.find("room_0x00112233[4120]"), std::string::npos);
  EXPECT_EQ(dumped.find("Room 1"), std::string::npos);
  // The closing text is four characters long, so a distance of 4 from its last occurrence means
  // the file ends with it and no array is left open.
  EXPECT_EQ(dumped.size() - dumped.rfind("\n};\n"), 4u);
}

TEST_F(Loader, ZpcDumpFileThatCannotBeWritten) {
  UseZpc(ThreeRecords().Build());
  // On Linux /dev/full can be opened, but writing to it fails with no space left. The loader must
  // therefore notice errors that appear when data is written or flushed, not just a failed open.
  ASSERT_EQ(symlink("/dev/full", cwd_.Path(ZPH_APP_DUMP_FILE).c_str()), 0);
  EXPECT_EQ(ZphAppSetParam(ctx(), QEL_PARAM_ZPH_APP_DUMP_ROOMS_NUL, nullptr), QEL_ERR_FILE_OPEN);
  // Removes the link itself and not the device it points to. The directory then created under the
  // same name makes the open itself fail, with the same code expected.
  std::filesystem::remove(cwd_.Path(ZPH_APP_DUMP_FILE));
  std::filesystem::create_directory(cwd_.Path(ZPH_APP_DUMP_FILE));
  EXPECT_EQ(ZphAppSetParam(ctx(), QEL_PARAM_ZPH_APP_DUMP_ROOMS_NUL, nullptr), QEL_ERR_FILE_OPEN);
}

TEST(LoaderReadAt, AnswersOnlyRangesInsideTheImage) {
  rm::FileImage image;
  image.bytes.resize(100);
  for (size_t i = 0; i < image.bytes.size(); ++i) image.bytes[i] = static_cast<uint8_t>(i);
  struct Case {
    uint64_t offset;
    uint32_t wanted;
    int32_t rc;
  };
  // An empty range exactly at the end is accepted, but one starting past it is not. The offset
  // 2^32 would become 0 if cut to 32 bits, and UINT64_MAX + 2 wraps to 1, so a bounds check that
  // adds or narrows carelessly would accept them.
  const Case cases[] = {
      {0, 100, 0},          {99, 1, 0},           {100, 0, 0},
      {1, 100, -1},         {100, 1, -1},         {101, 0, -1},
      {uint64_t{1} << 32, 1, -1}, {(uint64_t{1} << 32) + 10, 4, -1},
      {UINT64_MAX, 2, -1},  {UINT64_MAX - 1, 0xFFFFFFFFu, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " + " << c.wanted);
    const uint8_t* data = nullptr;
    uint32_t length = c.wanted;
    EXPECT_EQ(ZphAppReadAt(&data, &length, nullptr, c.offset, c.wanted, &image), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(length, c.wanted);
      // The data pointer leads into the image itself; the callback hands out no copy, so the image
      // must outlive its use.
      EXPECT_EQ(data, image.bytes.data() + c.offset);
    }
  }
}

TEST_F(Loader, QelcsSelectionReadsTheEngineRate) {
  qelcstest::Qelcs q;
  qelcstest::pbm::listeningModel* m = q.add_model();
  qelcstest::pbm::roomModel* r = qelcstest::AddRoom(m, kA, "Studio", 2, 4, 44100, 1);
  // The room has a table for each of two rates, with the 44100 one first, so taking simply the
  // first table would fail. Twenty values are 2P + 2PB for P = 2 and B = 4.
  const qelcstest::pbc::CoefTable* t48 = qelcstest::AddTable(r, 48000, qelcstest::Pattern(20, 2));
  const qelcstest::pbm::headphoneEq* e = qelcstest::AddEq(m, kB, "HP", 4);
  UseQelcs(q);

  ASSERT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0), QEL_OK);
  ASSERT_EQ(engine_.calls.size(), 1u);
  EXPECT_EQ(engine_.calls[0].id, QEL_PARAM_ZPH_ROOM_MODEL_PTR);
  EXPECT_EQ(engine_.calls[0].record, qelcstest::ExpectedRoom(*r, *t48));
  // The rate is asked from the engine once for this selection; for ZPC files it is not asked at
  // all.
  EXPECT_EQ(engine_.getCalls, 1);
  // A QELCS selection leaves the stored UUID texts as they were set.
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_ROOM_UUID_STR), "unknown");

  ASSERT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_UUID_STR, kB), QEL_OK);
  ASSERT_EQ(engine_.calls.size(), 2u);
  EXPECT_EQ(engine_.calls[1].id, QEL_PARAM_ZPH_HEADPHONE_EQ_PTR);
  EXPECT_EQ(engine_.calls[1].record, qelcstest::ExpectedEq(*e, e->coefftables(0)));

  engine_.calls.clear();
  engine_.rate = 32000;  // no table at this rate: nothing installed
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, 0), QEL_ERR_WRONG_STATE);
  // An error from the engine's rate query is passed on unchanged. Listing a QELCS file needs the
  // rate too, so it fails in the same way.
  engine_.rateResult = QEL_ERR_UNSUPPORTED;
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0), QEL_ERR_UNSUPPORTED);
  EXPECT_EQ(ZphAppSetParam(ctx(), QEL_PARAM_ZPH_APP_SHOW_ROOMS_NUL, nullptr), QEL_ERR_UNSUPPORTED);
  EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(Loader, QelcsNothingSelected) {
  qelcstest::Qelcs q;
  qelcstest::AddRoom(q.add_model(), kA, "Studio", 1, 2);
  UseQelcs(q);
  // No room matches: the null record goes to the engine, which refuses it.
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 1), QEL_ERR_INVALID_ARG);
  ASSERT_EQ(engine_.calls.size(), 1u);
  EXPECT_TRUE(engine_.calls[0].null);
  // No equaliser: index -1 is no selection, anything else an error.
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, -1), QEL_OK);
  const std::string out = CaptureStdout([&] {
    EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, 0), QEL_ERR_INVALID_ARG);
  });
  EXPECT_EQ(out, "Headphone EQ not found\n");
  EXPECT_EQ(engine_.calls.size(), 1u);

  SetText(ctx(), QEL_PARAM_ZPH_APP_QELCS_FILE_STR, cwd_.Path("missing.qelcs").c_str());
  EXPECT_EQ(SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0), QEL_ERR_FILE_OPEN);
  EXPECT_EQ(engine_.calls.size(), 1u);
}

TEST_F(Loader, QelcsListAndDumpThroughTheLoader) {
  qelcstest::Qelcs q;
  qelcstest::AddRoom(q.add_model(), kA, "Studio", 1, 1);
  const std::string path = UseQelcs(q);
  const std::string out = CaptureStdout([&] {
    EXPECT_EQ(ZphAppSetParam(ctx(), QEL_PARAM_ZPH_APP_SHOW_ROOMS_NUL, nullptr), QEL_OK);
  });
  // One pair and one tap give 40 + 2 * (2 + 2) = 48 bytes. The QELCS list has a layout of its own:
  // a leading empty line, and -1 as the type when there is no external reference.
  EXPECT_EQ(out,
            "\nRoom 0: Name=Studio UUID=00112233-4455-6677-8899-aabbccddeeff ChannelMask=0x00000006 Bytes=48 "
            " ExtRefType=-1\n");
  EXPECT_EQ(ZphAppSetParam(ctx(), QEL_PARAM_ZPH_APP_DUMP_ROOMS_NUL, nullptr), QEL_OK);
  // Calling rfind with position 0 can match at the start alone, so this checks that the dump
  // begins with the heading.
  EXPECT_EQ(rmtest::ReadText(cwd_.Path(ZPH_APP_DUMP_FILE)).rfind("/* QELCS file " + path + " */\n", 0), 0u);
}

// Two objects changing and reading the shared paths at once: every text
// read back is one that was set, never a mix of two.
TEST_F(Loader, CallsFromTwoThreadsSeeWholeTexts) {
  // A second engine gives the writer a context of its own, which shows that the paths are shared
  // between contexts. The texts have the full 255 characters, so a copy made without a lock has
  // the most time to be interrupted.
  FakeEngine other;
  const std::string a(255, 'a'), b(255, 'b');
  std::atomic<bool> torn{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      SetText(other.ctx(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR, (i % 2 ? a : b).c_str());
    }
  });
  for (int i = 0; i < 20000; ++i) {
    char buf[ZPH_APP_PATH_CAPACITY];
    ZphAppGetParam(ctx(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR, buf);
    const std::string got = buf;
    // An empty text is allowed because the reader may run before the writer's first set.
    if (!got.empty() && got != a && got != b) torn = true;
  }
  // The thread uses local objects by reference and must have ended before they are destroyed.
  writer.join();
  EXPECT_FALSE(torn.load());
}

// A text read back fills the caller's buffer with the text and its
// terminator and never more than the capacity stated for it.
TEST_F(Loader, TextReadBackWritesAtMostTheStatedCapacity) {
  struct Row {
    uint32_t number;
    size_t capacity;
  } rows[] = {
      {QEL_PARAM_ZPH_APP_ZPC_FILE_STR, ZPH_APP_PATH_CAPACITY},
      {QEL_PARAM_ZPH_APP_QELCS_FILE_STR, ZPH_APP_PATH_CAPACITY},
      {QEL_PARAM_ZPH_APP_ROOM_UUID_STR, ZPH_APP_UUID_CAPACITY},
      {QEL_PARAM_ZPH_APP_HEADPHONE_EQ_UUID_STR, ZPH_APP_UUID_CAPACITY},
  };
  constexpr size_t kGuard = 300;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.number);
    // The longest text the field keeps (a UUID text is cut to it; the
    // selection it starts fails, there being no file).
    const std::string text(row.capacity - 1, 'u');
    const std::string given = row.capacity == ZPH_APP_UUID_CAPACITY ? text + "vwxyz" : text;
    SetText(ctx(), row.number, given.c_str());
    std::vector<char> buf(row.capacity + kGuard, '#');
    ASSERT_EQ(ZphAppGetParam(ctx(), row.number, buf.data()), QEL_OK);
    EXPECT_EQ(std::string(buf.data()), text);
    EXPECT_EQ(std::count(buf.begin() + static_cast<std::ptrdiff_t>(row.capacity), buf.end(), '#'),
              static_cast<std::ptrdiff_t>(kGuard));
  }
}

// A FIFO path must not hang a request: the open would wait for a writer.
// Each request runs on a worker; should one block, the watchdog opens the
// FIFO for writing to release it, and the test fails instead of hanging.
TEST_F(Loader, AFifoPathIsRefusedAtOnce) {
  const std::string fifo = cwd_.Path("rooms.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto refusedInTime = [&](const std::function<int32_t()>& request) {
    auto result = std::async(std::launch::async, request);
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the request blocked on the FIFO";
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    return result.get();
  };
  EXPECT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR, fifo.c_str()), QEL_OK);
  EXPECT_EQ(refusedInTime([&] { return SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0); }), QEL_ERR_FILE_OPEN);
  EXPECT_EQ(SetText(ctx(), QEL_PARAM_ZPH_APP_QELCS_FILE_STR, fifo.c_str()), QEL_OK);
  EXPECT_EQ(refusedInTime([&] { return SetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0); }), QEL_ERR_FILE_OPEN);
  EXPECT_EQ(refusedInTime([&] {
              void* record = nullptr;
              return ZphAppSelectFromQelcs(fifo.c_str(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0, 48000, &record);
            }),
            QEL_ERR_FILE_OPEN);
  EXPECT_TRUE(engine_.calls.empty());
}

// An object's selection sets the loader's QELCS path and index and reads
// the file as one step, and hands the record out without installing it.
TEST_F(Loader, SelectionFromAnObjectsOwnFileHandsTheRecordOut) {
  qelcstest::Qelcs q;
  qelcstest::pbm::listeningModel* m = q.add_model();
  qelcstest::AddRoom(m, kA, "Studio", 2, 4, 44100, 1);
  qelcstest::pbm::roomModel* r = qelcstest::AddRoom(m, kC, "Hall", 2, 4, 48000, 2);
  const qelcstest::pbc::CoefTable* t48 = r->mutable_coefftables(0);
  const qelcstest::pbm::headphoneEq* e = qelcstest::AddEq(m, kB, "HP", 4);
  const std::string own = cwd_.Path("own.qelcs");
  qelcstest::WriteQelcs(own, q);
  UseZpc(ThreeRecords().Build());  // the loader's own source: another file

  void* record = nullptr;
  ASSERT_EQ(ZphAppSelectFromQelcs(own.c_str(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 1, 48000, &record), QEL_OK);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(rmtest::RecordBytes(record, qelcstest::ExpectedRoom(*r, *t48).size()),
            qelcstest::ExpectedRoom(*r, *t48));
  std::free(record);
  EXPECT_TRUE(engine_.calls.empty());
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_QELCS_FILE_STR), own);
  EXPECT_EQ(GetText(ctx(), QEL_PARAM_ZPH_APP_ZPC_FILE_STR), "");
  EXPECT_EQ(GetInt(ctx(), QEL_PARAM_ZPH_APP_ROOM_ID_I32), 1);

  ASSERT_EQ(ZphAppSelectFromQelcs(own.c_str(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, 0, 48000, &record), QEL_OK);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(rmtest::RecordBytes(record, qelcstest::ExpectedEq(*e, e->coefftables(0)).size()),
            qelcstest::ExpectedEq(*e, e->coefftables(0)));
  std::free(record);
  EXPECT_EQ(GetInt(ctx(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32), 0);
  // Index -1 selects no equaliser; a room of no table at the rate, a
  // missing file, another number and null arguments are refused.
  EXPECT_EQ(ZphAppSelectFromQelcs(own.c_str(), QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, -1, 48000, &record), QEL_OK);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(ZphAppSelectFromQelcs(own.c_str(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 1, 32000, &record), QEL_ERR_WRONG_STATE);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(ZphAppSelectFromQelcs(cwd_.Path("none.qelcs").c_str(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0, 48000, &record),
            QEL_ERR_FILE_OPEN);
  EXPECT_EQ(ZphAppSelectFromQelcs(own.c_str(), QEL_PARAM_ZPH_APP_ROOM_UUID_STR, 0, 48000, &record),
            QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphAppSelectFromQelcs(nullptr, QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0, 48000, &record), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphAppSelectFromQelcs(own.c_str(), QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0, 48000, nullptr),
            QEL_ERR_INVALID_ARG);
  EXPECT_TRUE(engine_.calls.empty());
}

TEST(LoaderRows, DescribeEveryParameterOnce) {
  const ZphParamGroup& g1 = kZphAppParamGroups[0];
  const ZphParamGroup& g2 = kZphAppParamGroups[1];
  EXPECT_STREQ(g1.shortName, "ZPC");
  EXPECT_STREQ(g1.name, "ZPC/QELCS Parser");
  EXPECT_STREQ(g1.longName, "QEL Zelphi ZPC/QELCS Parser");
  EXPECT_EQ(g2.shortName, nullptr);
  std::vector<uint32_t> numbers;
  for (const ZphParamGroup* g : {&g1, &g2}) {
    for (int32_t i = 0; i < g->rowCount; ++i) numbers.push_back(g->rows[i].id);
  }
  // The eleven numbers 0x100160E0 to 0x100160EA appear once each. The comparison also fixes the
  // row order, which is not ascending: the first group ends with E9 and EA, and the second holds
  // E6, E8 and E7.
  EXPECT_EQ(numbers, (std::vector<uint32_t>{0x100160E0, 0x100160E1, 0x100160E2, 0x100160E3, 0x100160E4,
                                            0x100160E5, 0x100160E9, 0x100160EA, 0x100160E6, 0x100160E8,
                                            0x100160E7}));
  const ZphParamDescriptor& eqId = g1.rows[4];
  EXPECT_STREQ(eqId.option, "--zph-headphone-eq-id");
  // The range must begin at -1 because that index means no equaliser. The defaults described here
  // have to agree with the values a reset loader reports.
  EXPECT_EQ(eqId.rule->rule.i32Range.minimum, -1);
  EXPECT_EQ(eqId.rule->rule.i32Range.defaultValue, -1);
  EXPECT_EQ(g1.rows[7].flags, 0x40u);
  EXPECT_STREQ(g2.rows[1].identifier, "QEL_PARAM_ZPH_APP_BRIR_FILT_LENGTH_I32");
  EXPECT_EQ(g2.rows[1].rule->rule.i32Range.defaultValue, 1024);
}

}  // namespace

namespace {

// The real engine library behind the context: it takes the records the
// loader builds and refuses a room with more pairs than it was sized for.
TEST_F(Loader, RealEngineTakesTheRecords) {
  // Sized for 2 pairs: the rooms of ThreeRecords fit, and the room with 3 pairs added below is
  // refused.
  const ZphEngineConfig config{2, 1024, 128, ZPH_BLOCK_FRAMES};
  ZphInstance* instance = nullptr;
  ASSERT_EQ(ZphCreate(&instance, &config), QEL_OK);
  const ZphHostContext real{instance, &ZphGetParam, &ZphSetParam};

  ZpcBuilder b = ThreeRecords();
  RoomSpec wide;
  wide.uuid = U("99999999-0000-0000-0000-000000000000");
  wide.pairs = 3;
  b.rooms.push_back(wide);
  UseZpc(b.Build());
  EXPECT_EQ(SetInt(&real, QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0), QEL_OK);
  EXPECT_EQ(SetInt(&real, QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, 0), QEL_OK);
  auto bytes = [](const char* text) {
    const Uuid u = U(text);
    return std::vector<uint8_t>(u.begin(), u.end());
  };
  uint8_t uuid[16] = {};
  ASSERT_EQ(ZphGetParam(instance, QEL_PARAM_ZPH_ROOM_MODEL_UUID, uuid), QEL_OK);
  EXPECT_EQ(std::vector<uint8_t>(uuid, uuid + 16), bytes(kA));
  EXPECT_EQ(SetInt(&real, QEL_PARAM_ZPH_APP_ROOM_ID_I32, 2), QEL_ERR_BUFFER_TOO_SMALL);
  // The UUID read back is still that of room A, so a refused room leaves the installed one in
  // place.
  ASSERT_EQ(ZphGetParam(instance, QEL_PARAM_ZPH_ROOM_MODEL_UUID, uuid), QEL_OK);
  EXPECT_EQ(std::vector<uint8_t>(uuid, uuid + 16), bytes(kA));

  // A QELCS room at the instance's rate (48000), then none at 44100.
  qelcstest::Qelcs q;
  qelcstest::pbm::roomModel* r = qelcstest::AddRoom(q.add_model(), kC, "Q", 2, 64);
  // The pattern starts at 7 - 32768 = -32761, which is no usable shift. With P = 2 the first 2P =
  // 4 values of the table are the shifts, so exactly these are replaced.
  for (int f = 0; f < 4; ++f) r->mutable_coefftables(0)->set_coeff_16(f, 14);  // shifts the engine takes
  UseQelcs(q);
  EXPECT_EQ(SetInt(&real, QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0), QEL_OK);
  ASSERT_EQ(ZphGetParam(instance, QEL_PARAM_ZPH_ROOM_MODEL_UUID, uuid), QEL_OK);
  EXPECT_EQ(std::vector<uint8_t>(uuid, uuid + 16), bytes(kC));
  const int32_t rate = 44100;
  ASSERT_EQ(ZphSetParam(instance, QEL_PARAM_INPUT_SAMPLERATE_I32, &rate), QEL_OK);
  // The loader asks for the rate anew at each QELCS selection, so the change takes effect at once:
  // the room's single table is for 48000.
  EXPECT_EQ(SetInt(&real, QEL_PARAM_ZPH_APP_ROOM_ID_I32, 0), QEL_ERR_WRONG_STATE);
  // Nothing selected: the engine refuses the null record.
  EXPECT_EQ(SetInt(&real, QEL_PARAM_ZPH_APP_ROOM_ID_I32, 5), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphDestroy(instance), QEL_OK);
}

}  // namespace
