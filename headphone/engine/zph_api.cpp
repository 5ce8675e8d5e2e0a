/*
 * Keeps one engine, one block adapter and their scratch in a single memory block behind a C
 * interface. ZphInit lays that block out as fixed part, engine arena and scratch, and stores the
 * engine pointer last, which is what later calls test before using an instance. ZphProcess
 * converts caller samples into the input blocks, runs the engine when a block is full and converts
 * the output blocks back. Parameter calls split by number: the common range works on the
 * instance's own fields and the adapter, other numbers go to the engine. Changing the channel
 * layout rebinds the adapter, so a partly filled block is lost.
 */
#include "headphone/engine/zph_api.h"

#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "headphone/engine/fdn_frame_buffer.h"
#include "headphone/engine/zph_instance.h"
#include "headphone/engine/zph_param_table.h"
#include "headphone/engine/zph_value_check.h"
#include "platform/debug_output.h"
#include "platform/fp_mode.h"

namespace {

constexpr int32_t kDefaultRate = 48000;
// Bits 1 and 2 are set, so the mask counts two channels and agrees with the default channel counts
// that ZphInit stores beside it.
constexpr int64_t kStereoMask = 0x6;
constexpr int32_t kMaskBits = 30;  // the engine's layout knows bits 0..29

const char kBanner[] =
    "QEL Zelphi headphone engine library\n"
    "Version 1.4.8.0.11998\n"
    "Built " __DATE__ " " __TIME__ "\n"
    "Revision 11998\n"
    "Arithmetic: floating point\n"
    "Platform: Linux x86-64\n";

// Adding 7 and clearing the low three bits rounds up to a multiple of 8: 29601 becomes 29608,
// while 29600 stays.
constexpr uint64_t round8(uint64_t v) { return (v + 7) & ~uint64_t{7}; }

// Byte offsets of the engine arena and the scratch inside an instance
// block, and the block's total size; false for an invalid configuration.
struct InstanceLayout {
  uint64_t engineBytes;
  // Counted from the start of the instance block, so the reserve is included; engineBytes is not
  // rounded and does not include it.
  uint64_t scratchOffset;
  uint64_t scratchBytes;
  uint64_t total;
};

// Fills `out` even when one of the sizes is zero, so its content counts only after a true result.
// ZphEngineGetSize also answers 0 when its total does not fit 32 bits, and that case ends here as
// a failure too.
bool layoutFor(const ZphEngineConfig* config, InstanceLayout* out) {
  if (config == nullptr || ZphEngineCheckConfig(config) != QEL_OK) return false;
  out->engineBytes = ZphEngineGetSize(config);
  out->scratchBytes = ZphEngineGetScratchSize(config);
  // The reserve is itself a multiple of 8, so in an 8-aligned block the rounded offset keeps the
  // scratch 8-aligned. The engine's installers refuse a misaligned scratch.
  out->scratchOffset = ZPH_INSTANCE_RESERVE + round8(out->engineBytes);
  out->total = out->scratchOffset + out->scratchBytes;
  return out->engineBytes != 0 && out->scratchBytes != 0;
}

// Re-initialises the block adapter for the current channel count: nothing
// filled, output blocks zeroed (a block in progress is dropped rather than
// replayed), the current buffering mode kept.
int32_t resetAdapter(ZphInstance* in) {
  FdnFrameBuffer* fb = &in->frameBuffer;
  // Sampled before the adapter is initialised again, since that call gets no mode; direct mode is
  // then requested anew once the blocks are bound.
  const bool direct = fb->mode == FDN_FRAME_BUFFER_DIRECT;
  int32_t st = FdnFrameBufferInit(fb, in->inputCursors, in->outputCursors, in->inputBases, in->outputBases,
                                  ZPH_BLOCK_FRAMES);
  if (st < 0) return st;
  st = FdnFrameBufferBind(fb, in->inputChannels, in->outputChannels, in->inputBlocks, in->outputBlocks);
  if (st < 0) return st;
  if (direct) st = FdnFrameBufferSetMode(fb, 0, &in->bufferLatency, &in->minFrame);
  return st;
}

// The flush command: the engine's signal state and the adapter's pending
// frames both go, so nothing from before the flush comes out after it.
int32_t flush(ZphInstance* in) {
  FdnFrameBufferRewind(&in->frameBuffer);
  return ZphEngineFlush(in->engine);
}

// Copying the bytes lets the caller's pointer have any alignment. It must still point at sizeof(T)
// readable bytes, because the parameter number alone fixes the size.
template <typename T>
T readValue(const void* value) {
  T v;
  std::memcpy(&v, value, sizeof(v));
  return v;
}

// For the two text parameters T is a pointer, so the address of the string is stored at `value`,
// not its characters.
template <typename T>
void writeValue(void* value, T v) {
  std::memcpy(value, &v, sizeof(v));
}

// A single rate serves input and output, so it must pass both rules. The instance's copies change
// only after the engine has accepted the rate; a refusal leaves them as they were.
int32_t setRate(ZphInstance* in, int32_t rate) {
  int32_t st = FdnCheckValue(&rate, ZphInputRateRule());
  if (st == QEL_OK) st = FdnCheckValue(&rate, ZphOutputRateRule());
  if (st != QEL_OK) return ZPH_VALUE_REFUSED;
  // Setting the rate already in use skips the flush, so a repeated call does not cut the running
  // signal.
  if (rate != in->engine->sampleRate) {
    st = ZphEngineSetSampleRate(in->engine, rate);
    if (st < 0) return st;
    (void)flush(in);
  }
  in->inputSampleRate = rate;
  in->outputSampleRate = rate;
  return QEL_OK;
}

int32_t setChannels(ZphInstance* in, int32_t channels) {
  if (FdnCheckValue(&channels, ZphInputChannelsRule()) != QEL_OK) return ZPH_VALUE_REFUSED;
  // The rule admits more channels than an instance has blocks for: 16 passes it and gets the size
  // error here, whereas 33 is refused above.
  if (channels > ZPH_MAX_INPUT_CHANNELS) return QEL_ERR_INVALID_SIZE;
  if (channels == in->inputChannels) return QEL_OK;
  in->inputChannels = channels;
  // The mask is derived anew from the count, because ZphProcess hands both to the engine and they
  // must describe the same channels.
  in->inputChannelMask = ZphChannelCountMask(channels);
  const int32_t st = flush(in);
  const int32_t adapter = resetAdapter(in);
  // Both steps run whatever the first returns. An adapter failure outranks the flush status, since
  // without bound blocks nothing can be processed.
  return adapter < 0 ? adapter : st;
}

int32_t setMask(ZphInstance* in, int64_t mask) {
  if (mask == in->inputChannelMask) return QEL_OK;
  const uint64_t bits = static_cast<uint64_t>(mask);
  const int32_t count = std::popcount(bits);
  // 0x6 has two bits and passes, 0x4 has one and is refused. A negative mask has bit 63 set, which
  // survives the unsigned shift, so it is refused as well.
  if (count < 2 || count > 32 || (bits >> kMaskBits) != 0) return ZPH_VALUE_REFUSED;
  if (count > ZPH_MAX_INPUT_CHANNELS) return QEL_ERR_INVALID_SIZE;
  in->inputChannelMask = mask;
  in->inputChannels = count;
  return resetAdapter(in);
}

int32_t setBuffering(ZphInstance* in, int32_t latency) {
  // The value is a switch, not a length: 1 and 512 both ask for buffered mode. When that mode is
  // already active the function returns early and the adapter is left alone.
  const int32_t buffered = latency != 0 ? 1 : 0;
  const bool isBuffered = in->frameBuffer.mode != FDN_FRAME_BUFFER_DIRECT;
  if ((buffered != 0) == isBuffered) return QEL_OK;
  return FdnFrameBufferSetMode(&in->frameBuffer, buffered, &in->bufferLatency, &in->minFrame);
}

// ZphInit attaches the engine as its last step and ZphDeinit clears the pointer, so a non-null
// engine marks an instance between those two calls.
bool usable(const ZphInstance* in) { return in != nullptr && in->engine != nullptr; }

// Writes `frames` zero samples per channel at the caller's output pointers
// (all-zero bits are zero in every sample format).
void zeroFrames(void* const* outputs, int32_t channels, int32_t stride, int32_t format, int32_t frames) {
  const ptrdiff_t bytes = ZphSampleFormatBytes(format);
  const ptrdiff_t step = static_cast<ptrdiff_t>(stride) * bytes;  // signed, as the converter steps
  for (int32_t c = 0; c < channels; ++c) {
    auto* p = static_cast<unsigned char*>(outputs[c]);
    if (stride == 1) {
      std::memset(p, 0, static_cast<size_t>(bytes) * static_cast<size_t>(frames));
      continue;
    }
    // With a wider stride only the channel's own samples may be cleared. For int16 at stride 2 the
    // step is 4 bytes and 2 are written, leaving the neighbouring channel's sample between them
    // intact.
    for (int32_t i = 0; i < frames; ++i) std::memset(p + i * step, 0, static_cast<size_t>(bytes));
  }
}


}  // namespace

