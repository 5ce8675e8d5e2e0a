#include "framework/axotech_util_base.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/saturate.h"

namespace {

// Holds positions instead of pointers because the pointer vector may reallocate while later
// parameters are still being pooled; BuildList resolves them once it has stopped growing.
struct PendingRecord {
  AXODSPParamInfo info;
  size_t idPos;
  size_t optPos;
};

// Appends a heap copy of s to the pool and returns its position.
size_t PoolText(std::vector<std::unique_ptr<char[]>>& pool, std::vector<const char*>& ptrs, const char* s) {
  const size_t n = std::strlen(s);
  std::unique_ptr<char[]> copy(new char[n + 1]);
  std::memcpy(copy.get(), s, n + 1);
  // The pointer is taken before the move, which leaves copy null. The characters stay at the same
  // address when the pool itself reallocates, since only the owning pointers move.
  ptrs.push_back(copy.get());
  pool.push_back(std::move(copy));
  return ptrs.size() - 1;
}

// The integer a value stands for: an integer as it is, a float truncated.
int32_t IntegerOf(const AXOTechValue& v) {
  if (v.type == AXO_VALUE_FLOAT) return axo::trunc_to_i32(v.AsFloat());
  return v.AsInt();
}

// An open interval: 0 and 1 both fail, and so does NaN. BuildList divides a float default by the
// step, and derives a scale from it, only when this holds.
bool UsableStep(float step) { return step > 0.0f && step < 1.0f; }

}  // namespace

AXOTech_UtilBase::~AXOTech_UtilBase() = default;

// Builds the list at once because FindParameter never builds it: with an empty list every lookup
// by identifier fails.
void AXOTech_UtilBase::AttachUtility(IAXOTechUtility* utility) {
  utility_ = utility;
  GetParameterList(nullptr);
}

uint32_t AXOTech_UtilBase::ParsedVersion(int32_t key) {
  if (utility_ == nullptr) return 0;
  AXOTechValue v;
  if (!utility_->GetProcessInfo(key, &v) || v.type != AXO_VALUE_TEXT) return 0;
  int a = 0, b = 0, c = 0, d = 0;
  std::sscanf(v.AsText(), "%d.%d.%d.%d", &a, &b, &c, &d);
  return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(c) << 8) |
         static_cast<uint32_t>(d);
}

uint32_t AXOTech_UtilBase::GetVersion() { return ParsedVersion(AXO_INFO_VERSION); }
uint32_t AXOTech_UtilBase::GetLibraryVersion() { return ParsedVersion(AXO_INFO_LIBRARY_VERSION); }

// A result of 0 can mean no utility or a failed query as well as a reported 0.
int32_t AXOTech_UtilBase::GetBlockSize() {
  AXOTechValue v;
  if (utility_ == nullptr || !utility_->GetProcessInfo(AXO_INFO_BLOCK_SIZE, &v)) return 0;
  return IntegerOf(v);
}

int32_t AXOTech_UtilBase::GetAuxInfo() {
  AXOTechValue v;
  if (utility_ == nullptr || !utility_->GetProcessInfo(AXO_INFO_AUX, &v)) return 0;
  return IntegerOf(v);
}

