#include "speaker/tx3d_product.h"

#include <cmath>
#include <cstring>
#include <string>

#include "platform/fp_mode.h"

// ---------------------------------------------------------------------------
// Level scaler

void AXOLevelScaler::Update() {
  const float in = input.ToFloat();
  float out;
  // With maximum 0.8, split 0.5 and input 0.4, boost gives (0.8 - 0.4) * 0.4 + 0.4 = 0.56 and no
  // boost gives 0.8 * 0.5 * 0.4 = 0.16. A split of 1 must be tested first: in the boost formula it
  // would cancel the input and pin the output at the maximum.
  if (split >= 1.0f) out = maximum * in;
  else if (boost) out = (maximum - maximum * split) * in + maximum * split;
  else out = maximum * split * in;
  output.SetFloat(out);
}

namespace {

// NaN-safe clamp: NaN takes the lower limit.
float Clamp(float v, float lo, float hi) {
  // The negated comparison is deliberate: a comparison with NaN is false, so NaN takes this
  // return, where a plain v < lo would let it through.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// Replaces the first occurrence of `pattern` in `text`.
std::string ReplaceFirst(std::string text, const char* pattern, const char* with) {
  // Only the first match changes, and text without the pattern comes back as it was, so the
  // rewrite steps can be chained without testing which of them applies.
  const size_t at = text.find(pattern);
  if (at != std::string::npos) text.replace(at, std::strlen(pattern), with);
  return text;
}

// Turns an inner identifier into the published one: "DSGN-" is dropped and the side moves behind
// "PEQ", so "TX3D-Left Peq X" becomes "TX3D-PEQ Left X". Lookups of inner parameters must keep
// using the identifier from before this rewrite.
std::string RewriteParameterId(const std::string& id) {
  std::string s = ReplaceFirst(id, "TX3D-", "TX3D-");
  s = ReplaceFirst(s, "DSGN-", "");
  s = ReplaceFirst(s, "Left Peq ", "PEQ Left ");
  return ReplaceFirst(s, "Right Peq ", "PEQ Right ");
}

// Differs from the parameter rewrite in one step: "DSGN-" is replaced by "TX3D-" instead of being
// dropped, so "DSGN-X" becomes "TX3D-X".
std::string RewriteOptionId(const std::string& id) {
  std::string s = ReplaceFirst(id, "TX3D-", "TX3D-");
  s = ReplaceFirst(s, "DSGN-", "TX3D-");
  s = ReplaceFirst(s, "Left Peq ", "PEQ Left ");
  return ReplaceFirst(s, "Right Peq ", "PEQ Right ");
}

struct OwnRow {
  const char* name;
  const char* identifier;
  bool isFloat;
  float minimum, maximum, step, defaultValue;
  int32_t kind;
};

// Row order must follow the Own enum, because both the declarations and the type check in
// MySetControl index this table with the public index minus firstOwn_. The default column is only
// published with the declaration; the members behind the parameters start from their own
// initialisers.
constexpr OwnRow kOwnRows[AXOTX3D2Utility::kOwnCount] = {
    {"VL Level Max (%)", "TX3D-VL Max Level", true, 0.1f, 1.0f, 0.01f, 1.0f, 0},
    {"GRHD Level Max (%)", "TX3D-GRHD Max Level", true, 0.1f, 1.0f, 0.01f, 1.0f, 0},
    {"Luc Level Max (%)", "TX3D-Lucen Max Level", true, 0.1f, 1.0f, 0.01f, 1.0f, 0},
    {"VL Enable", "TX3D-VL Enable", false, 0, 1, 1, 1, AXO_KIND_SWITCH},
    {"VL Level", "TX3D-VL Level", true, 0.0f, 1.0f, 0.01f, 0.4f, 0},
    {"Left Output Gain (dB)", "TX3D-Left Output Gain", true, -42.0f, 0.0f, 0.1f, 0.0f, AXO_KIND_GAIN},
    {"Right Output Gain (dB)", "TX3D-Right Output Gain", true, -42.0f, 0.0f, 0.1f, 0.0f, AXO_KIND_GAIN},
    {"GRHD Boost Enable", "TX3D-GRHD Boost Enable", false, 0, 1, 1, 1, AXO_KIND_SWITCH},
    {"GRHD Boost Split", "TX3D-GRHD Boost Split", true, 0.0f, 1.0f, 0.01f, 1.0f, 0},
};

// Gives a table number the value type its row declares. MySetControl refuses a host value of the
// other type, so minimum, maximum, step and default have to carry the same type.
AXOTechValue Typed(bool isFloat, float v) {
  return isFloat ? AXOTechValue::Float(v) : AXOTechValue::Int(static_cast<int32_t>(v));
}

constexpr float kOutputGainMinDb = -42.0f;
constexpr float kOutputGainMaxDb = 0.0f;

}  // namespace

// ---------------------------------------------------------------------------
// Wrapper utility

const char* const AXOTX3D2Utility::kHidden[kHiddenCount] = {
    "TX3D-KIVOHD Apexa Level", "TX3D-Voxline Enable",        "TX3D-Voxline Level",
    "TX3D-RQHP Voxline Enable", "TX3D-RQHP Voxline Level",   "TX3D-Space HPF Cutoff Freq",
    "TX3D-Tone Enable",         "TX3D-Tone Input Gain",      "TX3D-Bass Gain",
    "TX3D-Treble Gain",         "TX3D-Parlex Enable",        "TX3D-Parlex Clarity Gain",
    "TX3D-Parlex Process Gain", "TX3D-Master Volume Enable", "TX3D-Master Volume Volume Step",
    "TX3D-Master Volume L/R Balance", "TX3D-Master Volume Output Mute Enable",
};

// Identifiers here are the inner ones, before rewriting. Where an option is named, its value is
// looked up in the inner option list and the number in the row is only the fallback. Four of the
// six targets are also in kHidden; the two GRHD size settings stay visible, so a host can change
// them again until the next reset.
const AXOTX3D2Utility::ForcedSetting AXOTX3D2Utility::kForced[6] = {
    {"TX3D-Space HPF Cutoff Freq", 0, "TX3D-Custom Freq"},
    {"TX3D-Tone Enable", 0, nullptr},
    {"TX3D-Parlex Enable", 0, nullptr},
    {"TX3D-Master Volume Enable", 0, nullptr},
    {"TX3D-GRHD Speaker Audio Size", 0, "TX3D-Custom Size"},
    {"TX3D-GRHD Speaker Analysis Size", 0, "TX3D-Custom Size"},
};

// Copies the inner utility's description, with the two names set here. A field the inner utility
// does not report keeps its default, since each one is assigned only when its query succeeds.
AXOTX3D2Utility::AXOTX3D2Utility() {
  AXOTechProcessInfo info;
  AXOTechValue v;
  info.longName = "AXO Tessaro 3D";
  info.shortName = "TX3D";
  if (inner_.GetProcessInfo(AXO_INFO_VERSION, &v)) info.version = v.AsText();
  if (inner_.GetProcessInfo(AXO_INFO_LIBRARY_VERSION, &v)) info.libraryVersion = v.AsText();
  if (inner_.GetProcessInfo(AXO_INFO_INPUT_CHANNELS, &v)) info.inputChannels = v.AsInt();
  if (inner_.GetProcessInfo(AXO_INFO_OUTPUT_CHANNELS, &v)) info.outputChannels = v.AsInt();
  if (inner_.GetProcessInfo(AXO_INFO_RESERVED, &v)) info.reserved = v.AsInt();
  if (inner_.GetProcessInfo(AXO_INFO_BLOCK_SIZE, &v)) info.blockSize = v.AsInt();
  if (inner_.GetProcessInfo(AXO_INFO_MAX_FRAMES, &v)) info.maxFrames = v.AsInt();
  if (inner_.GetProcessInfo(AXO_INFO_AUX, &v)) info.aux = v.AsInt();
  SetProcessInfo(&info);
  int32_t rate = 0;
  // No count is asked for: the index runs until the inner utility refuses it, for the rates here
  // and for the formats below.
  for (int32_t i = 0; inner_.GetSupportedSampleRate(i, &rate); ++i) AddSupportedSampleRate(rate);
  AXOTechSampleFormat format = 0;
  for (int32_t i = 0; inner_.GetSupportedSampleFormat(i, &format); ++i) AddSupportedSampleFormat(format);
  if (inner_.GetProcessInfo(AXO_INFO_FRAMES_PER_BLOCK, &v)) SetBlockSizeInfo(v);
  BuildPublicList();
}

int32_t AXOTX3D2Utility::FindInner(const char* identifier) const {
  for (size_t p = 0; p < innerOf_.size(); ++p) {
    if (std::strcmp(decls_[p].identifier.Get(), identifier) == 0) return innerOf_[p];
  }
  return -1;
}

// Works in two passes: the first picks the inner parameters to show, the second builds their
// declarations. The split lets decls_ and declOptions_ get their final size before pointers into
// them are taken.
void AXOTX3D2Utility::BuildPublicList() {
  const int32_t count = inner_.GetParameterCount();
  size_t vox = 0, linked = 0;
  for (int32_t j = 0; j < count; ++j) {
    AXOTechValue id;
    // An inner parameter without an identifier is left out of the public list.
    if (inner_.GetAttribute(j, AXO_ATTR_IDENTIFIER, &id) != AXO_TECH_OK) continue;
    const std::string text = id.AsText();
    // These inner indexes are recorded before the hidden test, because the identifiers matched
    // here and just below are hidden ones. Hosts reach them only through the wrapper's VL Enable
    // and VL Level.
    if ((text == "TX3D-Voxline Enable" || text == "TX3D-RQHP Voxline Enable") && vox < voxlineEnables_.size())
      voxlineEnables_[vox++] = j;
    if ((text == "TX3D-KIVOHD Apexa Level" || text == "TX3D-Voxline Level" || text == "TX3D-RQHP Voxline Level") &&
        linked < linkedLevels_.size())
      linkedLevels_[linked++] = j;
    bool hidden = false;
    for (const char* h : kHidden) hidden = hidden || text == h;
    if (!hidden) innerOf_.push_back(j);
  }

  decls_.resize(innerOf_.size() + kOwnCount);
  declOptions_.resize(decls_.size());
  for (size_t p = 0; p < innerOf_.size(); ++p) {
    const int32_t j = innerOf_[p];
    AXOTechParamDecl& d = decls_[p];
    AXOTechValue a;
    if (inner_.GetAttribute(j, AXO_ATTR_NAME, &a) == AXO_TECH_OK) d.name = a.AsText();
    std::string id;
    if (inner_.GetAttribute(j, AXO_ATTR_IDENTIFIER, &a) == AXO_TECH_OK) id = a.AsText();
    d.identifier = RewriteParameterId(id).c_str();
    if (inner_.GetAttribute(j, AXO_ATTR_KIND, &a) == AXO_TECH_OK) d.kindFlags = a.AsInt();
    if (inner_.GetAttribute(j, AXO_ATTR_GROUP, &a) == AXO_TECH_OK) d.group = a.AsInt();
    (void)inner_.GetAttribute(j, AXO_ATTR_MIN, &d.minimum);
    (void)inner_.GetAttribute(j, AXO_ATTR_MAX, &d.maximum);
    (void)inner_.GetAttribute(j, AXO_ATTR_STEP, &d.step);
    (void)inner_.GetAttribute(j, AXO_ATTR_DEFAULT, &d.defaultValue);
    // Publishes a range of -12 to 12 in place of the inner limits read just above; step and
    // default stay as the inner utility gave them.
    if (id == "TX3D-Hard Limiter Boost Offset") {
      d.minimum = AXOTechValue::Float(-12.0f);
      d.maximum = AXOTechValue::Float(12.0f);
    }
    int32_t optionCount = 0;
    if (inner_.GetAttribute(j, AXO_ATTR_OPTION_COUNT, &a) == AXO_TECH_OK) optionCount = a.AsInt();
    for (int32_t n = 0; n < optionCount; ++n) {
      AXOTechOption o;
      if (inner_.GetOption(j, n, &o) != AXO_TECH_OK) break;
      o.identifier = RewriteOptionId(o.identifier.Get()).c_str();
      declOptions_[p].push_back(o);
    }
    d.optionCount = static_cast<int32_t>(declOptions_[p].size());
    // Taken only after the last push_back, since a growing vector may move its elements and leave
    // the declaration with a dangling pointer.
    d.options = declOptions_[p].empty() ? nullptr : declOptions_[p].data();
    if (id == "TX3D-Process Enable" && innerProcessEnable_ < 0) innerProcessEnable_ = j;
    // Both indexes of a scaled level are kept: the public one lets MySetControl and MyGetControl
    // recognise it, the inner one is where a scaler output is sent when only a setting changes.
    // The comparison uses the identifier before rewriting, and the first match wins.
    if (id == "TX3D-Lucen Level" && innerLucenLevel_ < 0) {
      innerLucenLevel_ = j;
      publicLucenLevel_ = static_cast<int32_t>(p);
    }
    if (id == "TX3D-GRHD Level" && innerGrhdLevel_ < 0) {
      innerGrhdLevel_ = j;
      publicGrhdLevel_ = static_cast<int32_t>(p);
    }
  }
  // Equals the number of shown inner parameters. With 50 shown, public indexes 0 to 49 are inner
  // ones and 50 to 58 are the wrapper's own.
  firstOwn_ = static_cast<int32_t>(innerOf_.size());
  for (int32_t n = 0; n < kOwnCount; ++n) {
    const OwnRow& r = kOwnRows[n];
    AXOTechParamDecl& d = decls_[static_cast<size_t>(firstOwn_ + n)];
    d.name = r.name;
    d.identifier = r.identifier;
    d.group = 0;
    d.minimum = Typed(r.isFloat, r.minimum);
    d.maximum = Typed(r.isFloat, r.maximum);
    d.step = Typed(r.isFloat, r.step);
    d.defaultValue = Typed(r.isFloat, r.defaultValue);
    d.kindFlags = r.kind;
  }
  // Parameters are registered in list order, so the public index equals the position in decls_
  // and, below firstOwn_, in innerOf_.
  for (size_t p = 0; p < decls_.size(); ++p) (void)AddParameter(static_cast<int32_t>(p), &decls_[p]);
}

int32_t AXOTX3D2Utility::InnerIndex(int32_t publicIndex) const {
  if (publicIndex < 0 || static_cast<size_t>(publicIndex) >= innerOf_.size()) return -1;
  return innerOf_[static_cast<size_t>(publicIndex)];
}

// Targets of -1 were not found in the inner list and are skipped. The inner change flag and result
// are dropped, so the caller's own flag is not affected by a forwarded level.
void AXOTX3D2Utility::Forward(const AXOLevelScaler& s, const int32_t* targets, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    if (targets[k] < 0) continue;
    bool changed = false;
    (void)inner_.SetControl(targets[k], &s.output, &changed);
  }
}

