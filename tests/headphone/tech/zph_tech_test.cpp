// The "QEL ZPH" technology object over a recording fake of its entry
// points: creation and teardown, Init's parameter sequence and the
// selections it makes again, the channel maps handed to the engine, the pass-through and refusal paths, and the
// lock timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "headphone/tech/axo_tech_zph.h"
#include "headphone/tech/support/zph_fake_sdk.h"

namespace {

using zphfake::Fake;

// A host ring with one buffer per id; every sample of channel id is
// 10 * id + base, so a buffer tells where it came from.
struct Ring {
  // Sample storage, one vector per channel in the order the ids were given. The nodes hold raw
  // pointers into it and to each other, so neither vector may grow or be copied after
  // construction.
  std::vector<std::vector<float>> data;
  std::vector<AXODSPChannelBuffer> nodes;
  // The ring keeps the order of ids, which tests use to scramble it. With base 1, ids {1, 0} give
  // buffers of 11 and 1; with base -1, as the output rings use, they give 9 and -1, so input and
  // output samples differ for the same id.
  Ring(std::vector<int32_t> ids, float base, size_t frames = 16) {
    // Both vectors reach their final size before an address is taken, since a later reallocation
    // would leave samples and next dangling.
    data.resize(ids.size());
    nodes.resize(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      data[i].assign(frames, base + 10.0f * static_cast<float>(ids[i]));
      nodes[i].samples = data[i].data();
      nodes[i].channelId = ids[i];
    }
    // The last node links back to the first, which closes the ring; a single node points to
    // itself.
    for (size_t i = 0; i < ids.size(); ++i) nodes[i].next = i + 1 < ids.size() ? &nodes[i + 1] : &nodes[0];
  }
  // An empty ring has no head, so it is handed over as null.
  const AXODSPChannelBuffer* head() const { return nodes.empty() ? nullptr : &nodes[0]; }
  // Looks up by id and not by position. It gives null for an id the ring was not built with, so
  // callers dereference the result only for ids they passed in.
  float* of(int32_t id) {
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].channelId == id) return data[i].data();
    return nullptr;
  }
};

std::vector<int32_t> Ids(int32_t n) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

// Member order matters here: tech receives the address of entry, and entry is filled from fake, so
// both must exist first. Destruction runs in reverse, which keeps the fake alive while the
// destructor of tech still calls its destroy entry.
struct TechFixture {
  Fake fake;
  AXOZPHSdkFunctions entry = fake.Table();
  AXOTech_Zph tech{&entry};
};

TEST(ZphTech, NameBlockSizeVersionsAndParameterList) {
  TechFixture t;
  EXPECT_STREQ(t.tech.GetName(), "QEL ZPH");
  EXPECT_EQ(t.tech.GetBlockSize(), 512);
  EXPECT_EQ(t.tech.GetVersion(), 0u);
  EXPECT_EQ(t.tech.GetLibraryVersion(), 0u);
  EXPECT_TRUE(t.tech.Reserved14());
  const AXODSPParamInfo* list = nullptr;
  // The return value is the row count, and the array itself comes back through the pointer.
  ASSERT_EQ(t.tech.GetParameterList(&list), 13);
  EXPECT_STREQ(list[0].identifier, "ZPH-Process Enable");
  EXPECT_STREQ(list[12].identifier, "ZPH-Remap Channels");
  EXPECT_EQ(list[12].defaultValue, 1);
  // The file row: text ranges read as 0..1, plain display.
  EXPECT_STREQ(list[3].identifier, "ZPH-QELCS File");
  EXPECT_EQ(list[3].minimum, 0);
  EXPECT_EQ(list[3].maximum, 1);
  EXPECT_EQ(list[3].displayKind, AXODSP_DISPLAY_PLAIN);
  EXPECT_EQ(list[4].maximum, INT32_MAX);
  EXPECT_EQ(list[5].displayKind, AXODSP_DISPLAY_DECIBELS);
  EXPECT_EQ(list[5].minimum, -144000);
  EXPECT_EQ(list[5].maximum, 0);
  int32_t v = 0;
  // Before a first set, the getter gives the value stored at construction and not the declared
  // default. Gain reads -1 although its declaration says 0, and Process Enable reads 1 although it
  // declares 0.
  ASSERT_TRUE(t.tech.GetParameterInt("ZPH-Gain", &v));
  EXPECT_EQ(v, -1);
  ASSERT_TRUE(t.tech.GetParameterInt("ZPH-Process Enable", &v));
  EXPECT_EQ(v, 1);
}

