#include "speaker/designer_peq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/saturate.h"

namespace {

// One published parameter of a band; names carry the band number.
struct PeqParamTemplate {
  // Both texts are printf formats with exactly one %d, filled in by FormatText.
  const char* name;
  const char* identifier;
  // Chooses whether the limits, step and default are published as float or integer values.
  bool isFloat;
  float minimum, maximum, step, defaultValue;
  int32_t kind;
  int32_t optionCount;
};

// Row order must match the enum kEnable to kType, because rows are picked by localIndex %
// kPerBand.
constexpr PeqParamTemplate kTemplate[AXOTechUtilityDesignerPeq::kPerBand] = {
    {"PEQ Band %d Enable", "DSGN-Peq Band %d Enable", false, 0, 1, 1, 0, AXO_KIND_SWITCH, 0},
    {"PEQ Band %d Frequency", "DSGN-Peq Band %d Frequency", false, 20, 20000, 1, 200, AXO_KIND_FREQUENCY, 0},
    {"PEQ Band %d Gain", "DSGN-Peq Band %d Gain", true, -12, 12, 0.1f, 0, AXO_KIND_GAIN, 0},
    {"PEQ Band %d Q Factor", "DSGN-Peq Band %d Q Factor", true, 0.25f, 16, 0.01f, 1.0f, 0, 0},
    {"PEQ Band %d Type", "DSGN-Peq Band %d Type", false, 0, 0, 0, 0, 0, 3},
};

constexpr int32_t kTypeOptionCount = 3;
// Marks a band that does nothing. It is not among the published type options, which stop at 2.
constexpr int32_t kTypeOff = 9;

// The position in the list equals the type number stored in the band. The table is built on the
// first call and lives until the program ends.
const AXOTechOption* TypeOptions() {
  static const AXOTechOption options[kTypeOptionCount] = {
      {"Traditional", "DSGN-Traditional", 0},
      {"Low Shelf", "DSGN-Low Shelf", 1},
      {"High Self", "DSGN-High Shelf", 2},
  };
  return options;
}

// The template holds floats throughout, so an integer parameter such as the 20000 Hz maximum is
// converted here.
AXOTechValue TemplateValue(const PeqParamTemplate& t, float v) {
  return t.isFloat ? AXOTechValue::Float(v) : AXOTechValue::Int(axo::trunc_to_i32(v));
}

// Largest pole magnitude of a section whose feedback terms are added, i.e.
// the larger root magnitude of z^2 - a1 z - a2; NaN when a term is not
// finite.
double PoleRadius(double a1, double a2) {
  const double disc = a1 * a1 + 4.0 * a2;
  if (disc >= 0.0) {
    const double r = std::sqrt(disc);
    return 0.5 * std::max(std::fabs(a1 + r), std::fabs(a1 - r));
  }
  return std::sqrt(-a2);
}

bool WithinPoleLimit(double a1, double a2) {
  return PoleRadius(a1, a2) <= AXOTechUtilityDesignerPeq::kMaxPoleRadius;
}

// The band as a 0 dB plain gain: the identity section {1, 0, 0, 0, 0}, no
// poles at all.
AXOPeqBand IdentityBand(const AXOPeqBand& b) { return AXOPeqBand{kTypeOff, b.frequency, b.q, 0.0f, 0}; }

// The band to design: the export copy, or the identity when the copy's float
// section would put a pole beyond the limit (a band close to half the rate,
// where the poles of every type approach the unit circle, and the old
// cancelled-pole section at 0 dB there). A band the design refuses is left
// to be refused by the design itself.
AXOPeqBand StableBand(const AXOTechPeqBand& band, int32_t rate) {
  const AXOPeqBand b = AXOTechUtilityDesignerPeq::ExportBand(band, rate);
  float s[5];
  if (axo_design_peq_band(&b, rate, s) != AXO_DSP_OK) return b;
  return WithinPoleLimit(s[3], s[4]) ? b : IdentityBand(b);
}

// Holds the feedback words of every exported fixed-point section within the
// pole limit. Rounding to `bits`-bit words can move a pole that the float
// design keeps inside the limit past it (a few steps of the word grid near
// the unit circle); such a pair is replaced by the nearest pair of words
// within the limit, which changes the response by no more than the rounding
// did. Returns the first section for which no pair near the rounded one is
// within the limit, or -1.
template <typename Word>
int32_t HoldFixedPoles(Word* words, int32_t sections, int bits) {
  constexpr int32_t kReach = 3;
  const int64_t top = (int64_t{1} << (bits - 1)) - 1, bottom = -(int64_t{1} << (bits - 1));
  for (int32_t s = 0; s < sections; ++s) {
    Word* w = words + 6 * static_cast<size_t>(s);
    const double unit = std::ldexp(1.0, static_cast<int>(w[0]) - bits);
    const int64_t a1 = w[4], a2 = w[5];
    if (WithinPoleLimit(static_cast<double>(a1) * unit, static_cast<double>(a2) * unit)) continue;
    int64_t best1 = 0, best2 = 0, bestCost = -1;
    for (int64_t d1 = -kReach; d1 <= kReach; ++d1) {
      for (int64_t d2 = -kReach; d2 <= kReach; ++d2) {
        const int64_t c1 = a1 + d1, c2 = a2 + d2, cost = (d1 < 0 ? -d1 : d1) + (d2 < 0 ? -d2 : d2);
        if (c1 < bottom || c1 > top || c2 < bottom || c2 > top) continue;
        if (bestCost >= 0 && cost >= bestCost) continue;
        if (!WithinPoleLimit(static_cast<double>(c1) * unit, static_cast<double>(c2) * unit)) continue;
        best1 = c1;
        best2 = c2;
        bestCost = cost;
      }
    }
    if (bestCost < 0) return s;
    w[4] = static_cast<Word>(best1);
    w[5] = static_cast<Word>(best2);
  }
  return -1;
}

// Calls `fxp` with the export bands and a workspace allocated for this call
// (the export never runs on the block path), then holds the exported poles
// within the limit. A band whose words cannot be held is exported as the
// identity and the cascade designed again (its scaling depends on every
// band), at most once per band.
template <typename Word, typename Fn>
int32_t ExportFixed(const std::vector<AXOTechPeqBand>& bands, int32_t rate, void* buffer, int bits, Fn fxp) {
  const size_t n = bands.size();
  std::unique_ptr<AXOPeqBand[]> design(new (std::nothrow) AXOPeqBand[n]);
  const size_t wsBytes = axo_fxp_design_workspace_bytes(static_cast<int32_t>(n));
  std::unique_ptr<unsigned char[]> workspace(new (std::nothrow) unsigned char[wsBytes]());
  if (!design || !workspace) return AXO_TECH_REFUSED;
  for (size_t i = 0; i < n; ++i) design[i] = StableBand(bands[i], rate);
  const AXOPeqBandSet set{static_cast<int32_t>(n), design.get(), rate};
  Word* out = static_cast<Word*>(buffer);
  for (size_t attempt = 0;; ++attempt) {
    const int32_t rc = fxp(&set, out, workspace.get());
    if (rc != AXO_DSP_OK) return rc;
    const int32_t bad = HoldFixedPoles(out, static_cast<int32_t>(n), bits);
    if (bad < 0) return AXO_TECH_OK;
    // An identity section is exact in every word size, so this ends.
    if (attempt >= n) return AXO_TECH_REFUSED;
    design[static_cast<size_t>(bad)] = IdentityBand(design[static_cast<size_t>(bad)]);
  }
}

}  // namespace

