#include "headphone/tech/axo_tech_zph.h"

#include <cstring>
#include <new>

namespace {

// Engine input position -> host channel id while remapping: host order
// L, R, C, LFE, Ls, Rs to engine order C, L, R, Ls, Rs, LFE; of 8 channels
// only the front three move.
constexpr int32_t kRemap6[6] = {2, 0, 1, 4, 5, 3};
constexpr int32_t kRemap8[8] = {2, 0, 1, 3, 4, 5, 6, 7};

// Samples of the first node with the id within the bounded walk, or null.
void* ChannelSamples(const AXODSPChannelBuffer* ring, int32_t id) {
  const AXODSPChannelBuffer* node = AXOTech_UtilBase::FindChannel(ring, id, AXOTech_Zph::kMaxRingWalk);
  return node != nullptr ? node->samples : nullptr;
}

}  // namespace

AXOTech_Zph::AXOTech_Zph(const AXOZPHSdkFunctions* entryPoints) : utility_(&sdk_, entryPoints) {
  AttachUtility(&utility_);
  (void)Create();
}

AXOTech_Zph::~AXOTech_Zph() { (void)Destroy(); }

const char* AXOTech_Zph::GetName() { return kIdentifier; }
int32_t AXOTech_Zph::GetBlockSize() { return kBlockSize; }
bool AXOTech_Zph::Reserved14() { return true; }

int32_t AXOTech_Zph::Create() {
  AXOTechScopedLock lock(utility_);
  if (!lock.locked()) return AXO_TECH_REFUSED;
  ZphInstance* created = nullptr;
  const int32_t rc = sdk_.create(utility_.context(), &created);
  if (rc < 0) return rc;
  instance_ = created;
  sdk_.instance = created;
  return rc == 0 && created != nullptr ? AXO_TECH_OK : AXO_TECH_ENGINE_FAILED;
}

int32_t AXOTech_Zph::Destroy() {
  // Teardown waits as long as it takes: the instance must not be freed
  // under a call still running, nor be leaked.
  AXOTechScopedLock lock(utility_, true);
  if (instance_ == nullptr) return AXO_TECH_NO_ENGINE;
  const int32_t rc = sdk_.destroy(instance_);
  instance_ = nullptr;
  sdk_.instance = nullptr;
  utility_.context()->instance = nullptr;
  return rc;
}

bool AXOTech_Zph::Init(int32_t channels, int32_t sampleRate) {
  bool ok = false;
  {
    AXOTechScopedLock lock(utility_);
    if (!lock.locked()) return false;
    utility_.SetChannelCount(channels);
    utility_.SetSampleRate(sampleRate);
    ZphHostContext* ctx = utility_.context();
    (void)ctx->setParam(instance_, QEL_PARAM_RESET_DEFAULT_CONFIG_NUL, nullptr);
    (void)ctx->setParam(instance_, QEL_PARAM_RESET_INTERNAL_BUFFER_NUL, nullptr);
    const int32_t inRate = ctx->setParam(instance_, QEL_PARAM_INPUT_SAMPLERATE_I32, &sampleRate);
    const int32_t outRate = ctx->setParam(instance_, QEL_PARAM_OUTPUT_SAMPLERATE_I32, &sampleRate);
    (void)ctx->setParam(instance_, QEL_PARAM_INPUT_CHANNELS_I32, &channels);
    // The reset put the engine's defaults back: what the host set (and reads
    // back) must hold across Init. A value the engine refused before is
    // refused again and changes nothing.
    (void)utility_.ReapplyEngineSettings();
    // Without an engine there is nothing to refuse a rate; Process then
    // passes the host's buffers on untouched.
    ok = instance_ == nullptr || (inRate >= 0 && outRate >= 0);
  }
  // The installed room may be of the old rate, or of the other channel
  // class (the room index that applies depends on the channel count), so
  // the host's selections are made again, at the new rate. A selection
  // takes its order lock before the object lock, hence only after the
  // locked part above has ended. A re-selection that fails (no table of
  // this rate, the file gone) leaves things as a failed selection by the
  // host would: the room installed before stays, and blocks it cannot
  // render are refused. It is not an Init failure.
  (void)utility_.ReapplySelections();
  return ok;
}

bool AXOTech_Zph::Process(const AXODSPChannelBuffer* in, const AXODSPChannelBuffer* out, uint32_t frames) {
  AXOTechScopedLock lock(utility_);
  if (!lock.locked()) return false;
  const int32_t n = utility_.channelCount();
  if (n < 2 || n > 8) {
    PassThrough(in, out, frames);
    return true;
  }
  if (frames > static_cast<uint32_t>(INT32_MAX)) return false;
  const int32_t* map = nullptr;
  if (utility_.remap() && n == 6) map = kRemap6;
  if (utility_.remap() && n == 8) map = kRemap8;
  void* inputs[kMaxEnginePointers] = {};
  void* outputs[kMaxEnginePointers] = {};
  for (int32_t i = 0; i < n; ++i) {
    inputs[i] = ChannelSamples(in, map != nullptr ? map[i] : i);
    if (inputs[i] == nullptr) return false;
  }
  // The engine writes two channels, left and right: host output channels
  // 0 and 1; any further output channels are left as they are.
  for (int32_t i = 0; i < 2; ++i) {
    outputs[i] = ChannelSamples(out, i);
    if (outputs[i] == nullptr) return false;
  }
  (void)sdk_.process(instance_, inputs, 1, 0, outputs, 1, 0, static_cast<int32_t>(frames));
  return true;
}

bool AXOTechZphCreate(const char*, IAXODSP** out) {
  if (out == nullptr) return false;
  *out = new (std::nothrow) AXOTech_Zph();
  return *out != nullptr;
}