// Works entirely in local vectors and touches the members only at the end, so an exception on the
// way leaves the previous list intact. Every utility index yields exactly one record, in order;
// skipping one would make later lookups address the wrong parameter.
bool AXOTech_UtilBase::BuildList() {
  if (utility_ == nullptr) return false;
  std::vector<std::unique_ptr<char[]>> pool;
  std::vector<const char*> ptrs;
  std::vector<PendingRecord> recs;
  const int32_t count = utility_->GetParameterCount();
  for (int32_t i = 0; i < count; ++i) {
    PendingRecord r{};
    // Option lists keep this 0 to 1 range, since only the branch for other parameters reads the
    // limits.
    r.info.minimum = 0;
    r.info.maximum = 1;
    r.info.defaultValue = 0;
    r.info.reserved = 0;
    r.info.optionCount = 0;
    r.info.options = nullptr;
    r.info.displayKind = AXODSP_DISPLAY_PLAIN;
    r.info.scale = 1.0f;
    r.optPos = 0;

    AXOTechValue id, step, def, kind, optCount, minimum, maximum;
    utility_->GetAttribute(i, AXO_ATTR_IDENTIFIER, &id);
    // An identifier that is not text is pooled as empty text, so the record still exists and the
    // positions stay aligned.
    r.idPos = PoolText(pool, ptrs, id.type == AXO_VALUE_TEXT ? id.AsText() : "");
    utility_->GetAttribute(i, AXO_ATTR_STEP, &step);
    utility_->GetAttribute(i, AXO_ATTR_DEFAULT, &def);
    const float stepF = step.ToFloat();

    int32_t defaultValue = 0;
    if (def.type == AXO_VALUE_FLOAT) {
      if (UsableStep(stepF)) {
        // Host units count steps: a default of 0.75 with step 0.25 becomes 3, and the scale
        // becomes 4.
        defaultValue = axo::trunc_to_i32(def.AsFloat() / stepF);
        // Exact comparison: only a step equal to the float 0.01f counts as hundredths; any other
        // usable step takes the general scale.
        if (stepF == 0.01f) {
          r.info.displayKind = AXODSP_DISPLAY_HUNDREDTHS;
          r.info.scale = 100.0f;
        } else {
          r.info.displayKind = AXODSP_DISPLAY_SCALED;
          r.info.scale = 1.0f / stepF;
        }
      }
    } else if (def.type == AXO_VALUE_INT) {
      defaultValue = def.AsInt();
      // Only the display kind changes here; the scale stays 1, so decibel integers pass through
      // unconverted.
      if (utility_->GetAttribute(i, AXO_ATTR_KIND, &kind) == AXO_TECH_OK && (kind.AsInt() & AXO_KIND_GAIN) != 0)
        r.info.displayKind = AXODSP_DISPLAY_DECIBELS;
    }
    r.info.defaultValue = defaultValue;

    if (utility_->GetAttribute(i, AXO_ATTR_OPTION_COUNT, &optCount) == AXO_TECH_OK && optCount.AsInt() != 0) {
      r.info.displayKind = AXODSP_DISPLAY_OPTIONS;
      r.info.scale = 1.0f;
      // Marks where this parameter's run of identifiers starts. The run is contiguous because
      // nothing else is pooled until the option loop ends.
      r.optPos = ptrs.size();
      int32_t pooled = 0;
      bool matched = false;
      AXOTechOption opt;
      // The utility's refusal ends the loop, not the announced count, which only selects this
      // branch.
      for (int32_t n = 0; utility_->GetOption(i, n, &opt) == AXO_TECH_OK; ++n) {
        PoolText(pool, ptrs, opt.identifier.Get());
        ++pooled;
        if (!matched && opt.value == defaultValue) {
          // For options the default becomes a position, not a value: with values 10, 20, 30 and
          // default 20 it is 1. The first match wins; without a match the raw value stays.
          r.info.defaultValue = n;
          matched = true;
        }
      }
      // The host walks exactly the pointers that were pooled.
      r.info.optionCount = pooled;
    } else {
      utility_->GetAttribute(i, AXO_ATTR_MIN, &minimum);
      utility_->GetAttribute(i, AXO_ATTR_MAX, &maximum);
      // Converts a limit to the same step units as the default: -12.0 to 12.0 with step 0.5
      // becomes -24 to 24. A text limit falls back to the 0 or 1 passed in.
      auto hostUnits = [&](const AXOTechValue& v, int32_t textValue) -> int32_t {
        if (v.type == AXO_VALUE_FLOAT) {
          // A non-positive step cannot scale; the value is taken as it is.
          return stepF > 0.0f ? axo::trunc_to_i32(v.AsFloat() / stepF) : axo::trunc_to_i32(v.AsFloat());
        }
        if (v.type == AXO_VALUE_INT) return v.AsInt();
        return textValue;
      };
      r.info.minimum = hostUnits(minimum, 0);
      r.info.maximum = hostUnits(maximum, 1);
    }
    recs.push_back(r);
  }

  std::vector<AXODSPParamInfo> list;
  list.reserve(recs.size());
  // Second pass: ptrs has its final size now, so addresses into its buffer can be stored.
  for (PendingRecord& r : recs) {
    r.info.identifier = ptrs[r.idPos];
    r.info.options = (r.info.displayKind == AXODSP_DISPLAY_OPTIONS && r.info.optionCount > 0) ? ptrs.data() + r.optPos
                                                                                              : nullptr;
    list.push_back(r.info);
  }
  // Moving a vector keeps its buffer, so the option pointers stay valid.
  pool_.swap(pool);
  // The records point into both ptrs_ and pool_, so the three members must be replaced together.
  // The swaps do not throw, and the old contents are freed with the locals.
  ptrs_.swap(ptrs);
  list_.swap(list);
  return true;
}

// Returns the count and, when out is given, a pointer to records this object owns; the caller must
// not free them. A non-empty list is returned as it stands, while an empty one is tried again at
// each call.
int32_t AXOTech_UtilBase::GetParameterList(const AXODSPParamInfo** out) {
  try {
    if (list_.empty()) BuildList();
  } catch (...) {
    // Out of memory: the list stays empty and is built at the next call.
  }
  if (out != nullptr) *out = list_.empty() ? nullptr : list_.data();
  return static_cast<int32_t>(list_.size());
}

