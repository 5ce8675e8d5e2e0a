/*
 * Tests the building blocks that modules are assembled from: obtaining memory, a cascade of biquad
 * sections, and a filter that adds a scaled filtered copy to the signal. Memory comes either from
 * an allocator callback or from a caller's workspace, and both routes must give zeroed, 8-byte
 * aligned blocks or null pointers with an error code. A cascade is created once for a maximum
 * order, then given a coefficient table by init, and then run; states persist between runs and the
 * table stays the caller's. Several tests first fill memory or pointers with garbage, so that a
 * value the code failed to write shows up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/module.h"
#include "dsp/support/test_alloc.h"

namespace {

using axo_test::TestAlloc;

bool all_zero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// 13 and 100 are not multiples of 8: the allocator must see the sizes as given, unrounded, with
// one call for each block in array order.
TEST(AcquireBlocks, FromAllocatorInOrderZeroedAndAligned) {
  TestAlloc a;
  const size_t sizes[3] = {40, 13, 100};
  void* blocks[3];
  ASSERT_EQ(axo_acquire_blocks(blocks, sizes, 3, nullptr, TestAlloc::fn, &a), AXO_DSP_OK);
  ASSERT_EQ(a.sizes.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a.sizes[i], sizes[i]);
    EXPECT_EQ(a.reserved[i], 0u);
    ASSERT_NE(blocks[i], nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % 8, 0u);
    EXPECT_TRUE(all_zero(blocks[i], sizes[i]));
  }
}

TEST(AcquireBlocks, AllocatorFailuresStopTheWalk) {
  const size_t sizes[3] = {16, 16, 16};
  void* blocks[3];
  TestAlloc a;
  // fail_at counts calls from zero, so the first request succeeds and the second fails, which
  // makes two recorded calls.
  a.fail_at = 1;
  EXPECT_EQ(axo_acquire_blocks(blocks, sizes, 3, nullptr, TestAlloc::fn, &a), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(a.sizes.size(), 2u);  // no call after the failure
  EXPECT_NE(blocks[0], nullptr);  // what was obtained stays visible to the module
  EXPECT_EQ(blocks[1], nullptr);
  // The array was never initialised, so a null here means the function itself cleared the entry it
  // did not reach.
  EXPECT_EQ(blocks[2], nullptr);

  // A block that breaks the alignment promise is refused, not aligned past
  // its end.
  TestAlloc m;
  m.misalign = true;
  EXPECT_EQ(axo_acquire_blocks(blocks, sizes, 3, nullptr, TestAlloc::fn, &m), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(blocks[0], nullptr);

  // Having neither workspace nor allocator counts as lack of memory; a bad count or a null output
  // array is an argument error with its own code.
  EXPECT_EQ(axo_acquire_blocks(blocks, sizes, 3, nullptr, nullptr, nullptr), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(axo_acquire_blocks(blocks, sizes, -1, nullptr, TestAlloc::fn, &a), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_acquire_blocks(blocks, sizes, AXO_MAX_BLOCKS + 1, nullptr, TestAlloc::fn, &a),
            AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_acquire_blocks(nullptr, sizes, 3, nullptr, TestAlloc::fn, &a), AXO_DSP_OUT_OF_RANGE);
}

TEST(AcquireBlocks, CarvesACheckedWorkspaceWithoutCallingTheAllocator) {
  const size_t sizes[3] = {12, 1, 24};
  const size_t need = axo_blocks_workspace_bytes(sizes, 3);
  // Each size is rounded up to 8, so 12, 1 and 24 become 16, 8 and 24; 7 more bytes cover the
  // worst base alignment, giving 55.
  EXPECT_EQ(need, 7u + 16u + 8u + 24u);
  alignas(8) unsigned char mem[128];
  for (size_t skew = 0; skew < 8; ++skew) {
    SCOPED_TRACE(skew);
    // A nonzero fill lets the same buffer show both that carved blocks were cleared and, further
    // down, that a refused request wrote nothing.
    std::memset(mem, 0xA5, sizeof mem);
    unsigned char* base = mem + skew;
    // Bytes up to the next multiple of 8: skew 3 gives 5, and the outer remainder turns the 8 of
    // skew 0 into 0.
    const size_t pad = (8 - skew) % 8;
    const size_t exact = pad + 16 + 8 + 24;  // just enough for this base
    TestAlloc a;
    void* blocks[3];
    AXOWorkspace ws{base, exact};
    ASSERT_EQ(axo_acquire_blocks(blocks, sizes, 3, &ws, TestAlloc::fn, &a), AXO_DSP_OK);
    EXPECT_TRUE(a.sizes.empty());
    EXPECT_EQ(blocks[0], base + pad);
    EXPECT_EQ(blocks[1], base + pad + 16);
    EXPECT_EQ(blocks[2], base + pad + 24);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(all_zero(blocks[i], sizes[i]));
    // Equality is reached at skew 1, where the pad is 7 and exact is 55.
    EXPECT_LE(exact, need);  // the advertised size is enough for any base

    // One byte short: nothing carved, nothing written.
    std::memset(mem, 0xA5, sizeof mem);
    AXOWorkspace small{base, exact - 1};
    ASSERT_EQ(axo_acquire_blocks(blocks, sizes, 3, &small, TestAlloc::fn, &a), AXO_DSP_NO_MEMORY);
    for (void* b : blocks) EXPECT_EQ(b, nullptr);
    for (unsigned char c : mem) ASSERT_EQ(c, 0xA5);
  }
  // Sizes whose sum overflows are refused, not wrapped.
  const size_t huge[2] = {SIZE_MAX / 2 + 8, SIZE_MAX / 2 + 8};
  void* two[2];
  AXOWorkspace ws{mem, sizeof mem};
  // SIZE_MAX stands for a size that cannot be met.
  EXPECT_EQ(axo_blocks_workspace_bytes(huge, 2), SIZE_MAX);
  EXPECT_EQ(axo_acquire_blocks(two, huge, 2, &ws, nullptr, nullptr), AXO_DSP_NO_MEMORY);
  AXOWorkspace null_base{nullptr, 1000};
  EXPECT_EQ(axo_acquire_blocks(two, sizes, 2, &null_base, nullptr, nullptr), AXO_DSP_NO_MEMORY);
}

TEST(IirCascadeCreate, OneZeroedBlockWithStatesBehindTheRecord) {
  TestAlloc a;
  AXOIirCascade* c = reinterpret_cast<AXOIirCascade*>(&a);  // must be overwritten
  ASSERT_EQ(axo_iir_cascade_create(&c, nullptr, TestAlloc::fn, &a, 6), AXO_DSP_OK);
  ASSERT_EQ(a.sizes.size(), 1u);
  EXPECT_EQ(a.sizes[0], axo_iir_cascade_size(6));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->enable, 1);
  EXPECT_EQ(c->max_order, 6);
  EXPECT_EQ(c->section_count, 0);
  EXPECT_EQ(c->table, nullptr);
  const unsigned char* block = reinterpret_cast<const unsigned char*>(c);
  const unsigned char* states = reinterpret_cast<const unsigned char*>(c->states);
  EXPECT_GE(states, block + sizeof(AXOIirCascade));
  // The states fill the very end of the block, three sections of two floats, so record and states
  // share one allocation and one lifetime.
  EXPECT_EQ(states + 3 * 2 * sizeof(float), block + axo_iir_cascade_size(6));  // three sections
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c->states[i], 0.0f);
  // Odd maximum orders round up to whole sections.
  EXPECT_EQ(axo_iir_cascade_size(5), axo_iir_cascade_size(6));
  EXPECT_GT(axo_iir_cascade_size(7), axo_iir_cascade_size(6));

  // Running a fresh cascade (no table yet) leaves the signal alone.
  float x[4] = {1, 2, 3, 4};
  axo_iir_cascade_run(c, x, 4);
  EXPECT_EQ(x[3], 4.0f);
}

TEST(IirCascadeCreate, Failures) {
  AXOIirCascade* c = nullptr;
  TestAlloc a;
  for (int32_t order : {0, -2}) {
    c = reinterpret_cast<AXOIirCascade*>(&a);
    EXPECT_EQ(axo_iir_cascade_create(&c, nullptr, TestAlloc::fn, &a, order), AXO_DSP_OUT_OF_RANGE);
    EXPECT_EQ(c, nullptr);
  }
  EXPECT_TRUE(a.sizes.empty());  // nothing requested for a refused order
  // No request has reached this allocator yet, so index 0 is the next call.
  a.fail_at = 0;
  c = reinterpret_cast<AXOIirCascade*>(&a);
  EXPECT_EQ(axo_iir_cascade_create(&c, nullptr, TestAlloc::fn, &a, 2), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(axo_iir_cascade_create(nullptr, nullptr, TestAlloc::fn, &a, 2), AXO_DSP_OUT_OF_RANGE);

  // From a workspace: carved and checked.
  alignas(8) unsigned char mem[256];
  std::memset(mem, 0xA5, sizeof mem);
  // From mem + 1 it takes 7 bytes to reach mem + 8, so this is the exact need for order 4; the
  // tight workspace below has one byte less.
  AXOWorkspace ws{mem + 1, 7 + axo_iir_cascade_size(4)};
  ASSERT_EQ(axo_iir_cascade_create(&c, &ws, nullptr, nullptr, 4), AXO_DSP_OK);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(c), mem + 8);
  // Order 4 has two sections and so four states. The last one reads 0 only if the 0xA5 fill was
  // cleared that far.
  EXPECT_EQ(c->states[3], 0.0f);
  AXOWorkspace tight{mem + 1, 6 + axo_iir_cascade_size(4)};
  EXPECT_EQ(axo_iir_cascade_create(&c, &tight, nullptr, nullptr, 4), AXO_DSP_NO_MEMORY);
  EXPECT_EQ(c, nullptr);
}

// Gives each test a new cascade with room for order 6. The tables are members because init stores
// the pointer it is given, so a table has to outlive every run that uses it. A table holds five
// coefficients per section and then one gain word: 6 floats for order 2, 16 for order 6.
class CascadeInit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(axo_iir_cascade_create(&c, nullptr, TestAlloc::fn, &alloc, 6), AXO_DSP_OK);
  }
  void Run(float* x, int32_t n) { axo_iir_cascade_run(c, x, n); }

  TestAlloc alloc;
  AXOIirCascade* c = nullptr;
  // Order 2: one section and its gain; order 6: three sections and a gain.
  float table2[6] = {0.3f, 0.2f, 0.1f, 0.5f, -0.3f, 2.0f};
  float table6[16] = {0.3f, 0.2f, 0.1f, 0.5f, -0.3f, 0.9f, -0.4f, 0.2f, 0.6f, -0.2f,
                      1.1f, 0.3f, 0.05f, -0.4f, 0.1f, 0.5f};
};

TEST_F(CascadeInit, GrowingClearsOnlyAddedSections) {
  ASSERT_EQ(axo_iir_cascade_init(c, 2, table2), AXO_DSP_OK);
  EXPECT_EQ(c->section_count, 1);
  float x[32];
  for (int i = 0; i < 32; ++i) x[i] = (i % 5) * 0.1f;
  Run(x, 32);
  const float s0 = c->states[0], s1 = c->states[1];
  ASSERT_NE(s0, 0.0f);
  // Stale values in the unused sections; init has to clear them when the sections come into use,
  // while section 0 keeps its history so the sound carries on.
  for (int i = 2; i < 6; ++i) c->states[i] = 7.0f;  // unused until sections 1 and 2 are added
  ASSERT_EQ(axo_iir_cascade_init(c, 6, table6), AXO_DSP_OK);
  EXPECT_EQ(c->section_count, 3);
  EXPECT_EQ(c->states[0], s0);
  EXPECT_EQ(c->states[1], s1);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(c->states[i], 0.0f) << i;
}

TEST_F(CascadeInit, ShrinkingClearsNothingAndRunsOneSection) {
  ASSERT_EQ(axo_iir_cascade_init(c, 6, table6), AXO_DSP_OK);
  float x[64];
  for (int i = 0; i < 64; ++i) x[i] = ((i * 7) % 11) * 0.1f - 0.5f;
  Run(x, 64);
  float before[6];
  std::memcpy(before, c->states, sizeof before);
  ASSERT_EQ(axo_iir_cascade_init(c, 2, table2), AXO_DSP_OK);
  EXPECT_EQ(c->section_count, 1);
  // The states of sections 1 and 2 stay as they are although they no longer run; growing again
  // clears them, as the test above shows.
  EXPECT_EQ(std::memcmp(before, c->states, sizeof before), 0);

  // The reference starts from the saved states of section 0 and applies biquad, then gain, as the
  // cascade must. The comparison is exact, so another order of operations could fail it.
  float y[64], ref[64], st[2] = {before[0], before[1]};
  for (int i = 0; i < 64; ++i) y[i] = ref[i] = 0.01f * i;
  Run(y, 64);
  axo_biquad(ref, 64, table2, st);
  axo_apply_gain(ref, 64, table2[5]);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(y[i], ref[i]) << i;
  EXPECT_EQ(c->states[2], before[2]);  // section 1 untouched
}

TEST_F(CascadeInit, RefusedOrdersChangeNothing) {
  ASSERT_EQ(axo_iir_cascade_init(c, 2, table2), AXO_DSP_OK);
  // Set away from its creation value 1, so that an init that wrote enable would be noticed.
  c->enable = 0;
  // Order 7 is above the maximum of 6 given at creation.
  EXPECT_EQ(axo_iir_cascade_init(c, 7, table6), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_iir_cascade_init(c, -1, table6), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_iir_cascade_init(c, 4, nullptr), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(axo_iir_cascade_init(nullptr, 2, table2), AXO_DSP_OUT_OF_RANGE);
  EXPECT_EQ(c->table, table2);
  EXPECT_EQ(c->section_count, 1);
  EXPECT_EQ(c->enable, 0);  // init never touches enable
  ASSERT_EQ(axo_iir_cascade_init(c, 6, table6), AXO_DSP_OK);
  EXPECT_EQ(c->enable, 0);
}

TEST_F(CascadeInit, OrderZeroAppliesOnlyTheGainWord) {
  // With no sections the gain word is the first and only entry of the table.
  const float gain_only[1] = {0.5f};
  ASSERT_EQ(axo_iir_cascade_init(c, 0, gain_only), AXO_DSP_OK);
  EXPECT_EQ(c->section_count, 0);
  float x[3] = {1, -2, 4};
  Run(x, 3);
  EXPECT_EQ(x[0], 0.5f);
  EXPECT_EQ(x[1], -1.0f);
  EXPECT_EQ(x[2], 2.0f);
}

TEST_F(CascadeInit, KeepsTheCallersTableSoInPlaceRewritesTakeEffect) {
  float table[6] = {1, 0, 0, 0, 0, 1};  // identity
  ASSERT_EQ(axo_iir_cascade_init(c, 2, table), AXO_DSP_OK);
  EXPECT_EQ(c->table, table);
  float x[4] = {1, 1, 1, 1};
  Run(x, 4);
  EXPECT_EQ(x[0], 1.0f);
  // A designer rewrites the array in place: the next block uses it.
  table[0] = 0.5f;
  table[5] = 3.0f;
  float y[4] = {1, 1, 1, 1};
  Run(y, 4);
  // 1 * 0.5 * 3 = 1.5. The remaining coefficients are 0, so samples of the earlier run add
  // nothing.
  for (float v : y) EXPECT_EQ(v, 1.5f);
}

TEST(AddBack, AddsTheScaledFilteredCopy) {
  AXOAddBackFilter f;
  std::memset(&f, 0xA5, sizeof f);
  axo_addback_filter_setup(&f, 0.71f, 0.5f);
  EXPECT_EQ(f.enable, 1);
  EXPECT_EQ(f.create_words[0], 0.5f);
  EXPECT_EQ(f.create_words[1], 1.0f);
  EXPECT_EQ(f.create_words[2], 0.71f);
  EXPECT_EQ(f.level, 0.5f);
  EXPECT_EQ(f.section, nullptr);
  EXPECT_EQ(f.state[0], 0.0f);
  EXPECT_EQ(f.state[1], 0.0f);

  // First-order one-sample delay: x + level * x[n-1], carried across blocks.
  const float delay[3] = {0, 1, 0};
  f.section = delay;
  float scratch[4];
  float a[4] = {1, 2, 3, 4}, b[2] = {0, 0};
  axo_addback_process(&f, a, 4, scratch, 0, 1.0f);
  // Each output adds half of the previous input: 2 + 0.5 * 1 = 2.5, 3 + 0.5 * 2 = 4, 4 + 0.5 * 3 =
  // 5.5. The filter must see the dry input, not the sum.
  const float wa[4] = {1, 2.5f, 4, 5.5f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], wa[i]) << i;
  axo_addback_process(&f, b, 2, scratch, 0, 1.0f);
  EXPECT_EQ(b[0], 2.0f);  // 0 + 0.5 * 4 from the previous block
  EXPECT_EQ(b[1], 0.0f);

  // Biquad instance scaled by four times its level.
  AXOAddBackFilter q;
  axo_addback_filter_setup(&q, 0.71f, 0.25f);
  const float ident[5] = {1, 0, 0, 0, 0};
  q.section = ident;
  float c[3] = {1, -1, 0.5f};
  // The argument 1 selects the five-coefficient biquad form, 0 the three-coefficient one above.
  // The added copy is scaled by 0.25 * 4 = 1, so each sample doubles.
  axo_addback_process(&q, c, 3, scratch, 1, 4.0f);
  EXPECT_EQ(c[0], 2.0f);
  EXPECT_EQ(c[1], -2.0f);
  EXPECT_EQ(c[2], 1.0f);

  // Disabled: nothing happens.
  q.enable = 0;
  axo_addback_process(&q, c, 3, scratch, 1, 4.0f);
  EXPECT_EQ(c[0], 2.0f);
  // The building block filters and scales in place without testing enable.
  float d[2] = {1, 2};
  axo_addback_filter_block(&q, d, 2, 1, 4.0f);
  // The filtered signal replaces the input here: 1 * 0.25 * 4 = 1. Adding it back would have given
  // 2.
  EXPECT_EQ(d[0], 1.0f);
  EXPECT_EQ(d[1], 2.0f);
}

}  // namespace
