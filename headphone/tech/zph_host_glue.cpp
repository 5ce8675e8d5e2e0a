#include "headphone/tech/zph_host_glue.h"

namespace {

constexpr int32_t kHostBlockSize = 512;

// The configuration of a new instance: the loader's sizing values as they
// are now, and the engine's block.
ZphEngineConfig HostConfig() {
  // The state is read anew on every call, so a caller that sizes memory with axo_zph_host_get_size
  // and then calls axo_zph_host_init must keep the loader's sizing values unchanged in between.
  ZphAppState s;
  ZphAppGetState(&s);
  ZphEngineConfig c;
  c.channelPairs = s.channelPairs;
  c.brirLength = s.brirLength;
  c.hpeqLength = s.hpeqLength;
  c.blockSize = kHostBlockSize;
  return c;
}

}  // namespace

// The accessors are set even without an instance, so parameter calls pass the null checks below
// and can reach the loader before an engine exists.
ZphHostContext axo_zph_host_empty_context() {
  ZphHostContext c;
  c.instance = nullptr;
  c.getParam = ZphGetParam;
  c.setParam = ZphSetParam;
  return c;
}

extern "C" {

int32_t axo_zph_host_get_size() {
  const ZphEngineConfig c = HostConfig();
  return static_cast<int32_t>(ZphGetSize(&c));
}

int32_t axo_zph_host_create(ZphHostContext* context, ZphInstance** out) {
  if (out == nullptr || context == nullptr) return QEL_ERR_INVALID_ARG;
  *out = nullptr;
  const ZphEngineConfig c = HostConfig();
  ZphInstance* instance = nullptr;
  const int32_t rc = ZphCreate(&instance, &c);
  // On failure the context keeps its former contents, while the caller's pointer is already null.
  if (rc < 0) return rc;
  context->instance = instance;
  context->getParam = ZphGetParam;
  context->setParam = ZphSetParam;
  *out = instance;
  return rc;
}

int32_t axo_zph_host_init(void* memory) {
  if (memory == nullptr) return QEL_ERR_INVALID_ARG;
  const ZphEngineConfig c = HostConfig();
  return ZphInit(memory, &c);
}

int32_t axo_zph_host_set_parameter(ZphHostContext* context, ZphInstance* instance, uint32_t number,
                                   const void* value) {
  if (context == nullptr || context->setParam == nullptr) return QEL_ERR_INVALID_ARG;
  const int32_t rc = ZphAppSetParam(context, number, value);
  // Any other loader status, errors included, is final; the engine is not tried after a loader
  // failure.
  if (rc != QEL_INFO_NOT_HANDLED) return rc;
  // The context's setter is the engine library's ZphSetParam.
  return context->setParam(instance, number, value);
}

int32_t axo_zph_host_get_parameter(ZphHostContext* context, uint32_t number, void* value) {
  // Checked before the context, so a null value gives this status even when the context is null
  // too.
  if (value == nullptr) return ZPH_VALUE_REFUSED;
  if (context == nullptr || context->getParam == nullptr) return QEL_ERR_INVALID_ARG;
  const int32_t rc = ZphAppGetParam(context, number, value);
  if (rc != QEL_INFO_NOT_HANDLED) return rc;
  // The getter takes the instance from the context, whereas the setter uses the one passed in, so
  // the owner must keep the two the same.
  return context->getParam(context->instance, number, value);
}

int32_t axo_zph_host_select_model(ZphInstance* /*instance*/, const char* qelcsPath, uint32_t number,
                                  int32_t index, int32_t sampleRate, void** record) {
  return ZphAppSelectFromQelcs(qelcsPath, number, index, sampleRate, record);
}

}  // extern "C"
