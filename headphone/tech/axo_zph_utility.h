// The headphone technology's utility: its 13 host parameters, the value
// last set for each, the forwarding of every change to the room-model
// loader or the engine library, and the lock that serialises every call
// into one technology object. A room or headphone-equaliser selection
// reads from the object's own QELCS file; it holds the lock to store the
// index and to install the record read, not while the file is read.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "framework/axotech_utility.h"
#include "headphone/tech/zph_host_glue.h"
#include "platform/mutex.h"

// The engine instance of one technology object and the entry points it is
// driven through. The technology object embeds one; the utility's
// constructor fills the entry points (the library's own, or a caller's
// replacement set, e.g. a recording fake).
struct AXOZPHSdkFunctions {
  ZphInstance* instance;
  int32_t (*getSize)();
  int32_t (*create)(ZphHostContext* context, ZphInstance** out);
  int32_t (*destroy)(ZphInstance* instance);
  int32_t (*init)(void* memory);
  int32_t (*deinit)(ZphInstance* instance);
  int32_t (*getParameter)(ZphHostContext* context, uint32_t number, void* value);
  int32_t (*setParameter)(ZphHostContext* context, ZphInstance* instance, uint32_t number, const void* value);
  int32_t (*process)(ZphInstance* instance, void** inputs, int32_t inStride, int32_t inFormat, void** outputs,
                     int32_t outStride, int32_t outFormat, int32_t frames);
  // Reads a room or headphone-equaliser record for an engine instance from
  // a QELCS file without installing it (axo_zph_host_select_model).
  int32_t (*selectModel)(ZphInstance* instance, const char* qelcsPath, uint32_t number, int32_t index,
                         int32_t sampleRate, void** record);

  // The library's entry points, with no instance.
  static AXOZPHSdkFunctions Library();
};

class AXOZPHUtility;

// Holds a utility's lock for one operation, waiting at most 1000 ms;
// locked() tells whether it was had. With `unbounded` it waits as long as
// it takes (teardown must never run unlocked nor be skipped).
class AXOTechScopedLock {
 public:
  explicit AXOTechScopedLock(AXOZPHUtility& utility, bool unbounded = false);
  ~AXOTechScopedLock();
  AXOTechScopedLock(const AXOTechScopedLock&) = delete;
  AXOTechScopedLock& operator=(const AXOTechScopedLock&) = delete;
  bool locked() const { return locked_; }

 private:
  axo::TimedMutex& mutex_;
  bool locked_;
};

// Indices of the utility's own parameters.
enum AXOZphParam : int32_t {
  kZphProcessEnable = 0,
  kZphMultiChRoom = 1,
  kZphStereoRoom = 2,
  kZphQelcsFile = 3,
  kZphHeadphoneEq = 4,
  kZphGain = 5,
  kZphSuperStereo = 6,
  kZphBypassHeadphoneEq = 7,
  kZphBypassConvolution = 8,
  kZphBypassReverb = 9,
  kZphDownmix = 10,
  kZphLimiter = 11,
  kZphRemapChannels = 12,
  kZphParamCount = 13,
};

class AXOZPHUtility : public AXOTechUtility {
 public:
  static constexpr uint32_t kLockTimeoutMs = 1000;

  // `sdk` is the technology object's table; it receives `entryPoints` (the
  // library's own when null) and no instance.
  explicit AXOZPHUtility(AXOZPHSdkFunctions* sdk, const AXOZPHSdkFunctions* entryPoints = nullptr);
  ~AXOZPHUtility() override;

  // Each hook runs under the lock (a selection only while it stores and
  // installs); a timeout gives -999.
  int32_t MyInit(int32_t sampleRate, bool* changed) override;
  int32_t MyProcess(const AXOTechBufferDesc* input, const AXOTechBufferDesc* output) override;
  int32_t MySetControl(int32_t index, const AXOTechValue* value, bool* changed) override;
  int32_t MyGetControl(int32_t index, AXOTechValue* out) override;

  // --- for the technology object (call with the lock held) ---------------
  axo::TimedMutex& mutex() { return mutex_; }
  ZphHostContext* context() { return &context_; }
  AXOZPHSdkFunctions* sdk() { return sdk_; }
  void SetChannelCount(int32_t channels) { channelCount_ = channels; }
  void SetSampleRate(int32_t rate) { sampleRate_ = rate; }
  int32_t channelCount() const { return channelCount_; }
  int32_t sampleRate() const { return sampleRate_; }
  bool remap() const { return remap_ != 0; }
  bool processEnabled() const { return processEnable_ != 0; }
  // Sends every engine setting the host has set (gain, super stereo, the
  // three bypass switches, limiter) and the downmix the stored state asks
  // for (1 while processing is off) to the engine again, after an engine
  // reset put its defaults back. -1000 when any was refused.
  int32_t ReapplyEngineSettings();
  // Selects again what the host selected, after an engine reset: the room
  // index that applies to the channel count of the last Init and the
  // headphone equaliser, each only when the host has set it, read from the
  // file and at the rate as they are now. It runs the host's own selection
  // path, so it takes the selection order lock before the object lock:
  // call it WITHOUT the object lock held. -1000 when any was refused.
  int32_t ReapplySelections();

 private:
  // Forwards one stored field through the glue; -1000 when refused.
  int32_t Forward(uint32_t number, const void* value);
  // The room and headphone-equaliser indices: stored under the lock, the
  // record read from this object's own QELCS file without it, then
  // installed under it. `given` is the host's new index; null selects the
  // stored one again, and only when the host has set it.
  int32_t SetSelection(int32_t index, const int32_t* given);

  int32_t sampleRate_ = 48000;
  int32_t multiChRoom_ = -1;
  int32_t stereoRoom_ = -1;
  std::string qelcsPath_;
  int32_t gain_ = -1;
  int32_t headphoneEq_ = -1;
  int32_t superStereo_ = -1;
  int32_t bypassHeadphoneEq_ = -1;
  int32_t bypassConvolution_ = -1;
  int32_t bypassReverb_ = -1;
  int32_t downmix_ = 0;
  int32_t limiter_ = -1;
  int32_t remap_ = 1;
  int32_t channelCount_ = 0;
  int32_t processEnable_ = 1;
  uint32_t hostSet_ = 0;  // bit i: parameter i was set by the host
  AXOZPHSdkFunctions* sdk_;
  ZphHostContext context_;
  axo::TimedMutex mutex_;
  // Serialises this object's selections, so that they install in the
  // order their indices were stored. Taken before mutex_, never while
  // holding it.
  std::timed_mutex selection_;
};
