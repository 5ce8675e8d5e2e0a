#include "framework/axotech_utility.h"

#include <cassert>
#include <cstdlib>
#include <new>

AXOTechUtility::~AXOTechUtility() {
  for (void* b : blocks_) std::free(b);
}

int32_t AXOTechUtility::AddParameter(int32_t index, const AXOTechParamDecl* decl) {
  if (decl == nullptr) return AXO_TECH_REFUSED;
  const bool known = params_.count(index) != 0;
  assert((known || index == OwnParameterCount()) && "own parameter indices must be contiguous from 0");
  if (!known && index != OwnParameterCount()) return AXO_TECH_REFUSED;
  AXOTechParamRecord& rec = params_[index];
  rec.attributes[AXO_ATTR_NAME] = AXOTechValue::Text(decl->name.Get());
  rec.attributes[AXO_ATTR_IDENTIFIER] = AXOTechValue::Text(decl->identifier.Get());
  rec.attributes[AXO_ATTR_GROUP] = AXOTechValue::Int(decl->group);
  rec.attributes[AXO_ATTR_MIN] = decl->minimum;
  rec.attributes[AXO_ATTR_MAX] = decl->maximum;
  rec.attributes[AXO_ATTR_STEP] = decl->step;
  rec.attributes[AXO_ATTR_DEFAULT] = decl->defaultValue;
  rec.attributes[AXO_ATTR_KIND] = AXOTechValue::Int(decl->kindFlags);
  rec.attributes[AXO_ATTR_OPTION_COUNT] = AXOTechValue::Int(decl->optionCount);
  rec.options.clear();
  if (decl->optionCount > 0 && decl->options != nullptr) {
    rec.options.assign(decl->options, decl->options + decl->optionCount);
  }
  return AXO_TECH_OK;
}

void AXOTechUtility::SetProcessInfo(const AXOTechProcessInfo* info) {
  if (info == nullptr) return;
  info_[AXO_INFO_LONG_NAME] = AXOTechValue::Text(info->longName.Get());
  info_[AXO_INFO_SHORT_NAME] = AXOTechValue::Text(info->shortName.Get());
  info_[AXO_INFO_VERSION] = AXOTechValue::Text(info->version.Get());
  info_[AXO_INFO_LIBRARY_VERSION] = AXOTechValue::Text(info->libraryVersion.Get());
  info_[AXO_INFO_INPUT_CHANNELS] = AXOTechValue::Int(info->inputChannels);
  info_[AXO_INFO_OUTPUT_CHANNELS] = AXOTechValue::Int(info->outputChannels);
  info_[AXO_INFO_RESERVED] = AXOTechValue::Int(info->reserved);
  info_[AXO_INFO_BLOCK_SIZE] = AXOTechValue::Int(info->blockSize);
  info_[AXO_INFO_MAX_FRAMES] = AXOTechValue::Int(info->maxFrames);
  info_[AXO_INFO_FRAMES_PER_BLOCK] = AXOTechValue::Int(info->blockSize);
  info_[AXO_INFO_AUX] = AXOTechValue::Int(info->aux);
}

void AXOTechUtility::SetBlockSizeInfo(const AXOTechValue& value) { info_[AXO_INFO_FRAMES_PER_BLOCK] = value; }

void AXOTechUtility::AddSupportedSampleRate(int32_t hz) { rates_.push_back(hz); }

void AXOTechUtility::AddSupportedSampleFormat(AXOTechSampleFormat format) { formats_.push_back(format); }

void* AXOTechUtility::AllocBlock(size_t bytes) {
  blocks_.reserve(blocks_.size() + 1);  // so that keeping the block cannot fail after malloc
  // Zeroed, so that no field a module forgets to write holds garbage.
  void* b = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (b != nullptr) blocks_.push_back(b);
  return b;
}

void AXOTechUtility::AddDesigner(IAXOTechUtilityDesigner* designer) {
  if (designer == nullptr) return;
  const int32_t prev = designers_.empty() ? 0 : designers_.back().end;
  designers_.push_back({prev + designer->GetParameterCount(), designer});
}

bool AXOTechUtility::GetProcessInfo(int32_t key, AXOTechValue* out) {
  auto it = info_.find(key);
  if (it == info_.end() || out == nullptr) return false;
  *out = it->second;
  return true;
}

bool AXOTechUtility::GetSupportedSampleRate(int32_t i, int32_t* out) {
  if (out == nullptr || i < 0 || static_cast<size_t>(i) >= rates_.size()) return false;
  *out = rates_[static_cast<size_t>(i)];
  return true;
}

bool AXOTechUtility::GetSupportedSampleFormat(int32_t i, AXOTechSampleFormat* out) {
  if (out == nullptr || i < 0 || static_cast<size_t>(i) >= formats_.size()) return false;
  *out = formats_[static_cast<size_t>(i)];
  return true;
}

void AXOTechUtility::NegotiateBlockSize(int32_t* frames) {
  if (frames == nullptr) return;
  auto it = info_.find(AXO_INFO_FRAMES_PER_BLOCK);
  if (it != info_.end() && it->second.AsInt() != 0) *frames = it->second.AsInt();
  MyNegotiateBlockSize(frames);
  info_[AXO_INFO_FRAMES_PER_BLOCK] = AXOTechValue::Int(*frames);
}