int32_t AXOTX3D2Utility::MyInit(int32_t rate, bool* changed) {
  const int32_t result = inner_.Init(rate, changed);
  AXOTechValue v;
  if (inner_.GetProcessInfo(AXO_INFO_FRAMES_PER_BLOCK, &v)) SetBlockSizeInfo(v);
  // A rate the inner utility refuses changes nothing, the forced settings
  // included.
  if (result != AXO_TECH_REFUSED) ResetToDefaults();
  return result;
}

int32_t AXOTX3D2Utility::MyProcess(const AXOTechBufferDesc* in, const AXOTechBufferDesc* out) {
  const int32_t result = inner_.MyProcess(in, out);
  // The order of the tests matters: the inner utility returns OK only for a non-null out, so
  // out->channels is read after that result is known. The output gains apply only while inner
  // processing is enabled.
  if (result != AXO_TECH_OK || !inner_.ProcessEnabled() || out->channels <= 1) return result;
  float* left = static_cast<float*>(out->samples[0]);
  float* right = static_cast<float*>(out->samples[1]);
  // A gain of exactly 1 leaves the samples as they are.
  if (leftGain_ != 1.0f)
    for (int32_t i = 0; i < out->frames; ++i) left[i] *= leftGain_;
  if (rightGain_ != 1.0f)
    for (int32_t i = 0; i < out->frames; ++i) right[i] *= rightGain_;
  return result;
}