// A negative band count gives an empty list. New bands start from kInitialBand, which differs from
// the published defaults (1000 Hz against 200, type 9 against 0); ResetToDefaults applies the
// published ones.
AXOTechUtilityDesignerPeq::AXOTechUtilityDesignerPeq(const AXOTechPeqConfig& config)
    : bands_(static_cast<size_t>(config.bandCount > 0 ? config.bandCount : 0), kInitialBand),
      groupBase_(config.groupBase),
      groupPerBand_(config.groupPerBand) {}

int32_t AXOTechUtilityDesignerPeq::GetParameterCount() { return BandCount() * kPerBand; }

int32_t AXOTechUtilityDesignerPeq::GetAttribute(int32_t localIndex, int32_t attribute, AXOTechValue* out) {
  if (localIndex < 0 || localIndex >= GetParameterCount()) return AXO_TECH_OUT_OF_RANGE;
  const int32_t band = localIndex / kPerBand;
  const PeqParamTemplate& t = kTemplate[localIndex % kPerBand];
  char name[AXOTechValue::kPayloadSize], identifier[AXOTechValue::kPayloadSize];
  std::snprintf(name, sizeof name, t.name, static_cast<int>(band));
  std::snprintf(identifier, sizeof identifier, t.identifier, static_cast<int>(band));
  const AXODesignerParamView view{
      name,
      identifier,
      t.kind,
      groupPerBand_ != 0 ? groupBase_ + band : groupBase_,
      {TemplateValue(t, t.minimum), TemplateValue(t, t.maximum), TemplateValue(t, t.step),
       TemplateValue(t, t.defaultValue)},
      t.optionCount,
  };
  return PublishAttribute(localIndex, attribute, view, out);
}

