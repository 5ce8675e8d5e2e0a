#include "headphone/tech/axo_zph_utility.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

AXOTechParamDecl IntParam(const char* name, const char* id, int32_t min, int32_t max, int32_t def, int32_t kind) {
  AXOTechParamDecl d;
  d.name = name;
  d.identifier = id;
  d.group = 0;
  d.minimum = AXOTechValue::Int(min);
  d.maximum = AXOTechValue::Int(max);
  d.step = AXOTechValue::Int(1);
  d.defaultValue = AXOTechValue::Int(def);
  d.kindFlags = kind;
  return d;
}

// Built once, on the first construction. The defaults describe the
// parameters to the host; nothing applies them.
const std::vector<AXOTechParamDecl>& ParameterTable() {
  static const std::vector<AXOTechParamDecl> table = [] {
    // The position in this list becomes the index given to AddParameter, so the order must match
    // AXOZphParam: Gain is pushed sixth, gets index 5 and is handled as kZphGain. An entry
    // inserted in the middle would shift every later one.
    std::vector<AXOTechParamDecl> t;
    t.push_back(IntParam("Enable", "ZPH-Process Enable", 0, 1, 0, AXO_KIND_SWITCH));
    t.push_back(IntParam("Multi-Ch Room Model Id", "ZPH-Multi-Ch Room Model Id", 0, 100, 0, 0));
    t.push_back(IntParam("Stereo Room Model Id", "ZPH-Stereo Room Model Id", 0, 100, 0, 0));
    AXOTechParamDecl file;
    file.name = "QELCS File";
    file.identifier = "ZPH-QELCS File";
    file.minimum = AXOTechValue::Text("");
    file.maximum = AXOTechValue::Text("");
    file.step = AXOTechValue::Text("");
    file.defaultValue = AXOTechValue::Int(0);
    file.kindFlags = AXO_KIND_SWITCH;
    t.push_back(file);
    t.push_back(IntParam("Headphone EQ Id", "ZPH-Headphone EQ Id", 0, 2147483647, 0, 0));
    t.push_back(IntParam("Gain", "ZPH-Gain", -144000, 0, 0, AXO_KIND_GAIN));
    t.push_back(IntParam("Super Stereo", "ZPH-Super Stereo", 0, 1, 0, 0));
    t.push_back(IntParam("Bypass Headphone EQ", "ZPH-Bypass Headphone EQ", 0, 1, 0, 0));
    t.push_back(IntParam("Bypass Convolution", "ZPH-Bypass Convolution", 0, 1, 0, 0));
    t.push_back(IntParam("Bypass Reverb", "ZPH-Bypass Reverb", 0, 1, 0, 0));
    t.push_back(IntParam("Downmix", "ZPH-Downmix", 0, 1, 0, 0));
    t.push_back(IntParam("Limiter", "ZPH-Limiter", 0, 1, 0, 0));
    t.push_back(IntParam("Remap Channels", "ZPH-Remap Channels", 0, 1, 1, 0));
    return t;
  }();
  return table;
}

// The parts of a format code that must agree between input and output:
// bits per sample, the float flag and the always-1 byte.
constexpr AXOTechSampleFormat kFormatFields = 0xFFFF'FFFF'FFFFull;

}  // namespace

AXOZPHSdkFunctions AXOZPHSdkFunctions::Library() {
  AXOZPHSdkFunctions f;
  f.instance = nullptr;
  f.getSize = axo_zph_host_get_size;
  f.create = axo_zph_host_create;
  f.destroy = ZphDestroy;
  f.init = axo_zph_host_init;
  f.deinit = ZphDeinit;
  f.getParameter = axo_zph_host_get_parameter;
  f.setParameter = axo_zph_host_set_parameter;
  f.process = ZphProcess;
  f.selectModel = axo_zph_host_select_model;
  return f;
}

AXOTechScopedLock::AXOTechScopedLock(AXOZPHUtility& utility, bool unbounded) : mutex_(utility.mutex()) {
  if (unbounded) {
    mutex_.Lock();
    locked_ = true;
  } else {
    // A timed-out wait leaves locked_ false and raises nothing, so the caller must check locked()
    // before touching shared state.
    locked_ = mutex_.Lock(AXOZPHUtility::kLockTimeoutMs);
  }
}

AXOTechScopedLock::~AXOTechScopedLock() {
  // After a timeout another holder still owns the mutex, so releasing it here would break that
  // holder's exclusion.
  if (locked_) mutex_.Unlock();
}

