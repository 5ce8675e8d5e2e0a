// High-pass / low-pass designer: one Butterworth filter of selectable order
// and corner frequency, published as Enable (which can be hidden), Frequency
// and Order, exported as a biquad cascade in 32-bit float or in 32-, 24- or
// 16-bit fixed point.
//
// Exports are sized for the export order b: the maximum order when the
// order is fixed, else the stored order. The float export fills the buffer
// with identity sections and a last float of 1.0, then, when enabled,
// designs the stored order at its head; the fixed-point exports design order
// b and do not look at Enable. The frequency is designed at most at
// rate / 2 - rate / 200 and at least at the declared minimum; the float
// design's order is held to 1..b so that no stored order writes outside the
// buffer. Stored values are kept as set and read back unchanged.
#pragma once

#include <cstdint>

#include "speaker/designer_common.h"

struct AXOTechHpfLpfConfig {
  int32_t maxOrder = 0;
  uint8_t fixedOrder = 0;  // non-zero: exports are sized for maxOrder
  uint8_t hideEnable = 0;  // non-zero: the Enable parameter is not published
  int32_t kind = 0;        // 1 low-pass, any other value high-pass
  int32_t group = 0;
  int32_t minFrequency = 0;      // Hz
  int32_t maxFrequency = 0;      // Hz
  int32_t defaultFrequency = 0;  // Hz
};

class AXOTechUtilityDesignerHpfLpf : public AXOTechUtilityDesignerBase {
 public:
  // Parameter positions; the local index is the position minus 1 while
  // Enable is hidden.
  enum : int32_t { kEnable = 0, kFrequency = 1, kOrder = 2 };
  static constexpr int32_t kDefaultOrder = 2;

  explicit AXOTechUtilityDesignerHpfLpf(const AXOTechHpfLpfConfig& config);

  int32_t GetCoefficients(AXOTechSampleFormat format, int32_t sampleRate, void* buffer, uint32_t* size) override;
  int32_t GetParameterCount() override;
  int32_t GetAttribute(int32_t localIndex, int32_t attribute, AXOTechValue* out) override;
  int32_t GetOption(int32_t localIndex, int32_t n, AXOTechOption* out) override;
  int32_t SetControl(int32_t localIndex, const AXOTechValue* value) override;
  int32_t GetControl(int32_t localIndex, AXOTechValue* out) override;

  bool IsLowPass() const { return config_.kind == 1; }
  // The order exports are sized for.
  int32_t ExportOrder() const;
  // The frequency the exports design at `sampleRate`.
  int32_t ExportFrequency(int32_t sampleRate) const;
  // Bytes of an export of order b in `format`; 0 for b <= 0 or an
  // unsupported format.
  static uint64_t ExportBytes(AXODesignerFormat format, int32_t b);

 private:
  int32_t Published() const { return config_.hideEnable != 0 ? 2 : 3; }
  // Position of a published local index, or -1.
  int32_t Position(int32_t localIndex) const;

  int32_t enable_ = 1;
  int32_t frequency_;
  int32_t order_;
  AXOTechHpfLpfConfig config_;
};
