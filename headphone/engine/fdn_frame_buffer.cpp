#include "headphone/engine/fdn_frame_buffer.h"

#include <cstddef>
#include <cstring>

namespace {

// Points every cursor of a table `frames` samples of `format` past its base.
// Used after a failed conversion, which may have advanced only some channels.
void SyncCursors(void** cursors, void* const* bases, int32_t channels, int32_t frames, int32_t format) {
  const int32_t bytes = ZphSampleFormatBytes(format);
  if (bytes == 0) return;  // an unknown format moved nothing
  const ptrdiff_t offset = static_cast<ptrdiff_t>(frames) * bytes;
  for (int32_t c = 0; c < channels; ++c) cursors[c] = static_cast<unsigned char*>(bases[c]) + offset;
}

void ZeroOutputBlocks(FdnFrameBuffer* b) {
  for (int32_t c = 0; c < b->outputChannels; ++c) {
    std::memset(b->outputBases[c], 0, static_cast<size_t>(b->blockSize) * sizeof(float));
  }
}

}  // namespace

int32_t FdnFrameBufferInit(FdnFrameBuffer* buffer, void** inputCursors, void** outputCursors,
                           void** inputBases, void** outputBases, int32_t blockSize) {
  if (buffer == nullptr || inputCursors == nullptr || outputCursors == nullptr || inputBases == nullptr ||
      outputBases == nullptr || blockSize < 1) {
    return QEL_ERR_INVALID_ARG;
  }
  buffer->mode = FDN_FRAME_BUFFER_BUFFERED;
  buffer->blockSize = blockSize;
  buffer->inputChannels = 0;
  buffer->outputChannels = 0;
  buffer->inputBases = inputBases;
  buffer->outputBases = outputBases;
  buffer->inputCursors = inputCursors;
  buffer->outputCursors = outputCursors;
  buffer->filled = 0;
  buffer->outputLeft = blockSize;
  return QEL_OK;
}

int32_t FdnFrameBufferBind(FdnFrameBuffer* buffer, int32_t inputChannels, int32_t outputChannels,
                           float* const* inputBlocks, float* const* outputBlocks) {
  if (buffer == nullptr || inputChannels < 0 || outputChannels < 0) return QEL_ERR_INVALID_ARG;
  if ((inputChannels > 0 && inputBlocks == nullptr) || (outputChannels > 0 && outputBlocks == nullptr)) {
    return QEL_ERR_INVALID_ARG;
  }
  for (int32_t c = 0; c < inputChannels; ++c)
    if (inputBlocks[c] == nullptr) return QEL_ERR_INVALID_ARG;
  for (int32_t c = 0; c < outputChannels; ++c)
    if (outputBlocks[c] == nullptr) return QEL_ERR_INVALID_ARG;

  buffer->inputChannels = inputChannels;
  buffer->outputChannels = outputChannels;
  for (int32_t c = 0; c < inputChannels; ++c) {
    buffer->inputBases[c] = inputBlocks[c];
    buffer->inputCursors[c] = inputBlocks[c];
  }
  for (int32_t c = 0; c < outputChannels; ++c) {
    buffer->outputBases[c] = outputBlocks[c];
    buffer->outputCursors[c] = outputBlocks[c];
  }
  // Fresh (or re-bound) output blocks hold no processed block yet: what a
  // buffered adapter hands out before the first block is silence.
  ZeroOutputBlocks(buffer);
  return QEL_OK;
}