TEST(ZphTech, CreationRecordsTheInstanceAndTeardownReleasesItOnce) {
  Fake fake;
  const AXOZPHSdkFunctions entry = fake.Table();
  {
    // The constructor creates the instance itself, so one create call is recorded before the test
    // asks for one.
    AXOTech_Zph tech(&entry);
    ASSERT_EQ(fake.Calls("create").size(), 1u);
    EXPECT_EQ(tech.instance(), fake.instance());
    // The handle is kept in three places: the object, the utility's entry table and its context.
    // They must agree, because parameter forwards take the instance from the table; teardown has
    // to clear the table's copy as well.
    EXPECT_EQ(tech.utility().sdk()->instance, fake.instance());
    EXPECT_EQ(tech.utility().context()->instance, fake.instance());
    // Parameter forwards carry this object's instance.
    EXPECT_TRUE(tech.SetParameterInt("ZPH-Gain", -3000));
    ASSERT_EQ(fake.Calls("glue-set").size(), 1u);
    EXPECT_EQ(fake.Calls("glue-set")[0].instance, fake.instance());
    EXPECT_EQ(fake.Calls("glue-set")[0].value, -3000);
    EXPECT_EQ(tech.Destroy(), 0);
    EXPECT_EQ(tech.instance(), nullptr);
    EXPECT_EQ(tech.utility().sdk()->instance, nullptr);
    // With no instance left, a second Destroy reports AXO_TECH_NO_ENGINE and does not reach the
    // destroy entry, which the count of two below confirms.
    EXPECT_EQ(tech.Destroy(), AXO_TECH_NO_ENGINE);
    EXPECT_EQ(tech.Create(), 0);  // a new one can be made
  }
  // The fake is declared outside the inner scope, so its log can still be read after the object
  // has gone.
  const auto destroys = fake.Calls("destroy");
  ASSERT_EQ(destroys.size(), 2u);  // the explicit one and the destructor's
  EXPECT_EQ(destroys[0].instance, fake.instance());
  EXPECT_EQ(destroys[1].instance, fake.instance());
}

