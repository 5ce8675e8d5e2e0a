// Conventions shared by every speaker module: status codes, the stereo block,
// the allocator callback and the one helper that acquires a module's memory
// blocks.
//
// A speaker module is a plain structure driven by plain functions on blocks
// of 32-bit float samples. Its create function has the form
//
//   int32_t axo_<name>_create(AXO<Name>** out, const AXOWorkspace* workspace,
//                             AXOAllocFn alloc, void* context, ...);
//
// and behaves as follows:
//   - *out is set to null first;
//   - the module's blocks are acquired in one fixed order with
//     axo_acquire_blocks(): from alloc(size, 0, context) when workspace is
//     null, otherwise carved from the workspace (no callback), whose size is
//     checked;
//   - every block is zeroed after it is acquired (an allocator is never
//     expected to zero), so nothing depends on the allocator's memory content;
//   - a block that cannot be obtained gives AXO_DSP_NO_MEMORY (-997) and
//     leaves *out null;
//   - on success the module writes its defaults and then *out.
// Blocks are never freed by the module: their owner frees them all.
#pragma once

#include <cstddef>
#include <cstdint>

// Status codes of every speaker module and kernel helper.
constexpr int32_t AXO_DSP_OK = 0;
// A memory block could not be obtained.
constexpr int32_t AXO_DSP_NO_MEMORY = -997;
// An argument is out of range (a frame count, an order, an index, a level,
// a frequency ...).
constexpr int32_t AXO_DSP_OUT_OF_RANGE = -1000;

// Allocator callback through which every speaker module is created: size in
// bytes, a 64-bit word that is always 0, the caller's context. Returns an
// 8-byte aligned block or null. Blocks are not zeroed and are freed by their
// owner, never by the module.
typedef void* (*AXOAllocFn)(size_t size, uint64_t reserved, void* context);

// The pair of channel pointers every speaker module works on: left, then
// right, each to the frame count passed beside the pair. A module works in
// place on one pair or reads one pair and writes another.
struct AXOStereoBuffers {
  float* left;
  float* right;
};

// Caller memory from which a create carves its blocks instead of calling the
// allocator: base address (aligned up to 8 before use) and its size in bytes.
struct AXOWorkspace {
  void* base;
  size_t bytes;
};

// Rounds an address up to a multiple of 8.
inline void* axo_align8(void* p) {
  return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(p) + 7u) & ~static_cast<uintptr_t>(7u));
}
inline const void* axo_align8(const void* p) {
  return reinterpret_cast<const void*>((reinterpret_cast<uintptr_t>(p) + 7u) & ~static_cast<uintptr_t>(7u));
}

// Aligns a scratch workspace pointer up to 8 and returns the floats that
// follow (the form in which every process function takes its scratch).
inline float* axo_scratch_floats(void* workspace) {
  return static_cast<float*>(axo_align8(workspace));
}

// Rounds a byte count up to a multiple of 8; SIZE_MAX when that overflows.
inline size_t axo_round8(size_t n) {
  return n > SIZE_MAX - 7u ? SIZE_MAX : (n + 7u) & ~static_cast<size_t>(7u);
}

// Largest number of blocks one axo_acquire_blocks call takes.
constexpr int32_t AXO_MAX_BLOCKS = 64;

// Bytes a caller workspace must hold for blocks of the given sizes carved by
// axo_acquire_blocks: 7 bytes of alignment slack for the base, then each
// block rounded up to 8. SIZE_MAX when the sum overflows or the arguments are
// invalid (count outside 0..AXO_MAX_BLOCKS, null sizes with count > 0).
size_t axo_blocks_workspace_bytes(const size_t* sizes, int32_t count);

// Acquires `count` blocks of sizes[i] bytes in index order and stores their
// addresses, each a multiple of 8, in blocks[i]. Every acquired block is
// zeroed over its size.
//
// workspace null: each block comes from alloc(sizes[i], 0, context). A null
// result, a null alloc, or a result that is not 8-byte aligned (which could
// not be aligned up without running past the block) stops the walk: the
// blocks acquired before stay in blocks[], the rest are null, and the result
// is AXO_DSP_NO_MEMORY.
//
// workspace given: the base is aligned up to 8 and the blocks are carved in
// order, each starting at a multiple of 8; the allocator is not called. When
// the workspace holds fewer than the bytes needed (see
// axo_blocks_workspace_bytes, counted from the real base alignment) nothing
// is carved, every entry is null and the result is AXO_DSP_NO_MEMORY.
//
// count outside 0..AXO_MAX_BLOCKS, or null blocks/sizes, give
// AXO_DSP_OUT_OF_RANGE with nothing acquired.
int32_t axo_acquire_blocks(void** blocks, const size_t* sizes, int32_t count,
                           const AXOWorkspace* workspace, AXOAllocFn alloc, void* context);
