// Allocator callback for the create tests of the speaker modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace axo_test {

// The default garbage pattern: every byte 0xA5.
constexpr uint64_t kGarbageA5 = 0xA5A5A5A5A5A5A5A5ull;

// An AXOAllocFn (pass TestAlloc::fn with the object as context) over blocks
// the object owns and frees with itself. Every block is filled with `fill`,
// so that a module relying on allocator memory instead of zeroing it shows,
// and holds just the requested bytes rounded up to 8, so that an overrun
// shows in the sanitizer build. Each call is counted and its size and
// reserved word recorded (the word is expected to be 0); the call whose
// 0-based index is `fail_at` returns null, and is counted and recorded too.
// With `misalign` every block is handed out 4 bytes past an 8-byte boundary,
// breaking the alignment promise on purpose.
struct TestAlloc {
  explicit TestAlloc(uint64_t fill_pattern = kGarbageA5) : fill(fill_pattern) {}
  TestAlloc(const TestAlloc&) = delete;
  TestAlloc& operator=(const TestAlloc&) = delete;

  static void* fn(size_t size, uint64_t reserved, void* context);

  uint64_t fill;
  int fail_at = -1;
  bool misalign = false;
  int calls = 0;
  std::vector<size_t> sizes;
  std::vector<uint64_t> reserved;
  std::vector<std::unique_ptr<uint64_t[]>> blocks;
};

}  // namespace axo_test