// The table is copied into storage the owner provides, so that storage must outlive the utility,
// while entryPoints is no longer needed once construction ends.
AXOZPHUtility::AXOZPHUtility(AXOZPHSdkFunctions* sdk, const AXOZPHSdkFunctions* entryPoints)
    : sdk_(sdk), context_(axo_zph_host_empty_context()) {
  *sdk_ = entryPoints != nullptr ? *entryPoints : AXOZPHSdkFunctions::Library();
  // A replacement table may arrive with an instance set; clearing it means parameters go out with
  // a null instance until the owner has created its own.
  sdk_->instance = nullptr;
  {
    AXOTechScopedLock lock(*this, true);
    AXOTechProcessInfo info;
    info.longName = "QEL Zelphi";
    info.shortName = "ZPH";
    info.inputChannels = 12;
    info.outputChannels = 2;
    info.reserved = 0;
    info.blockSize = 1;
    info.maxFrames = 512;
    info.aux = 0;
    SetProcessInfo(&info);
    AddSupportedSampleRate(44100);
    AddSupportedSampleRate(48000);
    AddSupportedSampleFormat(AXO_FORMAT_FLOAT32);
    AddSupportedSampleFormat(AXO_FORMAT_INT32);
    AddSupportedSampleFormat(AXO_FORMAT_INT24);
    AddSupportedSampleFormat(AXO_FORMAT_INT16);
  }
  {
    AXOTechScopedLock lock(*this, true);
    const std::vector<AXOTechParamDecl>& table = ParameterTable();
    // The table is a function-level static, so these addresses stay valid for the life of the
    // program and are shared by every utility.
    for (size_t i = 0; i < table.size(); ++i) AddParameter(static_cast<int32_t>(i), &table[i]);
  }
}

AXOZPHUtility::~AXOZPHUtility() = default;

// Takes no lock itself; the caller holds it. Every negative status becomes the same code, and zero
// or positive ones count as success. The field is stored before this call, so a refused value
// still reads back through MyGetControl.
int32_t AXOZPHUtility::Forward(uint32_t number, const void* value) {
  const int32_t rc = sdk_->setParameter(&context_, sdk_->instance, number, value);
  return rc < 0 ? AXO_TECH_OUT_OF_RANGE : AXO_TECH_OK;
}

int32_t AXOZPHUtility::ReapplyEngineSettings() {
  struct Stored {
    int32_t index;
    uint32_t number;
    const int32_t* value;
  };
  const Stored stored[] = {
      {kZphGain, QEL_PARAM_ZPH_GAIN_I32, &gain_},
      {kZphSuperStereo, QEL_PARAM_ZPH_SUPER_STEREO_MODE_I32, &superStereo_},
      {kZphBypassHeadphoneEq, QEL_PARAM_ZPH_BYPASS_HEADPHONE_EQ_I32, &bypassHeadphoneEq_},
      {kZphBypassConvolution, QEL_PARAM_ZPH_BYPASS_CONV_I32, &bypassConvolution_},
      {kZphBypassReverb, QEL_PARAM_ZPH_BYPASS_REVERB_I32, &bypassReverb_},
      {kZphLimiter, QEL_PARAM_ZPH_LIMITER_I32, &limiter_},
  };
  int32_t rc = AXO_TECH_OK;
  // Only values the host set: the construction values are markers, not
  // settings (a gain of -1 would be a real one).
  for (const Stored& s : stored)
    if ((hostSet_ & (1u << s.index)) != 0 && Forward(s.number, s.value) != AXO_TECH_OK) rc = AXO_TECH_OUT_OF_RANGE;
  // Processing off holds the engine on downmix whatever "ZPH-Downmix" held.
  if (processEnable_ == 0) downmix_ = 1;
  if (Forward(QEL_PARAM_ZPH_DOWNMIX_MODE_I32, &downmix_) != AXO_TECH_OK) rc = AXO_TECH_OUT_OF_RANGE;
  return rc;
}

int32_t AXOZPHUtility::MyInit(int32_t sampleRate, bool*) {
  AXOTechScopedLock lock(*this);
  if (!lock.locked()) return AXO_TECH_REFUSED;
  // Only recorded here; the technology object's Init is what sends the rate to the engine.
  sampleRate_ = sampleRate;
  return AXO_TECH_OK;
}

