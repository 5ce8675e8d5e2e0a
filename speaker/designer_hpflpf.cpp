/*
 * Presents a high-pass or low-pass filter as two or three numbered parameters and turns their
 * stored values into a biquad cascade. The attribute and control calls first map the caller's
 * index through Position, so the shift caused by a hidden Enable is handled in one place.
 * SetControl stores values unchecked; the limits are applied when GetCoefficients runs, which
 * picks the order, settles the buffer size, bounds the frequency and calls a float or fixed-point
 * design. A caller asks for the size with a null buffer, then calls again with the memory.
 */
#include "speaker/designer_hpflpf.h"

#include <algorithm>
#include <memory>
#include <new>

#include "dsp/iir_design.h"

namespace {

// The first index is 1 for low-pass and 0 for high-pass; the second is the parameter position, not
// the local index.
const char* const kNames[2][3] = {
    {"HPF Enable", "HPF Frequency", "HPF Order"},
    {"LPF Enable", "LPF Frequency", "LPF Order"},
};
const char* const kIdentifiers[2][3] = {
    {"DSGN-HPF Enable", "DSGN-HPF Frequency", "DSGN-HPF Order"},
    {"DSGN-LPF Enable", "DSGN-LPF Frequency", "DSGN-LPF Order"},
};
constexpr int32_t kKinds[3] = {AXO_KIND_SWITCH, AXO_KIND_FREQUENCY, 0};

// Runs a fixed-point design with a workspace allocated for this call (the
// export never runs on the block path).
template <typename Word, typename Fn>
int32_t ExportFixed(float cutoff, int32_t order, int32_t rate, int32_t kind, void* buffer, Fn fxp) {
  const size_t wsBytes = axo_fxp_design_workspace_bytes(axo_butterworth_sections(order));
  // Zero-filled and released on return. A failed allocation yields null and becomes a refusal
  // instead of an exception.
  std::unique_ptr<unsigned char[]> workspace(new (std::nothrow) unsigned char[wsBytes]());
  if (!workspace) return AXO_TECH_REFUSED;
  return fxp(cutoff, order, rate, kind, static_cast<Word*>(buffer), workspace.get());
}

}  // namespace

// Reads the config argument rather than config_, which is declared last and so is not yet built
// when order_ is initialised. With maxOrder 1 the starting order is 1, with maxOrder 8 it is 2.
AXOTechUtilityDesignerHpfLpf::AXOTechUtilityDesignerHpfLpf(const AXOTechHpfLpfConfig& config)
    : frequency_(config.defaultFrequency), order_(std::min(config.maxOrder, kDefaultOrder)), config_(config) {}

int32_t AXOTechUtilityDesignerHpfLpf::GetParameterCount() { return Published(); }

int32_t AXOTechUtilityDesignerHpfLpf::Position(int32_t localIndex) const {
  // Only published indices: -1 must not reach a hidden Enable.
  if (localIndex < 0 || localIndex >= Published()) return -1;
  // With Enable hidden, local index 0 becomes position 1 (Frequency) and 1 becomes 2 (Order).
  return localIndex + (config_.hideEnable != 0 ? 1 : 0);
}

int32_t AXOTechUtilityDesignerHpfLpf::GetAttribute(int32_t localIndex, int32_t attribute, AXOTechValue* out) {
  const int32_t p = Position(localIndex);
  if (out == nullptr || p < 0 || attribute < AXO_ATTR_NAME || attribute > AXO_ATTR_OPTION_COUNT) {
    return AXO_TECH_REFUSED;
  }
  const int32_t lp = IsLowPass() ? 1 : 0;
  // Minimum, maximum, step, default of each position.
  const int32_t range[3][4] = {
      {0, 1, 1, 1},
      {config_.minFrequency, config_.maxFrequency, 1, config_.defaultFrequency},
      {1, config_.maxOrder, 1, kDefaultOrder},
  };
  switch (attribute) {
    case AXO_ATTR_NAME:
      *out = AXOTechValue::Text(kNames[lp][p]);
      break;
    case AXO_ATTR_IDENTIFIER:
      *out = AXOTechValue::Text(kIdentifiers[lp][p]);
      break;
    case AXO_ATTR_KIND:
      *out = AXOTechValue::Int(kKinds[p]);
      break;
    case AXO_ATTR_GROUP:
      *out = AXOTechValue::Int(config_.group);
      break;
    case AXO_ATTR_OPTION_COUNT:
      *out = AXOTechValue::Int(0);
      break;
    // The column is the distance from AXO_ATTR_MIN, so the columns of range must stay in the order
    // of the attribute codes.
    default:  // minimum .. default
      *out = AXOTechValue::Int(range[p][attribute - AXO_ATTR_MIN]);
      break;
  }
  // The client is given the published local index, not the position.
  return PublishAttribute(localIndex, attribute, out);
}

int32_t AXOTechUtilityDesignerHpfLpf::GetOption(int32_t, int32_t, AXOTechOption*) { return AXO_TECH_REFUSED; }