extern "C" {

int32_t ZphDebugPrint(const char* format, ...) {
  char text[4096];
  text[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);  // always terminated, cut at 4095
    va_end(args);
  }
  // The finished text goes out through fputs, so a percent sign that came in with an argument is
  // not read as a format again. A null format prints the empty string set at the top.
  std::fputs(text, stdout);
  axo::DebugOutput(text);
  return QEL_OK;
}

uint32_t ZphGetSize(const ZphEngineConfig* config) {
  InstanceLayout l;
  if (!layoutFor(config, &l)) return ZPH_INSTANCE_RESERVE;
  // The sum is kept in 64 bits and tested before narrowing; a total beyond 32 bits gives 0 instead
  // of a wrapped size that would be too small.
  if (l.total > UINT32_MAX) return 0;
  return static_cast<uint32_t>(l.total);
}

int32_t ZphInit(void* memory, const ZphEngineConfig* config) {
  if (memory == nullptr) return QEL_ERR_INVALID_ARG;
  if (reinterpret_cast<uintptr_t>(memory) % 8 != 0) return QEL_ERR_MISALIGNED;

  // 1. The fixed part, zeroed: fields, tables and all fourteen blocks.
  std::memset(memory, 0, sizeof(ZphInstance));
  auto* in = new (memory) ZphInstance;
  const uintptr_t storage = reinterpret_cast<uintptr_t>(in->blockStorage);
  // The instance is only known to be 8-aligned, so the first block moves up to the next 16-byte
  // boundary: an address ending in 8 skips 8 bytes, or two floats, and an aligned one skips none.
  // Blocks of 512 floats are 2048 bytes, so the following ones stay aligned too.
  float* block = in->blockStorage + ((16 - storage % 16) % 16) / sizeof(float);
  for (float*& b : in->inputBlocks) {
    b = block;
    block += ZPH_BLOCK_FRAMES;
  }
  for (float*& b : in->outputBlocks) {
    b = block;
    block += ZPH_BLOCK_FRAMES;
  }
  // Confirms that the alignment skip and the blocks together still fit in the storage array.
  if (block > in->blockStorage + std::size(in->blockStorage)) return QEL_ERR_BUFFER_TOO_SMALL;

  // 2. Defaults.
  in->inputSampleRate = kDefaultRate;
  in->inputChannels = 2;
  in->inputChannelMask = kStereoMask;
  in->outputSampleRate = kDefaultRate;
  in->outputChannels = ZPH_OUTPUT_CHANNELS;
  in->outputChannelMask = kStereoMask;
  in->bufferLatency = ZPH_BLOCK_FRAMES;
  in->minFrame = 1;
  in->algorithmLatency = 0;
  in->banner = kBanner;
  in->version = ZPH_VERSION_TEXT;

  // 3. The block adapter, buffered, over 2 inputs and 2 outputs.
  in->frameBuffer.mode = FDN_FRAME_BUFFER_BUFFERED;
  int32_t st = resetAdapter(in);
  if (st < 0) return st;

  // 4. The engine behind the reserve, then its scratch.
  InstanceLayout l;
  // The configuration is looked at only now, so a bad one returns an error after the fixed part
  // has already been overwritten.
  if (!layoutFor(config, &l)) return QEL_ERR_INVALID_ARG;
  auto* base = static_cast<uint8_t*>(memory);
  ZphEngine* engine = nullptr;
  // The null allocator makes the engine carve its objects from the memory behind the reserve, so
  // they are never freed one by one.
  st = ZphEngineCreate(&engine, base + ZPH_INSTANCE_RESERVE, nullptr, config);
  if (st < 0) return st;
  in->scratch = base + l.scratchOffset;
  std::memset(in->scratch, 0, l.scratchBytes);
  in->engine = engine;
  return st;
}

