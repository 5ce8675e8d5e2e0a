/*
 * Exercises a utility's parameter store, the routing of global indexes to attached designers, the
 * reset order, block size negotiation and the version tables. Global indexes cover the utility's
 * own parameters first, then those of the designers in the order they were added. CountUtility
 * supplies a chosen number of plain parameters, while FakeUtility covers options and process info.
 * Utility and designers write to one shared CallLog, so a test can check the order of calls across
 * objects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/support/fake_tech.h"
#include "framework/axo_versions.h"
#include "framework/axotech_utility.h"

namespace {

// A utility with `n` plain integer parameters whose default equals the index.
class CountUtility : public AXOTechUtility {
 public:
  CountUtility(int32_t n, CallLog* log) : log_(log) {
    for (int32_t i = 0; i < n; ++i) {
      // Named, so that the text outlives AddParameter (which copies it).
      std::string id = "p";
      id += std::to_string(i);
      AXOTechParamDecl d;
      d.identifier = id.c_str();
      // A distinct default per index lets the reset test tell from the log which value went to
      // which parameter.
      d.defaultValue = AXOTechValue::Int(i);
      AddParameter(i, &d);
    }
  }
  int32_t MyInit(int32_t, bool*) override { return 0; }
  int32_t MyProcess(const AXOTechBufferDesc*, const AXOTechBufferDesc*) override { return 0; }
  // Logs index and value, as in "own 2=2", so a reset shows up as a sequence of these calls.
  int32_t MySetControl(int32_t index, const AXOTechValue* v, bool* changed) override {
    log_->events.push_back("own " + std::to_string(index) + "=" + std::to_string(v->AsInt()));
    *changed = true;
    return 0;
  }
  int32_t MyGetControl(int32_t, AXOTechValue* out) override {
    *out = AXOTechValue::Int(0);
    return 0;
  }
  void MyResetToDefaults() override { log_->events.push_back("hook"); }
  // Records the proposal and leaves it unchanged, so the negotiated size is still the caller's.
  void MyNegotiateBlockSize(int32_t* frames) override { hookSaw = *frames; }
  // Stays -1 until the hook runs, which tells "not called" from a real frame count.
  int32_t hookSaw = -1;

 private:
  // Borrowed from the test, so the log must be declared before the utility and outlive it.
  CallLog* log_;
};

// One routing case: the parameter count of each designer, the global index to look up, and the
// designer and zero-based local index it should reach. With designer 0 the local index is not
// checked.
struct DispatchCase {
  std::vector<int32_t> designers;
  int32_t global;
  int designer;  // 1-based, 0 for "out of range"
  int32_t local;
};

TEST(UtilityDispatch, GlobalIndexReachesDesignerAndLocalIndex) {
  // With 71 own parameters and designers of 2, 60 and 60, the ranges are 71-72, 73-132 and
  // 133-192. Global 132 is therefore local 132 - 73 = 59 of the second designer, and 193 is one
  // past the end. The cases sit on both sides of each boundary.
  const DispatchCase cases[] = {
      {{2, 60, 60}, 71, 1, 0},  {{2, 60, 60}, 72, 1, 1},  {{2, 60, 60}, 73, 2, 0},  {{2, 60, 60}, 132, 2, 59},
      {{2, 60, 60}, 133, 3, 0}, {{2, 60, 60}, 192, 3, 59}, {{2, 60, 60}, 193, 0, 0}, {{2, 60}, 72, 1, 1},
      {{2, 60}, 73, 2, 0},      {{2, 60}, 133, 0, 0},      {{}, 71, 0, 0},
  };
  for (const DispatchCase& c : cases) {
    CallLog log;
    CountUtility u(71, &log);
    // Each designer is a separate heap object, so the raw pointer given to AddDesigner stays valid
    // when the vector grows.
    std::vector<std::unique_ptr<FakeDesigner>> ds;
    for (size_t i = 0; i < c.designers.size(); ++i) {
      ds.push_back(std::make_unique<FakeDesigner>("d" + std::to_string(i + 1), c.designers[i], &log));
      u.AddDesigner(ds.back().get());
    }
    int32_t total = 71;
    for (int32_t n : c.designers) total += n;
    EXPECT_EQ(u.GetParameterCount(), total);
    AXOTechValue v;
    const int32_t st = u.GetAttribute(c.global, AXO_ATTR_IDENTIFIER, &v);
    SCOPED_TRACE("global " + std::to_string(c.global));
    if (c.designer == 0) {
      EXPECT_EQ(st, -1000);
      EXPECT_EQ(u.GetControl(c.global, &v), -1000);
      // Starts true so that the check below proves the refused call cleared it.
      bool changed = true;
      EXPECT_EQ(u.SetControl(c.global, &v, &changed), -1000);
      EXPECT_FALSE(changed);
      AXOTechOption o;
      EXPECT_EQ(u.GetOption(c.global, 0, &o), -1000);
    } else {
      ASSERT_EQ(st, 0);
      // The fake's identifiers carry designer number and local index, such as "d2-59", so one
      // string confirms both halves of the routing.
      EXPECT_EQ(std::string(v.AsText()), "d" + std::to_string(c.designer) + "-" + std::to_string(c.local));
      FakeDesigner* d = ds[static_cast<size_t>(c.designer - 1)].get();
      EXPECT_EQ(u.GetControl(c.global, &v), 0);
      EXPECT_EQ(d->lastOp, "get");
      EXPECT_EQ(d->lastLocal, c.local);
    }
  }
}

TEST(UtilityDispatch, DesignerCountIsCheckedAtCallTime) {
  CallLog log;
  CountUtility u(3, &log);
  FakeDesigner d1("d1", 4, &log);
  FakeDesigner d2("d2", 2, &log);
  u.AddDesigner(&d1);
  u.AddDesigner(&d2);
  d1.SetCount(2);  // shrinks after being added; the recorded end stays 4
  AXOTechValue v;
  // Three own parameters put d1 at globals 3-6 and d2 at 7-8. After the shrink only 3 and 4 are
  // valid for d1. Globals 5 and 6 are refused rather than sliding into d2, which still begins at
  // 7.
  EXPECT_EQ(u.GetAttribute(3 + 1, AXO_ATTR_IDENTIFIER, &v), 0);
  EXPECT_EQ(u.GetAttribute(3 + 2, AXO_ATTR_IDENTIFIER, &v), -1000);
  EXPECT_EQ(u.GetAttribute(3 + 3, AXO_ATTR_IDENTIFIER, &v), -1000);
  EXPECT_EQ(u.GetAttribute(3 + 4, AXO_ATTR_IDENTIFIER, &v), 0);
  EXPECT_EQ(std::string(v.AsText()), "d2-0");
}

TEST(UtilityDispatch, DesignerSetClearsChangedEvenWhenRefused) {
  CallLog log;
  CountUtility u(1, &log);
  FakeDesigner d("d1", 2, &log);
  d.setStatus = -1000;
  u.AddDesigner(&d);
  const AXOTechValue v = AXOTechValue::Int(5);
  bool changed = true;
  // Global 1 is the designer's local 0, because the utility has one parameter of its own. The
  // designer's status comes back unchanged.
  EXPECT_EQ(u.SetControl(1, &v, &changed), -1000);
  EXPECT_FALSE(changed);
  d.setStatus = 0;
  // Set to true again, since a successful designer set must clear the flag too.
  changed = true;
  EXPECT_EQ(u.SetControl(2, &v, &changed), 0);
  EXPECT_FALSE(changed);
  EXPECT_EQ(d.lastLocal, 1);
}

TEST(UtilityStore, OwnParameterErrors) {
  CallLog log;
  CountUtility u(3, &log);
  AXOTechValue v;
  EXPECT_EQ(u.GetParameterCount(), 3);
  // An index past the last parameter gives -1000, while a negative index, an unknown attribute or
  // a null output gives -999.
  EXPECT_EQ(u.GetAttribute(3, AXO_ATTR_IDENTIFIER, &v), -1000);
  EXPECT_EQ(u.GetAttribute(2, 9, &v), -999);
  EXPECT_EQ(u.GetAttribute(-1, AXO_ATTR_IDENTIFIER, &v), -999);
  EXPECT_EQ(u.GetAttribute(2, AXO_ATTR_IDENTIFIER, nullptr), -999);

  FakeUtility f(&log);
  AXOTechOption o;
  EXPECT_EQ(f.GetOption(kMode, -1, &o), -999);
  // The valid option indexes of kMode end at 2, so 3 is the first one refused.
  EXPECT_EQ(f.GetOption(kMode, 3, &o), -999);
  ASSERT_EQ(f.GetOption(kMode, 2, &o), 0);
  EXPECT_STREQ(o.identifier.Get(), "Mode-C");
  EXPECT_EQ(o.value, 2);
  EXPECT_EQ(f.GetOption(kSwitch, 0, &o), -999);
}

TEST(UtilityStore, AddParameterCopiesOverwritesAndRefusesGaps) {
  CallLog log;
  CountUtility u(2, &log);
  std::string longName(300, 'n');
  AXOTechOption opts[2] = {{"A", "a", 1}, {"B", "b", 2}};
  {
    AXOTechParamDecl d;
    d.name = longName.c_str();
    d.identifier = "over";
    d.group = 4;
    d.kindFlags = AXO_KIND_FREQUENCY;
    d.optionCount = 2;
    d.options = opts;
    EXPECT_EQ(u.AddParameter(1, &d), 0);  // overwrite index 1; the declaration then goes away
  }
  opts[0].identifier = "changed";  // the store kept its own copy
  AXOTechValue v;
  ASSERT_EQ(u.GetAttribute(1, AXO_ATTR_NAME, &v), 0);
  // The 300-character name is cut to 255 characters.
  EXPECT_EQ(std::string(v.AsText()), std::string(255, 'n'));
  ASSERT_EQ(u.GetAttribute(1, AXO_ATTR_GROUP, &v), 0);
  EXPECT_EQ(v.AsInt(), 4);
  ASSERT_EQ(u.GetAttribute(1, AXO_ATTR_KIND, &v), 0);
  EXPECT_EQ(v.AsInt(), AXO_KIND_FREQUENCY);
  ASSERT_EQ(u.GetAttribute(1, AXO_ATTR_OPTION_COUNT, &v), 0);
  EXPECT_EQ(v.AsInt(), 2);
  AXOTechOption o;
  ASSERT_EQ(u.GetOption(1, 0, &o), 0);
  EXPECT_STREQ(o.identifier.Get(), "a");
  // Overwriting an existing index does not raise the count.
  EXPECT_EQ(u.GetParameterCount(), 2);

  AXOTechParamDecl gap;
  gap.identifier = "gap";
#ifdef NDEBUG
  // With two parameters stored, index 5 would leave 2 to 4 empty, so it is refused and the count
  // stays. This is checked only in builds that define NDEBUG.
  EXPECT_EQ(u.AddParameter(5, &gap), -999);
  EXPECT_EQ(u.GetParameterCount(), 2);
#endif
  // An index equal to the current count appends.
  EXPECT_EQ(u.AddParameter(2, &gap), 0);
  EXPECT_EQ(u.GetParameterCount(), 3);
}

TEST(UtilityStore, ResetAppliesOwnDefaultsAscendingThenDesignersThenHook) {
  CallLog log;
  CountUtility u(3, &log);
  FakeDesigner d1("d1", 2, &log), d2("d2", 1, &log);
  u.AddDesigner(&d1);
  u.AddDesigner(&d2);
  u.ResetToDefaults();
  // Own defaults pass through MySetControl one at a time, and the hook comes last, so it sees the
  // designers already reset.
  const std::vector<std::string> want = {"own 0=0", "own 1=1", "own 2=2", "reset d1", "reset d2", "hook"};
  EXPECT_EQ(log.events, want);
}

TEST(UtilityInfo, ProcessInfoRatesFormatsAndBlockSize) {
  CallLog log;
  FakeUtility f(&log);
  AXOTechValue v;
  ASSERT_TRUE(f.GetProcessInfo(AXO_INFO_LONG_NAME, &v));
  EXPECT_STREQ(v.AsText(), "Fake Long");
  ASSERT_TRUE(f.GetProcessInfo(AXO_INFO_FRAMES_PER_BLOCK, &v));
  EXPECT_EQ(v.AsInt(), 256);  // copied from the block size
  ASSERT_TRUE(f.GetProcessInfo(AXO_INFO_AUX, &v));
  EXPECT_EQ(v.AsInt(), 7);
  // A marker value that shows whether the failed query wrote to its output.
  v = AXOTechValue::Int(-5);
  EXPECT_FALSE(f.GetProcessInfo(AXO_INFO_UNUSED6, &v));
  EXPECT_EQ(v.AsInt(), -5);  // untouched

  f.AddSupportedSampleRate(48000);
  f.AddSupportedSampleRate(44100);
  f.AddSupportedSampleFormat(AXO_FORMAT_FLOAT32);
  int32_t rate = 0;
  EXPECT_TRUE(f.GetSupportedSampleRate(1, &rate));
  // Rates keep the order they were added in and are not sorted, so index 1 is the second one
  // added.
  EXPECT_EQ(rate, 44100);
  EXPECT_FALSE(f.GetSupportedSampleRate(2, &rate));
  EXPECT_FALSE(f.GetSupportedSampleRate(-1, &rate));
  AXOTechSampleFormat fmt = 0;
  EXPECT_TRUE(f.GetSupportedSampleFormat(0, &fmt));
  EXPECT_EQ(fmt, 0x10100000020ull);
  EXPECT_FALSE(f.GetSupportedSampleFormat(1, &fmt));

  // Key 10 = 256 forces 256; key 10 = 0 keeps the proposal; both stored.
  int32_t frames = 100;
  f.NegotiateBlockSize(&frames);
  EXPECT_EQ(frames, 256);
  f.SetBlockSizeInfo(AXOTechValue::Int(0));
  frames = 100;
  f.NegotiateBlockSize(&frames);
  EXPECT_EQ(frames, 100);
  // The accepted size replaces the 0 set above, so a later negotiation would start from 100.
  ASSERT_TRUE(f.GetProcessInfo(AXO_INFO_FRAMES_PER_BLOCK, &v));
  EXPECT_EQ(v.AsInt(), 100);

  CountUtility c(1, &log);
  frames = 64;
  c.NegotiateBlockSize(&frames);  // no key 10 at all
  EXPECT_EQ(c.hookSaw, 64);
  ASSERT_TRUE(c.GetProcessInfo(AXO_INFO_FRAMES_PER_BLOCK, &v));
  EXPECT_EQ(v.AsInt(), 64);
}

TEST(UtilityInfo, OwnedBlocksThroughTheAllocatorCallback) {
  CallLog log;
  FakeUtility f(&log);
  // Freed by the utility's destructor; the leak checker of the sanitizer
  // build fails this test if they are not.
  for (int i = 0; i < 8; ++i) {
    // Sizes 1000 to 1007 cover every remainder modulo 8, so the alignment check does not depend on
    // a convenient request size.
    void* b = axo_tech_alloc_callback(1000 + i, 0, &f);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  }
  // A block needs an owning utility, so a null one yields no memory.
  EXPECT_EQ(axo_tech_alloc_callback(16, 0, nullptr), nullptr);
}

TEST(UtilityInfo, GroupNameHookAndBounds) {
  CallLog log;
  FakeUtility f(&log);
  char buf[8] = "x";
  EXPECT_FALSE(f.GetGroupName(0, buf, sizeof buf));  // base hook: no names
  EXPECT_FALSE(f.GetGroupName(0, nullptr, 8));
  EXPECT_EQ(f.GetControlState(0), 0);
  EXPECT_FALSE(f.ReservedQuery());
}

TEST(Versions, GettersAndOutOfRangeIndex) {
  const uint8_t tx3d[4] = {1, 4, 7, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(axo_tx3d_get_version(i), tx3d[i]);
  // Out of range also returns 0, the same value as the valid index 3, so callers cannot detect a
  // bad index from the result.
  EXPECT_EQ(axo_tx3d_get_version(4), 0);
  EXPECT_EQ(axo_tx3d_get_version(-1), 0);
  EXPECT_EQ(axo_rq3d_get_version(2), 1);
  int n = 0;
  // The table has no stored length; an entry with a null name ends it and is not counted.
  for (const AXOLibVersionEntry* e = axo_tx3d_lib_versions; e->name != nullptr; ++e) ++n;
  EXPECT_EQ(n, 12);
  EXPECT_STREQ(axo_rqhp_lib_versions[4].name, "axo_rqhp");
  EXPECT_EQ(axo_rqhp_lib_versions[5].name, nullptr);
}

}  // namespace
