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
// Blocks are never freed by the module: their owner frees them all. A module
// made of other modules walks its blocks and its parts' creates with
// AXOBlockWalk.
//
// The other entry points share one vocabulary:
//   axo_<name>_set_defaults(obj)       writes the default settings;
//   axo_<name>_reset(obj)              clears the signal state;
//   axo_<name>_init_rate(obj, hz)      installs the tables of one of the
//                                      rates of AXORateIdx (others refused
//                                      with AXO_DSP_OUT_OF_RANGE);
//   axo_<name>_workspace_bytes(n)      bytes of the scratch workspace its
//                                      process takes for n frames, the 7
//                                      bytes of alignment slack included
//                                      (process aligns the pointer up to 8).
// Per-rate tables are arrays of rows, one per rate in AXORateIdx order, each
// row carrying its rate in Hz; axo_rate_rows_ordered() checks the order at
// compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// Status codes of every speaker module and kernel helper.
constexpr int32_t AXO_DSP_OK = 0;
// A memory block could not be obtained.
constexpr int32_t AXO_DSP_NO_MEMORY = -997;
// An argument is out of range (a frame count, an order, an index, a level,
// a frequency ...).
constexpr int32_t AXO_DSP_OUT_OF_RANGE = -1000;

// The sample rates the speaker modules hold tables for, in the order of
// every per-rate table.
enum AXORateIdx : int32_t {
  AXO_RATE_32K = 0,
  AXO_RATE_44K = 1,  // 44100 Hz
  AXO_RATE_48K = 2,
};
constexpr int32_t AXO_RATE_COUNT = 3;

// The rate in Hz of an index (0 for an index outside the table).
constexpr int32_t axo_rate_hz(int32_t index) {
  return index == AXO_RATE_32K ? 32000 : index == AXO_RATE_44K ? 44100 : index == AXO_RATE_48K ? 48000 : 0;
}

// The index of 32000, 44100 or 48000 Hz in *index and AXO_DSP_OK; any other
// rate gives AXO_DSP_OUT_OF_RANGE with *index untouched (a null index only
// tests the rate).
constexpr int32_t axo_rate_index(int32_t hz, AXORateIdx* index) {
  for (int32_t i = 0; i < AXO_RATE_COUNT; ++i) {
    if (axo_rate_hz(i) == hz) {
      if (index != nullptr) *index = static_cast<AXORateIdx>(i);
      return AXO_DSP_OK;
    }
  }
  return AXO_DSP_OUT_OF_RANGE;
}

// True when `rows` holds one row per rate in AXORateIdx order, row i
// carrying axo_rate_hz(i) in its `rate` field. Used in static_assert beside
// every per-rate table.
template <class Row, size_t N>
constexpr bool axo_rate_rows_ordered(const Row (&rows)[N]) {
  if (N != static_cast<size_t>(AXO_RATE_COUNT)) return false;
  for (size_t i = 0; i < N; ++i) {
    if (rows[i].rate != axo_rate_hz(static_cast<int32_t>(i))) return false;
  }
  return true;
}

// The row of `hz` in a per-rate table; null for any other rate.
template <class Row, size_t N>
constexpr const Row* axo_rate_row(const Row (&rows)[N], int32_t hz) {
  static_assert(N == static_cast<size_t>(AXO_RATE_COUNT), "one row per rate");
  AXORateIdx i = AXO_RATE_32K;
  return axo_rate_index(hz, &i) == AXO_DSP_OK ? &rows[i] : nullptr;
}

// The per-rate set-up over a module's rows: init(obj, row) with the row of
// hz, AXO_DSP_OUT_OF_RANGE (nothing called) for any other rate.
template <class Obj, class Row, size_t N, class Init>
int32_t axo_init_from_rows(Obj* obj, const Row (&rows)[N], int32_t hz, Init init) {
  const Row* row = axo_rate_row(rows, hz);
  return row != nullptr ? init(obj, *row) : AXO_DSP_OUT_OF_RANGE;
}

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

// Bytes of a scratch workspace of `floats` floats as a process function
// takes it: 7 bytes of slack for aligning the pointer up to 8, then the
// floats. 0 for no floats.
constexpr size_t axo_workspace_floats_bytes(size_t floats) {
  return floats == 0 ? 0 : 7u + floats * sizeof(float);
}

// The same for `channels` channels of n frames (0 for n <= 0).
constexpr size_t axo_channels_workspace_bytes(int32_t channels, int32_t n) {
  return n <= 0 || channels <= 0 ? 0
                                 : axo_workspace_floats_bytes(static_cast<size_t>(channels) * static_cast<size_t>(n));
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

// Walks the blocks of one composite create in a fixed order: plain blocks
// and the creates of its parts, either each from the allocator (workspace
// null) or carved one after the other from the caller's workspace.
//
// In the carving form the whole layout is checked first: `total` is the
// bytes the create needs behind the base aligned up to 8 (its
// axo_<name>_create_bytes()); a workspace that holds less, or a null base,
// makes every later step fail with AXO_DSP_NO_MEMORY before anything is
// carved. Each part is handed a workspace of exactly its own
// create_bytes(), so a part that needed more would fail rather than overlap
// the next block.
class AXOBlockWalk {
 public:
  AXOBlockWalk(const AXOWorkspace* workspace, AXOAllocFn alloc, void* context, size_t total);

  // One block of `size` bytes, 8-byte aligned and zeroed; null when it
  // cannot be had.
  void* block(size_t size);

  // A part: calls create(out, workspace, alloc, context, args...) with the
  // piece of `bytes` bytes (rounded up to 8) that comes next, or with no
  // workspace in the allocating form, and moves past the piece. Returns the
  // part's status (AXO_DSP_NO_MEMORY without calling it when the layout
  // failed).
  template <class T, class... P, class... A>
  int32_t part(T** out, int32_t (*create)(T**, const AXOWorkspace*, AXOAllocFn, void*, P...), size_t bytes,
               A&&... args) {
    if (!ok_) return AXO_DSP_NO_MEMORY;
    const AXOWorkspace* piece = take(bytes);
    if (carve_ && piece == nullptr) return AXO_DSP_NO_MEMORY;
    return create(out, piece, alloc_, context_, std::forward<A>(args)...);
  }

 private:
  // The next piece of `bytes` (rounded up to 8) in the carving form, moving
  // past it; null when allocating or when it does not fit.
  const AXOWorkspace* take(size_t bytes);

  bool carve_;
  bool ok_;
  AXOAllocFn alloc_;
  void* context_;
  unsigned char* cursor_ = nullptr;
  size_t left_ = 0;
  AXOWorkspace piece_{nullptr, 0};
};