int32_t ZphCreate(ZphInstance** out, const ZphEngineConfig* config) {
  if (out == nullptr) return QEL_ERR_INVALID_ARG;
  *out = nullptr;
  InstanceLayout l;
  if (!layoutFor(config, &l)) return QEL_ERR_INVALID_ARG;
  // aligned_alloc expects a size that is a multiple of the alignment: 30000 bytes are rounded up
  // to 30016.
  const size_t bytes = static_cast<size_t>((l.total + 63) & ~uint64_t{63});
  void* memory = std::aligned_alloc(64, bytes);
  if (memory == nullptr) return QEL_ERR_OUT_OF_MEMORY;
  std::memset(memory, 0, bytes);
  const int32_t st = ZphInit(memory, config);
  if (st < 0) {
    // Nothing of a failed instance is handed out or kept.
    auto* in = static_cast<ZphInstance*>(memory);
    if (in->engine != nullptr) ZphEngineFree(in->engine, nullptr);
    std::free(memory);
    return st;
  }
  auto* in = static_cast<ZphInstance*>(memory);
  // Must follow ZphInit, which zeroes the fixed part. ZphDestroy frees the block only when this
  // flag is set.
  in->ownsMemory = 1;
  *out = in;
  return st;
}

int32_t ZphDestroy(ZphInstance* instance) {
  if (instance == nullptr) return QEL_ERR_INVALID_ARG;
  // Detaching comes first because the engine lives inside the block freed below. The block is
  // freed even when detaching reports an error, so the pointer is dead afterwards for an owned
  // instance.
  const int32_t st = ZphDeinit(instance);
  // An instance laid out in caller memory is only detached.
  if (instance->ownsMemory != 0) std::free(instance);
  return st;
}