int32_t AXOZPHUtility::MyProcess(const AXOTechBufferDesc* input, const AXOTechBufferDesc* output) {
  AXOTechScopedLock lock(*this);
  if (!lock.locked() || input == nullptr || output == nullptr) return AXO_TECH_REFUSED;
  if (input->frames > 512) return AXO_TECH_REFUSED;
  // Only the low 48 bits are compared, so two codes that differ just in their top 16 bits still
  // match.
  if ((input->format & kFormatFields) != (output->format & kFormatFields)) return AXO_TECH_REFUSED;
  AXOTechSampleFormat f = 0;
  int32_t i = 0;
  bool listed = false;
  for (; GetSupportedSampleFormat(i, &f); ++i)
    if (f == input->format) listed = true;
  // After the loop i is the number of listed formats, 4 as constructed. An empty list would accept
  // any input format. Unlike the comparison above, the listing test uses the whole code.
  if (i > 0 && !listed) return AXO_TECH_REFUSED;
  return AXO_TECH_OK;
}

int32_t AXOZPHUtility::ReapplySelections() {
  // Both room indices are offered: the selection path sends only the one
  // that fits the channel count, which it reads under the object lock.
  int32_t rc = AXO_TECH_OK;
  for (int32_t index : {kZphMultiChRoom, kZphStereoRoom, kZphHeadphoneEq})
    if (SetSelection(index, nullptr) != AXO_TECH_OK) rc = AXO_TECH_OUT_OF_RANGE;
  return rc;
}

int32_t AXOZPHUtility::SetSelection(int32_t index, const int32_t* given) {
  std::unique_lock<std::timed_mutex> order(selection_, std::chrono::milliseconds(kLockTimeoutMs));
  if (!order.owns_lock()) return AXO_TECH_REFUSED;
  const uint32_t number =
      index == kZphHeadphoneEq ? QEL_PARAM_ZPH_APP_HEADPHONE_EQ_ID_I32 : QEL_PARAM_ZPH_APP_ROOM_ID_I32;
  int32_t chosen = 0;
  int32_t rate = 0;
  std::string path;
  {
    AXOTechScopedLock lock(*this);
    if (!lock.locked()) return AXO_TECH_REFUSED;
    int32_t& stored = index == kZphMultiChRoom ? multiChRoom_ : index == kZphStereoRoom ? stereoRoom_ : headphoneEq_;
    const uint32_t bit = 1u << index;
    if (given != nullptr) {
      stored = *given;
      hostSet_ |= bit;
    } else if ((hostSet_ & bit) == 0) {
      return AXO_TECH_OK;  // the host never chose one: nothing to select again
    }
    chosen = stored;
    // Which room index is sent depends on the channel count of the last
    // Init; the other one is only stored.
    const bool send = index == kZphMultiChRoom  ? channelCount_ > 2
                      : index == kZphStereoRoom ? channelCount_ <= 2
                                                : true;
    if (!send) return AXO_TECH_OK;
    // The file and the rate as they are now: the table is chosen by the
    // engine's input rate at the moment of selection.
    path = qelcsPath_;
    if (sdk_->getParameter(&context_, QEL_PARAM_INPUT_SAMPLERATE_I32, &rate) < 0) return AXO_TECH_OUT_OF_RANGE;
  }
  // Reading and parsing the file may take long (a large file, a slow
  // disk); Process goes on meanwhile with the room installed so far.
  void* record = nullptr;
  int32_t rc = sdk_->selectModel(sdk_->instance, path.c_str(), number, chosen, rate, &record);
  // A room is handed over also when nothing was selected (the engine then
  // refuses the null record); a headphone equaliser only when one was.
  if (rc >= 0 && (record != nullptr || number == QEL_PARAM_ZPH_APP_ROOM_ID_I32)) {
    AXOTechScopedLock lock(*this);
    if (!lock.locked()) {
      std::free(record);
      return AXO_TECH_REFUSED;
    }
    const uint32_t install =
        number == QEL_PARAM_ZPH_APP_ROOM_ID_I32 ? QEL_PARAM_ZPH_ROOM_MODEL_PTR : QEL_PARAM_ZPH_HEADPHONE_EQ_PTR;
    rc = sdk_->setParameter(&context_, sdk_->instance, install, record);
  }
  std::free(record);
  return rc < 0 ? AXO_TECH_OUT_OF_RANGE : AXO_TECH_OK;
}