// Exact, case-sensitive search; of duplicate identifiers the first wins. The result serves as
// index into both list_ and the utility.
int32_t AXOTech_UtilBase::FindParameter(const char* identifier) const {
  if (identifier == nullptr) return -1;
  for (size_t i = 0; i < list_.size(); ++i)
    if (std::strcmp(list_[i].identifier, identifier) == 0) return static_cast<int32_t>(i);
  return -1;
}

int32_t AXOTech_UtilBase::Reserved7() { return 0; }
bool AXOTech_UtilBase::Reserved12() { return false; }
int32_t AXOTech_UtilBase::Reserved13() { return 0; }

// Inverse of GetParameterInt: with scale 4, a host value of 3 is stored as 0.75. Limits are not
// checked here; the utility's status decides the result. True means accepted, not that the value
// changed.
bool AXOTech_UtilBase::SetParameterInt(const char* identifier, int32_t v) {
  try {
    const int32_t i = FindParameter(identifier);
    if (i < 0 || utility_ == nullptr) return false;
    const AXODSPParamInfo& p = list_[static_cast<size_t>(i)];
    if (p.displayKind == AXODSP_DISPLAY_OPTIONS) return false;
    AXOTechValue value;
    // Read only to learn the control's current type, so that the new value is written back in that
    // same type.
    if (utility_->GetControl(i, &value) != AXO_TECH_OK) return false;
    const bool scaled = p.displayKind == AXODSP_DISPLAY_HUNDREDTHS || p.displayKind == AXODSP_DISPLAY_SCALED;
    if (value.type == AXO_VALUE_FLOAT) {
      value.SetFloat(scaled ? static_cast<float>(v) / p.scale : static_cast<float>(v));
    } else if (value.type == AXO_VALUE_INT) {
      value.SetInt(scaled ? axo::trunc_to_i32(static_cast<float>(v) / p.scale) : v);
    } else {
      // An integer cannot stand for a text value.
      return false;
    }
    bool changed = false;
    return utility_->SetControl(i, &value, &changed) == AXO_TECH_OK;
  } catch (...) {
    return false;
  }
}

// For an option list the text is an option identifier, and the matching option's value, not its
// position, is sent. Other parameters take the text itself. Null acts as empty text.
bool AXOTech_UtilBase::SetParameterText(const char* identifier, const char* text) {
  try {
    const int32_t i = FindParameter(identifier);
    if (i < 0 || utility_ == nullptr) return false;
    if (text == nullptr) text = "";
    const AXODSPParamInfo& p = list_[static_cast<size_t>(i)];
    bool changed = false;
    if (p.displayKind == AXODSP_DISPLAY_OPTIONS) {
      AXOTechOption opt;
      for (int32_t n = 0; utility_->GetOption(i, n, &opt) == AXO_TECH_OK; ++n) {
        if (std::strcmp(opt.identifier.Get(), text) != 0) continue;
        const AXOTechValue value = AXOTechValue::Int(opt.value);
        // If the utility refuses this value, the search goes on to any later option with the same
        // identifier before failing.
        if (utility_->SetControl(i, &value, &changed) == AXO_TECH_OK) return true;
      }
      return false;
    }
    // A text that does not fit would be cut, and a cut file path names
    // another file: refuse it whole.
    if (std::strlen(text) > AXOTechValue::kMaxText) return false;
    // Only a text parameter takes a text; a number's payload must not be
    // filled with characters.
    AXOTechValue current;
    if (utility_->GetControl(i, &current) != AXO_TECH_OK || current.type != AXO_VALUE_TEXT) return false;
    const AXOTechValue value = AXOTechValue::Text(text);
    return utility_->SetControl(i, &value, &changed) == AXO_TECH_OK;
  } catch (...) {
    return false;
  }
}

