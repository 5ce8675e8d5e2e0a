#include "dsp/module.h"

#include <cstring>

size_t axo_blocks_workspace_bytes(const size_t* sizes, int32_t count) {
  if (count < 0 || count > AXO_MAX_BLOCKS || (count > 0 && sizes == nullptr)) return SIZE_MAX;
  size_t total = 7u;
  for (int32_t i = 0; i < count; ++i) {
    const size_t s = axo_round8(sizes[i]);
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
    if (need > workspace->bytes - skip) return AXO_DSP_NO_MEMORY;
    unsigned char* p = static_cast<unsigned char*>(workspace->base) + skip;
    for (int32_t i = 0; i < count; ++i) {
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
