// The speaker suite as a product: the wrapper utility that publishes the
// inner utility's parameters (less the hidden ones, identifiers rewritten)
// plus nine of its own, and the technology object "AXO Tessaro" that hosts
// drive.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/axotech_util_base.h"
#include "framework/axotech_utility.h"
#include "platform/mutex.h"
#include "speaker/tx3d_utility.h"

// Maps a host level onto an inner level through a maximum, a split point
// and a boost switch.
struct AXOLevelScaler {
  AXOTechValue input = AXOTechValue::Float(0.0f);
  AXOTechValue output = AXOTechValue::Float(0.0f);
  float maximum = 1.0f;
  float split = 1.0f;
  bool boost = false;

  // Recomputes the output from the input and the settings.
  void Update();
};

class AXOTX3D2Utility : public AXOTechUtility {
 public:
  // The wrapper's own parameters, after the shown inner ones.
  enum Own : int32_t {
    kVlMaxLevel = 0,
    kGrhdMaxLevel = 1,
    kLucenMaxLevel = 2,
    kVlEnable = 3,
    kVlLevel = 4,
    kLeftOutputGain = 5,
    kRightOutputGain = 6,
    kGrhdBoostEnable = 7,
    kGrhdBoostSplit = 8,
    kOwnCount = 9,
  };
  static constexpr int32_t kHiddenCount = 17;
  static const char* const kHidden[kHiddenCount];

  AXOTX3D2Utility();
  ~AXOTX3D2Utility() override = default;
  AXOTX3D2Utility(const AXOTX3D2Utility&) = delete;
  AXOTX3D2Utility& operator=(const AXOTX3D2Utility&) = delete;

  int32_t MyInit(int32_t sampleRate, bool* changed) override;
  int32_t MyProcess(const AXOTechBufferDesc* input, const AXOTechBufferDesc* output) override;
  int32_t MySetControl(int32_t index, const AXOTechValue* value, bool* changed) override;
  int32_t MyGetControl(int32_t index, AXOTechValue* out) override;
  int32_t MyGetControlState(int32_t index) override;
  bool MyGetGroupName(int32_t group, char* buffer, size_t capacity) override;
  // Applies the forced settings (no declared default is applied).
  void ResetToDefaults() override;

  AXOTX3DUtility& inner() { return inner_; }
  int32_t firstOwnIndex() const { return firstOwn_; }
  // Inner index shown at a public index below firstOwnIndex(), or -1.
  int32_t InnerIndex(int32_t publicIndex) const;
  float leftGain() const { return leftGain_; }
  float rightGain() const { return rightGain_; }

 private:
  struct ForcedSetting {
    const char* identifier;
    int32_t value;
    const char* option;  // null: apply `value`
  };
  static const ForcedSetting kForced[6];

  void BuildPublicList();
  int32_t FindInner(const char* identifier) const;
  // The scaler's output to every inner index of `targets`.
  void Forward(const AXOLevelScaler& s, const int32_t* targets, size_t count);
  void ForwardGrhd() { Forward(grhd_, &innerGrhdLevel_, 1); }
  void ForwardLucen() { Forward(lucen_, &innerLucenLevel_, 1); }
  void ForwardVl() { Forward(vl_, linkedLevels_.data(), linkedLevels_.size()); }

  AXOTX3DUtility inner_;
  std::vector<int32_t> innerOf_;  // public index -> inner index
  std::vector<AXOTechParamDecl> decls_;
  std::vector<std::vector<AXOTechOption>> declOptions_;
  int32_t firstOwn_ = -1;
  bool vlEnable_ = false;
  std::array<int32_t, 2> voxlineEnables_{-1, -1};
  std::array<int32_t, 3> linkedLevels_{-1, -1, -1};
  AXOLevelScaler grhd_, lucen_, vl_;
  float leftGain_ = 1.0f, rightGain_ = 1.0f;
  int32_t innerProcessEnable_ = -1, innerGrhdLevel_ = -1, innerLucenLevel_ = -1;
  int32_t publicGrhdLevel_ = -1, publicLucenLevel_ = -1;
  // Forced settings resolved for this object: inner index and the value
  // applied (-1 index: not found, skipped).
  bool forcedResolved_ = false;
  std::array<std::pair<int32_t, int32_t>, 6> forced_{};
};

// "AXO Tessaro". Every host call on one object is serialised by the
// object's timed lock (1000 ms): a Process that cannot take it in time
// leaves the outputs as given and reports false, a setter or getter reports
// false. Process runs with flush-to-zero and denormals-are-zero set and
// restores the caller's floating-point control word.
class AXOTech_Tessaro : public AXOTech_UtilBase {
 public:
  AXOTech_Tessaro();
  ~AXOTech_Tessaro() override;
  AXOTech_Tessaro(const AXOTech_Tessaro&) = delete;
  AXOTech_Tessaro& operator=(const AXOTech_Tessaro&) = delete;

  const char* GetName() override { return "AXO Tessaro"; }
  bool Reserved14() override { return true; }
  bool SetParameterInt(const char* identifier, int32_t value) override;
  bool SetParameterText(const char* identifier, const char* text) override;
  bool GetParameterInt(const char* identifier, int32_t* out) override;
  bool GetParameterText(const char* identifier, const char** out) override;
  bool Init(int32_t channels, int32_t sampleRate) override;
  bool Process(const AXODSPChannelBuffer* in, const AXODSPChannelBuffer* out, uint32_t frames) override;

  AXOTX3D2Utility& wrapper() { return utility_; }
  axo::TimedMutex& lock() { return lock_; }

 private:
  axo::TimedMutex lock_;
  AXOTX3D2Utility utility_;
};

// The factory's creator for "AXO Tessaro".
bool AXOTechTessaroCreate(const char* identifier, IAXODSP** out);