TEST(ZphTech, FailedCreationKeepsNoInstance) {
  // The first two fields control what the fake's create entry does; want is the code that Create
  // reports for it.
  struct Case {
    int32_t status;
    bool givesInstance;
    int32_t want;
  } cases[] = {
      {QEL_ERR_INVALID_SIZE, true, QEL_ERR_INVALID_SIZE},
      {QEL_ERR_OUT_OF_MEMORY, false, QEL_ERR_OUT_OF_MEMORY},
      {0, false, AXO_TECH_ENGINE_FAILED},
      {QEL_INFO_PARTIAL_READ, true, AXO_TECH_ENGINE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Fake fake;
    fake.createStatus = c.status;
    fake.createGivesInstance = c.givesInstance;
    const AXOZPHSdkFunctions entry = fake.Table();
    AXOTech_Zph tech(&entry);
    // Of these rows only the information code, positive and with a handle, comes in here. Status 0
    // without a handle goes on below.
    if (c.status >= 0 && c.givesInstance) {
      // Recorded, although reported as a failure.
      EXPECT_EQ(tech.instance(), fake.instance());
      (void)tech.Destroy();
      continue;
    }
    EXPECT_EQ(tech.instance(), nullptr);
    // The constructor has already tried once but cannot return a status, so the attempt is
    // repeated to read it. An engine error is handed on unchanged, while status 0 without a handle
    // becomes AXO_TECH_ENGINE_FAILED.
    EXPECT_EQ(tech.Create(), c.want);
    // In the first row the engine delivers a handle together with an error; that handle must not
    // be kept.
    EXPECT_EQ(tech.instance(), nullptr);
    EXPECT_EQ(tech.utility().sdk()->instance, nullptr);
    // The context stays usable: its function pointers are always set.
    EXPECT_NE(tech.utility().context()->getParam, nullptr);
    EXPECT_NE(tech.utility().context()->setParam, nullptr);
    EXPECT_EQ(tech.Destroy(), AXO_TECH_NO_ENGINE);
  }
}

TEST(ZphTech, InitSendsResetsRatesAndChannelsInOrder) {
  TechFixture t;
  ASSERT_TRUE(t.tech.Init(6, 44100));
  const auto sets = t.fake.Calls("engine-set");
  const uint32_t order[] = {QEL_PARAM_RESET_DEFAULT_CONFIG_NUL, QEL_PARAM_RESET_INTERNAL_BUFFER_NUL,
                            QEL_PARAM_INPUT_SAMPLERATE_I32, QEL_PARAM_OUTPUT_SAMPLERATE_I32,
                            QEL_PARAM_INPUT_CHANNELS_I32};
  const int32_t values[] = {0, 0, 44100, 44100, 6};
  ASSERT_EQ(sets.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sets[i].number, order[i]);
    EXPECT_EQ(sets[i].hasValue, i >= 2);
    if (i >= 2) {
      EXPECT_EQ(sets[i].value, values[i]);
    }
    EXPECT_EQ(sets[i].instance, t.fake.instance());
  }
  EXPECT_EQ(t.tech.utility().channelCount(), 6);
  EXPECT_EQ(t.tech.utility().sampleRate(), 44100);
  // With nothing set by the host only the stored downmix (0) goes again.
  ASSERT_EQ(t.fake.Calls("glue-set").size(), 1u);
  EXPECT_EQ(t.fake.Calls("glue-set")[0].number, QEL_PARAM_ZPH_DOWNMIX_MODE_I32);
  EXPECT_EQ(t.fake.Calls("glue-set")[0].value, 0);
  t.fake.calls.clear();
  // The room index now follows the new channel count.
  EXPECT_TRUE(t.tech.SetParameterInt("ZPH-Stereo Room Model Id", 1));
  EXPECT_TRUE(t.fake.Calls("glue-set").empty());
  EXPECT_TRUE(t.tech.SetParameterInt("ZPH-Multi-Ch Room Model Id", 2));
  ASSERT_EQ(t.fake.Calls("glue-set").size(), 1u);
  EXPECT_EQ(t.fake.Calls("glue-set")[0].number, QEL_PARAM_ZPH_APP_ROOM_ID_I32);
  // Channel counts the engine refuses are not an Init failure (Process
  // passes them through); a refused rate is.
  t.fake.engineResult[QEL_PARAM_INPUT_CHANNELS_I32] = QEL_ERR_INVALID_SIZE;
  EXPECT_TRUE(t.tech.Init(9, 48000));
  t.fake.engineResult[QEL_PARAM_INPUT_SAMPLERATE_I32] = ZPH_VALUE_REFUSED;
  t.fake.engineResult[QEL_PARAM_OUTPUT_SAMPLERATE_I32] = ZPH_VALUE_REFUSED;
  EXPECT_FALSE(t.tech.Init(2, 96000));
}

TEST(ZphTech, ProcessOffSurvivesInit) {
  TechFixture t;
  ASSERT_TRUE(t.tech.SetParameterInt("ZPH-Process Enable", 0));
  t.fake.calls.clear();
  ASSERT_TRUE(t.tech.Init(2, 48000));
  const auto sends = t.fake.Calls("glue-set");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].number, QEL_PARAM_ZPH_DOWNMIX_MODE_I32);
  EXPECT_EQ(sends[0].value, 1);
  // ... and comes after the resets.
  EXPECT_EQ(t.fake.calls.back().fn, "glue-set");
  int32_t v = -5;
  ASSERT_TRUE(t.tech.GetParameterInt("ZPH-Downmix", &v));
  EXPECT_EQ(v, 1);
  // Switched on again, the next Init sends the stored downmix, 0.
  ASSERT_TRUE(t.tech.SetParameterInt("ZPH-Process Enable", 1));
  t.fake.calls.clear();
  ASSERT_TRUE(t.tech.Init(2, 48000));
  ASSERT_EQ(t.fake.Calls("glue-set").size(), 1u);
  EXPECT_EQ(t.fake.Calls("glue-set")[0].number, QEL_PARAM_ZPH_DOWNMIX_MODE_I32);
  EXPECT_EQ(t.fake.Calls("glue-set")[0].value, 0);
}

