// The speaker suite's utility: its 71 own parameters mapped onto the TX3D
// engine's control record, three filter designers (high-pass, left and
// right parametric equaliser) whose coefficients reach the engine through
// arrays this utility owns, per-rate initialisation and the block path.
//
// The engine keeps raw pointers into the coefficient arrays and to this
// utility (its block owner), so the utility is neither copyable nor
// movable and the arrays live on the heap at fixed addresses.
//
// Hardening over a literal reading of the controls: a value whose type code
// differs from the parameter's declared type is refused (-999) instead of
// being reinterpreted; the sample rate and the three custom frequencies
// change only when a rate is accepted; blocks are refused (-999, output untouched) while the engine is
// missing or has not had a successful per-rate set-up, or when a channel
// pointer is null; exports never write past an array's real capacity.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/grhd_design.h"
#include "framework/axotech_utility.h"
#include "speaker/designer_hpflpf.h"
#include "speaker/designer_peq.h"
#include "speaker/tx3d_engine.h"

// The engine and the arrays its high-pass and equaliser stages read.
struct AXOTX3DEngineHolder {
  static constexpr int32_t kPeqBands = 12;
  static constexpr int32_t kHpfMaxOrder = 10;
  static constexpr size_t kPeqFloats = 5 * kPeqBands + 1;             // 61
  static constexpr size_t kHpfFloats = 5 * ((kHpfMaxOrder + 1) / 2) + 1;  // 26
  static constexpr size_t kWorkspaceBytes = 23560;

  AXOTx3dEngine* engine = nullptr;
  std::array<float, kPeqFloats> leftPeqCoefs{};
  std::array<float, kPeqFloats> rightPeqCoefs{};
  std::vector<int32_t> rightPeqIndices;
  std::array<float, kHpfFloats> hpfCoefs{};
  std::vector<uint8_t> workspace;
};

class AXOTX3DUtility : public AXOTechUtility, public IAXOTechUtilityDesignerClient {
 public:
  static constexpr int32_t kBlockFrames = 256;
  static constexpr int32_t kCustomMinHz = 20;

  AXOTX3DUtility();
  ~AXOTX3DUtility() override;
  AXOTX3DUtility(const AXOTX3DUtility&) = delete;
  AXOTX3DUtility& operator=(const AXOTX3DUtility&) = delete;
  AXOTX3DUtility(AXOTX3DUtility&&) = delete;
  AXOTX3DUtility& operator=(AXOTX3DUtility&&) = delete;

  // Utility hooks.
  int32_t MyInit(int32_t sampleRate, bool* changed) override;
  int32_t MyProcess(const AXOTechBufferDesc* input, const AXOTechBufferDesc* output) override;
  int32_t MySetControl(int32_t index, const AXOTechValue* value, bool* changed) override;
  int32_t MyGetControl(int32_t index, AXOTechValue* out) override;
  int32_t MyGetControlState(int32_t index) override;
  bool MyGetGroupName(int32_t group, char* buffer, size_t capacity) override;

  // Designer client.
  void OnAttribute(IAXOTechUtilityDesigner* designer, int32_t localIndex, int32_t attribute,
                   AXOTechValue* value) override;
  void OnControlChanged(IAXOTechUtilityDesigner* designer) override;

  // Copies the left equaliser's bands to the right one and exports the
  // right coefficients, while the link is on.
  void LinkPeq();

  // "TX3D-Process Enable" as the engine holds it (false without an engine),
  // read without going through the control record.
  bool ProcessEnabled() const;

  // Read access for tests and the product wrapper.
  const AXOTX3DEngineHolder& holder() const { return *holder_; }
  int32_t sampleRate() const { return sampleRate_; }
  int32_t mainTech() const { return mainTech_; }
  bool peqLinked() const { return peqLinked_; }
  const AXOGrhdCustomFilters& grhdCustomFilters() const { return grhdCustomFilters_; }
  const std::array<float, 6>& spaceHpfCustomCoefs() const { return spaceHpfCustomCoefs_; }
  AXOTechUtilityDesignerPeq& leftPeq() { return *leftPeq_; }
  AXOTechUtilityDesignerPeq& rightPeq() { return *rightPeq_; }
  AXOTechUtilityDesignerHpfLpf& hpf() { return *hpf_; }

 private:
  void AddProcessInfo();
  // Exports a designer's 32-bit float coefficients at the current rate into
  // `dst` (capacity `bytes`); nothing is written when the export would need
  // more than the array holds.
  void Export(IAXOTechUtilityDesigner* designer, float* dst, size_t bytes);
  // GRHD custom filters for the two custom sizes, handed to the engine.
  void DesignGrhdCustom();
  // The space high-pass custom section at spaceHpfCustomHz_, copied into
  // the engine.
  void DesignSpaceHpfCustom();
  int32_t SetSpeakerSize(int32_t index, int32_t value, AXOTx3dControls* c);
  int32_t SetCustomSize(int32_t index, int32_t value);

  std::unique_ptr<AXOTechUtilityDesignerPeq> leftPeq_;
  std::unique_ptr<AXOTechUtilityDesignerPeq> rightPeq_;
  std::unique_ptr<AXOTechUtilityDesignerHpfLpf> hpf_;
  AXOTechProcessInfo processInfo_;
  std::unique_ptr<AXOTX3DEngineHolder> holder_;
  int32_t mainTech_ = 2147483647;
  int32_t sampleRate_ = 48000;
  int32_t grhdAudioCustomHz_ = kCustomMinHz;
  int32_t grhdAnalysisCustomHz_ = kCustomMinHz;
  int32_t spaceHpfCustomHz_ = kCustomMinHz;
  AXOGrhdCustomFilters grhdCustomFilters_;
  std::array<float, 6> spaceHpfCustomCoefs_{};
  bool peqLinked_ = false;
  int32_t inputSampleRate_ = 0;
};