int32_t AXOTX3D2Utility::MySetControl(int32_t index, const AXOTechValue* value, bool* changed) {
  bool scratch = false;
  if (changed == nullptr) changed = &scratch;
  *changed = false;
  if (value == nullptr) return AXO_TECH_REFUSED;
  // The unsigned comparison sends a negative index past this branch as well; it then gives a
  // negative n below and is refused there.
  if (static_cast<uint32_t>(index) < static_cast<uint32_t>(firstOwn_)) {
    // The scaler keeps the host's value and only its output goes inward. With a maximum of 0.5, a
    // host level of 0.8 reaches the inner utility as 0.4 while MyGetControl still returns 0.8.
    if (index == publicLucenLevel_) {
      lucen_.input = *value;
      lucen_.Update();
      return inner_.SetControl(InnerIndex(index), &lucen_.output, changed);
    }
    if (index == publicGrhdLevel_) {
      grhd_.input = *value;
      grhd_.Update();
      return inner_.SetControl(InnerIndex(index), &grhd_.output, changed);
    }
    return inner_.SetControl(InnerIndex(index), value, changed);
  }
  const int32_t n = index - firstOwn_;
  if (n < 0 || n >= kOwnCount) return AXO_TECH_REFUSED;
  // The value type must match the row exactly: an integer 1 sent to a float parameter is refused,
  // not converted.
  if (value->type != (kOwnRows[n].isFloat ? AXO_VALUE_FLOAT : AXO_VALUE_INT)) return AXO_TECH_REFUSED;
  switch (n) {
    case kVlMaxLevel:
      // A new maximum is combined with the level stored earlier and sent on at once, so the host
      // need not set the level again. The same holds for the other scaler settings below.
      vl_.maximum = Clamp(value->AsFloat(), 0.1f, 1.0f);
      vl_.Update();
      ForwardVl();
      break;
    case kGrhdMaxLevel:
      grhd_.maximum = Clamp(value->AsFloat(), 0.1f, 1.0f);
      grhd_.Update();
      ForwardGrhd();
      break;
    case kLucenMaxLevel:
      lucen_.maximum = Clamp(value->AsFloat(), 0.1f, 1.0f);
      lucen_.Update();
      ForwardLucen();
      break;
    case kVlEnable: {
      vlEnable_ = value->AsInt() != 0;
      const AXOTechValue on = AXOTechValue::Int(vlEnable_ ? 1 : 0);
      // One public switch drives both hidden inner enables; an index still at -1 was not found and
      // is left out.
      for (int32_t j : voxlineEnables_) {
        bool c = false;
        if (j >= 0) (void)inner_.SetControl(j, &on, &c);
      }
      break;
    }
    case kVlLevel:
      vl_.input = *value;
      vl_.Update();
      ForwardVl();
      break;
    case kLeftOutputGain:
    case kRightOutputGain: {
      // Gains are kept as linear factors: -42 dB becomes about 0.0079 and 0 dB exactly 1, the
      // value MyProcess skips. The lower limit keeps the factor above zero, so the logarithm in
      // MyGetControl stays finite.
      const float db = Clamp(value->AsFloat(), kOutputGainMinDb, kOutputGainMaxDb);
      (n == kLeftOutputGain ? leftGain_ : rightGain_) = std::pow(10.0f, db / 20.0f);
      break;
    }
    case kGrhdBoostEnable:
      grhd_.boost = value->AsInt() != 0;
      grhd_.Update();
      ForwardGrhd();
      break;
    case kGrhdBoostSplit:
      grhd_.split = Clamp(value->AsFloat(), 0.0f, 1.0f);
      grhd_.Update();
      ForwardGrhd();
      break;
    default:
      return AXO_TECH_REFUSED;
  }
  return AXO_TECH_OK;
}

