/*
 * Hands out zeroed, 8-byte aligned memory, either from the allocator callback or carved out of one
 * caller workspace. axo_acquire_blocks serves a whole list of sizes in one call, while
 * AXOBlockWalk keeps a cursor so blocks can be taken one at a time. Each walk block ends in a
 * one-block axo_acquire_blocks call, which does the zeroing.
 */
#include "dsp/module.h"

#include <cstring>

size_t axo_blocks_workspace_bytes(const size_t* sizes, int32_t count) {
  if (count < 0 || count > AXO_MAX_BLOCKS || (count > 0 && sizes == nullptr)) return SIZE_MAX;
  // Sizes 12 and 8 give 7 + 16 + 8 = 31 bytes.
  size_t total = 7u;
  for (int32_t i = 0; i < count; ++i) {
    const size_t s = axo_round8(sizes[i]);
    // Comparing against SIZE_MAX - s detects the overflow before the addition could wrap.
    if (s == SIZE_MAX || total > SIZE_MAX - s) return SIZE_MAX;
    total += s;
  }
  return total;
}

int32_t axo_acquire_blocks(void** blocks, const size_t* sizes, int32_t count,
                           const AXOWorkspace* workspace, AXOAllocFn alloc, void* context) {
  if (blocks == nullptr || sizes == nullptr || count < 0 || count > AXO_MAX_BLOCKS) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  for (int32_t i = 0; i < count; ++i) blocks[i] = nullptr;

  if (workspace != nullptr) {
    if (workspace->base == nullptr) return AXO_DSP_NO_MEMORY;
    const uintptr_t base = reinterpret_cast<uintptr_t>(workspace->base);
    const size_t skip = static_cast<size_t>(reinterpret_cast<uintptr_t>(axo_align8(workspace->base)) - base);
    if (skip > workspace->bytes) return AXO_DSP_NO_MEMORY;
    // Check the whole layout before carving anything.
    size_t need = 0;
    for (int32_t i = 0; i < count; ++i) {
      const size_t s = axo_round8(sizes[i]);
      if (s == SIZE_MAX || need > SIZE_MAX - s) return AXO_DSP_NO_MEMORY;
      need += s;
    }
    // skip is already known not to exceed bytes, so this subtraction cannot wrap.
    if (need > workspace->bytes - skip) return AXO_DSP_NO_MEMORY;
    unsigned char* p = static_cast<unsigned char*>(workspace->base) + skip;
    for (int32_t i = 0; i < count; ++i) {
      // Clears the requested size only; padding up to the next multiple of 8 keeps its old
      // content.
      std::memset(p, 0, sizes[i]);
      blocks[i] = p;
      p += axo_round8(sizes[i]);
    }
    return AXO_DSP_OK;
  }

  if (alloc == nullptr) return AXO_DSP_NO_MEMORY;
  for (int32_t i = 0; i < count; ++i) {
    void* b = alloc(sizes[i], 0, context);
    // The callback promises 8-byte alignment; a block that breaks the promise
    // is refused rather than aligned up past its own end.
    if (b == nullptr || axo_align8(b) != b) return AXO_DSP_NO_MEMORY;
    std::memset(b, 0, sizes[i]);
    blocks[i] = b;
  }
  return AXO_DSP_OK;
}

AXOBlockWalk::AXOBlockWalk(const AXOWorkspace* workspace, AXOAllocFn alloc, void* context, size_t total)
    : carve_(workspace != nullptr), ok_(true), alloc_(alloc), context_(context) {
  if (!carve_) return;
  // Stays false through the early returns, so a workspace that fails a check makes each later step
  // fail.
  ok_ = false;
  if (workspace->base == nullptr) return;
  unsigned char* base = static_cast<unsigned char*>(workspace->base);
  unsigned char* aligned = static_cast<unsigned char*>(axo_align8(workspace->base));
  const size_t skip = static_cast<size_t>(aligned - base);
  if (skip > workspace->bytes || workspace->bytes - skip < total) return;
  cursor_ = aligned;
  left_ = workspace->bytes - skip;
  ok_ = true;
}

const AXOWorkspace* AXOBlockWalk::take(size_t bytes) {
  // Null here means "use the allocator", not failure; callers tell the two apart by carve_.
  if (!carve_) return nullptr;
  const size_t step = axo_round8(bytes);
  if (!ok_ || step > left_) {
    // Failure is sticky: a later, smaller request is refused too, even if it would fit.
    ok_ = false;
    return nullptr;
  }
  // The next take overwrites piece_, so the returned pointer must be used before then.
  piece_ = AXOWorkspace{cursor_, step};
  cursor_ += step;
  left_ -= step;
  return &piece_;
}

void* AXOBlockWalk::block(size_t size) {
  if (!ok_) return nullptr;
  void* b = nullptr;
  const AXOWorkspace* piece = take(size);
  if (carve_ && piece == nullptr) return nullptr;
  if (axo_acquire_blocks(&b, &size, 1, piece, alloc_, context_) != AXO_DSP_OK) return nullptr;
  return b;
}
