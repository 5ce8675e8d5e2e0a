/*
 * Keeps a list of equaliser bands, describes their settings through one template shared by all
 * bands, and converts the bands to filter coefficients. A local index splits into a band (index /
 * 5) and a template row (index % 5), and the attribute, option and control calls all rely on that
 * split. Controls are stored as given; GetCoefficients passes each band through ExportBand, which
 * returns a bounded copy, and hands that copy to the float or fixed-point design. The stored bands
 * are therefore unchanged by an export.
 */
#include "speaker/designer_peq.h"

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

AXOTechValue FormatText(const char* format, int32_t band) {
  char text[AXOTechValue::kPayloadSize];
  // Text longer than the payload is cut and still terminated. Bands are numbered from 0 in the
  // names.
  std::snprintf(text, sizeof text, format, static_cast<int>(band));
  return AXOTechValue::Text(text);
}

// Calls `fxp` with the export bands and a workspace allocated for this call
// (the export never runs on the block path).
template <typename Word, typename Fn>
int32_t ExportFixed(const std::vector<AXOTechPeqBand>& bands, int32_t rate, void* buffer, Fn fxp) {
  const size_t n = bands.size();
  std::unique_ptr<AXOPeqBand[]> design(new (std::nothrow) AXOPeqBand[n]);
  const size_t wsBytes = axo_fxp_design_workspace_bytes(static_cast<int32_t>(n));
  std::unique_ptr<unsigned char[]> workspace(new (std::nothrow) unsigned char[wsBytes]());
  // Both allocations are tested before either is used; when one fails, the other is freed on
  // return.
  if (!design || !workspace) return AXO_TECH_REFUSED;
  for (size_t i = 0; i < n; ++i) design[i] = AXOTechUtilityDesignerPeq::ExportBand(bands[i], rate);
  // The set only points at the design array, which must stay alive until fxp has returned.
  const AXOPeqBandSet set{static_cast<int32_t>(n), design.get(), rate};
  return fxp(&set, static_cast<Word*>(buffer), workspace.get());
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
  if (out == nullptr || attribute < AXO_ATTR_NAME || attribute > AXO_ATTR_OPTION_COUNT) return AXO_TECH_REFUSED;
  if (localIndex < 0 || localIndex >= GetParameterCount()) return AXO_TECH_OUT_OF_RANGE;
  const int32_t band = localIndex / kPerBand;
  // Local index 7 is band 7 / 5 = 1 and row 7 % 5 = 2, the gain of the second band.
  const PeqParamTemplate& t = kTemplate[localIndex % kPerBand];
  switch (attribute) {
    case AXO_ATTR_NAME:
      *out = FormatText(t.name, band);
      break;
    case AXO_ATTR_IDENTIFIER:
      *out = FormatText(t.identifier, band);
      break;
    case AXO_ATTR_KIND:
      *out = AXOTechValue::Int(t.kind);
      break;
    // With a base of 10, band 3 is in group 13 when groups are per band, else in group 10.
    case AXO_ATTR_GROUP:
      *out = AXOTechValue::Int(groupPerBand_ != 0 ? groupBase_ + band : groupBase_);
      break;
    case AXO_ATTR_MIN:
      *out = TemplateValue(t, t.minimum);
      break;
    case AXO_ATTR_MAX:
      *out = TemplateValue(t, t.maximum);
      break;
    case AXO_ATTR_STEP:
      *out = TemplateValue(t, t.step);
      break;
    case AXO_ATTR_DEFAULT:
      *out = TemplateValue(t, t.defaultValue);
      break;
    default:  // AXO_ATTR_OPTION_COUNT
      *out = AXOTechValue::Int(t.optionCount);
      break;
  }
  return PublishAttribute(localIndex, attribute, out);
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
  // The enable flag has no place in the design band, so it is turned into a type and gain at the
  // end.
  AXOPeqBand b{band.type, band.frequency, band.q, band.gainDb, band.invert};
  const PeqParamTemplate& freq = kTemplate[kFrequency];
  const PeqParamTemplate& gain = kTemplate[kGain];
  const PeqParamTemplate& q = kTemplate[kQ];
  // At most one hertz below half the rate, where the band no longer boosts
  // or cuts.
  const float fmax = static_cast<float>(sampleRate / 2 - 1);
  // At 48000 Hz fmax is 23999. A NaN frequency fails this test and is caught by the lower limit
  // below.
  if (b.frequency > fmax) {
    b.frequency = fmax;
    b.gain_db = 0.0f;
  }
  // Stored values are not range checked: a frequency at or below zero makes
  // the peaking design unstable and a huge gain overflows, so the copy is
  // held to the declared frequency minimum and gain range (NaN taken as the
  // minimum frequency and 0 dB).
  if (!(b.frequency >= freq.minimum)) b.frequency = freq.minimum;
  // NaN is the one value that differs from itself, and it would slip through both range tests that
  // follow.
  if (b.gain_db != b.gain_db) b.gain_db = 0.0f;
  if (b.gain_db < gain.minimum) b.gain_db = gain.minimum;
  if (b.gain_db > gain.maximum) b.gain_db = gain.maximum;
  // The bandwidth must not reach past half the rate; a Q beyond the
  // declared maximum would put the poles on the unit circle in float.
  const float qFloor = b.frequency * 4.0f / (static_cast<float>(sampleRate) * 3.0f * 0.5f) + 0.02f;
  // At 48000 Hz a 12000 Hz band needs a Q of at least 48000 / 72000 + 0.02, about 0.687. The
  // negated test also replaces a NaN.
  if (!(b.q >= qFloor)) b.q = qFloor;
  // Applying the cap last does not undo the floor: for a frequency below half the rate the floor
  // stays under 1.36.
  if (b.q > q.maximum) b.q = q.maximum;
  // A disabled band still yields a section, so the other bands keep their places in the export.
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
  // Tested first, so an empty designer reports this even for a size query or an unknown format.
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
        const AXOPeqBand b = ExportBand(bands_[i], sampleRate);
        // Reached when the rate is so low that the 20 Hz minimum is too high: at rate 30 a band is
        // cut to 14 Hz, raised to 20 and refused against 15.
        if (b.frequency >= half) return AXO_TECH_OUT_OF_RANGE;
        const int32_t rc = axo_design_peq_band(&b, sampleRate, out + 5 * i);
        // Sections already written stay in the buffer, but the closing gain is missing, so the
        // buffer is not usable after an error.
        if (rc != AXO_DSP_OK) return rc;
      }
      // The overall gain follows the sections: with five bands it is float 25, the last of the 104
      // bytes.
      out[5 * bands_.size()] = 1.0f;
      return AXO_TECH_OK;
    }
    case AXODesignerFormat::kFixed32:
      return ExportFixed<int32_t>(bands_, sampleRate, buffer, axo_design_peq_fxp32);
    case AXODesignerFormat::kFixed24:
      return ExportFixed<int32_t>(bands_, sampleRate, buffer, axo_design_peq_fxp24);
    default:  // kFixed16
      return ExportFixed<int16_t>(bands_, sampleRate, buffer, axo_design_peq_fxp16);
  }
}
