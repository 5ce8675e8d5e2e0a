// libFuzzer target for the QELCS room-model reader: every input is a file
// image after three selector bytes (request, engine rate, index) walked
// through a whole request the way the loader runs it. A record handed out
// is read over the whole extent its header promises the engine, so a
// record shorter than its header is an over-read the address sanitizer
// reports. Output goes to /dev/null. The dump is not run (it writes into
// the working directory, where the fuzzer keeps its corpus); it uses the
// same record builders as the selections.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "headphone/engine/zph_status.h"
#include "headphone/engine/zph_types.h"
#include "roommodel/qelcs_reader.h"

namespace {

volatile uint8_t g_sink;

void ReadWhole(const void* record, uint64_t bytes) {
  const volatile uint8_t* p = static_cast<const uint8_t*>(record);
  uint8_t x = 0;
  for (uint64_t i = 0; i < bytes; ++i) x ^= p[i];
  g_sink = x;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const int32_t rates[4] = {48000, 44100, 0, 32000};
  static const int32_t requests[4] = {ZPH_APP_REQUEST_LIST, ZPH_APP_REQUEST_ROOM,
                                      ZPH_APP_REQUEST_HEADPHONE_EQ, ZPH_APP_REQUEST_ROOM};
  const int32_t request = requests[data[0] & 3];
  const int32_t rate = rates[(data[0] >> 2) & 3];
  const bool byText = (data[0] & 0x10) != 0;
  const int32_t index = static_cast<int32_t>(data[1]) - 1;  // -1 .. 254
  // By text: the selector is the canonical text of a fixed UUID, or the
  // empty text, so that both matching and not matching are reached.
  const char* text = nullptr;
  if (byText) text = (data[2] & 1) ? "00112233-4455-6677-8899-aabbccddeeff" : "";
  void* record = nullptr;
  const int32_t rc = QelcsLoadModelsFromImage(data + 3, size - 3, "fuzz.qelcs", request, text, index,
                                              &record, rate);
  if (rc > 0) __builtin_trap();
  if (record == nullptr) return 0;
  if (rc != QEL_OK || (request != ZPH_APP_REQUEST_ROOM && request != ZPH_APP_REQUEST_HEADPHONE_EQ)) {
    __builtin_trap();  // a record only comes with a successful selection
  }
  uint64_t extent = 0;
  if (request == ZPH_APP_REQUEST_ROOM) {
    ZphRoomModelData h;
    std::memcpy(&h, record, sizeof h);
    if (h.sampleRate != rate) __builtin_trap();
    extent = ZphRoomModelDataSize(static_cast<uint32_t>(h.numPairs), static_cast<uint32_t>(h.brirLength));
  } else {
    ZphHeadphoneEqData h;
    std::memcpy(&h, record, sizeof h);
    if (h.sampleRate != rate || static_cast<uint32_t>(h.length) > 128) __builtin_trap();
    extent = ZphHeadphoneEqDataSize(static_cast<uint32_t>(h.length));
  }
  ReadWhole(record, extent);
  std::free(record);
  return 0;
}