int32_t AXOTechUtilityDesignerPeq::GetOption(int32_t localIndex, int32_t n, AXOTechOption* out) {
  // The index is tested before the pointer, so a bad index reports out of range even when out is
  // null.
  if (localIndex < 0 || localIndex / kPerBand >= BandCount()) return AXO_TECH_OUT_OF_RANGE;
  // Type is the one parameter with options, so asking any other parameter is refused.
  if (out == nullptr || localIndex % kPerBand != kType || n < 0 || n >= kTypeOptionCount) return AXO_TECH_REFUSED;
  *out = TypeOptions()[n];
  return AXO_TECH_OK;
}

int32_t AXOTechUtilityDesignerPeq::SetControl(int32_t localIndex, const AXOTechValue* value) {
  if (localIndex < 0 || localIndex / kPerBand >= BandCount()) return AXO_TECH_OUT_OF_RANGE;
  if (value == nullptr) return AXO_TECH_REFUSED;
  // A reference into the list, so the cases below change the stored band itself.
  AXOTechPeqBand& b = bands_[static_cast<size_t>(localIndex / kPerBand)];
  switch (localIndex % kPerBand) {
    case kEnable:
      b.enable = value->AsInt() != 0;
      break;
    case kFrequency:
      b.frequency = static_cast<float>(value->AsInt());
      break;
    case kGain:
      b.gainDb = value->AsFloat();
      break;
    case kQ:
      b.q = value->AsFloat();
      break;
    default:  // kType
      b.type = value->AsInt();
      break;
  }
  return NotifyChanged();
}

int32_t AXOTechUtilityDesignerPeq::GetControl(int32_t localIndex, AXOTechValue* out) {
  if (localIndex < 0 || localIndex / kPerBand >= BandCount()) return AXO_TECH_OUT_OF_RANGE;
  if (out == nullptr) return AXO_TECH_REFUSED;
  const AXOTechPeqBand& b = bands_[static_cast<size_t>(localIndex / kPerBand)];
  switch (localIndex % kPerBand) {
    case kEnable:
      *out = AXOTechValue::Int(b.enable ? 1 : 0);
      break;
    // SetControl stores whole hertz, so a fraction can only arrive through CopyBandsFrom: 999.6
    // reads back as 1000.
    case kFrequency:
      // Rounded for display; out-of-range values saturate.
      *out = AXOTechValue::Int(axo::trunc_to_i32(static_cast<double>(b.frequency) + 0.5));
      break;
    case kGain:
      *out = AXOTechValue::Float(b.gainDb);
      break;
    case kQ:
      *out = AXOTechValue::Float(b.q);
      break;
    default:  // kType
      *out = AXOTechValue::Int(b.type);
      break;
  }
  return AXO_TECH_OK;
}

bool AXOTechUtilityDesignerPeq::CopyBandsFrom(const AXOTechPeqBand* bands, int32_t count) {
  if (bands == nullptr || count != BandCount()) return false;
  // The source must not point into this object's own list, such as the result of Bands(), because
  // assign does not allow it.
  bands_.assign(bands, bands + count);
  return true;
}

