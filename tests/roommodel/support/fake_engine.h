// A stand-in for the engine library behind a ZphHostContext: getParam serves
// a chosen input rate (or error), setParam records every call with a copy
// of the record as far as its header says the engine would read it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "headphone/engine/zph_api.h"

namespace rmtest {

class FakeEngine {
 public:
  struct Call {
    uint32_t id;
    bool null;                    // the record pointer was null
    std::vector<uint8_t> record;  // header extent of the record
  };

  int32_t rate = 48000;
  int32_t rateResult = 0;  // a negative value is returned instead of the rate
  int32_t setResult = 0;   // answer to a non-null record
  int getCalls = 0;
  std::vector<Call> calls;

  FakeEngine() : ctx_{reinterpret_cast<ZphInstance*>(this), &Get, &Set} {}
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  const ZphHostContext* ctx() const { return &ctx_; }

 private:
  static FakeEngine* Self(ZphInstance* instance) { return reinterpret_cast<FakeEngine*>(instance); }

  static int32_t Get(ZphInstance* instance, uint32_t id, void* value) {
    FakeEngine* self = Self(instance);
    ++self->getCalls;
    if (id != QEL_PARAM_INPUT_SAMPLERATE_I32 || value == nullptr) return QEL_ERR_INVALID_ARG;
    if (self->rateResult < 0) return self->rateResult;
    std::memcpy(value, &self->rate, sizeof self->rate);
    return QEL_OK;
  }

  static int32_t Set(ZphInstance* instance, uint32_t id, const void* value) {
    FakeEngine* self = Self(instance);
    Call call{id, value == nullptr, {}};
    if (value != nullptr) {
      const uint8_t* p = static_cast<const uint8_t*>(value);
      uint64_t extent = 0;
      if (id == QEL_PARAM_ZPH_ROOM_MODEL_PTR) {
        ZphRoomModelData h;
        std::memcpy(&h, p, sizeof h);
        extent = ZphRoomModelDataSize(static_cast<uint32_t>(h.numPairs), static_cast<uint32_t>(h.brirLength));
      } else if (id == QEL_PARAM_ZPH_HEADPHONE_EQ_PTR) {
        ZphHeadphoneEqData h;
        std::memcpy(&h, p, sizeof h);
        extent = ZphHeadphoneEqDataSize(static_cast<uint32_t>(h.length));
      }
      call.record.assign(p, p + extent);
    }
    self->calls.push_back(std::move(call));
    // The engine refuses a null record.
    return value == nullptr ? QEL_ERR_INVALID_ARG : self->setResult;
  }

  ZphHostContext ctx_;
};

}  // namespace rmtest
