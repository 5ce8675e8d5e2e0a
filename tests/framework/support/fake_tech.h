// A small test technology over a fake utility and fake designers, with one
// parameter for every conversion rule of the host interface.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/axotech_util_base.h"
#include "framework/axotech_utility.h"

// Own parameter indices of FakeUtility.
enum FakeParam : int32_t {
  kHeadroom = 0,     // float, step 0.1, -42..0, default -9
  kHundredths = 1,   // float, step 0.01, 0..1, default 0.25
  kTwentieths = 2,   // float, step 0.05, -1..1, default 0.5
  kGainInt = 3,      // int with the gain bit, -12..12, default 3
  kSwitch = 4,       // int switch, 0..1, default 1
  kMode = 5,         // options 0,1,2 ("Mode-A", "Mode-B", "Mode-C"), default 2
  kOddDefault = 6,   // options 10,20 default 7 (matches none)
  kPath = 7,         // text
  kCoarse = 8,       // float, step 2 (no scaling), 0..10, default 4
  kFakeOwnCount = 9,
};

// Records what the hooks were asked to do.
struct CallLog {
  std::vector<std::string> events;
};

class FakeDesigner : public IAXOTechUtilityDesigner {
 public:
  FakeDesigner(std::string name, int32_t count, CallLog* log) : name_(std::move(name)), count_(count), log_(log) {}
  void SetClient(IAXOTechUtilityDesignerClient*) override {}
  int32_t GetCoefficients(AXOTechSampleFormat, int32_t, void*, uint32_t*) override { return -999; }
  int32_t GetParameterCount() override { return count_; }
  int32_t GetAttribute(int32_t local, int32_t attribute, AXOTechValue* out) override;
  int32_t GetOption(int32_t, int32_t, AXOTechOption*) override { return -999; }
  int32_t SetControl(int32_t local, const AXOTechValue* value) override;
  int32_t GetControl(int32_t local, AXOTechValue* out) override;
  void ResetToDefaults() override { log_->events.push_back("reset " + name_); }

  void SetCount(int32_t c) { count_ = c; }
  int32_t setStatus = 0;
  int32_t lastLocal = -1;
  std::string lastOp;

 private:
  std::string name_;
  int32_t count_;
  CallLog* log_;
  std::map<int32_t, int32_t> values_;
};

class FakeUtility : public AXOTechUtility {
 public:
  explicit FakeUtility(CallLog* log);
  int32_t MyInit(int32_t rate, bool* changed) override;
  int32_t MyProcess(const AXOTechBufferDesc* in, const AXOTechBufferDesc* out) override;
  int32_t MySetControl(int32_t index, const AXOTechValue* value, bool* changed) override;
  int32_t MyGetControl(int32_t index, AXOTechValue* out) override;
  void MyResetToDefaults() override { log_->events.push_back("reset hook"); }

  std::map<int32_t, AXOTechValue> values;
  int32_t initStatus = 0;
  int32_t setStatus = 0;
  int32_t processCalls = 0;
  int32_t processStatus = 0;  // what MyProcess returns
  AXOTechBufferDesc lastIn{}, lastOut{};
  void* lastInPtrs[2] = {nullptr, nullptr};
  void* lastOutPtrs[2] = {nullptr, nullptr};
  bool logSets = false;

 private:
  CallLog* log_;
};

// Test technology: FakeUtility plus designers of the given sizes.
class TestTech : public AXOTech_UtilBase {
 public:
  explicit TestTech(std::vector<int32_t> designerSizes = {});
  ~TestTech() override;
  const char* GetName() override { return "Test"; }
  bool Reserved14() override { return true; }

  CallLog log;
  FakeUtility util{&log};
  std::vector<FakeDesigner*> designers;
};