AXOPeqBand AXOTechUtilityDesignerPeq::ExportBand(const AXOTechPeqBand& band, int32_t sampleRate) {
  AXOPeqBand b{band.type, band.frequency, band.q, band.gainDb, band.invert};
  const PeqParamTemplate& freq = kTemplate[kFrequency];
  const PeqParamTemplate& gain = kTemplate[kGain];
  const PeqParamTemplate& q = kTemplate[kQ];
  // At most one hertz below half the rate, where the band no longer boosts
  // or cuts.
  const float fmax = static_cast<float>(sampleRate / 2 - 1);
  if (b.frequency > fmax) {
    b.frequency = fmax;
    b.gain_db = 0.0f;
  }
  // Stored values are not range checked: a frequency at or below zero makes
  // the peaking design unstable and a huge gain overflows, so the copy is
  // held to the declared frequency minimum and gain range (NaN taken as the
  // minimum frequency and 0 dB).
  if (!(b.frequency >= freq.minimum)) b.frequency = freq.minimum;
  if (b.gain_db != b.gain_db) b.gain_db = 0.0f;
  if (b.gain_db < gain.minimum) b.gain_db = gain.minimum;
  if (b.gain_db > gain.maximum) b.gain_db = gain.maximum;
  // The bandwidth must not reach past half the rate; a Q beyond the
  // declared maximum would put the poles on the unit circle in float.
  // (No rate, no floor: the design refuses such a rate anyway.)
  if (sampleRate > 0) {
    const float qFloor = b.frequency * 4.0f / (static_cast<float>(sampleRate) * 3.0f * 0.5f) + 0.02f;
    if (!(b.q >= qFloor)) b.q = qFloor;
  }
  if (b.q > q.maximum) b.q = q.maximum;
  if (!band.enable) {
    b.type = kTypeOff;
    b.gain_db = 0.0f;
  } else if (b.type == kTypeOff) {
    b.gain_db = 0.0f;
  }
  return b;
}

uint64_t AXOTechUtilityDesignerPeq::ExportBytes(AXODesignerFormat format, int32_t bands) {
  const uint64_t n = bands > 0 ? static_cast<uint64_t>(bands) : 0;
  // Five bands take 104 bytes in float, 128 in 32- or 24-bit and 64 in 16-bit.
  switch (format) {
    case AXODesignerFormat::kFloat32:
      return 20 * n + 4;
    case AXODesignerFormat::kFixed32:
    case AXODesignerFormat::kFixed24:
      return 24 * n + 8;
    case AXODesignerFormat::kFixed16:
      return 12 * n + 4;
    default:
      return 0;
  }
}

int32_t AXOTechUtilityDesignerPeq::GetCoefficients(AXOTechSampleFormat format, int32_t sampleRate, void* buffer,
                                                   uint32_t* size) {
  if (bands_.empty()) return AXO_TECH_NO_BANDS;
  const AXODesignerFormat f = axo_designer_format(format);
  if (f == AXODesignerFormat::kNone) return AXO_TECH_REFUSED;
  const int32_t hs = SizeHandshake(buffer, size, ExportBytes(f, BandCount()));
  if (hs != kProceed) return hs;
  switch (f) {
    case AXODesignerFormat::kFloat32: {
      float* out = static_cast<float*>(buffer);
      const float half = static_cast<float>(sampleRate / 2);
      for (size_t i = 0; i < bands_.size(); ++i) {
        const AXOPeqBand b = StableBand(bands_[i], sampleRate);
        if (b.frequency >= half) return AXO_TECH_OUT_OF_RANGE;
        const int32_t rc = axo_design_peq_band(&b, sampleRate, out + 5 * i);
        if (rc != AXO_DSP_OK) return rc;
      }
      out[5 * bands_.size()] = 1.0f;
      return AXO_TECH_OK;
    }
    case AXODesignerFormat::kFixed32:
      return ExportFixed<int32_t>(bands_, sampleRate, buffer, 32, axo_design_peq_fxp32);
    case AXODesignerFormat::kFixed24:
      return ExportFixed<int32_t>(bands_, sampleRate, buffer, 24, axo_design_peq_fxp24);
    default:  // kFixed16
      return ExportFixed<int16_t>(bands_, sampleRate, buffer, 16, axo_design_peq_fxp16);
  }
}
