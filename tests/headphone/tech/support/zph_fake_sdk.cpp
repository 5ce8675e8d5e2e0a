#include "headphone/tech/support/zph_fake_sdk.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zphfake {

Fake* Fake::active = nullptr;

namespace {

Fake& F() {
  if (Fake::active == nullptr) throw std::logic_error("no active fake");
  return *Fake::active;
}

bool IsText(uint32_t number) { return number == QEL_PARAM_ZPH_APP_QELCS_FILE_STR; }

// The number decides how the untyped value is read: a text parameter arrives as the address of a
// char pointer, which must not be null itself, and the rest as the address of an int32. A null
// value leaves hasValue false, which tells it apart from a real payload of 0.
Call Record(const char* fn, ZphInstance* instance, uint32_t number, const void* value) {
  Call c;
  c.fn = fn;
  c.number = number;
  c.instance = instance;
  c.hasValue = value != nullptr;
  if (value != nullptr) {
    if (IsText(number)) {
      c.text = *static_cast<const char* const*>(value);
    } else {
      c.value = *static_cast<const int32_t*>(value);
    }
  }
  return c;
}

int32_t EngineSet(ZphInstance* instance, uint32_t id, const void* value) {
  F().calls.push_back(Record("engine-set", instance, id, value));
  auto it = F().engineResult.find(id);
  return it != F().engineResult.end() ? it->second : 0;
}

int32_t EngineGet(ZphInstance*, uint32_t, void*) { return 0; }

int32_t GetSize() { return 1; }

int32_t Create(ZphHostContext* context, ZphInstance** out) {
  Call c;
  c.fn = "create";
  F().calls.push_back(c);
  *out = nullptr;
  // A negative status returns before the context is touched, while zero or a positive one fills it
  // in, with a null instance if createGivesInstance is false.
  if (F().createStatus < 0) return F().createStatus;
  ZphInstance* inst = F().createGivesInstance ? F().instance() : nullptr;
  context->instance = inst;
  context->getParam = EngineGet;
  context->setParam = EngineSet;
  *out = inst;
  return F().createStatus;
}

int32_t Destroy(ZphInstance* instance) {
  Call c;
  c.fn = "destroy";
  c.instance = instance;
  F().calls.push_back(c);
  return F().destroyStatus;
}

int32_t Init(void*) { return 0; }
int32_t Deinit(ZphInstance*) { return 0; }
int32_t GetParameter(ZphHostContext*, uint32_t number, void* value) {
  if (number == QEL_PARAM_INPUT_SAMPLERATE_I32 && value != nullptr) std::memcpy(value, &F().inputRate, 4);
  return 0;
}

bool IsInstall(uint32_t number) {
  return number == QEL_PARAM_ZPH_ROOM_MODEL_PTR || number == QEL_PARAM_ZPH_HEADPHONE_EQ_PTR;
}

int32_t SetParameter(ZphHostContext*, ZphInstance* instance, uint32_t number, const void* value) {
  if (IsInstall(number)) {
    Call c;
    c.fn = "install";
    c.number = number;
    c.instance = instance;
    c.hasValue = value != nullptr;
    F().calls.push_back(c);
    F().installed.push_back(value);
    if (F().duringInstall) F().duringInstall();
  } else {
    F().calls.push_back(Record("glue-set", instance, number, value));
  }
  auto it = F().glueResult.find(number);
  return it != F().glueResult.end() ? it->second : 0;
}

// A selection is recorded as a glue call of its index number, with the
// path it reads; it hands out `selectRecord` (null by default) when the
// number's result is not an error.
int32_t SelectModel(ZphInstance* instance, const char* path, uint32_t number, int32_t index,
                    int32_t sampleRate, void** record) {
  Call c;
  c.fn = "glue-set";
  c.number = number;
  c.hasValue = true;
  c.value = index;
  c.text = path != nullptr ? path : "";
  c.instance = instance;
  F().calls.push_back(c);
  F().selectRates.push_back(sampleRate);
  if (F().duringSelect) F().duringSelect();
  auto it = F().glueResult.find(number);
  const int32_t rc = it != F().glueResult.end() ? it->second : 0;
  *record = nullptr;
  if (rc >= 0 && !F().selectRecord.empty()) {
    *record = std::malloc(F().selectRecord.size());
    std::memcpy(*record, F().selectRecord.data(), F().selectRecord.size());
  }
  return rc;
}

int32_t Process(ZphInstance* instance, void** inputs, int32_t inStride, int32_t inFormat, void** outputs,
                int32_t outStride, int32_t outFormat, int32_t frames) {
  ProcessCall p;
  p.instance = instance;
  // Copies all 12 slots, so callers must pass arrays of at least 12 pointers even when fewer
  // channels are in use.
  for (int i = 0; i < 12; ++i) {
    p.inputs[i] = inputs[i];
    p.outputs[i] = outputs[i];
  }
  p.inStride = inStride;
  p.inFormat = inFormat;
  p.outStride = outStride;
  p.outFormat = outFormat;
  p.frames = frames;
  F().processCalls.push_back(p);
  for (int o = 0; o < 2; ++o)
    for (int32_t f = 0; f < frames; ++f) static_cast<float*>(outputs[o])[f] = F().processMark;
  return F().processStatus;
}

}  // namespace

Fake::Fake() { active = this; }
Fake::~Fake() {
  // Destroying an older fake must not deactivate a newer one that has taken over.
  if (active == this) active = nullptr;
}

AXOZPHSdkFunctions Fake::Table() const {
  AXOZPHSdkFunctions t;
  t.instance = nullptr;
  t.getSize = GetSize;
  t.create = Create;
  t.destroy = Destroy;
  t.init = Init;
  t.deinit = Deinit;
  t.getParameter = GetParameter;
  t.setParameter = SetParameter;
  t.process = Process;
  t.selectModel = SelectModel;
  return t;
}

std::vector<Call> Fake::Calls(const std::string& fn) const {
  std::vector<Call> r;
  for (const Call& c : calls)
    if (c.fn == fn) r.push_back(c);
  return r;
}

}  // namespace zphfake
