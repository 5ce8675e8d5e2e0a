// The headphone utility on its own: stored values and their read-back,
// what each change forwards (through a recording fake of the glue), the
// process checks, its self-description and the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "headphone/tech/axo_zph_utility.h"
#include "headphone/tech/support/zph_fake_sdk.h"

namespace {

using zphfake::Fake;

// The utility is given the addresses of table and entry, so both are declared before it. It fills
// table from entry during construction; the instance field stays null until a test or the
// technology sets it.
struct UtilityFixture {
  Fake fake;
  AXOZPHSdkFunctions table;
  AXOZPHSdkFunctions entry = fake.Table();
  AXOZPHUtility util{&table, &entry};

  // Sets an integer and returns the hook's code. changed starts as true, so the check proves that
  // the hook clears it, on refusals as well as on success.
  int32_t Set(int32_t index, int32_t v) {
    const AXOTechValue value = AXOTechValue::Int(v);
    bool changed = true;
    const int32_t rc = util.MySetControl(index, &value, &changed);
    EXPECT_FALSE(changed);
    return rc;
  }
  // Suits integer parameters only: the file path reads back as text and would fail the type check.
  int32_t Get(int32_t index) {
    AXOTechValue out;
    EXPECT_EQ(util.MyGetControl(index, &out), AXO_TECH_OK);
    EXPECT_EQ(out.type, AXO_VALUE_INT);
    return out.AsInt();
  }
};

TEST(ZphUtility, ReadBackBeforeAnySetGivesTheConstructionValuesAndAsksNobody) {
  UtilityFixture t;
  // Values in index order. The entry for the file is a filler, because the loop handles that index
  // separately.
  const int32_t want[kZphParamCount] = {1, -1, -1, 0, -1, -1, -1, -1, -1, -1, 0, -1, 1};
  for (int32_t i = 0; i < kZphParamCount; ++i) {
    if (i == kZphQelcsFile) {
      // Starting from an integer shows that the getter replaces the type as well as the value.
      AXOTechValue out = AXOTechValue::Int(7);
      ASSERT_EQ(t.util.MyGetControl(i, &out), AXO_TECH_OK);
      EXPECT_EQ(out.type, AXO_VALUE_TEXT);
      EXPECT_STREQ(out.AsText(), "");
      continue;
    }
    EXPECT_EQ(t.Get(i), want[i]) << "index " << i;
  }
  AXOTechValue out;
  // The valid indices run from 0 to kZphParamCount - 1; the first one past the end and -1 test
  // both edges.
  EXPECT_EQ(t.util.MyGetControl(kZphParamCount, &out), AXO_TECH_REFUSED);
  EXPECT_EQ(t.util.MyGetControl(-1, &out), AXO_TECH_REFUSED);
  EXPECT_EQ(t.util.MyGetControl(0, nullptr), AXO_TECH_REFUSED);
  EXPECT_TRUE(t.fake.calls.empty());
  // The table given to the utility took the entry points and no instance.
  EXPECT_EQ(t.table.setParameter, t.entry.setParameter);
  EXPECT_EQ(t.table.process, t.entry.process);
  EXPECT_EQ(t.table.instance, nullptr);
}

TEST(ZphUtility, EachChangeIsStoredAndForwardedUnderItsNumber) {
  // Only parameters that go straight through are listed. Process Enable, the two room indices and
  // the file follow rules of their own and have separate tests.
  struct Row {
    int32_t index;
    uint32_t number;
  } rows[] = {
      {kZphHeadphoneEq, QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32},
      {kZphGain, QEL_PARAM_ZPH_GAIN_I32},
      {kZphSuperStereo, QEL_PARAM_ZPH_SUPER_STEREO_MODE_I32},
      {kZphBypassHeadphoneEq, QEL_PARAM_ZPH_BYPASS_HEADPHONE_EQ_I32},
      {kZphBypassConvolution, QEL_PARAM_ZPH_BYPASS_CONV_I32},
      {kZphBypassReverb, QEL_PARAM_ZPH_BYPASS_REVERB_I32},
      {kZphDownmix, QEL_PARAM_ZPH_DOWNMIX_MODE_I32},
      {kZphLimiter, QEL_PARAM_ZPH_LIMITER_I32},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    // A new fixture for each row keeps the log at one entry and starts with processing on, without
    // which the downmix row would send nothing.
    UtilityFixture t;
    // Stands in for the technology object, which puts its handle into this table after creation.
    // Forwards read it from there at the time of the call.
    t.table.instance = t.fake.instance();
    // A different value per row exposes mixed-up indices. It also lies above the declared maximum
    // of 1 for the switches, so the setter evidently leaves range checks to the receiver.
    const int32_t v = 1000 + r.index;
    EXPECT_EQ(t.Set(r.index, v), AXO_TECH_OK);
    ASSERT_EQ(t.fake.calls.size(), 1u);
    EXPECT_EQ(t.fake.calls[0].fn, "glue-set");
    EXPECT_EQ(t.fake.calls[0].number, r.number);
    EXPECT_EQ(t.fake.calls[0].value, v);
    EXPECT_EQ(t.fake.calls[0].instance, t.fake.instance());
    EXPECT_EQ(t.Get(r.index), v);
  }
  // The remap switch is only stored: the technology reads it.
  UtilityFixture t;
  // Succeeds without a forward, so the new setting takes effect only when the technology next asks
  // remap().
  EXPECT_EQ(t.Set(kZphRemapChannels, 0), AXO_TECH_OK);
  EXPECT_EQ(t.Get(kZphRemapChannels), 0);
  EXPECT_FALSE(t.util.remap());
  EXPECT_TRUE(t.fake.calls.empty());
  EXPECT_EQ(t.Set(kZphParamCount, 1), AXO_TECH_REFUSED);
  EXPECT_EQ(t.Set(-1, 1), AXO_TECH_REFUSED);
  EXPECT_TRUE(t.fake.calls.empty());
}

TEST(ZphUtility, RefusedForwardGivesOutOfRangeAndKeepsTheStoredValue) {
  UtilityFixture t;
  t.fake.glueResult[QEL_PARAM_ZPH_GAIN_I32] = ZPH_VALUE_REFUSED;
  // The value is stored whether or not the glue accepts it, so -200000 reads back although the
  // caller is told it was out of range. Callers cannot take the read-back as what the engine uses.
  EXPECT_EQ(t.Set(kZphGain, -200000), AXO_TECH_OUT_OF_RANGE);
  EXPECT_EQ(t.Get(kZphGain), -200000);
  // Engine errors and the glue's own refusal code lead to the same result for the caller.
  t.fake.glueResult[QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32] = QEL_ERR_FILE_OPEN;
  EXPECT_EQ(t.Set(kZphHeadphoneEq, 3), AXO_TECH_OUT_OF_RANGE);
  EXPECT_EQ(t.Get(kZphHeadphoneEq), 3);
  // Information codes (positive) are not refusals.
  t.fake.glueResult[QEL_PARAM_ZPH_LIMITER_I32] = QEL_INFO_NOT_SETTABLE;
  EXPECT_EQ(t.Set(kZphLimiter, 1), AXO_TECH_OK);
}

TEST(ZphUtility, ProcessEnableSendsDownmixOnlyOnChangeAndHoldsOffDownmixChanges) {
  UtilityFixture t;
  auto downmixSends = [&] { return t.fake.Calls("glue-set"); };
  EXPECT_EQ(t.Set(kZphProcessEnable, 0), AXO_TECH_OK);
  EXPECT_EQ(t.Set(kZphProcessEnable, 0), AXO_TECH_OK);
  ASSERT_EQ(downmixSends().size(), 1u);
  EXPECT_EQ(downmixSends()[0].number, QEL_PARAM_ZPH_DOWNMIX_MODE_I32);
  EXPECT_EQ(downmixSends()[0].value, 1);
  EXPECT_EQ(t.Get(kZphProcessEnable), 0);
  EXPECT_EQ(t.Get(kZphDownmix), 1);  // the stored downmix follows what was sent
  EXPECT_FALSE(t.util.processEnabled());

  // While off, downmix changes succeed but neither store nor send.
  EXPECT_EQ(t.Set(kZphDownmix, 0), AXO_TECH_OK);
  EXPECT_EQ(t.Get(kZphDownmix), 1);
  EXPECT_EQ(downmixSends().size(), 1u);

  // Any nonzero value switches on, and on sends downmix 0.
  EXPECT_EQ(t.Set(kZphProcessEnable, 7), AXO_TECH_OK);
  ASSERT_EQ(downmixSends().size(), 2u);
  EXPECT_EQ(downmixSends()[1].value, 0);
  EXPECT_EQ(t.Get(kZphProcessEnable), 1);
  EXPECT_EQ(t.Get(kZphDownmix), 0);
  EXPECT_EQ(t.Set(kZphDownmix, 1), AXO_TECH_OK);
  ASSERT_EQ(downmixSends().size(), 3u);
  EXPECT_EQ(downmixSends()[2].value, 1);

  // A refused switch-off is reported, and still stored.
  t.fake.glueResult[QEL_PARAM_ZPH_DOWNMIX_MODE_I32] = QEL_ERR_INVALID_ARG;
  EXPECT_EQ(t.Set(kZphProcessEnable, 0), AXO_TECH_OUT_OF_RANGE);
  EXPECT_EQ(t.Get(kZphProcessEnable), 0);

  // Re-applying after an engine reset sends downmix 1 again while
  // processing is off; with processing on, the stored downmix (0).
  t.fake.glueResult.clear();
  t.fake.calls.clear();
  EXPECT_EQ(t.util.ReapplyEngineSettings(), AXO_TECH_OK);
  ASSERT_EQ(downmixSends().size(), 1u);
  EXPECT_EQ(downmixSends()[0].value, 1);
  EXPECT_EQ(t.Set(kZphProcessEnable, 1), AXO_TECH_OK);
  t.fake.calls.clear();
  EXPECT_EQ(t.util.ReapplyEngineSettings(), AXO_TECH_OK);
  ASSERT_EQ(downmixSends().size(), 1u);
  EXPECT_EQ(downmixSends()[0].value, 0);
}

TEST(ZphUtility, RoomIndexIsSentForTheChannelCountOfTheLastInit) {
  // Up to 2 channels, including 0 before any Init, the stereo index is sent; from 3 on it is the
  // multichannel one. The other index is stored and its set still succeeds.
  struct Case {
    int32_t channels;
    int32_t index;
    bool sent;
  } cases[] = {
      {0, kZphStereoRoom, true},     {0, kZphMultiChRoom, false}, {1, kZphStereoRoom, true},
      {2, kZphStereoRoom, true},     {2, kZphMultiChRoom, false}, {3, kZphMultiChRoom, true},
      {3, kZphStereoRoom, false},    {6, kZphMultiChRoom, true},  {6, kZphStereoRoom, false},
      {8, kZphMultiChRoom, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, index " << c.index);
    UtilityFixture t;
    // The count must be in place before the set, because the choice is made when the index
    // arrives.
    t.util.SetChannelCount(c.channels);
    EXPECT_EQ(t.Set(c.index, 4), AXO_TECH_OK);
    EXPECT_EQ(t.Get(c.index), 4);
    const auto sends = t.fake.Calls("glue-set");
    ASSERT_EQ(sends.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      // Both room indices share one parameter number, so sending the wrong one would replace the
      // room in use.
      EXPECT_EQ(sends[0].number, QEL_PARAM_ZPH_APP_ROOM_ID_I32);
      EXPECT_EQ(sends[0].value, 4);
    }
  }
}

// A selection reads the object's own file at the engine's current rate
// and installs what it read on the object's instance: a room always (the
// engine refuses a null one), a headphone equaliser only when one was read.
TEST(ZphUtility, SelectionReadsTheOwnFileAndInstallsTheRecordOnTheInstance) {
  struct Case {
    int32_t index;
    uint32_t number, install;
    bool record;
    int32_t selectResult, installResult;
    size_t installs;
    int32_t want;
  } cases[] = {
      {kZphStereoRoom, QEL_PARAM_ZPH_APP_ROOM_ID_I32, QEL_PARAM_ZPH_ROOM_MODEL_PTR, true, 0, 0, 1, AXO_TECH_OK},
      {kZphStereoRoom, QEL_PARAM_ZPH_APP_ROOM_ID_I32, QEL_PARAM_ZPH_ROOM_MODEL_PTR, false, 0, QEL_ERR_INVALID_ARG, 1,
       AXO_TECH_OUT_OF_RANGE},
      {kZphStereoRoom, QEL_PARAM_ZPH_APP_ROOM_ID_I32, QEL_PARAM_ZPH_ROOM_MODEL_PTR, true, QEL_ERR_FILE_OPEN, 0, 0,
       AXO_TECH_OUT_OF_RANGE},
      {kZphStereoRoom, QEL_PARAM_ZPH_APP_ROOM_ID_I32, QEL_PARAM_ZPH_ROOM_MODEL_PTR, true, 0, QEL_ERR_BUFFER_TOO_SMALL,
       1, AXO_TECH_OUT_OF_RANGE},
      {kZphHeadphoneEq, QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, QEL_PARAM_ZPH_HEADPHONE_EQ_PTR, true, 0, 0, 1,
       AXO_TECH_OK},
      {kZphHeadphoneEq, QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32, QEL_PARAM_ZPH_HEADPHONE_EQ_PTR, false, 0, 0, 0,
       AXO_TECH_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " record " << c.record << " results "
                                    << c.selectResult << "/" << c.installResult);
    UtilityFixture t;
    t.table.instance = t.fake.instance();
    t.fake.inputRate = 44100;
    if (c.record) t.fake.selectRecord = {1, 2, 3, 4};
    t.fake.glueResult[c.number] = c.selectResult;
    t.fake.glueResult[c.install] = c.installResult;
    const AXOTechValue path = AXOTechValue::Text("/rooms/own.qelcs");
    bool changed = false;
    ASSERT_EQ(t.util.MySetControl(kZphQelcsFile, &path, &changed), AXO_TECH_OK);
    t.fake.calls.clear();
    EXPECT_EQ(t.Set(c.index, 3), c.want);
    EXPECT_EQ(t.Get(c.index), 3);
    ASSERT_GE(t.fake.calls.size(), 1u);
    EXPECT_EQ(t.fake.calls[0].fn, "glue-set");
    EXPECT_EQ(t.fake.calls[0].number, c.number);
    EXPECT_EQ(t.fake.calls[0].value, 3);
    EXPECT_EQ(t.fake.calls[0].text, "/rooms/own.qelcs");
    ASSERT_EQ(t.fake.selectRates.size(), 1u);
    EXPECT_EQ(t.fake.selectRates[0], 44100);
    const auto installs = t.fake.Calls("install");
    ASSERT_EQ(installs.size(), c.installs);
    if (c.installs == 1) {
      EXPECT_EQ(installs[0].number, c.install);
      EXPECT_EQ(installs[0].instance, t.fake.instance());
      EXPECT_EQ(installs[0].hasValue, c.record);
    }
    EXPECT_EQ(t.fake.calls.size(), 1 + c.installs);
  }
}

// The file is read without the object's lock, so Process, Init and other
// parameters go on meanwhile; the record is installed with the lock held.
// Both are seen from a second thread trying the lock.
TEST(ZphUtility, SelectionReadsWithoutTheObjectLockAndInstallsUnderIt) {
  UtilityFixture t;
  t.util.SetChannelCount(2);
  t.fake.selectRecord = {1, 2, 3, 4};
  auto lockFreeElsewhere = [&] {
    return std::async(std::launch::async, [&] {
             const bool had = t.util.mutex().Lock(200);
             if (had) t.util.mutex().Unlock();
             return had;
           }).get();
  };
  int reads = 0, installs = 0;
  t.fake.duringSelect = [&] {
    ++reads;
    EXPECT_TRUE(lockFreeElsewhere()) << "the object lock is held while the file is read";
  };
  t.fake.duringInstall = [&] {
    ++installs;
    EXPECT_FALSE(lockFreeElsewhere()) << "the record is installed without the object lock";
  };
  EXPECT_EQ(t.Set(kZphStereoRoom, 0), AXO_TECH_OK);
  EXPECT_EQ(t.Set(kZphHeadphoneEq, 0), AXO_TECH_OK);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(installs, 2);
}

TEST(ZphUtility, FilePathIsStoredAsGivenAndSentAsTheAddressOfATextPointer) {
  UtilityFixture t;
  // The path holds a space and a non-ASCII letter, so any re-encoding or splitting on the way
  // would show up in the comparison.
  const std::string path = "/tmp/rooms/übung 1.qelcs";
  const AXOTechValue text = AXOTechValue::Text(path.c_str());
  bool changed = true;
  EXPECT_EQ(t.util.MySetControl(kZphQelcsFile, &text, &changed), AXO_TECH_OK);
  EXPECT_FALSE(changed);
  ASSERT_EQ(t.fake.calls.size(), 1u);
  EXPECT_EQ(t.fake.calls[0].number, QEL_PARAM_ZPH_APP_QELCS_FILE_STR);
  EXPECT_EQ(t.fake.calls[0].text, path);
  AXOTechValue out;
  ASSERT_EQ(t.util.MyGetControl(kZphQelcsFile, &out), AXO_TECH_OK);
  EXPECT_EQ(out.type, AXO_VALUE_TEXT);
  EXPECT_EQ(std::string(out.AsText()), path);
  // A refused path is kept too; a number is no path.
  t.fake.glueResult[QEL_PARAM_ZPH_APP_QELCS_FILE_STR] = QEL_ERR_INVALID_ARG;
  const AXOTechValue other = AXOTechValue::Text("x");
  // The refusal comes from the glue after the text was stored, so "x" replaces the earlier path.
  EXPECT_EQ(t.util.MySetControl(kZphQelcsFile, &other, &changed), AXO_TECH_OUT_OF_RANGE);
  const AXOTechValue number = AXOTechValue::Int(5);
  // A value of the wrong type is turned down before anything is stored, which is why "x" is still
  // there afterwards. The code differs too: REFUSED for a call that cannot be used, OUT_OF_RANGE
  // for a value the glue rejected.
  EXPECT_EQ(t.util.MySetControl(kZphQelcsFile, &number, &changed), AXO_TECH_REFUSED);
  ASSERT_EQ(t.util.MyGetControl(kZphQelcsFile, &out), AXO_TECH_OK);
  EXPECT_STREQ(out.AsText(), "x");
  EXPECT_EQ(t.util.MySetControl(kZphGain, nullptr, &changed), AXO_TECH_REFUSED);
}

TEST(ZphUtility, ProcessHookChecksFramesAndFormatsOnly) {
  UtilityFixture t;
  // A buffer is accepted with 0 to 512 frames and when both sides have the same listed format.
  // Formats are compared as whole 64-bit values, so one differing bit is enough to refuse, and an
  // equal pair is still refused if the format is not listed.
  struct Case {
    const char* name;
    int32_t frames;
    AXOTechSampleFormat in, out;
    int32_t want;
  } cases[] = {
      {"512 int16 both sides", 512, AXO_FORMAT_INT16, AXO_FORMAT_INT16, AXO_TECH_OK},
      {"float, no frames", 0, AXO_FORMAT_FLOAT32, AXO_FORMAT_FLOAT32, AXO_TECH_OK},
      {"int24 both sides", 100, AXO_FORMAT_INT24, AXO_FORMAT_INT24, AXO_TECH_OK},
      {"513 frames", 513, AXO_FORMAT_FLOAT32, AXO_FORMAT_FLOAT32, AXO_TECH_REFUSED},
      {"float in, int32 out", 64, AXO_FORMAT_FLOAT32, AXO_FORMAT_INT32, AXO_TECH_REFUSED},
      {"int16 in, int24 out", 64, AXO_FORMAT_INT16, AXO_FORMAT_INT24, AXO_TECH_REFUSED},
      {"always-1 byte differs", 64, AXO_FORMAT_INT16, AXO_FORMAT_INT16 & ~(uint64_t{1} << 40), AXO_TECH_REFUSED},
      {"unlisted format", 64, AXOMakeSampleFormat(8, false), AXOMakeSampleFormat(8, false), AXO_TECH_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AXOTechBufferDesc in, out;
    in.channels = out.channels = 2;
    in.frames = out.frames = c.frames;
    in.format = c.in;
    out.format = c.out;
    EXPECT_EQ(t.util.MyProcess(&in, &out), c.want);
  }
  AXOTechBufferDesc d;
  EXPECT_EQ(t.util.MyProcess(nullptr, &d), AXO_TECH_REFUSED);
  EXPECT_EQ(t.util.MyProcess(&d, nullptr), AXO_TECH_REFUSED);
  EXPECT_TRUE(t.fake.calls.empty());
}

TEST(ZphUtility, SelfDescription) {
  UtilityFixture t;
  // One value shared by both helpers below and overwritten by each query.
  AXOTechValue v;
  auto text = [&](int32_t key) {
    EXPECT_TRUE(t.util.GetProcessInfo(key, &v)) << key;
    // The text is copied into a string, so the result does not depend on v keeping it through the
    // next query.
    return std::string(v.AsText());
  };
  auto integer = [&](int32_t key) {
    EXPECT_TRUE(t.util.GetProcessInfo(key, &v)) << key;
    return v.AsInt();
  };
  EXPECT_EQ(text(AXO_INFO_LONG_NAME), "QEL Zelphi");
  EXPECT_EQ(text(AXO_INFO_SHORT_NAME), "ZPH");
  EXPECT_EQ(text(AXO_INFO_VERSION), "");
  EXPECT_EQ(text(AXO_INFO_LIBRARY_VERSION), "");
  EXPECT_EQ(integer(AXO_INFO_INPUT_CHANNELS), 12);
  EXPECT_EQ(integer(AXO_INFO_OUTPUT_CHANNELS), 2);
  EXPECT_EQ(integer(AXO_INFO_RESERVED), 0);
  // The utility describes its blocks as single frames, while the technology object reports a block
  // size of 512. The 512 here appears as the maximum frame count, the same limit MyProcess
  // applies.
  EXPECT_EQ(integer(AXO_INFO_BLOCK_SIZE), 1);
  EXPECT_EQ(integer(AXO_INFO_FRAMES_PER_BLOCK), 1);
  EXPECT_EQ(integer(AXO_INFO_MAX_FRAMES), 512);
  EXPECT_EQ(integer(AXO_INFO_AUX), 0);
  int32_t rate = 0;
  ASSERT_TRUE(t.util.GetSupportedSampleRate(0, &rate));
  EXPECT_EQ(rate, 44100);
  ASSERT_TRUE(t.util.GetSupportedSampleRate(1, &rate));
  EXPECT_EQ(rate, 48000);
  // An index past the last entry returns false, so a caller can list the rates by counting up
  // until then.
  EXPECT_FALSE(t.util.GetSupportedSampleRate(2, &rate));
  // The order is part of the expectation, since formats are looked up by index.
  const AXOTechSampleFormat formats[] = {AXO_FORMAT_FLOAT32, AXO_FORMAT_INT32, AXO_FORMAT_INT24, AXO_FORMAT_INT16};
  for (int32_t i = 0; i < 4; ++i) {
    AXOTechSampleFormat f = 0;
    ASSERT_TRUE(t.util.GetSupportedSampleFormat(i, &f));
    EXPECT_EQ(f, formats[i]) << i;
  }
  AXOTechSampleFormat f = 0;
  EXPECT_FALSE(t.util.GetSupportedSampleFormat(4, &f));
  bool changed = false;
  EXPECT_EQ(t.util.Init(44100, &changed), AXO_TECH_OK);
  EXPECT_EQ(t.util.sampleRate(), 44100);
}

TEST(ZphUtility, DeclarationsAsRegistered) {
  UtilityFixture t;
  ASSERT_EQ(t.util.GetParameterCount(), kZphParamCount);
  struct Row {
    const char* name;
    const char* id;
    // def is the declared default, which is independent of the value held after construction:
    // Enable declares 0 but reads 1 before any set. For the file, min and max are not compared, as
    // its limits are text.
    int32_t min, max, def, kind;
  } rows[] = {
      {"Enable", "ZPH-Process Enable", 0, 1, 0, 1},
      {"Multi-Ch Room Model Id", "ZPH-Multi-Ch Room Model Id", 0, 100, 0, 0},
      {"Stereo Room Model Id", "ZPH-Stereo Room Model Id", 0, 100, 0, 0},
      {"QELCS File", "ZPH-QELCS File", 0, 0, 0, 1},
      {"Headphone EQ Id", "ZPH-Headphone EQ Id", 0, 2147483647, 0, 0},
      {"Gain", "ZPH-Gain", -144000, 0, 0, 4},
      {"Super Stereo", "ZPH-Super Stereo", 0, 1, 0, 0},
      {"Bypass Headphone EQ", "ZPH-Bypass Headphone EQ", 0, 1, 0, 0},
      {"Bypass Convolution", "ZPH-Bypass Convolution", 0, 1, 0, 0},
      {"Bypass Reverb", "ZPH-Bypass Reverb", 0, 1, 0, 0},
      {"Downmix", "ZPH-Downmix", 0, 1, 0, 0},
      {"Limiter", "ZPH-Limiter", 0, 1, 0, 0},
      {"Remap Channels", "ZPH-Remap Channels", 0, 1, 1, 0},
  };
  for (int32_t i = 0; i < kZphParamCount; ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    AXOTechValue v;
    ASSERT_EQ(t.util.GetAttribute(i, AXO_ATTR_NAME, &v), AXO_TECH_OK);
    EXPECT_STREQ(v.AsText(), r.name);
    ASSERT_EQ(t.util.GetAttribute(i, AXO_ATTR_IDENTIFIER, &v), AXO_TECH_OK);
    EXPECT_STREQ(v.AsText(), r.id);
    ASSERT_EQ(t.util.GetAttribute(i, AXO_ATTR_GROUP, &v), AXO_TECH_OK);
    EXPECT_EQ(v.AsInt(), 0);
    ASSERT_EQ(t.util.GetAttribute(i, AXO_ATTR_KIND, &v), AXO_TECH_OK);
    EXPECT_EQ(v.AsInt(), r.kind);
    ASSERT_EQ(t.util.GetAttribute(i, AXO_ATTR_OPTION_COUNT, &v), AXO_TECH_OK);
    EXPECT_EQ(v.AsInt(), 0);
    ASSERT_EQ(t.util.GetAttribute(i, AXO_ATTR_DEFAULT, &v), AXO_TECH_OK);
    EXPECT_EQ(v.type, AXO_VALUE_INT);  // the file's default too
    EXPECT_EQ(v.AsInt(), r.def);
    // Only the limits and the step follow the parameter's own type; the file's default is an
    // integer, as checked above.
    const int32_t expectType = i == kZphQelcsFile ? AXO_VALUE_TEXT : AXO_VALUE_INT;
    // For the file these three are empty texts, which the technology's parameter list then shows
    // as a range of 0 to 1.
    for (int32_t a : {AXO_ATTR_MIN, AXO_ATTR_MAX, AXO_ATTR_STEP}) {
      ASSERT_EQ(t.util.GetAttribute(i, a, &v), AXO_TECH_OK);
      EXPECT_EQ(v.type, expectType) << a;
      if (expectType == AXO_VALUE_TEXT) {
        EXPECT_STREQ(v.AsText(), "");
      }
    }
    if (expectType == AXO_VALUE_INT) {
      // Fetched again because the loop above left v holding the step.
      ASSERT_EQ(t.util.GetAttribute(i, AXO_ATTR_MIN, &v), AXO_TECH_OK);
      EXPECT_EQ(v.AsInt(), r.min);
      ASSERT_EQ(t.util.GetAttribute(i, AXO_ATTR_MAX, &v), AXO_TECH_OK);
      EXPECT_EQ(v.AsInt(), r.max);
      ASSERT_EQ(t.util.GetAttribute(i, AXO_ATTR_STEP, &v), AXO_TECH_OK);
      EXPECT_EQ(v.AsInt(), 1);
    }
  }
}

TEST(ZphUtility, HooksGiveUpAfterTheLockTimeoutWithoutTouchingState) {
  UtilityFixture t;
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    t.util.mutex().Lock();
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.util.mutex().Unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(t.Set(kZphGain, -500), AXO_TECH_REFUSED);
  EXPECT_EQ(t.Set(kZphStereoRoom, 5), AXO_TECH_REFUSED);  // a selection stores under the lock too
  AXOTechValue out;
  EXPECT_EQ(t.util.MyGetControl(kZphGain, &out), AXO_TECH_REFUSED);
  release = true;
  holder.join();
  EXPECT_TRUE(t.fake.calls.empty());
  EXPECT_EQ(t.Get(kZphGain), -1);
  EXPECT_EQ(t.Get(kZphStereoRoom), -1);
}

}  // namespace