int32_t AXOTX3D2Utility::MyGetControl(int32_t index, AXOTechValue* out) {
  if (out == nullptr) return AXO_TECH_REFUSED;
  if (static_cast<uint32_t>(index) < static_cast<uint32_t>(firstOwn_)) {
    if (index == publicLucenLevel_) {
      *out = lucen_.input;
      return AXO_TECH_OK;
    }
    if (index == publicGrhdLevel_) {
      *out = grhd_.input;
      return AXO_TECH_OK;
    }
    // Reads into a local first, so the caller's value stays untouched when the inner utility
    // refuses.
    AXOTechValue v;
    const int32_t r = inner_.GetControl(InnerIndex(index), &v);
    if (r == AXO_TECH_OK) *out = v;
    return r;
  }
  switch (index - firstOwn_) {
    case kVlMaxLevel: out->SetFloat(vl_.maximum); break;
    case kGrhdMaxLevel: out->SetFloat(grhd_.maximum); break;
    case kLucenMaxLevel: out->SetFloat(lucen_.maximum); break;
    case kVlEnable: out->SetInt(vlEnable_ ? 1 : 0); break;
    case kVlLevel: *out = vl_.input; break;
    case kLeftOutputGain: out->SetFloat(20.0f * std::log10(leftGain_)); break;
    case kRightOutputGain: out->SetFloat(20.0f * std::log10(rightGain_)); break;
    case kGrhdBoostEnable: out->SetInt(grhd_.boost ? 1 : 0); break;
    case kGrhdBoostSplit: out->SetFloat(grhd_.split); break;
    default: return AXO_TECH_REFUSED;
  }
  return AXO_TECH_OK;
}

