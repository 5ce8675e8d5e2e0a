// Block adapter: gathers any number of frames into whole engine blocks.
//
// In buffered mode every pushed input frame is answered at once by one
// frame of the previous block's output, so the output lags the input by one
// block (silence before the first processed block). In direct mode only
// whole blocks are accepted and each is answered by its own processed block
// through FdnFrameBufferPull.
//
// Typical loop of a caller (one call's worth of frames):
//   while (framesLeft > 0) {
//     st = FdnFrameBufferPush(...);             if (st < 0) return st;
//     if (FdnFrameBufferIsFull(fb)) {
//       FdnFrameBufferRewind(fb);               // cursors back, outputs zeroed
//       process(input blocks -> output blocks);
//       st = FdnFrameBufferPull(...);           if (st < 0) return st;
//     }
//   }
//
// The adapter owns no memory: the caller provides the four pointer tables
// (one entry per channel) and the blocks they point to.
#pragma once

#include <cstdint>

#include "headphone/engine/zph_format.h"
#include "headphone/engine/zph_status.h"

enum : int32_t {
  FDN_FRAME_BUFFER_DIRECT = 0,
  FDN_FRAME_BUFFER_BUFFERED = 1,
};

struct FdnFrameBuffer {
  int32_t mode;            // FDN_FRAME_BUFFER_BUFFERED or FDN_FRAME_BUFFER_DIRECT
  int32_t blockSize;       // frames per block
  int32_t inputChannels;
  int32_t outputChannels;
  void** inputBases;       // start of each input block
  void** outputBases;      // start of each output block
  void** inputCursors;     // next frame to fill in each input block
  void** outputCursors;    // next frame to hand out of each output block
  int32_t filled;          // frames filled in the current input block
  int32_t outputLeft;      // output frames still to hand out from the current output block
};

// Prepares the adapter over the caller's tables: buffered mode, no channels,
// nothing filled, a whole block of output left to hand out.
// QEL_ERR_INVALID_ARG for a null pointer or a block size below 1.
int32_t FdnFrameBufferInit(FdnFrameBuffer* buffer, void** inputCursors, void** outputCursors,
                           void** inputBases, void** outputBases, int32_t blockSize);

// Sets the channel counts and points each channel's base and cursor at its
// block (blocks hold blockSize float32 samples). Every output block is zeroed
// so that the first buffered block handed out is silence.
// QEL_ERR_INVALID_ARG for a null buffer, a negative count or a null block.
int32_t FdnFrameBufferBind(FdnFrameBuffer* buffer, int32_t inputChannels, int32_t outputChannels,
                           float* const* inputBlocks, float* const* outputBlocks);

// Takes up to the rest of the current input block from the caller's inputs
// (converted from inFormat/inStride into the blocks in blockInFormat) and,
// in buffered mode, hands out as many frames of the current output block to
// the caller's outputs. `framesLeft` is reduced by the frames taken; the
// caller's pointer arrays are advanced past them.
// In direct mode only a whole block is taken (the block empty and at least a
// block left), else ZPH_VALUE_REFUSED and nothing is consumed. Converter
// codes (-2, -3) are passed on; after a failed conversion the cursors are put
// back in step with the frame counts, so the adapter stays usable.
int32_t FdnFrameBufferPush(FdnFrameBuffer* buffer, void** inputs, int32_t inStride, int32_t inFormat,
                           void** outputs, int32_t outStride, int32_t outFormat, int32_t* framesLeft,
                           int32_t blockInFormat, int32_t blockOutFormat);

// True when the input block is filled and no output frames are left to hand out.
bool FdnFrameBufferIsFull(const FdnFrameBuffer* buffer);

// Cursors back to the bases, every output block zeroed over the block size,
// nothing filled, a whole block of output left to hand out.
void FdnFrameBufferRewind(FdnFrameBuffer* buffer);

// Direct mode: hands the whole output block to the caller's outputs and
// reduces the output frames left by the block size (ZPH_VALUE_REFUSED when
// no whole block is pending). Buffered mode: does nothing.
int32_t FdnFrameBufferPull(FdnFrameBuffer* buffer, void** outputs, int32_t outStride, int32_t outFormat,
                           int32_t blockFormat);

// Selects buffered (nonzero) or direct (0) mode and reports the latency and
// the minimum frame count of the mode (either out pointer may be null):
// buffered: latency blockSize, minimum frame 1; direct: latency 0, minimum
// frame blockSize. The adapter is rewound first (a partly filled block is
// dropped, output blocks zeroed), so a mode change never leaves the frame
// counts inconsistent.
int32_t FdnFrameBufferSetMode(FdnFrameBuffer* buffer, int32_t buffered, int32_t* latency,
                              int32_t* minFrame);