bool AXOTech_UtilBase::GetParameterInt(const char* identifier, int32_t* out) {
  try {
    const int32_t i = FindParameter(identifier);
    if (i < 0 || utility_ == nullptr || out == nullptr) return false;
    const AXODSPParamInfo& p = list_[static_cast<size_t>(i)];
    if (p.displayKind == AXODSP_DISPLAY_OPTIONS) return false;
    AXOTechValue value;
    if (utility_->GetControl(i, &value) != AXO_TECH_OK) return false;
    if (value.type == AXO_VALUE_TEXT) return false;
    const bool scaled = p.displayKind == AXODSP_DISPLAY_HUNDREDTHS || p.displayKind == AXODSP_DISPLAY_SCALED;
    if (scaled) {
      const float f = value.type == AXO_VALUE_FLOAT ? value.AsFloat() : static_cast<float>(value.AsInt());
      // Rounded to nearest: a written integer comes back through float
      // storage (and, for some, a decibel round trip) with an error far
      // below half a unit, either side; truncation would turn the low side
      // into the integer below.
      *out = axo::trunc_to_i32(std::round(f * p.scale));
    } else {
      *out = IntegerOf(value);
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Serves option lists only; a free text parameter can be set through SetParameterText but is
// refused here. The returned text belongs to this object and must not be freed. On failure to
// match an option, *out is left unwritten.
bool AXOTech_UtilBase::GetParameterText(const char* identifier, const char** out) {
  try {
    const int32_t i = FindParameter(identifier);
    if (i < 0 || utility_ == nullptr || out == nullptr) return false;
    const AXODSPParamInfo& p = list_[static_cast<size_t>(i)];
    if (p.displayKind != AXODSP_DISPLAY_OPTIONS) return false;
    AXOTechValue value;
    if (utility_->GetControl(i, &value) != AXO_TECH_OK) return false;
    if (value.type == AXO_VALUE_TEXT) return false;
    const int32_t current = IntegerOf(value);
    AXOTechOption opt;
    // Bounded by the pooled count too, so p.options[n] stays inside its run even if the utility
    // now offers more options than when the list was built.
    for (int32_t n = 0; n < p.optionCount && utility_->GetOption(i, n, &opt) == AXO_TECH_OK; ++n) {
      if (opt.value != current) continue;
      // The record's own pooled copy of this option's identifier.
      *out = p.options[n];
      return *out != nullptr;
    }
    return false;
  } catch (...) {
    return false;
  }
}

bool AXOTech_UtilBase::Init(int32_t channels, int32_t sampleRate) {
  // Stored before anything can fail, because Process chooses its path from it even when the
  // utility refuses the rate.
  channels_ = channels;
  if (utility_ == nullptr) return false;
  bool changed = false;
  try {
    return utility_->Init(sampleRate, &changed) == AXO_TECH_OK;
  } catch (...) {
    return false;
  }
}

// Accepts a closed ring as well as a chain ending in null. The node limit also ends a walk whose
// links loop without returning to the starting node.
const AXODSPChannelBuffer* AXOTech_UtilBase::FindChannel(const AXODSPChannelBuffer* ring, int32_t id,
                                                         int maxNodes) {
  const AXODSPChannelBuffer* node = ring;
  for (int n = 0; node != nullptr && n < maxNodes; ++n) {
    if (node->channelId == id) return node;
    node = node->next;
    if (node == ring) break;
  }
  return nullptr;
}

// Matches channels by id, not by position in the ring. Output channels without an input
// counterpart keep their contents. Buffers shared by both sides are skipped, and memmove allows
// partial overlap.
void AXOTech_UtilBase::PassThrough(const AXODSPChannelBuffer* in, const AXODSPChannelBuffer* out, uint32_t frames) {
  const size_t bytes = static_cast<size_t>(frames) * sizeof(float);
  const AXODSPChannelBuffer* node = in;
  for (int n = 0; node != nullptr && n < kMaxRingNodes; ++n) {
    const AXODSPChannelBuffer* dst = FindChannel(out, node->channelId);
    if (dst != nullptr && node->samples != nullptr && dst->samples != nullptr && dst->samples != node->samples)
      std::memmove(dst->samples, node->samples, bytes);
    node = node->next;
    if (node == in) break;
  }
}

bool AXOTech_UtilBase::Process(const AXODSPChannelBuffer* in, const AXODSPChannelBuffer* out, uint32_t frames) {
  if (static_cast<uint32_t>(channels_) < 2) {
    PassThrough(in, out, frames);
    return true;
  }
  const AXODSPChannelBuffer* in0 = FindChannel(in, 0);
  const AXODSPChannelBuffer* in1 = FindChannel(in, 1);
  const AXODSPChannelBuffer* out0 = FindChannel(out, 0);
  const AXODSPChannelBuffer* out1 = FindChannel(out, 1);
  void* inPtrs[2] = {in0 != nullptr ? in0->samples : nullptr, in1 != nullptr ? in1->samples : nullptr};
  void* outPtrs[2] = {out0 != nullptr ? out0->samples : nullptr, out1 != nullptr ? out1->samples : nullptr};
  AXOTechBufferDesc inDesc;
  inDesc.channels = 2;
  inDesc.frames = static_cast<int32_t>(frames);  // above INT32_MAX goes negative; utilities refuse it
  inDesc.format = AXO_FORMAT_FLOAT32;
  inDesc.samples = inPtrs;
  AXOTechBufferDesc outDesc = inDesc;
  outDesc.samples = outPtrs;
  // A block the utility does not process is reported; its outputs are then
  // as the host gave them.
  return utility_ != nullptr && utility_->Process(&inDesc, &outDesc) == AXO_TECH_OK;
}