int32_t AXOTX3D2Utility::MyGetControlState(int32_t index) {
  // The wrapper's own parameters have no inner index and report state 0.
  const int32_t j = InnerIndex(index);
  return j >= 0 ? inner_.GetControlState(j) : 0;
}

bool AXOTX3D2Utility::MyGetGroupName(int32_t group, char* buffer, size_t capacity) {
  return inner_.GetGroupName(group, buffer, capacity);
}

void AXOTX3D2Utility::ResetToDefaults() {
  // Inner indexes and option values are looked up on the first call only and reused afterwards,
  // which relies on the inner parameter list staying fixed. The scalers and output gains are not
  // touched here, so host settings for them survive a reset.
  if (!forcedResolved_) {
    forcedResolved_ = true;
    const int32_t count = inner_.GetParameterCount();
    for (size_t r = 0; r < forced_.size(); ++r) {
      forced_[r] = {-1, kForced[r].value};
      for (int32_t j = 0; j < count; ++j) {
        AXOTechValue id;
        if (inner_.GetAttribute(j, AXO_ATTR_IDENTIFIER, &id) != AXO_TECH_OK) continue;
        if (std::strcmp(id.AsText(), kForced[r].identifier) != 0) continue;
        forced_[r].first = j;
        if (kForced[r].option == nullptr) break;
        // The option's value (it equals its position in both lists).
        AXOTechOption o;
        // If the named option is not in the list, the row's own number stays in place and is
        // applied.
        for (int32_t n = 0; inner_.GetOption(j, n, &o) == AXO_TECH_OK; ++n) {
          if (std::strcmp(o.identifier.Get(), kForced[r].option) == 0) {
            forced_[r].second = o.value;
            break;
          }
        }
        break;
      }
    }
  }
  for (const auto& [j, v] : forced_) {
    if (j < 0) continue;
    const AXOTechValue value = AXOTechValue::Int(v);
    bool changed = false;
    (void)inner_.SetControl(j, &value, &changed);
  }
}