int32_t ZphDeinit(ZphInstance* instance) {
  if (instance == nullptr) return QEL_ERR_INVALID_ARG;
  int32_t st = QEL_OK;
  if (instance->engine != nullptr) st = ZphEngineFree(instance->engine, nullptr);
  // Makes a second call harmless: it finds no engine and returns 0, while parameter and process
  // calls now refuse the instance.
  instance->engine = nullptr;
  return st;
}

int32_t ZphSetParam(ZphInstance* instance, uint32_t id, const void* value) {
  if (!usable(instance)) return QEL_ERR_INVALID_ARG;
  const bool command = id == QEL_PARAM_RESET_DEFAULT_CONFIG_NUL || id == QEL_PARAM_RESET_INTERNAL_BUFFER_NUL;
  if (value == nullptr && !command) return QEL_ERR_INVALID_ARG;
  if (id < QEL_PARAM_COMMON_FIRST || id > QEL_PARAM_COMMON_LAST) {
    // The scratch goes along because installing a room model or an equaliser converts taps and
    // transforms them there.
    return ZphEngineSetParam(instance->engine, id, value, instance->scratch);
  }
  switch (id) {
    case QEL_PARAM_INPUT_SAMPLERATE_I32:
    case QEL_PARAM_OUTPUT_SAMPLERATE_I32:
      return setRate(instance, readValue<int32_t>(value));
    case QEL_PARAM_INPUT_CHANNELS_I32:
      return setChannels(instance, readValue<int32_t>(value));
    case QEL_PARAM_INPUT_CHANNEL_MASK_I64:
      return setMask(instance, readValue<int64_t>(value));
    case QEL_PARAM_RESET_DEFAULT_CONFIG_NUL: {
      const int32_t st = ZphEngineSetDefaults(instance->engine);
      // The engine's defaults include its sample rate, so the instance's copies are refreshed from
      // it. The channel layout and buffering mode stay as set.
      instance->inputSampleRate = instance->engine->sampleRate;
      instance->outputSampleRate = instance->engine->sampleRate;
      return st;
    }
    case QEL_PARAM_RESET_INTERNAL_BUFFER_NUL:
      return flush(instance);
    case QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32:
      return setBuffering(instance, readValue<int32_t>(value));
    default:  // output channels and mask, minimum frame, latency, banner, version
      return QEL_INFO_NOT_SETTABLE;
  }
}

int32_t ZphGetParam(ZphInstance* instance, uint32_t id, void* value) {
  if (value == nullptr) return QEL_ERR_INVALID_ARG;
  // Answered ahead of the instance test, so these two texts can be read before anything has been
  // created.
  if (id == QEL_PARAM_INFO_BANNER_STR) {
    writeValue<const char*>(value, kBanner);
    return QEL_OK;
  }
  if (id == QEL_PARAM_VERSION_STR) {
    writeValue<const char*>(value, ZPH_VERSION_TEXT);
    return QEL_OK;
  }
  if (!usable(instance)) return QEL_ERR_INVALID_ARG;
  switch (id) {
    case QEL_PARAM_INPUT_SAMPLERATE_I32:
    case QEL_PARAM_OUTPUT_SAMPLERATE_I32:
      writeValue<int32_t>(value, instance->engine->sampleRate);
      return QEL_OK;
    case QEL_PARAM_INPUT_CHANNELS_I32:
      writeValue<int32_t>(value, instance->inputChannels);
      return QEL_OK;
    case QEL_PARAM_OUTPUT_CHANNELS_I32:
      writeValue<int32_t>(value, instance->outputChannels);
      return QEL_OK;
    case QEL_PARAM_INPUT_CHANNEL_MASK_I64:
      writeValue<int64_t>(value, instance->inputChannelMask);
      return QEL_OK;
    case QEL_PARAM_OUTPUT_CHANNEL_MASK_I64:
      writeValue<int64_t>(value, instance->outputChannelMask);
      return QEL_OK;
    case QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32:
      writeValue<int32_t>(value, instance->bufferLatency);
      return QEL_OK;
    case QEL_PARAM_MIN_FRAME_SAMPLES_I32:
      writeValue<int32_t>(value, instance->minFrame);
      return QEL_OK;
    case QEL_PARAM_ALGORITHM_LATENCY_SAMPLES_I32:
      writeValue<int32_t>(value, instance->algorithmLatency);
      return QEL_OK;
    case QEL_PARAM_RESET_DEFAULT_CONFIG_NUL:
    case QEL_PARAM_RESET_INTERNAL_BUFFER_NUL:
      return QEL_INFO_NOT_READABLE;
    default:
      return ZphEngineGetParam(instance->engine, id, value);
  }
}