int32_t AXOZPHUtility::MySetControl(int32_t index, const AXOTechValue* value, bool* changed) {
  if (changed != nullptr) *changed = false;
  if (index == kZphMultiChRoom || index == kZphStereoRoom || index == kZphHeadphoneEq) {
    if (value == nullptr) return AXO_TECH_REFUSED;
    const int32_t chosen = value->AsInt();
    return SetSelection(index, &chosen);
  }
  AXOTechScopedLock lock(*this);
  if (!lock.locked()) return AXO_TECH_REFUSED;
  if (value == nullptr) return AXO_TECH_REFUSED;
  const int32_t v = value->AsInt();
  if (index >= 0 && index < kZphParamCount) hostSet_ |= 1u << index;
  switch (index) {
    case kZphProcessEnable: {
      const int32_t enable = v != 0 ? 1 : 0;
      if (enable == processEnable_) return AXO_TECH_OK;
      processEnable_ = enable;
      // Off leaves the engine only downmixing; on renders again, whatever
      // "ZPH-Downmix" held. The stored downmix follows what was sent.
      downmix_ = enable != 0 ? 0 : 1;
      return Forward(QEL_PARAM_ZPH_DOWNMIX_MODE_I32, &downmix_);
    }
    case kZphQelcsFile: {
      if (value->type != AXO_VALUE_TEXT) return AXO_TECH_REFUSED;
      qelcsPath_.assign(value->AsText(), strnlen(value->AsText(), AXOTechValue::kMaxText));
      const char* path = qelcsPath_.c_str();
      return Forward(QEL_PARAM_ZPH_APP_QELCS_FILE_STR, &path);
    }
    case kZphGain:
      gain_ = v;
      return Forward(QEL_PARAM_ZPH_GAIN_I32, &gain_);
    case kZphSuperStereo:
      superStereo_ = v;
      return Forward(QEL_PARAM_ZPH_SUPER_STEREO_MODE_I32, &superStereo_);
    case kZphBypassHeadphoneEq:
      bypassHeadphoneEq_ = v;
      return Forward(QEL_PARAM_ZPH_BYPASS_HEADPHONE_EQ_I32, &bypassHeadphoneEq_);
    case kZphBypassConvolution:
      bypassConvolution_ = v;
      return Forward(QEL_PARAM_ZPH_BYPASS_CONV_I32, &bypassConvolution_);
    case kZphBypassReverb:
      bypassReverb_ = v;
      return Forward(QEL_PARAM_ZPH_BYPASS_REVERB_I32, &bypassReverb_);
    case kZphDownmix:
      if (processEnable_ == 0) return AXO_TECH_OK;  // processing off: the engine stays on downmix
      downmix_ = v;
      return Forward(QEL_PARAM_ZPH_DOWNMIX_MODE_I32, &downmix_);
    case kZphLimiter:
      limiter_ = v;
      return Forward(QEL_PARAM_ZPH_LIMITER_I32, &limiter_);
    case kZphRemapChannels:
      remap_ = v;
      return AXO_TECH_OK;
    default:
      return AXO_TECH_REFUSED;
  }
}

// Settings the host has not set yet read back as their initial values, such as -1 for the gain,
// not as the declared defaults. A refusal leaves out unwritten.
int32_t AXOZPHUtility::MyGetControl(int32_t index, AXOTechValue* out) {
  AXOTechScopedLock lock(*this);
  if (!lock.locked() || out == nullptr) return AXO_TECH_REFUSED;
  int32_t v = 0;
  switch (index) {
    case kZphProcessEnable: v = processEnable_ != 0 ? 1 : 0; break;
    case kZphMultiChRoom: v = multiChRoom_; break;
    case kZphStereoRoom: v = stereoRoom_; break;
    case kZphQelcsFile:
      out->SetText(qelcsPath_.c_str());
      return AXO_TECH_OK;
    case kZphHeadphoneEq: v = headphoneEq_; break;
    case kZphGain: v = gain_; break;
    case kZphSuperStereo: v = superStereo_; break;
    case kZphBypassHeadphoneEq: v = bypassHeadphoneEq_; break;
    case kZphBypassConvolution: v = bypassConvolution_; break;
    case kZphBypassReverb: v = bypassReverb_; break;
    case kZphDownmix: v = downmix_; break;
    case kZphLimiter: v = limiter_; break;
    case kZphRemapChannels: v = remap_; break;
    default: return AXO_TECH_REFUSED;
  }
  out->SetInt(v);
  return AXO_TECH_OK;
}
