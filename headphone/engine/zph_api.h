// Public interface of the headphone engine library: the instance, its
// lifecycle, the parameter interface addressed by 32-bit QEL_PARAM_ numbers,
// the processing entry point and the debug print.
//
// Calling order: ZphCreate (or ZphGetSize + ZphInit); ZphSetParam for the
// reset and flush commands, the sample rates and the input channel count,
// then any engine settings and the room model / headphone equaliser;
// ZphProcess per buffer; ZphDestroy (or ZphDeinit). Parameters may be set
// between process calls at any time. All calls on one instance must come
// from one thread at a time; the library takes no lock and starts no thread.
//
// Every function returns a status code of zph_status.h unless noted:
// negative values are errors, positive values information; test `< 0`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "headphone/engine/zph_engine.h"  // engine parameter numbers, ZphAllocCallback, ZphBumpAlloc
#include "headphone/engine/zph_format.h"  // ZphSampleFormat (0 float32 .. 4 int16)
#include "headphone/engine/zph_status.h"
#include "headphone/engine/zph_types.h"   // ZphEngineConfig, ZphChannelMask, install records

// ---------------------------------------------------------------------------
// Parameter numbers. The value pointer's type is fixed by the number.

// Engine parameters QEL_PARAM_ZPH_* (0x100150E0..0x100150ED), the settings
// record, ZphAllocCallback, ZphBumpArena and ZphBumpAlloc come from
// zph_engine.h; ZphSetParam/ZphGetParam forward those numbers to the engine.

// Instance (common) parameters, 0x10015141..0x1001514D.
inline constexpr uint32_t QEL_PARAM_INPUT_SAMPLERATE_I32 = 0x10015141;     // int32, one of the 9 rates
inline constexpr uint32_t QEL_PARAM_INPUT_CHANNELS_I32 = 0x10015142;       // int32 2..12 (2..32 checked)
inline constexpr uint32_t QEL_PARAM_INPUT_CHANNEL_MASK_I64 = 0x10015143;   // int64 ZphChannelMask
inline constexpr uint32_t QEL_PARAM_OUTPUT_SAMPLERATE_I32 = 0x10015144;    // int32, same as the input rate
inline constexpr uint32_t QEL_PARAM_OUTPUT_CHANNELS_I32 = 0x10015145;      // int32, read-only (2)
inline constexpr uint32_t QEL_PARAM_OUTPUT_CHANNEL_MASK_I64 = 0x10015146;  // int64, read-only (0x6)
inline constexpr uint32_t QEL_PARAM_RESET_DEFAULT_CONFIG_NUL = 0x10015147;  // command, no value
inline constexpr uint32_t QEL_PARAM_RESET_INTERNAL_BUFFER_NUL = 0x10015148; // command, no value
inline constexpr uint32_t QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32 = 0x10015149;    // int32: nonzero buffered, 0 direct
inline constexpr uint32_t QEL_PARAM_MIN_FRAME_SAMPLES_I32 = 0x1001514A;         // int32, read-only
inline constexpr uint32_t QEL_PARAM_ALGORITHM_LATENCY_SAMPLES_I32 = 0x1001514B; // int32, read-only
inline constexpr uint32_t QEL_PARAM_INFO_BANNER_STR = 0x1001514C;  // get: const char* (no instance needed)
inline constexpr uint32_t QEL_PARAM_VERSION_STR = 0x1001514D;      // get: const char* (no instance needed)

inline constexpr uint32_t QEL_PARAM_COMMON_FIRST = QEL_PARAM_INPUT_SAMPLERATE_I32;
inline constexpr uint32_t QEL_PARAM_COMMON_LAST = QEL_PARAM_VERSION_STR;

// ---------------------------------------------------------------------------
// Constants of an instance.

inline constexpr int32_t ZPH_BLOCK_FRAMES = ZPH_ENGINE_BLOCK;  // frames per engine block
inline constexpr int32_t ZPH_MAX_INPUT_CHANNELS = ZPH_ENGINE_MAX_INPUTS;  // input blocks of an instance
inline constexpr int32_t ZPH_OUTPUT_CHANNELS = 2;
inline constexpr uint32_t ZPH_INSTANCE_RESERVE = 29600;  // fixed part; the engine arena follows it
inline constexpr const char* ZPH_VERSION_TEXT = "1.4.8.0.11998";