// Validates every argument first, then loops: push frames into the adapter, run the engine on each
// full block, pull the result. From an empty buffered adapter, 1200 frames run the engine twice
// and leave 176 frames waiting for the next call.
int32_t ZphProcess(ZphInstance* instance, void** inputs, int32_t inStride, int32_t inFormat, void** outputs,
                   int32_t outStride, int32_t outFormat, int32_t frames) {
  if (!usable(instance) || inputs == nullptr || outputs == nullptr || frames < 0) return QEL_ERR_INVALID_ARG;
  const int32_t nIn = instance->inputChannels;
  const int32_t nOut = instance->outputChannels;
  // Working copies: the converters advance these, the caller's stay as given.
  void* in[ZPH_MAX_INPUT_CHANNELS];
  void* out[ZPH_OUTPUT_CHANNELS];
  for (int32_t c = 0; c < nIn; ++c) {
    if (inputs[c] == nullptr) return QEL_ERR_INVALID_ARG;
    in[c] = inputs[c];
  }
  for (int32_t c = 0; c < nOut; ++c) {
    if (outputs[c] == nullptr) return QEL_ERR_INVALID_ARG;
    out[c] = outputs[c];
  }
  // Tested before the zero-frame return, so an unknown format is reported even when there is
  // nothing to process.
  if (ZphSampleFormatBytes(inFormat) == 0 || ZphSampleFormatBytes(outFormat) == 0) return ZPH_FORMAT_UNKNOWN;
  if (frames == 0) return QEL_OK;

  // Decaying reverberation and filter tails sink into denormal range, where arithmetic can be much
  // slower. The guard covers the whole loop and ends with the function.
  axo::ScopedFlushDenormals guard;
  FdnFrameBuffer* fb = &instance->frameBuffer;
  int32_t result = QEL_OK;
  int32_t left = frames;
  while (left > 0) {
    int32_t st = FdnFrameBufferPush(fb, in, inStride, inFormat, out, outStride, outFormat, &left,
                                    ZPH_FORMAT_FLOAT32, ZPH_FORMAT_FLOAT32);
    if (st < 0) {
      // Only a direct-mode remainder (not a whole block) gets here: it is
      // refused, and its output frames are silence rather than stale data.
      zeroFrames(out, nOut, outStride, outFormat, left);
      if (result == QEL_OK) result = st;
      break;
    }
    if (!FdnFrameBufferIsFull(fb)) continue;
    // Only the fill position returns to the start; the gathered samples stay in the blocks, where
    // the engine reads them next.
    FdnFrameBufferRewind(fb);
    st = ZphEngineProcess(instance->engine, instance->inputBlocks, instance->outputBlocks, nIn,
                          static_cast<ZphChannelMask>(instance->inputChannelMask), ZPH_BLOCK_FRAMES,
                          instance->scratch);
    if (st < 0) {
      // A refused block comes out as silence; the call goes on with the
      // rest of the caller's frames and reports the first failure.
      for (float* b : instance->outputBlocks) std::memset(b, 0, ZPH_BLOCK_FRAMES * sizeof(float));
      if (result == QEL_OK) result = st;
    }
    // Runs after a failed block as well, so its zeros reach the caller and the output cursors keep
    // step with the input.
    st = FdnFrameBufferPull(fb, out, outStride, outFormat, ZPH_FORMAT_FLOAT32);
    if (st < 0 && result == QEL_OK) result = st;
  }
  return result;
}

}  // extern "C"