// Init selects again what the host selected, after its resets: the room
// index of the new channel count and the headphone equaliser, from the
// object's file at the engine's rate, read without the object lock held
// (a selection takes its order lock first). Indices the host never set
// are not sent (see the Init sequence above); a re-selection the loader
// refuses is not an Init failure and leaves the stored indices.
TEST(ZphTech, InitSelectsTheHostsRoomAndEqualiserAgainWithoutTheLock) {
  TechFixture t;
  ASSERT_TRUE(t.tech.Init(2, 48000));
  ASSERT_TRUE(t.tech.SetParameterText("ZPH-QELCS File", "/rooms/own.qelcs"));
  ASSERT_TRUE(t.tech.SetParameterInt("ZPH-Stereo Room Model Id", 3));
  ASSERT_TRUE(t.tech.SetParameterInt("ZPH-Multi-Ch Room Model Id", 5));
  ASSERT_TRUE(t.tech.SetParameterInt("ZPH-Headphone EQ Id", 7));
  t.fake.selectRecord = {1, 2, 3, 4};
  t.fake.inputRate = 44100;
  auto lockFreeElsewhere = [&] {
    return std::async(std::launch::async, [&] {
             const bool had = t.tech.utility().mutex().Lock(200);
             if (had) t.tech.utility().mutex().Unlock();
             return had;
           }).get();
  };
  t.fake.duringSelect = [&] { EXPECT_TRUE(lockFreeElsewhere()) << "the file is read under the object lock"; };
  struct Case {
    int32_t channels;
    int32_t room;
  } cases[] = {{6, 5}, {2, 3}, {8, 5}, {1, 3}, {3, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    t.fake.calls.clear();
    t.fake.selectRates.clear();
    ASSERT_TRUE(t.tech.Init(c.channels, 44100));
    size_t resets = 0;  // position just after the last engine setting of Init
    for (size_t i = 0; i < t.fake.calls.size(); ++i)
      if (t.fake.calls[i].fn == "engine-set") resets = i + 1;
    std::vector<zphfake::Call> selections;
    for (size_t i = 0; i < t.fake.calls.size(); ++i) {
      const zphfake::Call& call = t.fake.calls[i];
      if (call.fn != "glue-set" ||
          (call.number != QEL_PARAM_ZPH_APP_ROOM_ID_I32 && call.number != QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32))
        continue;
      EXPECT_GE(i, resets) << "a selection before the engine's resets";
      selections.push_back(call);
    }
    ASSERT_EQ(selections.size(), 2u);
    EXPECT_EQ(selections[0].number, QEL_PARAM_ZPH_APP_ROOM_ID_I32);
    EXPECT_EQ(selections[0].value, c.room);
    EXPECT_EQ(selections[1].number, QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32);
    EXPECT_EQ(selections[1].value, 7);
    for (const zphfake::Call& call : selections) EXPECT_EQ(call.text, "/rooms/own.qelcs");
    EXPECT_EQ(t.fake.selectRates, (std::vector<int32_t>{44100, 44100}));
    const auto installs = t.fake.Calls("install");
    ASSERT_EQ(installs.size(), 2u);
    EXPECT_EQ(installs[0].number, QEL_PARAM_ZPH_ROOM_MODEL_PTR);
    EXPECT_EQ(installs[1].number, QEL_PARAM_ZPH_HEADPHONE_EQ_PTR);
  }
  // The loader refuses both (the file gone): Init still succeeds, nothing
  // is installed, and the indices read back as the host set them.
  t.fake.glueResult[QEL_PARAM_ZPH_APP_ROOM_ID_I32] = QEL_ERR_FILE_OPEN;
  t.fake.glueResult[QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32] = QEL_ERR_FILE_OPEN;
  t.fake.calls.clear();
  EXPECT_TRUE(t.tech.Init(6, 44100));
  EXPECT_TRUE(t.fake.Calls("install").empty());
  EXPECT_EQ(t.fake.Calls("glue-set").size(), 3u) << "downmix and both selections";
  int32_t v = 0;
  ASSERT_TRUE(t.tech.GetParameterInt("ZPH-Multi-Ch Room Model Id", &v));
  EXPECT_EQ(v, 5);
  ASSERT_TRUE(t.tech.GetParameterInt("ZPH-Headphone EQ Id", &v));
  EXPECT_EQ(v, 7);
}

TEST(ZphTech, ChannelMapsHandTheEngineTheRightHostChannels) {
  struct Case {
    int32_t n;
    bool remap;
    std::vector<int32_t> engineInputs;  // host channel id per engine input
    int32_t outputs;                    // host output channels handed over
  } cases[] = {
      {6, true, {2, 0, 1, 4, 5, 3}, 2},
      {6, false, {0, 1, 2, 3, 4, 5}, 2},
      {8, true, {2, 0, 1, 3, 4, 5, 6, 7}, 2},
      {8, false, {0, 1, 2, 3, 4, 5, 6, 7}, 2},
      {2, true, {0, 1}, 2},
      {3, true, {0, 1, 2}, 2},
      {4, true, {0, 1, 2, 3}, 2},
      {5, true, {0, 1, 2, 3, 4}, 2},
      {7, true, {0, 1, 2, 3, 4, 5, 6}, 2},
      {7, false, {0, 1, 2, 3, 4, 5, 6}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " channels, remap " << c.remap);
    TechFixture t;
    ASSERT_TRUE(t.tech.SetParameterInt("ZPH-Remap Channels", c.remap ? 1 : 0));
    ASSERT_TRUE(t.tech.Init(c.n, 48000));
    // Rings in scrambled order, so that position in the ring means nothing.
    std::vector<int32_t> ids = Ids(c.n);
    std::reverse(ids.begin(), ids.end());
    Ring in(ids, 1.0f), out(ids, -1.0f);
    ASSERT_TRUE(t.tech.Process(in.head(), out.head(), 16));
    ASSERT_EQ(t.fake.processCalls.size(), 1u);
    const zphfake::ProcessCall& p = t.fake.processCalls[0];
    EXPECT_EQ(p.instance, t.fake.instance());
    EXPECT_EQ(p.inStride, 1);
    EXPECT_EQ(p.inFormat, 0);
    EXPECT_EQ(p.outStride, 1);
    EXPECT_EQ(p.outFormat, 0);
    EXPECT_EQ(p.frames, 16);
    for (int32_t e = 0; e < 12; ++e) {
      if (e < c.n) {
        ASSERT_NE(p.inputs[e], nullptr) << "engine input " << e;
        // The DC value says which host channel this engine input got.
        EXPECT_EQ(static_cast<float*>(p.inputs[e])[0], 1.0f + 10.0f * static_cast<float>(c.engineInputs[e]))
            << "engine input " << e;
        EXPECT_EQ(p.inputs[e], in.of(c.engineInputs[e]));
      } else {
        EXPECT_EQ(p.inputs[e], nullptr) << "engine input " << e;
      }
      EXPECT_EQ(p.outputs[e], e < c.outputs ? out.of(e) : nullptr) << "output " << e;
    }
    // The engine wrote host outputs 0 and 1; the rest keep what they had.
    EXPECT_EQ(out.of(0)[15], t.fake.processMark);
    EXPECT_EQ(out.of(1)[15], t.fake.processMark);
    for (int32_t id = 2; id < c.n; ++id) {
      EXPECT_EQ(out.of(id)[0], -1.0f + 10.0f * static_cast<float>(id));
    }
  }
}

TEST(ZphTech, MissingChannelsRefuseTheBufferWithoutProcessing) {
  struct Case {
    const char* name;
    int32_t n;
    bool remap;
    std::vector<int32_t> in, out;
    bool nullSamples;  // first output node has no samples
    bool ok;
  } cases[] = {
      {"stereo without output 1", 2, true, {0, 1}, {0}, false, false},
      {"stereo without input 0", 2, true, {1}, {0, 1}, false, false},
      {"5.1 remapped without the LFE input", 6, true, {0, 1, 2, 4, 5}, {0, 1}, false, false},
      {"5.1 remapped needs only outputs 0 and 1", 6, true, {0, 1, 2, 3, 4, 5}, {0, 1}, false, true},
      {"5.1 unmapped needs only outputs 0 and 1", 6, false, {0, 1, 2, 3, 4, 5}, {0, 1}, false, true},
      {"4 channels need only outputs 0 and 1", 4, true, {0, 1, 2, 3}, {0, 1, 2}, false, true},
      {"4 channels without output 1", 4, true, {0, 1, 2, 3}, {0, 2, 3}, false, false},
      {"an output node without samples", 2, true, {0, 1}, {0, 1}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TechFixture t;
    ASSERT_TRUE(t.tech.SetParameterInt("ZPH-Remap Channels", c.remap ? 1 : 0));
    ASSERT_TRUE(t.tech.Init(c.n, 48000));
    Ring in(c.in, 1.0f), out(c.out, -1.0f);
    if (c.nullSamples) out.nodes[0].samples = nullptr;
    EXPECT_EQ(t.tech.Process(in.head(), out.head(), 16), c.ok);
    EXPECT_EQ(t.fake.processCalls.size(), c.ok ? 1u : 0u);
    if (!c.ok && !c.nullSamples) {
      for (int32_t id : c.out) {
        EXPECT_EQ(out.of(id)[0], -1.0f + 10.0f * static_cast<float>(id));
      }
    }
  }
}

TEST(ZphTech, OutsideTwoToEightChannelsAudioPassesThroughById) {
  // 1 and 9 lie just outside the range of 2 to 8 that the engine is given.
  for (int32_t n : {0, 1, 9}) {
    SCOPED_TRACE(n);
    TechFixture t;
    if (n != 0) {  // 0: never initialised
      ASSERT_TRUE(t.tech.Init(n, 48000));
    }
    // The rings differ in order, so a copy by position would put 11 from channel 1 into output 0,
    // where 1 belongs. Both hold three channels whatever n is: passing through follows the ids in
    // the rings and not the count given to Init.
    Ring in({1, 0, 2}, 1.0f), out({0, 2, 1}, -1.0f);
    ASSERT_TRUE(t.tech.Process(in.head(), out.head(), 16));
    EXPECT_TRUE(t.fake.processCalls.empty());
    for (int32_t id : {0, 1, 2}) EXPECT_EQ(std::memcmp(out.of(id), in.of(id), 16 * sizeof(float)), 0) << id;
  }
}

TEST(ZphTech, FrameCountsBeyondInt32AreRefused) {
  TechFixture t;
  ASSERT_TRUE(t.tech.Init(2, 48000));
  Ring in({0, 1}, 1.0f), out({0, 1}, -1.0f);
  // 0x80000000 is one more than INT32_MAX, the smallest count that no longer fits the signed frame
  // count passed to the engine.
  EXPECT_FALSE(t.tech.Process(in.head(), out.head(), 0x80000000u));
  EXPECT_FALSE(t.tech.Process(in.head(), out.head(), UINT32_MAX));
  EXPECT_TRUE(t.fake.processCalls.empty());
  EXPECT_EQ(out.of(0)[0], -1.0f);
  // Zero frames is a valid request and still reaches the engine once.
  ASSERT_TRUE(t.tech.Process(in.head(), out.head(), 0));
  ASSERT_EQ(t.fake.processCalls.size(), 1u);
  EXPECT_EQ(t.fake.processCalls[0].frames, 0);
}

TEST(ZphTech, ARingThatNeverReturnsToItsHeadIsWalkedABoundedWay) {
  TechFixture t;
  ASSERT_TRUE(t.tech.Init(2, 48000));
  // Channel 1 is left out on purpose: searching for it forces the walk past every node there is.
  Ring in({0, 5, 6}, 1.0f), out({0, 1}, -1.0f);
  // A walk that stops only on meeting its head again would loop here for good, so the search needs
  // a limit of its own.
  in.nodes[2].next = &in.nodes[1];  // cycles through 5 and 6, never back to 0
  EXPECT_FALSE(t.tech.Process(in.head(), out.head(), 16));  // input 1 is never found
  EXPECT_TRUE(t.fake.processCalls.empty());
}

TEST(ZphTech, CallsGiveUpWhenTheLockIsNotHadInTime) {
  TechFixture t;
  ASSERT_TRUE(t.tech.Init(2, 48000));
  // Drops the calls made by Init, so that the empty log at the end speaks for the timed-out calls
  // alone.
  t.fake.calls.clear();
  std::atomic<bool> held{false}, release{false};
  // The lock is taken on a second thread so that the calls below compete for it as they would with
  // another caller. Until the join, only EXPECT is used: a failing ASSERT would return with the
  // thread still joinable, which terminates the program.
  std::thread holder([&] {
    t.tech.utility().mutex().Lock();
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.tech.utility().mutex().Unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Ring in({0, 1}, 1.0f), out({0, 1}, -1.0f);
  // Unlike a channel count outside the range, a missed lock does not pass the audio through;
  // output 1 keeps its fill of -1 + 10 = 9.
  EXPECT_FALSE(t.tech.Process(in.head(), out.head(), 16));
  EXPECT_EQ(out.of(0)[0], -1.0f);
  EXPECT_EQ(out.of(1)[0], 9.0f);
  EXPECT_FALSE(t.tech.Init(6, 48000));
  int32_t v = 0;
  EXPECT_FALSE(t.tech.SetParameterInt("ZPH-Gain", -10));
  EXPECT_FALSE(t.tech.GetParameterInt("ZPH-Gain", &v));
  release = true;
  holder.join();
  EXPECT_TRUE(t.fake.calls.empty());
  EXPECT_TRUE(t.fake.processCalls.empty());
  // The failed Init asked for 6 channels, and the count from the successful one must survive it.
  EXPECT_EQ(t.tech.utility().channelCount(), 2);
}

}  // namespace
