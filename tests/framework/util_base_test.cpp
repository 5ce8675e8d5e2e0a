#include <gtest/gtest.h>
#include <algorithm>
#include <limits>
#include <stdexcept>

#include <cstring>
#include <string>
#include <vector>

#include "framework/support/fake_tech.h"

namespace {

// Finds an entry by exact identifier. The reference points into the list held by t, so it must not
// outlive t. A miss records a failure without stopping the test and returns a zeroed static entry,
// which keeps the reference valid.
const AXODSPParamInfo& Info(TestTech& t, const char* id) {
  const AXODSPParamInfo* list = nullptr;
  const int32_t n = t.GetParameterList(&list);
  for (int32_t i = 0; i < n; ++i)
    if (std::strcmp(list[i].identifier, id) == 0) return list[i];
  ADD_FAILURE() << "no parameter " << id;
  static AXODSPParamInfo none{};
  return none;
}

// One expected list entry, with min, max and def in the host's integer units and not in the
// parameter's own.
struct ListRow {
  const char* id;
  int32_t kind;
  float scale;
  int32_t min, max, def, options;
};

// A float step below 1 gives a scale of 1 / step: Twentieths has step 0.05, so the scale is 20,
// the range -1..1 becomes -20..20 and the default 0.5 becomes 10. The option parameters report
// 0..1 whatever range they declare: Mode declares 0..2 and OddDefault 0..0.
TEST(HostList, ConversionRulesPerDisplayKind) {
  TestTech t;
  const ListRow rows[] = {
      {"Headroom", 4, 10.0f, -420, 0, -90, 0},  // float arithmetic: -9 / 0.1f gives -90
      {"Hundredths", 2, 100.0f, 0, 100, 25, 0},
      {"Twentieths", 4, 20.0f, -20, 20, 10, 0},
      {"GainInt", 3, 1.0f, -12, 12, 3, 0},
      {"Switch", 0, 1.0f, 0, 1, 1, 0},
      {"Mode", 1, 1.0f, 0, 1, 2, 3},
      {"OddDefault", 1, 1.0f, 0, 1, 7, 2},  // default matches no option: stays a value
      {"Path", 0, 1.0f, 0, 1, 0, 0},
      {"Coarse", 0, 1.0f, 0, 5, 0, 0},  // step >= 1: no scaling, default 0, range divided by step
  };
  const AXODSPParamInfo* list = nullptr;
  ASSERT_EQ(t.GetParameterList(&list), kFakeOwnCount);
  for (const ListRow& r : rows) {
    SCOPED_TRACE(r.id);
    const AXODSPParamInfo& p = Info(t, r.id);
    EXPECT_EQ(p.displayKind, r.kind);
    EXPECT_EQ(p.scale, r.scale);
    EXPECT_EQ(p.minimum, r.min);
    EXPECT_EQ(p.maximum, r.max);
    EXPECT_EQ(p.defaultValue, r.def);
    EXPECT_EQ(p.optionCount, r.options);
    EXPECT_EQ(p.reserved, 0);
    // The options pointer must be null exactly when the count is zero, so a host may test either
    // one.
    EXPECT_EQ(p.options == nullptr, r.options == 0);
  }
  const AXODSPParamInfo& mode = Info(t, "Mode");
  ASSERT_NE(mode.options, nullptr);
  EXPECT_STREQ(mode.options[0], "Mode-A");
  EXPECT_STREQ(mode.options[1], "Mode-B");
  EXPECT_STREQ(mode.options[2], "Mode-C");
  // A null out pointer is allowed and still yields the count.
  EXPECT_EQ(t.GetParameterList(nullptr), kFakeOwnCount);
}

// Own parameters fill indices 0 to 8, d1 takes 9 and 10, and d2 takes 11 to 13, so kFakeOwnCount +
// 4 is the last entry, "d2-2".
TEST(HostList, DesignerParametersFollowOwnOnes) {
  TestTech t({2, 3});
  const AXODSPParamInfo* list = nullptr;
  ASSERT_EQ(t.GetParameterList(&list), kFakeOwnCount + 5);
  EXPECT_STREQ(list[kFakeOwnCount].identifier, "d1-0");
  EXPECT_STREQ(list[kFakeOwnCount + 2].identifier, "d2-0");
  EXPECT_EQ(list[kFakeOwnCount + 4].maximum, 100);
  EXPECT_TRUE(t.SetParameterInt("d2-1", 42));
  int32_t v = 0;
  EXPECT_TRUE(t.GetParameterInt("d2-1", &v));
  EXPECT_EQ(v, 42);
  // "d2-1" is entry 12 of the host list, yet the designer must receive its local index 1.
  EXPECT_EQ(t.designers[1]->lastLocal, 1);
}

// Values travel in host units: Headroom has scale 10, so -123 is stored as -12.3 and reads back as
// -123.
TEST(HostValues, SetAndGetIntegersThroughEachKind) {
  TestTech t;
  struct Row {
    const char* id;
    int32_t set;
    bool ok;
    int32_t readBack;
  } rows[] = {
      {"Headroom", -123, true, -123},
      {"Hundredths", 50, true, 50},
      {"Twentieths", -7, true, -7},
      {"GainInt", -12, true, -12},
      {"Switch", 0, true, 0},
      {"Coarse", 6, true, 6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(t.SetParameterInt(r.id, r.set), r.ok);
    // The odd starting value makes a read that returns true without writing show up in the
    // comparison below.
    int32_t got = 12345;
    EXPECT_TRUE(t.GetParameterInt(r.id, &got));
    EXPECT_EQ(got, r.readBack);
  }
  // The stored value is in the parameter's own unit and type.
  EXPECT_EQ(t.util.values[kHeadroom].type, AXO_VALUE_FLOAT);
  EXPECT_FLOAT_EQ(t.util.values[kHeadroom].AsFloat(), -12.3f);
  EXPECT_EQ(t.util.values[kGainInt].type, AXO_VALUE_INT);
  EXPECT_EQ(t.util.values[kGainInt].AsInt(), -12);

  // Lookup is exact.
  EXPECT_FALSE(t.SetParameterInt("headroom", 1));
  EXPECT_FALSE(t.SetParameterInt("Headroom ", 1));
  EXPECT_FALSE(t.SetParameterInt(nullptr, 1));
  int32_t v = 99;
  EXPECT_FALSE(t.GetParameterInt("Headroom ", &v));
  // A failed read must leave the caller's variable as it was.
  EXPECT_EQ(v, 99);
  EXPECT_FALSE(t.GetParameterInt("Headroom", nullptr));

  // A refused control is a false result.
  t.util.setStatus = -1000;
  EXPECT_FALSE(t.SetParameterInt("GainInt", 5));
}

// Values are written straight into the utility, past the host conversion, to reach numbers that a
// host integer could not produce. Reads must clamp at the int32 limits, and NaN must read as 0,
// because converting such floats to an integer directly is undefined in C++.
TEST(HostValues, ExtremeIntegersSaturateInsteadOfOverflowing) {
  TestTech t;
  // A float value far outside int32 reads back saturated, not undefined.
  t.util.values[kHeadroom] = AXOTechValue::Float(-1e30f);
  int32_t v = 0;
  EXPECT_TRUE(t.GetParameterInt("Headroom", &v));
  EXPECT_EQ(v, INT32_MIN);
  t.util.values[kCoarse] = AXOTechValue::Float(std::numeric_limits<float>::infinity());
  EXPECT_TRUE(t.GetParameterInt("Coarse", &v));
  EXPECT_EQ(v, INT32_MAX);
  t.util.values[kHundredths] = AXOTechValue::Float(std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(t.GetParameterInt("Hundredths", &v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(t.SetParameterInt("Headroom", INT32_MIN));
  EXPECT_TRUE(t.GetParameterInt("Headroom", &v));
  // The integer passes through a float, and neighbouring floats near 2^31 lie 128 or more apart,
  // so the check allows a margin of 256 instead of asking for the exact value.
  EXPECT_LE(v, INT32_MIN + 256);
}

// The identifier text selects the option and the option's number is what gets stored: "Mode-B"
// becomes 1. Reading goes the other way, from the stored number to the identifier.
TEST(HostValues, OptionsByIdentifierText) {
  TestTech t;
  EXPECT_TRUE(t.SetParameterText("Mode", "Mode-B"));
  EXPECT_EQ(t.util.values[kMode].AsInt(), 1);
  const char* text = nullptr;
  ASSERT_TRUE(t.GetParameterText("Mode", &text));
  EXPECT_STREQ(text, "Mode-B");
  EXPECT_EQ(text, Info(t, "Mode").options[1]);  // the pooled copy the host already holds

  // Matching is case-sensitive, and a refused text leaves the earlier choice of 1 in place.
  EXPECT_FALSE(t.SetParameterText("Mode", "mode-b"));
  EXPECT_FALSE(t.SetParameterText("Mode", nullptr));
  EXPECT_EQ(t.util.values[kMode].AsInt(), 1);
  // Option parameters are closed to the integer calls in both directions, even for a number such
  // as 2 that is a valid option.
  EXPECT_FALSE(t.SetParameterInt("Mode", 2));
  int32_t v = 0;
  EXPECT_FALSE(t.GetParameterInt("Mode", &v));

  t.util.values[kMode] = AXOTechValue::Int(9);  // matches no option
  EXPECT_FALSE(t.GetParameterText("Mode", &text));
  EXPECT_FALSE(t.GetParameterText("GainInt", &text));  // not an option list
}

TEST(HostValues, TextParameters) {
  TestTech t;
  EXPECT_TRUE(t.SetParameterText("Path", "/tmp/rooms.bin"));
  EXPECT_STREQ(t.util.values[kPath].AsText(), "/tmp/rooms.bin");
  EXPECT_TRUE(t.SetParameterText("Path", nullptr));  // null counts as the empty text
  EXPECT_STREQ(t.util.values[kPath].AsText(), "");

  // A text too long to store whole is refused, not cut into another path.
  const std::string fits(255, 'a'), tooLong(256, 'a');
  EXPECT_TRUE(t.SetParameterText("Path", fits.c_str()));
  EXPECT_EQ(std::string(t.util.values[kPath].AsText()), fits);
  // AXOTechValue::Text by itself cuts at 255 characters, so the length has to be checked before
  // the value is built. The earlier text survives the refusal.
  EXPECT_FALSE(t.SetParameterText("Path", tooLong.c_str()));
  EXPECT_EQ(std::string(t.util.values[kPath].AsText()), fits);

  // A number does not take a text, and a text does not read as a number.
  EXPECT_FALSE(t.SetParameterText("GainInt", "12"));
  EXPECT_EQ(t.util.values[kGainInt].type, AXO_VALUE_INT);
  int32_t v = 77;
  EXPECT_FALSE(t.GetParameterInt("Path", &v));
  EXPECT_EQ(v, 77);
  EXPECT_FALSE(t.SetParameterInt("Path", 1));
  const char* text = nullptr;
  // Reading text serves option lists; a text parameter can be set by the host but not read back
  // this way.
  EXPECT_FALSE(t.GetParameterText("Path", &text));
}

// A host may hold on to the list, its identifiers and its option arrays, so none of them may move
// while values change, Init is repeated and audio runs.
TEST(HostValues, ListAndTextsStayPutAcrossManyCalls) {
  TestTech t;
  const AXODSPParamInfo* list = nullptr;
  const int32_t n = t.GetParameterList(&list);
  std::vector<const char*> ids;
  std::vector<std::string> texts;
  for (int32_t i = 0; i < n; ++i) {
    ids.push_back(list[i].identifier);
    texts.emplace_back(list[i].identifier);
  }
  const char* const* modeOptions = Info(t, "Mode").options;
  std::vector<float> l(256), r(256);
  AXODSPChannelBuffer n1{r.data(), 1, nullptr};
  AXODSPChannelBuffer n0{l.data(), 0, &n1};
  for (int k = 0; k < 1000; ++k) {
    // The remainder takes the sign of -k, so the values run from 0 down to -419 and stay within
    // the host range of -420..0.
    t.SetParameterInt("Headroom", -k % 420);
    t.SetParameterText("Mode", (k % 2) ? "Mode-A" : "Mode-C");
    const char* s = nullptr;
    t.GetParameterText("Mode", &s);
    // Channel counts 0, 1 and 2 take turns, so the Process call below alternates between copying
    // and calling the utility.
    t.Init(k % 3, 48000);
    t.Process(&n0, &n0, 256);
    const AXODSPParamInfo* again = nullptr;
    ASSERT_EQ(t.GetParameterList(&again), n);
    ASSERT_EQ(again, list);
  }
  for (int32_t i = 0; i < n; ++i) {
    // This compares addresses, while the next check compares the characters, so both a moved
    // string and one overwritten in place are caught.
    EXPECT_EQ(list[i].identifier, ids[static_cast<size_t>(i)]);
    EXPECT_EQ(texts[static_cast<size_t>(i)], list[i].identifier);
  }
  EXPECT_EQ(Info(t, "Mode").options, modeOptions);
  EXPECT_STREQ(modeOptions[2], "Mode-C");
}

TEST(HostInfo, VersionsBlockSizeAuxAndReservedSlots) {
  TestTech t;
  EXPECT_EQ(t.GetVersion(), 0x01000000u);
  EXPECT_EQ(t.GetLibraryVersion(), 0x01040700u);
  EXPECT_EQ(t.GetBlockSize(), 256);
  EXPECT_EQ(t.GetAuxInfo(), 7);
  EXPECT_EQ(t.Reserved7(), 0);
  EXPECT_FALSE(t.Reserved12());
  EXPECT_EQ(t.Reserved13(), 0);
  EXPECT_TRUE(t.Reserved14());
  EXPECT_STREQ(t.GetName(), "Test");

  struct Row {
    const char* text;
    uint32_t packed;
  } rows[] = {{"1.0.0.0", 0x01000000u}, {"1.4.7.0", 0x01040700u}, {"", 0u},
              {"2.5", 0x02050000u},      {"200.1.2.3", 0xC8010203u}, {"junk", 0u}};
  for (const Row& r : rows) {
    AXOTechProcessInfo info;
    info.version = r.text;
    // The technology was attached to the utility long before this call, so GetVersion has to
    // follow the new text and not a result kept from construction.
    t.util.SetProcessInfo(&info);
    EXPECT_EQ(t.GetVersion(), r.packed) << r.text;
  }
}

// Init returns false when the utility's status is an error, but the utility is still called with
// the rate, as "init 12345" in the log shows.
TEST(HostInit, ResultFollowsUtilityStatusAndChannelCountIsReplaced) {
  TestTech t;
  EXPECT_TRUE(t.Init(2, 48000));
  t.util.initStatus = -999;
  EXPECT_FALSE(t.Init(2, 12345));
  t.util.initStatus = 0;
  EXPECT_TRUE(t.Init(1, 44100));
  const std::vector<std::string> want = {"init 48000", "init 12345", "init 44100"};
  EXPECT_EQ(t.log.events, want);
  // The second Init's channel count (1) now rules: pass-through.
  std::vector<float> a(4, 1.0f), b(4, 0.0f);
  AXODSPChannelBuffer in{a.data(), 0, nullptr}, out{b.data(), 0, nullptr};
  EXPECT_TRUE(t.Process(&in, &out, 4));
  EXPECT_EQ(t.util.processCalls, 0);
  EXPECT_EQ(b[3], 1.0f);
}

// ---- Process: ring shapes -------------------------------------------------

struct Ring {
  // data[i] is the memory behind nodes[i]. The nodes hold raw pointers into both vectors, so these
  // are sized before any link is made; resizing or copying a Ring afterwards would leave the
  // pointers aimed at the old storage.
  std::vector<std::vector<float>> data;
  std::vector<AXODSPChannelBuffer> nodes;
  // ids in ring order; `closed` links the last node back to the first.
  Ring(std::vector<int32_t> ids, float base, bool closed, size_t frames = 8) {
    data.resize(ids.size());
    nodes.resize(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      data[i].assign(frames, 0.0f);
      // Samples encode their origin as base + 10 * id + frame: base 100, id 2, frame 3 gives 123.
      // With 8 frames, two ids in one ring cannot share a value.
      for (size_t f = 0; f < frames; ++f) data[i][f] = base + static_cast<float>(ids[i]) * 10.0f + static_cast<float>(f);
      nodes[i].samples = data[i].data();
      nodes[i].channelId = ids[i];
    }
    for (size_t i = 0; i < ids.size(); ++i)
      nodes[i].next = (i + 1 < ids.size()) ? &nodes[i + 1] : (closed ? &nodes[0] : nullptr);
  }
  const AXODSPChannelBuffer* head() const { return nodes.empty() ? nullptr : &nodes[0]; }
  // Looks up by id and returns the backing data, even if a test has nulled the node's sample
  // pointer. An unknown id throws, which fails the running test.
  const std::vector<float>& of(int32_t id) const {
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].channelId == id) return data[i];
    throw std::runtime_error("no id");
  }
};

TEST(HostProcess, PassThroughCopiesByChannelId) {
  struct Case {
    const char* name;
    std::vector<int32_t> in, out;
    bool inClosed, outClosed;
  } cases[] = {
      {"same order, null-terminated", {0, 1}, {0, 1}, false, false},
      {"scrambled ids, closed rings", {2, 0, 1}, {1, 2, 0}, true, true},
      {"output lacks an input id", {0, 1, 5}, {1, 0}, false, true},
      {"input lacks an output id", {1}, {0, 1}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTech t;  // channel count 0 before Init
    Ring in(c.in, 100.0f, c.inClosed), out(c.out, -1000.0f, c.outClosed);
    // A second ring with the same contents as out before the call, used as the reference for
    // output ids that have no input. The bases 100 and -1000 keep copied and untouched samples
    // apart.
    const Ring pristine(c.out, -1000.0f, c.outClosed);
    EXPECT_TRUE(t.Process(in.head(), out.head(), 8));
    for (int32_t id : c.out) {
      const bool hasInput = std::find(c.in.begin(), c.in.end(), id) != c.in.end();
      EXPECT_EQ(out.of(id), hasInput ? in.of(id) : pristine.of(id)) << "id " << id;
    }
    EXPECT_EQ(t.util.processCalls, 0);
  }
}

TEST(HostProcess, PassThroughSurvivesAwkwardRings) {
  TestTech t;
  // In place: input and output are the same ring.
  Ring io({0, 1}, 5.0f, true);
  const std::vector<float> before = io.of(1);
  EXPECT_TRUE(t.Process(io.head(), io.head(), 8));
  EXPECT_EQ(io.of(1), before);
  // Null sample pointers are skipped, null rings are ignored.
  Ring in({0, 1}, 5.0f, false), out({0, 1}, 0.0f, false);
  // Id 0 loses its input pointer and id 1 its output pointer, so neither channel has both ends of
  // a copy.
  in.nodes[0].samples = nullptr;
  out.nodes[1].samples = nullptr;
  EXPECT_TRUE(t.Process(in.head(), out.head(), 8));
  EXPECT_TRUE(t.Process(nullptr, out.head(), 8));
  EXPECT_TRUE(t.Process(in.head(), nullptr, 8));
  // A ring whose cycle misses its head ends after a bounded walk.
  Ring loop({0, 1, 2}, 1.0f, false);
  // The walk now goes 0, 1, 2, 1, 2 and so on without meeting head 0 again, so stopping at the
  // head or at null is not enough to end it.
  loop.nodes[2].next = &loop.nodes[1];
  Ring dst({2}, 0.0f, false);
  EXPECT_TRUE(t.Process(loop.head(), dst.head(), 8));
  EXPECT_EQ(dst.of(2), loop.of(2));
  // Overlapping input and output memory moves safely.
  std::vector<float> mem(16);
  for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<float>(i);
  // The input covers elements 0 to 7 and the output 4 to 11. A plain forward copy would overwrite
  // element 4 with 0 before reading it, so element 8 would end as 0 instead of 4.
  AXODSPChannelBuffer a{mem.data(), 0, nullptr}, b{mem.data() + 4, 0, nullptr};
  EXPECT_TRUE(t.Process(&a, &b, 8));
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(mem[4 + i], static_cast<float>(i));
}

// With a limit of 64, id 63 is the 64th node and is found, while id 64 is one too far. Without the
// argument the search reaches at least all 70 nodes.
TEST(HostProcess, FindChannelWalksAtMostTheGivenNodeCount) {
  std::vector<int32_t> ids(70);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i);
  Ring r(ids, 0.0f, true, 1);
  EXPECT_EQ(AXOTech_UtilBase::FindChannel(r.head(), 63, 64), &r.nodes[63]);
  EXPECT_EQ(AXOTech_UtilBase::FindChannel(r.head(), 64, 64), nullptr);
  EXPECT_EQ(AXOTech_UtilBase::FindChannel(r.head(), 69), &r.nodes[69]);
  EXPECT_EQ(AXOTech_UtilBase::FindChannel(r.head(), 70), nullptr);  // closed ring: stops at the head
}

TEST(HostProcess, TwoOrMoreChannelsHandIdsZeroAndOneToTheUtility) {
  struct Case {
    const char* name;
    std::vector<int32_t> in, out;
    int32_t channels;
    bool in0, in1, out0, out1;
  } cases[] = {
      {"stereo", {0, 1}, {0, 1}, 2, true, true, true, true},
      {"picked by id, not position", {3, 1, 0}, {1, 0, 2}, 6, true, true, true, true},
      {"id 1 missing", {0}, {0, 2}, 2, true, false, true, false},
      {"id 0 missing", {1}, {1}, 2, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTech t;
    ASSERT_TRUE(t.Init(c.channels, 48000));
    Ring in(c.in, 1.0f, true), out(c.out, 0.0f, false);
    EXPECT_TRUE(t.Process(in.head(), out.head(), 256));
    ASSERT_EQ(t.util.processCalls, 1);
    EXPECT_EQ(t.util.lastIn.channels, 2);
    EXPECT_EQ(t.util.lastIn.frames, 256);
    EXPECT_EQ(t.util.lastIn.format, 0x10100000020ull);
    auto ptrOf = [](const Ring& r, int32_t id, bool present) -> void* {
      return present ? const_cast<float*>(r.of(id).data()) : nullptr;
    };
    EXPECT_EQ(t.util.lastInPtrs[0], ptrOf(in, 0, c.in0));
    EXPECT_EQ(t.util.lastInPtrs[1], ptrOf(in, 1, c.in1));
    EXPECT_EQ(t.util.lastOutPtrs[0], ptrOf(out, 0, c.out0));
    EXPECT_EQ(t.util.lastOutPtrs[1], ptrOf(out, 1, c.out1));
  }
  TestTech t;
  ASSERT_TRUE(t.Init(2, 48000));
  EXPECT_TRUE(t.Process(nullptr, nullptr, 256));
  EXPECT_EQ(t.util.lastInPtrs[0], nullptr);
  EXPECT_EQ(t.util.lastOutPtrs[1], nullptr);
}

// The host hears whether the utility processed the block.
TEST(HostProcess, ResultFollowsTheUtilitysStatus) {
  for (int32_t status : {0, -999, -1000, 1}) {
    SCOPED_TRACE(status);
    TestTech t;
    ASSERT_TRUE(t.Init(2, 48000));
    t.util.processStatus = status;
    Ring in({0, 1}, 1.0f, false), out({0, 1}, 0.0f, false);
    EXPECT_EQ(t.Process(in.head(), out.head(), 256), status == 0);
    EXPECT_EQ(t.util.processCalls, 1);
  }
}

TEST(TechValue, TextIsCutAndPayloadStaysTerminated) {
  const std::string s(300, 'x');
  const AXOTechValue v = AXOTechValue::Text(s.c_str());
  EXPECT_EQ(std::string(v.AsText()), std::string(255, 'x'));
  // An integer read as text stops inside the payload.
  const AXOTechValue i = AXOTechValue::Int(0x41414141);
  // All four bytes are 0x41, the letter A, so the result does not depend on byte order, and a
  // terminator must follow directly after them.
  EXPECT_EQ(std::string(i.AsText()), "AAAA");
  AXOTechValue reused = AXOTechValue::Text(s.c_str());
  reused.SetFloat(1.0f);
  // The float 1.0f is 0x3F800000 and contains zero bytes, so reading it as text ends within its
  // four bytes and does not run on into what the long text left behind.
  EXPECT_LT(std::strlen(reused.AsText()), 4u);
}

}  // namespace