// ---------------------------------------------------------------------------
// Types.

struct ZphInstance;  // opaque to callers

using ZphGetParamFn = int32_t (*)(ZphInstance* instance, uint32_t id, void* value);
using ZphSetParamFn = int32_t (*)(ZphInstance* instance, uint32_t id, const void* value);

// One per headphone technology object: its engine instance and the two
// parameter entry points (ZphGetParam, ZphSetParam), in this order. The
// room-model loader reaches the engine library only through these.
struct ZphHostContext {
  ZphInstance* instance;
  ZphGetParamFn getParam;
  ZphSetParamFn setParam;
};

extern "C" {

// Formats like printf into a 4096-byte buffer (longer output is cut to 4095
// characters), writes the text to standard output and to the platform debug
// sink. Returns 0.
int32_t ZphDebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Bytes an instance needs in caller memory for `config`: the 29600-byte
// reserve, the engine's memory and the engine's scratch buffer (so that an
// instance laid out by ZphInit can process). 29600 alone for an invalid or
// null configuration.
uint32_t ZphGetSize(const ZphEngineConfig* config);

// Lays out and initialises an instance in caller memory of at least
// ZphGetSize(config) bytes: the fixed part and its blocks are zeroed, the
// engine is carved from the memory behind the reserve, then the scratch.
// Null memory or config -10006; an address not divisible by 8 -10003; then
// the engine's creation codes. The instance is released with ZphDeinit.
int32_t ZphInit(void* memory, const ZphEngineConfig* config);

// Creates an instance on the heap. Null out -10006; allocation failure
// -10004. When the engine cannot be created everything is released, *out is
// null and the engine's code is returned.
int32_t ZphCreate(ZphInstance** out, const ZphEngineConfig* config);

// Detaches the engine and releases a ZphCreate instance. -10006 for null.
int32_t ZphDestroy(ZphInstance* instance);

// Detaches the engine of a ZphInit instance; releases nothing. -10006 for null.
int32_t ZphDeinit(ZphInstance* instance);

// Parameter interface. ZphSetParam: -10006 for a null instance (or one
// without an engine) and for a null value except for the two commands; -2
// for a rate outside the list, a channel count outside 2..32 or a mask with
// fewer than 2, more than 32 bits or any bit at or above 30; -10012 for more
// than 12 channels; 10004 for the read-only numbers; engine numbers are
// forwarded, unknown numbers accepted with 0. ZphGetParam: 10005 for the
// commands; banner and version need no instance; unknown numbers return 0
// and leave the value untouched.
int32_t ZphGetParam(ZphInstance* instance, uint32_t id, void* value);
int32_t ZphSetParam(ZphInstance* instance, uint32_t id, const void* value);

// Processes `frames` frames: inputs holds one pointer per input channel,
// outputs two; strides count samples of the format; formats are
// ZphSampleFormat codes. The pointer arrays are not changed.
//
// Buffered mode (default) takes any frame count and runs one engine block
// per 512 frames gathered; the output lags the input by exactly 512 frames
// (plus the limiter's 32 while it is on; QEL_PARAM_ALGORITHM_LATENCY_SAMPLES_I32
// reads 0 nevertheless). Direct mode takes whole blocks of 512 without
// latency; a remainder is refused with -2 after the whole blocks and its
// output frames are written with zeros.
//
// An engine error does not stop the call: every input frame is consumed,
// every output frame written (zeros for a failed block) and the first
// negative code returned at the end. -10006 for a null instance or engine,
// null pointer arrays, a null channel pointer or a negative frame count;
// -3 for an unknown format. Real-time safe: no allocation, no lock.
// Runs with flush-to-zero and denormals-are-zero; the caller's floating-point
// control word is restored on return.
int32_t ZphProcess(ZphInstance* instance, void** inputs, int32_t inStride, int32_t inFormat, void** outputs,
                   int32_t outStride, int32_t outFormat, int32_t frames);

}  // extern "C"
