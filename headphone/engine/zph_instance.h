// Layout of a ZphInstance (internal to the engine library and its tests;
// callers see the type as opaque through zph_api.h).
//
// One contiguous block: the fixed part below, inside a reserve of
// ZPH_INSTANCE_RESERVE bytes, then the engine's memory (ZphEngineGetSize
// bytes, from the reserve's end), then the engine's scratch buffer
// (ZphEngineGetScratchSize bytes, at the next 8-byte boundary).
#pragma once

#include <cstdint>

#include "headphone/engine/fdn_frame_buffer.h"
#include "headphone/engine/zph_api.h"
#include "headphone/engine/zph_engine.h"

struct ZphInstance {
  int32_t inputSampleRate;        // 48000
  int32_t inputChannels;          // 2
  int64_t inputChannelMask;       // ZphChannelMask, 0x6
  int32_t outputSampleRate;       // 48000
  int32_t outputChannels;         // 2, never changed
  int64_t outputChannelMask;      // 0x6, never changed
  int32_t bufferLatency;          // 512 buffered, 0 direct
  int32_t minFrame;               // 1 buffered, 512 direct
  int32_t algorithmLatency;       // 0 (see ZphProcess for the real latency)
  int32_t ownsMemory;             // 1 when ZphCreate took the block from the heap
  const char* banner;
  const char* version;
  ZphEngine* engine;              // null until created
  void* scratch;                  // ZphEngineGetScratchSize bytes
  // The blocks of 512 floats, 16-byte aligned inside blockStorage; the
  // input pointer list is also the array handed to the engine.
  float* inputBlocks[ZPH_MAX_INPUT_CHANNELS];
  float* outputBlocks[ZPH_OUTPUT_CHANNELS];
  // Tables of the block adapter (one entry per input / output channel).
  void* inputCursors[ZPH_MAX_INPUT_CHANNELS];
  void* outputCursors[ZPH_MAX_INPUT_CHANNELS];
  void* inputBases[ZPH_MAX_INPUT_CHANNELS];
  void* outputBases[ZPH_MAX_INPUT_CHANNELS];
  FdnFrameBuffer frameBuffer;
  // 14 blocks plus the slack to put the first on a 16-byte boundary (the
  // instance itself is only 8-byte aligned).
  float blockStorage[(ZPH_MAX_INPUT_CHANNELS + ZPH_OUTPUT_CHANNELS) * ZPH_BLOCK_FRAMES + 4];
};

static_assert(sizeof(ZphInstance) <= ZPH_INSTANCE_RESERVE, "the fixed part must fit the reserve");
static_assert(alignof(ZphInstance) <= 8, "caller memory is only promised 8-byte alignment");
static_assert(ZPH_INSTANCE_RESERVE % 8 == 0, "the engine arena starts 8-byte aligned");