// ---------------------------------------------------------------------------
// Technology object

AXOTech_Tessaro::AXOTech_Tessaro() { AttachUtility(&utility_); }

AXOTech_Tessaro::~AXOTech_Tessaro() {
  // Waits for a call still running on another thread, without a limit.
  lock_.Lock(UINT32_MAX);
  // Released before the members are destroyed, lock_ among them, so no new call may start on this
  // object once destruction has begun.
  lock_.Unlock();
}

bool AXOTech_Tessaro::SetParameterInt(const char* identifier, int32_t value) {
  axo::ScopedTimedLock l(&lock_);
  // The base class is reached only with the lock held. A false result can therefore mean a timeout
  // as well as a refusal by the base class.
  return l.locked() && AXOTech_UtilBase::SetParameterInt(identifier, value);
}

bool AXOTech_Tessaro::SetParameterText(const char* identifier, const char* text) {
  axo::ScopedTimedLock l(&lock_);
  return l.locked() && AXOTech_UtilBase::SetParameterText(identifier, text);
}

bool AXOTech_Tessaro::GetParameterInt(const char* identifier, int32_t* out) {
  axo::ScopedTimedLock l(&lock_);
  // On a timeout the base class is not called, so nothing is written through out.
  return l.locked() && AXOTech_UtilBase::GetParameterInt(identifier, out);
}

bool AXOTech_Tessaro::GetParameterText(const char* identifier, const char** out) {
  axo::ScopedTimedLock l(&lock_);
  return l.locked() && AXOTech_UtilBase::GetParameterText(identifier, out);
}

bool AXOTech_Tessaro::Init(int32_t channels, int32_t sampleRate) {
  axo::ScopedTimedLock l(&lock_);
  return l.locked() && AXOTech_UtilBase::Init(channels, sampleRate);
}

bool AXOTech_Tessaro::Process(const AXODSPChannelBuffer* in, const AXODSPChannelBuffer* out, uint32_t frames) {
  axo::ScopedTimedLock l(&lock_);
  if (!l.locked()) return false;
  // Set up after the lock, so a timed-out call leaves the floating-point mode alone; being the
  // later local, it is undone before the lock is released. Decaying filter states can reach
  // subnormal values, which many processors handle slowly.
  axo::ScopedFlushDenormals fp;
  return AXOTech_UtilBase::Process(in, out, frames);
}

// The identifier is ignored. The new object is handed over as a raw pointer and no reference is
// kept here, so the caller is responsible for it.
bool AXOTechTessaroCreate(const char*, IAXODSP** out) {
  if (out == nullptr) return false;
  *out = new AXOTech_Tessaro();
  return true;
}
