// The common part of every technology utility: the store of its own
// parameters, its self-description (process information, supported rates
// and formats, owned memory blocks) and the dispatch of parameter indices
// past its own to the filter designers it added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "framework/axotech_interfaces.h"
#include "framework/axotech_types.h"

struct AXOTechParamRecord {
  std::map<int32_t, AXOTechValue> attributes;
  std::vector<AXOTechOption> options;
};

class AXOTechUtility : public IAXOTechUtility {
 public:
  AXOTechUtility() = default;
  ~AXOTechUtility() override;
  AXOTechUtility(const AXOTechUtility&) = delete;
  AXOTechUtility& operator=(const AXOTechUtility&) = delete;

  // --- construction-time registration -----------------------------------
  // Registers (or overwrites) own parameter `index`. Own indices must be
  // contiguous from 0: an index beyond the next free one is refused with
  // -999 (it would silently be shadowed by the designers' indices).
  int32_t AddParameter(int32_t index, const AXOTechParamDecl* decl);
  void SetProcessInfo(const AXOTechProcessInfo* info);
  void SetBlockSizeInfo(const AXOTechValue& value);
  void AddSupportedSampleRate(int32_t hz);
  void AddSupportedSampleFormat(AXOTechSampleFormat format);
  // A heap block owned by the utility until it is destroyed; null when the
  // heap refuses.
  void* AllocBlock(size_t bytes);
  // Appends a designer (not owned); its parameter count is taken now.
  void AddDesigner(IAXOTechUtilityDesigner* designer);

  int32_t OwnParameterCount() const { return static_cast<int32_t>(params_.size()); }

  // --- IAXOTechUtility ----------------------------------------------------
  bool GetProcessInfo(int32_t key, AXOTechValue* out) override;
  bool GetSupportedSampleRate(int32_t i, int32_t* out) override;
  bool GetSupportedSampleFormat(int32_t i, AXOTechSampleFormat* out) override;
  void NegotiateBlockSize(int32_t* frames) override;
  int32_t Init(int32_t sampleRate, bool* changed) override;
  int32_t Process(const AXOTechBufferDesc* input, const AXOTechBufferDesc* output) override;
  void ResetToDefaults() override;
  int32_t GetParameterCount() override;
  int32_t GetAttribute(int32_t index, int32_t attribute, AXOTechValue* out) override;
  int32_t GetOption(int32_t index, int32_t n, AXOTechOption* out) override;
  int32_t SetControl(int32_t index, const AXOTechValue* value, bool* changed) override;
  int32_t GetControl(int32_t index, AXOTechValue* out) override;
  int32_t GetControlState(int32_t index) override;
  bool ReservedQuery() override;
  bool GetGroupName(int32_t group, char* buffer, size_t capacity) override;

  // --- hooks of the concrete utilities -----------------------------------
  virtual int32_t MyInit(int32_t sampleRate, bool* changed) = 0;
  virtual int32_t MyProcess(const AXOTechBufferDesc* input, const AXOTechBufferDesc* output) = 0;
  virtual int32_t MySetControl(int32_t index, const AXOTechValue* value, bool* changed) = 0;
  virtual int32_t MyGetControl(int32_t index, AXOTechValue* out) = 0;
  virtual void MyNegotiateBlockSize(int32_t* frames);
  virtual void MyResetToDefaults();
  virtual int32_t MyGetControlState(int32_t index);
  virtual bool MyReservedQuery();
  virtual bool MyGetGroupName(int32_t group, char* buffer, size_t capacity);

 private:
  struct DesignerEntry {
    int32_t end;  // sum of the parameter counts up to and including this one
    IAXOTechUtilityDesigner* designer;
  };
  // Finds the designer and local index of a global index at or above the
  // own count; false when no designer holds it.
  bool Dispatch(int32_t index, IAXOTechUtilityDesigner** designer, int32_t* local);

  std::map<int32_t, AXOTechParamRecord> params_;
  std::map<int32_t, AXOTechValue> info_;
  std::vector<int32_t> rates_;
  std::vector<AXOTechSampleFormat> formats_;
  std::vector<void*> blocks_;
  std::vector<DesignerEntry> designers_;
};

// The allocator callback handed to the speaker engine: a block owned by the
// utility given as context (an AXOTechUtility*). The middle word is unused.
void* axo_tech_alloc_callback(size_t size, uint64_t unused, void* context);
