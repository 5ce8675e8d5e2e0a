#include "dsp/support/test_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace axo_test {

void* TestAlloc::fn(size_t size, uint64_t word, void* context) {
  auto* self = static_cast<TestAlloc*>(context);
  EXPECT_EQ(word, 0u);
  const int call = self->calls++;
  self->sizes.push_back(size);
  self->reserved.push_back(word);
  if (call == self->fail_at) return nullptr;
  // One more word for the 4-byte offset of a misaligned block; never an
  // empty array, so that a zero-byte request still gets a distinct block.
  const size_t words = std::max<size_t>(size / 8 + (size % 8 != 0 ? 1 : 0) + (self->misalign ? 1 : 0), 1);
  self->blocks.emplace_back(new uint64_t[words]);
  uint64_t* block = self->blocks.back().get();
  std::fill(block, block + words, self->fill);
  return self->misalign ? reinterpret_cast<unsigned char*>(block) + 4 : static_cast<void*>(block);
}

}  // namespace axo_test