int32_t AXOTechUtilityDesignerHpfLpf::SetControl(int32_t localIndex, const AXOTechValue* value) {
  const int32_t p = Position(localIndex);
  if (p < 0 || value == nullptr) return AXO_TECH_REFUSED;
  const int32_t v = value->AsInt();
  if (p == kEnable) {
    enable_ = v != 0 ? 1 : 0;
  } else if (p == kFrequency) {
    frequency_ = v;
  } else {
    order_ = v;
  }
  // Sent after the store, so a client that calls GetControl from its callback reads the new value.
  return NotifyChanged();
}

int32_t AXOTechUtilityDesignerHpfLpf::GetControl(int32_t localIndex, AXOTechValue* out) {
  const int32_t p = Position(localIndex);
  if (p < 0 || out == nullptr) return AXO_TECH_REFUSED;
  *out = AXOTechValue::Int(p == kEnable ? enable_ : p == kFrequency ? frequency_ : order_);
  return AXO_TECH_OK;
}

int32_t AXOTechUtilityDesignerHpfLpf::ExportOrder() const {
  return config_.fixedOrder != 0 ? config_.maxOrder : order_;
}

int32_t AXOTechUtilityDesignerHpfLpf::ExportFrequency(int32_t sampleRate) const {
  // Kept a little below half the rate, and at least at the declared
  // minimum: a negative corner makes the high-pass design unstable.
  const int32_t limit = sampleRate / 2 - sampleRate / 200;
  // At 48000 Hz the limit is 24000 - 240 = 23760, so a stored 30000 is designed at 23760. The
  // minimum is applied last and wins if it lies above the limit.
  return std::max(std::min(frequency_, limit), config_.minFrequency);
}

uint64_t AXOTechUtilityDesignerHpfLpf::ExportBytes(AXODesignerFormat format, int32_t b) {
  if (b <= 0) return 0;
  const uint64_t sections = static_cast<uint64_t>(axo_butterworth_sections(b));
  // Two sections take (5 * 2 + 1) * 4 = 44 bytes in float, (6 * 2 + 2) * 4 = 56 in 32- or 24-bit
  // and 28 in 16-bit.
  switch (format) {
    case AXODesignerFormat::kFloat32:
      return (5 * sections + 1) * 4;
    case AXODesignerFormat::kFixed32:
    case AXODesignerFormat::kFixed24:
      return (6 * sections + 2) * 4;
    case AXODesignerFormat::kFixed16:
      return (6 * sections + 2) * 2;
    default:
      return 0;
  }
}

int32_t AXOTechUtilityDesignerHpfLpf::GetCoefficients(AXOTechSampleFormat format, int32_t sampleRate, void* buffer,
                                                      uint32_t* size) {
  const AXODesignerFormat f = axo_designer_format(format);
  if (f == AXODesignerFormat::kNone) return AXO_TECH_REFUSED;
  const int32_t b = ExportOrder();
  // A size query ends here, before the sample rate is used.
  const int32_t hs = SizeHandshake(buffer, size, ExportBytes(f, b));
  if (hs != kProceed) return hs;
  const float cutoff = static_cast<float>(ExportFrequency(sampleRate));
  if (f == AXODesignerFormat::kFloat32) {
    float* out = static_cast<float*>(buffer);
    const size_t floats = *size / sizeof(float);
    // Covers the stated capacity, not just the needed bytes: 44 bytes are 11 floats, with 1.0 at
    // 0, 5 and 10 and zero elsewhere.
    for (size_t i = 0; i < floats; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    if (floats > 0) out[floats - 1] = 1.0f;
    // Without room for a section (b <= 0) there is nothing to design: the
    // cascade stays the identity.
    if (enable_ == 0 || b < 1) return AXO_TECH_OK;
    // With a fixed maximum of 8, a stored 3 designs order 3 and a stored 12 is held to 8. Without
    // a fixed order, b already equals the stored order.
    const int32_t order = std::clamp(order_, 1, b);
    return IsLowPass() ? axo_design_butterworth_lpf(cutoff, order, sampleRate, out)
                       : axo_design_butterworth_hpf(cutoff, order, sampleRate, out);
  }
  // Order 0 would still write the two gain words into a buffer of 0 bytes.
  if (b < 1) return AXO_TECH_OK;
  // The fixed-point designs take 0 for low-pass, unlike the config, where 1 means low-pass.
  const int32_t kind = IsLowPass() ? 0 : 1;
  switch (f) {
    case AXODesignerFormat::kFixed32:
      return ExportFixed<int32_t>(cutoff, b, sampleRate, kind, buffer, axo_design_hpflpf_fxp32);
    case AXODesignerFormat::kFixed24:
      return ExportFixed<int32_t>(cutoff, b, sampleRate, kind, buffer, axo_design_hpflpf_fxp24);
    default:  // kFixed16
      return ExportFixed<int16_t>(cutoff, b, sampleRate, kind, buffer, axo_design_hpflpf_fxp16);
  }
}