int32_t FdnFrameBufferPush(FdnFrameBuffer* buffer, void** inputs, int32_t inStride, int32_t inFormat,
                           void** outputs, int32_t outStride, int32_t outFormat, int32_t* framesLeft,
                           int32_t blockInFormat, int32_t blockOutFormat) {
  if (buffer == nullptr || framesLeft == nullptr || *framesLeft < 0) return QEL_ERR_INVALID_ARG;
  const int32_t room = buffer->blockSize - buffer->filled;
  const int32_t l = room < *framesLeft ? room : *framesLeft;
  const bool buffered = buffer->mode != FDN_FRAME_BUFFER_DIRECT;
  if (!buffered && (buffer->filled != 0 || l != buffer->blockSize)) return ZPH_VALUE_REFUSED;
  if (l == 0) return QEL_OK;

  int32_t st = FdnConvertSamples(inputs, inStride, inFormat, buffer->inputCursors, 1, blockInFormat,
                                 buffer->inputChannels, l);
  if (st < 0) {
    // Nothing is taken: drop what the channels before the failing one received.
    SyncCursors(buffer->inputCursors, buffer->inputBases, buffer->inputChannels, buffer->filled,
                blockInFormat);
    return st;
  }
  *framesLeft -= l;
  buffer->filled += l;

  if (buffered) {
    st = FdnConvertSamples(buffer->outputCursors, 1, blockOutFormat, outputs, outStride, outFormat,
                           buffer->outputChannels, l);
    // The frames are handed out (or lost) either way: the output count must
    // stay in step with the input count, or the block never becomes full.
    buffer->outputLeft -= l;
    if (st < 0) {
      SyncCursors(buffer->outputCursors, buffer->outputBases, buffer->outputChannels,
                  buffer->blockSize - buffer->outputLeft, blockOutFormat);
      return st;
    }
  }
  return QEL_OK;
}

bool FdnFrameBufferIsFull(const FdnFrameBuffer* buffer) {
  return buffer != nullptr && buffer->filled == buffer->blockSize && buffer->outputLeft == 0;
}

void FdnFrameBufferRewind(FdnFrameBuffer* buffer) {
  if (buffer == nullptr) return;
  for (int32_t c = 0; c < buffer->inputChannels; ++c) buffer->inputCursors[c] = buffer->inputBases[c];
  for (int32_t c = 0; c < buffer->outputChannels; ++c) buffer->outputCursors[c] = buffer->outputBases[c];
  ZeroOutputBlocks(buffer);
  buffer->filled = 0;
  buffer->outputLeft = buffer->blockSize;
}

int32_t FdnFrameBufferPull(FdnFrameBuffer* buffer, void** outputs, int32_t outStride, int32_t outFormat,
                           int32_t blockFormat) {
  if (buffer == nullptr) return QEL_ERR_INVALID_ARG;
  if (buffer->mode != FDN_FRAME_BUFFER_DIRECT) return QEL_OK;
  // A second pull of the same block would read past the output blocks.
  if (buffer->outputLeft < buffer->blockSize) return ZPH_VALUE_REFUSED;
  const int32_t st = FdnConvertSamples(buffer->outputCursors, 1, blockFormat, outputs, outStride, outFormat,
                                       buffer->outputChannels, buffer->blockSize);
  // The block counts as handed out even on failure, so that the next whole
  // block can still be taken.
  buffer->outputLeft -= buffer->blockSize;
  if (st < 0) {
    SyncCursors(buffer->outputCursors, buffer->outputBases, buffer->outputChannels, buffer->blockSize,
                blockFormat);
  }
  return st;
}

int32_t FdnFrameBufferSetMode(FdnFrameBuffer* buffer, int32_t buffered, int32_t* latency,
                              int32_t* minFrame) {
  if (buffer == nullptr) return QEL_ERR_INVALID_ARG;
  // Start the new mode from an empty adapter: keeping a partly filled block
  // would break the balance between input and output frames that both modes
  // rely on (the block would never become full, or never be accepted).
  FdnFrameBufferRewind(buffer);
  if (buffered != 0) {
    buffer->mode = FDN_FRAME_BUFFER_BUFFERED;
    buffer->outputLeft = buffer->blockSize;
    if (latency != nullptr) *latency = buffer->blockSize;
    if (minFrame != nullptr) *minFrame = 1;
  } else {
    buffer->mode = FDN_FRAME_BUFFER_DIRECT;
    buffer->outputLeft = 0;
    if (latency != nullptr) *latency = 0;
    if (minFrame != nullptr) *minFrame = buffer->blockSize;
  }
  return QEL_OK;
}