int32_t AXOTechUtility::Init(int32_t sampleRate, bool* changed) { return MyInit(sampleRate, changed); }

int32_t AXOTechUtility::Process(const AXOTechBufferDesc* input, const AXOTechBufferDesc* output) {
  return MyProcess(input, output);
}

void AXOTechUtility::ResetToDefaults() {
  for (auto& [index, rec] : params_) {
    auto it = rec.attributes.find(AXO_ATTR_DEFAULT);
    if (it == rec.attributes.end()) continue;
    const AXOTechValue def = it->second;
    bool changed = false;
    (void)SetControl(index, &def, &changed);
  }
  for (const DesignerEntry& d : designers_) d.designer->ResetToDefaults();
  MyResetToDefaults();
}

int32_t AXOTechUtility::GetParameterCount() {
  return OwnParameterCount() + (designers_.empty() ? 0 : designers_.back().end);
}

bool AXOTechUtility::Dispatch(int32_t index, IAXOTechUtilityDesigner** designer, int32_t* local) {
  int32_t l = index - OwnParameterCount();
  int32_t prevEnd = 0;
  for (const DesignerEntry& d : designers_) {
    if (d.end > l) {
      l -= prevEnd;
      if (l < 0 || l >= d.designer->GetParameterCount()) return false;
      *designer = d.designer;
      *local = l;
      return true;
    }
    prevEnd = d.end;
  }
  return false;
}

int32_t AXOTechUtility::GetAttribute(int32_t index, int32_t attribute, AXOTechValue* out) {
  if (out == nullptr) return AXO_TECH_REFUSED;
  if (index < OwnParameterCount()) {
    auto rec = params_.find(index);
    if (rec == params_.end()) return AXO_TECH_REFUSED;
    auto a = rec->second.attributes.find(attribute);
    if (a == rec->second.attributes.end()) return AXO_TECH_REFUSED;
    *out = a->second;
    return AXO_TECH_OK;
  }
  IAXOTechUtilityDesigner* d = nullptr;
  int32_t local = 0;
  if (!Dispatch(index, &d, &local)) return AXO_TECH_OUT_OF_RANGE;
  return d->GetAttribute(local, attribute, out);
}

int32_t AXOTechUtility::GetOption(int32_t index, int32_t n, AXOTechOption* out) {
  if (out == nullptr) return AXO_TECH_REFUSED;
  if (index < OwnParameterCount()) {
    auto rec = params_.find(index);
    if (rec == params_.end()) return AXO_TECH_REFUSED;
    if (n < 0 || static_cast<size_t>(n) >= rec->second.options.size()) return AXO_TECH_REFUSED;
    *out = rec->second.options[static_cast<size_t>(n)];
    return AXO_TECH_OK;
  }
  IAXOTechUtilityDesigner* d = nullptr;
  int32_t local = 0;
  if (!Dispatch(index, &d, &local)) return AXO_TECH_OUT_OF_RANGE;
  return d->GetOption(local, n, out);
}

int32_t AXOTechUtility::SetControl(int32_t index, const AXOTechValue* value, bool* changed) {
  if (value == nullptr) return AXO_TECH_REFUSED;
  bool scratch = false;
  if (changed == nullptr) changed = &scratch;
  if (index < OwnParameterCount()) return MySetControl(index, value, changed);
  *changed = false;
  IAXOTechUtilityDesigner* d = nullptr;
  int32_t local = 0;
  if (!Dispatch(index, &d, &local)) return AXO_TECH_OUT_OF_RANGE;
  return d->SetControl(local, value);
}

int32_t AXOTechUtility::GetControl(int32_t index, AXOTechValue* out) {
  if (out == nullptr) return AXO_TECH_REFUSED;
  if (index < OwnParameterCount()) return MyGetControl(index, out);
  IAXOTechUtilityDesigner* d = nullptr;
  int32_t local = 0;
  if (!Dispatch(index, &d, &local)) return AXO_TECH_OUT_OF_RANGE;
  return d->GetControl(local, out);
}

int32_t AXOTechUtility::GetControlState(int32_t index) { return MyGetControlState(index); }

bool AXOTechUtility::ReservedQuery() { return MyReservedQuery(); }

bool AXOTechUtility::GetGroupName(int32_t group, char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return false;
  return MyGetGroupName(group, buffer, capacity);
}

void AXOTechUtility::MyNegotiateBlockSize(int32_t*) {}
void AXOTechUtility::MyResetToDefaults() {}
int32_t AXOTechUtility::MyGetControlState(int32_t) { return 0; }
bool AXOTechUtility::MyReservedQuery() { return false; }
bool AXOTechUtility::MyGetGroupName(int32_t, char*, size_t) { return false; }

void* axo_tech_alloc_callback(size_t size, uint64_t, void* context) {
  if (context == nullptr) return nullptr;
  return static_cast<AXOTechUtility*>(context)->AllocBlock(size);
}
