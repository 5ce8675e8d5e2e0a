// Engine core: configuration checks, sizes and carving, parameters and
// settings, installers, defaults, rates and flush.
#include "headphone/engine/zph_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "headphone/engine/support/zph_record_builder.h"

namespace {

using zphtest::HpeqRecord;
using zphtest::RoomRecord;
using zphtest::TestEngine;

// Exercises the engine through its plain C interface and also reads its record fields directly, so
// a change of field meaning shows up here as well as a change of return code. A test usually
// creates an engine in a fixed arena or through an allocation callback, installs a room or
// equaliser record, changes settings, processes 512-frame blocks and compares outputs or kept
// state. Refused calls are checked twice: for the code they return and for what they must leave
// unchanged. Tests share no engine, but many share this configuration of 12 pairs, 1024 room taps,
// 128 equaliser taps and 512 frames.
constexpr ZphEngineConfig kDefault{12, 1024, 128, 512};

// The rows sit on both sides of each limit: 32 pairs pass and 33 fail, 65536 taps pass and 65537
// fail, and an equaliser length of 8 passes while 4 fails. Zero is legal for the first three
// fields and means the part is absent, but not for the block size.
TEST(ZphEngineConfigTest, CheckConfigAcceptsZerosAndRefusesWhatCannotBeBuilt) {
  struct Row {
    ZphEngineConfig c;
    int32_t rc;
  };
  const Row rows[] = {
      {{12, 1024, 128, 512}, QEL_OK},
      {{0, 0, 0, 512}, QEL_OK},
      {{32, 65536, 65536, 512}, QEL_OK},
      {{1, 1, 8, 512}, QEL_OK},
      {{33, 1024, 128, 512}, QEL_ERR_INVALID_ARG},
      {{-1, 1024, 128, 512}, QEL_ERR_INVALID_ARG},
      {{12, 65537, 128, 512}, QEL_ERR_INVALID_ARG},
      {{12, -1, 128, 512}, QEL_ERR_INVALID_ARG},
      {{12, 1024, 131072, 512}, QEL_ERR_INVALID_ARG},
      {{12, 1024, -128, 512}, QEL_ERR_INVALID_ARG},
      {{12, 1024, 100, 512}, QEL_ERR_INVALID_ARG},  // not a power of two
      {{12, 1024, 4, 512}, QEL_ERR_INVALID_ARG},    // transform too small
      {{12, 1024, 128, 256}, QEL_ERR_INVALID_ARG},  // only 512-frame blocks
      {{12, 1024, 128, 0}, QEL_ERR_INVALID_ARG},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.c.channelPairs << " " << r.c.brirLength << " "
                                    << r.c.hpeqLength << " " << r.c.blockSize);
    EXPECT_EQ(ZphEngineCheckConfig(&r.c), r.rc);
    if (r.rc != QEL_OK) {
      // Both size functions answer 0 for a refused configuration, so a caller who skips the check
      // can still recognise the refusal from the size.
      EXPECT_EQ(ZphEngineGetSize(&r.c), 0u);
      EXPECT_EQ(ZphEngineGetScratchSize(&r.c), 0u);
      // A non-null start value proves that a refused create writes null to the out pointer instead
      // of leaving it alone. The memory passed with it is present and aligned, so the error can
      // only come from the configuration.
      ZphEngine* e = reinterpret_cast<ZphEngine*>(1);
      std::vector<uint64_t> mem(1024);
      EXPECT_EQ(ZphEngineCreate(&e, mem.data(), nullptr, &r.c), r.rc);
      EXPECT_EQ(e, nullptr);
    }
  }
  EXPECT_EQ(ZphEngineCheckConfig(nullptr), QEL_ERR_INVALID_ARG);
}

// Scratch is shared by processing and installing, so the larger use decides. With 65536 taps the
// installer wins: 8208 bytes of transform work plus 4 x 65536 bytes of converted taps is 270352.
// With no pairs and no taps the processing side decides, at 16416 bytes, and the default
// configuration needs 48 more.
TEST(ZphEngineConfigTest, ScratchSizeFollowsItsFormula) {
  EXPECT_EQ(ZphEngineGetScratchSize(&kDefault), 16464u);
  const ZphEngineConfig max{32, 65536, 65536, 512};
  EXPECT_EQ(ZphEngineGetScratchSize(&max), 270352u);
  const ZphEngineConfig none{0, 0, 0, 512};
  // r8(16 + 8 * 1024) + r8(8 * 512 + 8) + 8 * 512 + 8
  EXPECT_EQ(ZphEngineGetScratchSize(&none), 8208u + 4104u + 4096u + 8u);
}

// The scratch layout of every legal configuration stays inside the size
// the formula gives, with room for every user.
TEST(ZphEngineConfigTest, ScratchLayoutFitsEveryLegalConfiguration) {
  // The loops visit 33 x 65537 combinations, a little over two million. The assertions are fatal,
  // so a broken layout stops at its first bad pair count and length instead of printing a failure
  // for each one. The equaliser length stays at 128 throughout.
  for (int32_t pairs = 0; pairs <= 32; ++pairs) {
    for (int32_t length = 0; length <= 65536; ++length) {
      const ZphEngineConfig c{pairs, length, 128, 512};
      ZphEngineScratchLayout s;
      ASSERT_EQ(ZphEngineGetScratchLayout(&c, &s), QEL_OK);
      const uint32_t total = ZphEngineGetScratchSize(&c);
      ASSERT_EQ(s.total, total);
      // transform work: FdnFftWorkSize of the room transform, before the
      // pointer list; the reverberator's 2 x 512 floats fit there too
      ASSERT_EQ(s.fftWorkBytes, FdnFftWorkSize(1024));
      ASSERT_LE(s.fftWork + s.fftWorkBytes, s.pointers);
      // Transform work and reverberator work may overlap each other, but both must end before the
      // pointer list, which has to survive while either of them is in use.
      ASSERT_LE(s.reverbWork + 2 * 512 * sizeof(float), s.pointers);
      // process: pointers (8 bytes each), silence, spectrum, all 8-aligned
      ASSERT_EQ(s.pointers % 8, 0u);
      ASSERT_EQ(s.silence, s.pointers + 8u * pairs);
      ASSERT_GE(s.spectrum, s.silence + 512 * sizeof(float));
      ASSERT_EQ(s.spectrum % 8, 0u);
      // A real transform of 1024 points has 513 complex bins, and at two floats each that gives
      // 513 x 8 = 4104 bytes.
      ASSERT_EQ(s.processEnd, s.spectrum + 513 * 8);
      ASSERT_LE(s.processEnd, total) << pairs << " " << length;
      // install: the converted taps after the work area
      ASSERT_GE(s.taps, s.fftWork + s.fftWorkBytes);
      // The taps may lie over the pointers, silence and spectrum, since only their end is checked
      // against the total. Installing therefore destroys what processing left in scratch, and
      // nothing there may be expected to last from one call to the next.
      ASSERT_EQ(s.installEnd, s.taps + 4u * length);
      ASSERT_LE(s.installEnd, total) << pairs << " " << length;
    }
  }
}

// An allocator that records every block and can fail at a chosen call.
struct RecordingAllocator {
  struct Block {
    void* p;
    uint64_t size;
  };
  std::vector<Block> live;
  std::vector<void*> freed;
  uint64_t requested = 0;  // sum of sizes rounded up to 8
  // Compared with the zero-based call number, so 0 fails the first request and the default -1
  // fails none.
  int failAt = -1;         // index of the allocation that fails
  int calls = 0;

  static void* Alloc(uint64_t size, uint64_t flags, void* self) {
    auto* a = static_cast<RecordingAllocator*>(self);
    EXPECT_EQ(flags, 0u);
    // The counter advances on the failing call too, so exactly one request fails and any later one
    // would succeed. A create that carried on after a failure would therefore leave blocks in the
    // live list.
    if (a->calls++ == a->failAt) return nullptr;
    void* p = std::malloc(size);
    std::memset(p, 0xCD, size);  // not zeroed: the engine must zero it
    a->live.push_back({p, size});
    // Adds the size as an arena would use it, in steps of 8: a request of 13 bytes counts as (13 +
    // 7) & ~7 = 16. This makes the sum comparable with ZphEngineGetSize.
    a->requested += (size + 7) & ~uint64_t{7};
    return p;
  }
  static void Free(void* p, void* self) {
    auto* a = static_cast<RecordingAllocator*>(self);
    // Looks the address up before releasing it. An unknown or already returned pointer fails the
    // test and leaves the function early, so the heap is not handed a bad pointer.
    auto it = std::find_if(a->live.begin(), a->live.end(), [p](const Block& b) { return b.p == p; });
    ASSERT_NE(it, a->live.end()) << "freed a block that was not allocated (or twice)";
    a->live.erase(it);
    a->freed.push_back(p);
    std::free(p);
  }
  ZphAllocCallback Callback() { return {&Alloc, &Free, this}; }
};

// Creation inside exactly ZphEngineGetSize bytes, for a grid of
// configurations, and through a callback whose requests add up to no more.
TEST(ZphEngineCreateTest, CreatesInsideGetSizeBytesOverAGrid) {
  const int32_t pairsGrid[] = {0, 1, 2, 12, 32};
  const int32_t lengthGrid[] = {0, 1, 511, 512, 513, 1024, 4096, 65536};
  const int32_t hpeqGrid[] = {0, 8, 128, 512, 1024, 65536};
  for (int32_t pairs : pairsGrid) {
    for (int32_t length : lengthGrid) {
      for (int32_t hpeq : hpeqGrid) {
        // Skips only 12 and 32 pairs with 65536 taps, and even those still run with an equaliser
        // length of 128. The limit itself passes: 2 x 65536 and 32 x 4096 both equal 131072 and
        // run with all equaliser lengths.
        if (pairs * static_cast<int64_t>(length) > 2 * 65536 && hpeq != 128) continue;  // keep it quick
        const ZphEngineConfig c{pairs, length, hpeq, 512};
        SCOPED_TRACE(testing::Message() << pairs << " " << length << " " << hpeq);
        const uint32_t size = ZphEngineGetSize(&c);
        ASSERT_GT(size, 0u);
        ASSERT_EQ(size % 8, 0u);
        // Exactly `size` bytes, at an address that is 4 bytes off an 8-byte
        // boundary: the start rounding must fit the slack.
        std::unique_ptr<uint8_t[]> heap(new uint8_t[size + 8]);
        uint8_t* base = heap.get();
        // Rounds up to a multiple of 8, so that the two start addresses tried below are known to
        // be exactly on a boundary and exactly 4 past one.
        base += (8 - (reinterpret_cast<uintptr_t>(base) & 7u)) & 7u;
        for (uint8_t* memory : {base, base + 4}) {
          // The buffer has 8 spare bytes. If rounding up already used more than 4 of them, the
          // start at base + 4 would run past the end, so that case is left out.
          if (memory + size > heap.get() + size + 8) continue;
          ZphEngine* e = nullptr;
          ASSERT_EQ(ZphEngineCreate(&e, memory, nullptr, &c), QEL_OK);
          ASSERT_NE(e, nullptr);
          EXPECT_GE(reinterpret_cast<uint8_t*>(e), memory);
          // Two filters belong to each pair, one per ear, and they exist only when both the pair
          // count and the length are above 0. With 12 pairs that is 24, and with 12 pairs of
          // length 0 it is none.
          EXPECT_EQ(e->roomFilterCount, pairs > 0 && length > 0 ? 2 * pairs : 0);
          // The equaliser works in blocks no longer than the engine's own: a length of 128 gives
          // 128, while 1024 and 65536 both give 512.
          EXPECT_EQ(e->hpeqBlock, std::min(hpeq, 512));
          EXPECT_EQ(ZphEngineFree(e, nullptr), QEL_OK);
        }
        RecordingAllocator a;
        const ZphAllocCallback cb = a.Callback();
        ZphEngine* e = nullptr;
        ASSERT_EQ(ZphEngineCreate(&e, nullptr, &cb, &c), QEL_OK);
        // The promised size includes 8 bytes beyond the rounded requests. Aligning an arena that
        // starts at an odd address costs at most 7 of them, so both ways of creating fit the same
        // number.
        EXPECT_LE(a.requested + 8, size);
        EXPECT_EQ(ZphEngineFree(e, &cb), QEL_OK);
        EXPECT_TRUE(a.live.empty());
        ASSERT_FALSE(a.freed.empty());
        // The record holds the pointers to the other blocks, so releasing it any earlier would
        // leave the rest of the teardown reading freed memory.
        EXPECT_EQ(a.freed.back(), e) << "the engine record goes back last";
      }
    }
  }
}

// Blocks go back in a fixed order: the room-channel spectra, the
// reverberator, overlaps, transforms, equaliser line, per ear the equaliser
// filter and the ear line, the pointer arrays with the room filters, and
// the record last.
TEST(ZphEngineCreateTest, FreeGivesBlocksBackInItsOrder) {
  // Logs addresses in call order on both sides. Nothing is freed while the engine is being
  // created, so the 40 addresses are distinct and each one identifies its carve position.
  struct Order {
    std::vector<void*> carved, freed;
    static void* Alloc(uint64_t size, uint64_t, void* self) {
      void* p = std::malloc(size);
      static_cast<Order*>(self)->carved.push_back(p);
      return p;
    }
    static void Free(void* p, void* self) {
      static_cast<Order*>(self)->freed.push_back(p);
      std::free(p);
    }
  } order;
  const ZphAllocCallback cb{&Order::Alloc, &Order::Free, &order};
  ZphEngine* e = nullptr;
  ASSERT_EQ(ZphEngineCreate(&e, nullptr, &cb, &kDefault), QEL_OK);
  ASSERT_EQ(order.carved.size(), 40u);
  // Carve: 0 record, 1 filter pointers, 2..25 room filters, 26 line
  // pointers, 27-28 ear lines, 29-30 equaliser filters, 31 equaliser line,
  // 32 room transform, 33-34 overlaps, 35 equaliser transform, 36-37
  // equaliser overlaps, 38 reverberator, 39 room-channel spectra.
  EXPECT_EQ(order.carved[0], e);
  EXPECT_EQ(order.carved[38], e->reverb);
  EXPECT_EQ(order.carved[39], e->channelSpectra);
  // The numbers are positions in the carve order. Ear 0 goes back completely (29, then 27) before
  // ear 1 (30, then 28), and pointer array 26 follows the lines it lists. In the same way the room
  // filters 2 to 25 go before their array at 1, so a list still exists while its blocks are being
  // released.
  std::vector<size_t> expected = {39, 38, 33, 34, 36, 37, 35, 32, 31, 29, 27, 30, 28, 26};
  for (size_t f = 2; f <= 25; ++f) expected.push_back(f);
  expected.push_back(1);
  expected.push_back(0);
  ASSERT_EQ(ZphEngineFree(e, &cb), QEL_OK);
  ASSERT_EQ(order.freed.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(order.freed[i], order.carved[expected[i]]) << i;
}

TEST(ZphEngineCreateTest, ShortArenaAndFailingAllocatorsGiveOutOfMemoryWithoutLeaks) {
  ZphEngine* e = nullptr;
  // A valid configuration with neither memory nor a callback counts as out of memory. A missing
  // out pointer or configuration is an argument error instead, even though memory is missing there
  // too.
  EXPECT_EQ(ZphEngineCreate(&e, nullptr, nullptr, &kDefault), QEL_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(ZphEngineCreate(nullptr, nullptr, nullptr, &kDefault), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineCreate(&e, nullptr, nullptr, nullptr), QEL_ERR_INVALID_ARG);

  // Every allocation in turn fails: -10004, everything taken given back.
  RecordingAllocator probe;
  // This first run succeeds and only counts the requests, so the loop below follows the engine's
  // real number of allocations.
  ZphAllocCallback cb = probe.Callback();
  ASSERT_EQ(ZphEngineCreate(&e, nullptr, &cb, &kDefault), QEL_OK);
  const int total = probe.calls;
  ZphEngineFree(e, &cb);
  // The terms follow the carve order and add up to 40, with 24 standing for the room filters of 12
  // pairs. Adding a block to the engine means changing this sum and the positions in the
  // free-order test.
  EXPECT_EQ(total, 1 + 1 + 24 + 1 + 2 + 2 + 1 + 1 + 2 + 1 + 2 + 1 + 1);
  for (int k = 0; k < total; ++k) {
    RecordingAllocator a;
    a.failAt = k;
    // The callback has to be taken again in each round because it stores the address of the
    // allocator it came from, and that allocator is new each time.
    cb = a.Callback();
    e = reinterpret_cast<ZphEngine*>(8);
    EXPECT_EQ(ZphEngineCreate(&e, nullptr, &cb, &kDefault), QEL_ERR_OUT_OF_MEMORY) << k;
    EXPECT_EQ(e, nullptr);
    EXPECT_TRUE(a.live.empty()) << k;
  }
}

TEST(ZphEngineCreateTest, MisalignedCallbackBlockIsRefused) {
  struct Odd {
    std::vector<uint64_t> mem = std::vector<uint64_t>(1 << 17);
    // Returns the same address for each request, 4 bytes past an 8-byte boundary. The blocks would
    // overlap if they were used, so creation has to stop on the alignment before it builds
    // anything in them.
    static void* Alloc(uint64_t, uint64_t, void* self) {
      return reinterpret_cast<uint8_t*>(static_cast<Odd*>(self)->mem.data()) + 4;
    }
  } odd;
  // There is no free function here, so the refusal must also get by without one.
  const ZphAllocCallback cb{&Odd::Alloc, nullptr, &odd};
  ZphEngine* e = nullptr;
  EXPECT_EQ(ZphEngineCreate(&e, nullptr, &cb, &kDefault), QEL_ERR_MISALIGNED);
  EXPECT_EQ(e, nullptr);
}

TEST(ZphEngineCreateTest, StartsWithDefaultsNoRoomAndZeroedState) {
  TestEngine t;
  ASSERT_EQ(t.created, QEL_OK);
  const ZphEngine* e = t.engine;
  ZphEngineSettings s;
  ASSERT_EQ(ZphEngineGetSettings(e, &s), QEL_OK);
  EXPECT_EQ(s.downmixMode, 0);
  EXPECT_EQ(s.superStereoMode, 0);
  EXPECT_EQ(s.gain, 0);
  EXPECT_EQ(s.bypassReverb, 0);
  EXPECT_EQ(s.bypassConv, 0);
  EXPECT_EQ(s.bypassHeadphoneEq, 1);
  EXPECT_EQ(s.limiter, 1);
  EXPECT_EQ(s.superStereoCoef[0], 3000);
  EXPECT_EQ(s.superStereoCoef[1], 9540);
  EXPECT_EQ(s.superStereoCoef[2], 5000);
  EXPECT_EQ(s.superStereoCoef[3], 5000);
  // The stored gain is derived from the coefficient: 9540 x 0.0001 x 0.5 = 0.477. Checking it here
  // shows that defaults fill the derived values as well as the plain settings.
  EXPECT_FLOAT_EQ(e->superStereoGain[1], 9540 * 0.0001f * 0.5f);
  EXPECT_EQ(e->sampleRate, 48000);
  EXPECT_EQ(e->linearGain, 1.0f);
  EXPECT_EQ(e->delayedBudget, 0);
  EXPECT_EQ(e->storageMode, FDN_STORE_SPECTRA);
  EXPECT_EQ(e->roomPairs, 0);
  EXPECT_EQ(e->roomRate, 0);
  EXPECT_EQ(e->hpeqInstalled, 0);
  uint8_t uuid[16];
  // The non-zero fill proves that the read writes zeros when no room is installed, rather than
  // leaving the buffer untouched.
  std::memset(uuid, 0x77, 16);
  EXPECT_EQ(ZphEngineGetParam(e, QEL_PARAM_ZPH_ROOM_MODEL_UUID, uuid), QEL_OK);
  for (uint8_t b : uuid) EXPECT_EQ(b, 0);
  // The arena was filled with a pattern: carved state must be zero.
  for (int ear = 0; ear < 2; ++ear)
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(e->overlap[ear][i], 0.0f);
  // The array holds 513 complex bins for each of the 12 room channels, with the real and imaginary
  // parts as separate floats.
  for (int i = 0; i < 12 * 513 * 2; ++i) ASSERT_EQ(e->channelSpectra[i], 0.0f);
  // No room installed: every block is refused until convolution is bypassed.
  EXPECT_EQ(t.Process(2, 0x6), QEL_ERR_INVALID_ARG);
}

// One row per plain parameter: min, max, one beyond each, -1 (read as
// unsigned where the range starts at 0), with get-back.
TEST(ZphEngineParamTest, EveryParameterRangeWithGetBack) {
  struct Row {
    uint32_t id;
    int32_t min, max;
  };
  const Row rows[] = {
      {QEL_PARAM_ZPH_DOWNMIX_MODE_I32, 0, 1},       {QEL_PARAM_ZPH_SUPER_STEREO_MODE_I32, 0, 2},
      {QEL_PARAM_ZPH_GAIN_I32, -144000, 0},         {QEL_PARAM_ZPH_BYPASS_REVERB_I32, 0, 1},
      {QEL_PARAM_ZPH_BYPASS_CONV_I32, 0, 1},        {QEL_PARAM_ZPH_BYPASS_HEADPHONE_EQ_I32, 0, 1},
      {QEL_PARAM_ZPH_DELAYEDMODE_PARAM_I32, 0, 20}, {QEL_PARAM_ZPH_LIMITER_I32, 0, 1},
  };
  TestEngine t;
  ZphEngine* e = t.engine;
  void* scratch = t.scratch.data();
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.id);
    auto get = [&] {
      // 0x12345 is 74565, outside the range of each row, so a read that returned QEL_OK without
      // writing would not pass for a real value.
      int32_t v = 0x12345;
      EXPECT_EQ(ZphEngineGetParam(e, r.id, &v), QEL_OK);
      return v;
    };
    // The maximum goes first so that the parameter is left at its minimum, which is the value the
    // refusal loop expects to find unchanged.
    for (int32_t v : {r.max, r.min}) {
      EXPECT_EQ(ZphEngineSetParam(e, r.id, &v, scratch), QEL_OK);
      EXPECT_EQ(get(), v);
    }
    // For the gain these are -144001, 1, INT32_MIN and INT32_MAX. For a range starting at 0 the
    // first and third are both -1, which read as unsigned becomes a huge value and fails the upper
    // limit.
    const int32_t refused[] = {r.min - 1, r.max + 1, r.min == 0 ? -1 : INT32_MIN, INT32_MAX};
    for (int32_t v : refused) {
      EXPECT_EQ(ZphEngineSetParam(e, r.id, &v, scratch), QEL_ERR_INVALID_ARG) << v;
      EXPECT_EQ(get(), r.min) << "a refused value changes nothing";
    }
    // The sized entry checks that a whole int32 is there.
    const int32_t v = r.max;
    EXPECT_EQ(ZphEngineSetParamSized(e, r.id, &v, 3, scratch), QEL_ERR_INVALID_ARG);
    EXPECT_EQ(ZphEngineSetParamSized(e, r.id, &v, 4, scratch), QEL_OK);
    EXPECT_EQ(get(), r.max);
    EXPECT_EQ(ZphEngineSetParam(e, r.id, nullptr, scratch), QEL_ERR_INVALID_ARG);
    EXPECT_EQ(ZphEngineGetParam(e, r.id, nullptr), QEL_ERR_INVALID_ARG);
    EXPECT_EQ(ZphEngineSetParam(nullptr, r.id, &v, scratch), QEL_ERR_INVALID_ARG);
  }

  // Super-stereo coefficients: each of the four 0..10000.
  const int32_t ok[4] = {0, 10000, 1, 9999};
  ASSERT_EQ(ZphEngineSetParam(e, QEL_PARAM_ZPH_SUPER_STEREO_COEF_I32, ok, scratch), QEL_OK);
  // Puts one bad value at each position in turn among otherwise valid ones. The read after the
  // loops still finds the earlier four, so the coefficients are taken all together or not at all.
  for (int i = 0; i < 4; ++i) {
    for (int32_t bad : {10001, -1}) {
      int32_t c[4] = {1, 2, 3, 4};
      c[i] = bad;
      EXPECT_EQ(ZphEngineSetParam(e, QEL_PARAM_ZPH_SUPER_STEREO_COEF_I32, c, scratch), QEL_ERR_INVALID_ARG);
    }
  }
  int32_t back[4] = {};
  ASSERT_EQ(ZphEngineGetParam(e, QEL_PARAM_ZPH_SUPER_STEREO_COEF_I32, back), QEL_OK);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i], ok[i]);
  EXPECT_EQ(e->superStereoGain[1], 10000 * 0.0001f * 0.5f);

  // Install parameters cannot be read; UUID parameters cannot be set.
  uint8_t buf[64] = {};
  EXPECT_EQ(ZphEngineGetParam(e, QEL_PARAM_ZPH_ROOM_MODEL_PTR, buf), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineGetParam(e, QEL_PARAM_ZPH_HEADPHONE_EQ_PTR, buf), QEL_ERR_INVALID_ARG);
  std::memset(buf, 0x42, sizeof buf);
  // Setting a UUID reports success but stores nothing: 0x42 goes in and zeros come out, since no
  // equaliser is installed.
  EXPECT_EQ(ZphEngineSetParam(e, QEL_PARAM_ZPH_ROOM_MODEL_UUID, buf, scratch), QEL_OK);
  EXPECT_EQ(ZphEngineSetParam(e, QEL_PARAM_ZPH_HEADPHONE_EQ_UUID, buf, scratch), QEL_OK);
  EXPECT_EQ(ZphEngineGetParam(e, QEL_PARAM_ZPH_HEADPHONE_EQ_UUID, buf), QEL_OK);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[i], 0);
  EXPECT_EQ(buf[16], 0x42) << "a UUID read writes 16 bytes";

  // Numbers outside the table: set accepted and ignored, get writes nothing.
  int32_t v = 77;
  EXPECT_EQ(ZphEngineSetParam(e, 0x100150EE, &v, scratch), QEL_OK);
  EXPECT_EQ(ZphEngineSetParam(e, 0x100150DF, &v, scratch), QEL_OK);
  EXPECT_EQ(ZphEngineGetParam(e, 0x100150EE, &v), QEL_OK);
  EXPECT_EQ(ZphEngineGetParam(e, 0x100150DF, &v), QEL_OK);
  EXPECT_EQ(v, 77);
}

TEST(ZphEngineParamTest, SettingsRecordIsCheckedInItsOwnOrder) {
  TestEngine t;
  ZphEngine* e = t.engine;
  ZphEngineSettings s{};
  ASSERT_EQ(ZphEngineGetSettings(e, &s), QEL_OK);
  // Each value differs from its default, so a read afterwards shows exactly how far the call got.
  // The record is not taken as a whole: fields are stored as they pass, and the gain of -144001
  // stops the rest. A caller who gets an error must read the settings back to know the state.
  ZphEngineSettings next{1, 2, -144001, 1, 1, 0, 0, {1, 2, 3, 4}};
  EXPECT_EQ(ZphEngineSetParam(e, QEL_PARAM_ZPH_SETTINGS, &next, t.scratch.data()), QEL_ERR_INVALID_ARG);
  ZphEngineSettings got{};
  ASSERT_EQ(ZphEngineGetParam(e, QEL_PARAM_ZPH_SETTINGS, &got), QEL_OK);
  // Checked before the gain: taken.
  EXPECT_EQ(got.bypassHeadphoneEq, 0);
  EXPECT_EQ(got.superStereoMode, 2);
  EXPECT_EQ(got.superStereoCoef[3], 4);
  EXPECT_EQ(got.downmixMode, 1);
  // The gain and everything after it: unchanged.
  EXPECT_EQ(got.gain, s.gain);
  EXPECT_EQ(got.bypassConv, s.bypassConv);
  EXPECT_EQ(got.bypassReverb, s.bypassReverb);
  EXPECT_EQ(got.limiter, s.limiter);

  // A bad limiter (checked last) leaves everything else set.
  next = {0, 1, -6000, 1, 1, 1, 2, {5, 6, 7, 8}};
  EXPECT_EQ(ZphEngineSetSettings(e, &next), QEL_ERR_INVALID_ARG);
  ASSERT_EQ(ZphEngineGetSettings(e, &got), QEL_OK);
  EXPECT_EQ(got.gain, -6000);
  EXPECT_EQ(got.bypassReverb, 1);
  EXPECT_EQ(got.bypassConv, 1);
  EXPECT_EQ(got.limiter, s.limiter);

  next.limiter = 0;
  // One byte too few is refused at the entry, before any field is looked at, unlike a bad value
  // inside the record.
  EXPECT_EQ(ZphEngineSetParamSized(e, QEL_PARAM_ZPH_SETTINGS, &next, sizeof next - 1, t.scratch.data()),
            QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineSetSettings(e, &next), QEL_OK);
  ASSERT_EQ(ZphEngineGetSettings(e, &got), QEL_OK);
  // Comparing the whole record also covers the fields that the earlier checks do not name.
  EXPECT_EQ(std::memcmp(&got, &next, sizeof got), 0);
}

TEST(ZphEngineParamTest, GainIsTenToTheMilliDecibelsOverTwentyThousand) {
  TestEngine t;
  ASSERT_EQ(ZphEngineSetGain(t.engine, -6000), QEL_OK);
  EXPECT_NEAR(t.engine->linearGain, 0.501187, 1e-6);
  ASSERT_EQ(ZphEngineSetGain(t.engine, -144000), QEL_OK);
  EXPECT_NEAR(t.engine->linearGain, 6.3095734e-8, 1e-13);
  EXPECT_EQ(ZphEngineSetGain(t.engine, 1), QEL_ERR_INVALID_ARG);
  EXPECT_NEAR(t.engine->linearGain, 6.3095734e-8, 1e-13);
  ASSERT_EQ(ZphEngineSetGain(t.engine, 0), QEL_OK);
  EXPECT_EQ(t.engine->linearGain, 1.0f);
}

TEST(ZphEngineRateTest, SampleRateRangeAndReverbRetune) {
  TestEngine t;
  ZphEngine* e = t.engine;
  EXPECT_EQ(ZphEngineSetSampleRate(e, 0), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineSetSampleRate(e, 48001), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineSetSampleRate(e, -44100), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(e->sampleRate, 48000);
  ASSERT_EQ(ZphEngineSetSampleRate(e, 44100), QEL_OK);
  EXPECT_EQ(e->sampleRate, 44100);
  EXPECT_EQ(e->reverb->rate, 44100);
  // The reverberator's delay lengths depend on the rate: its first stage is 159 long here and 173
  // at 48000.
  EXPECT_EQ(e->reverb->stages[0].length, 159);
  ASSERT_EQ(ZphEngineSetSampleRate(e, 32000), QEL_OK);  // stage table kept, not an error
  EXPECT_EQ(e->sampleRate, 32000);
  // The engine takes 32000 while the reverberator stays tuned for 44100, so the two rates can
  // differ and code must not assume they match.
  EXPECT_EQ(e->reverb->rate, 44100);
}

// Installs a room of a given rate and checks which blocks are refused.
TEST(ZphEngineRateTest, RoomOfAnotherRateStopsBlocksUntilBypassOrNewRoom) {
  TestEngine t;
  t.Plain();
  RoomRecord room(2, 1024, 0x6);
  // Filter 0 carries input 0 to the left ear and filter 3 carries input 1 to the right. One
  // impulse in each makes a room that passes stereo straight through.
  room.Impulse(0, 0);
  room.Impulse(3, 0);
  ASSERT_EQ(t.Install(room), QEL_OK);
  EXPECT_EQ(t.Process(2, 0x6), QEL_OK);
  ASSERT_EQ(ZphEngineSetSampleRate(t.engine, 44100), QEL_OK);
  // The marker value shows whether a refused block wrote anything, even zeros.
  std::fill(t.out[0].begin(), t.out[0].end(), 3.0f);
  EXPECT_EQ(t.Process(2, 0x6), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(t.out[0][100], 3.0f) << "a refused rate leaves the outputs untouched";
  ASSERT_EQ(ZphEngineSetBypassConv(t.engine, 1), QEL_OK);
  EXPECT_EQ(t.Process(2, 0x6), QEL_OK);
  ASSERT_EQ(ZphEngineSetBypassConv(t.engine, 0), QEL_OK);
  // The rate belongs to the installed room, so changing the engine's rate does not convert it. The
  // same record has to be installed again with the matching rate before convolution can resume.
  room.sampleRate = 44100;
  ASSERT_EQ(t.Install(room), QEL_OK);
  EXPECT_EQ(t.Process(2, 0x6), QEL_OK);

  // An active equaliser of another rate refuses too, unless bypassed.
  HpeqRecord eq(128);
  eq.left[0] = eq.right[0] = 16384;
  ASSERT_EQ(t.Install(eq), QEL_OK);
  EXPECT_EQ(t.Process(2, 0x6), QEL_OK) << "bypassed by default";
  ASSERT_EQ(ZphEngineSetBypassHeadphoneEq(t.engine, 0), QEL_OK);
  EXPECT_EQ(t.Process(2, 0x6), QEL_ERR_INVALID_ARG);
  // A null record of 0 bytes removes the equaliser. Its bypass stays off, yet blocks are accepted
  // again because there is no longer a rate to compare.
  ASSERT_EQ(ZphEngineSetHeadphoneEq(t.engine, nullptr, 0, t.scratch.data()), QEL_OK);
  EXPECT_EQ(t.Process(2, 0x6), QEL_OK) << "a withdrawn equaliser has no rate";
}

// Renders `blocks` blocks of a fixed random stereo input and returns both
// outputs, concatenated.
std::vector<float> Render(TestEngine& t, int blocks, uint32_t seed) {
  std::vector<float> all;
  uint32_t state = seed;
  for (int b = 0; b < blocks; ++b) {
    for (int ch = 0; ch < 2; ++ch)
      for (float& x : t.in[ch]) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits minus 2^23 give -2^23 to 2^23 - 1. Dividing by 2^23 and halving puts the
        // samples in the range -0.5 up to just below 0.5.
        x = static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / (1 << 23) * 0.5f;
      }
    EXPECT_EQ(t.Process(2, 0x6), QEL_OK);
    for (int ch = 0; ch < 2; ++ch) all.insert(all.end(), t.out[ch].begin(), t.out[ch].end());
  }
  return all;
}

RoomRecord RandomRoom(int32_t pairs, int32_t length, int32_t mask, uint32_t seed) {
  RoomRecord room(pairs, length, mask);
  uint32_t state = seed;
  for (auto& f : room.taps)
    for (int16_t& v : f) {
      state = state * 1664525u + 1013904223u;
      // Takes the upper half of the state because the low bits of such a generator repeat after
      // short periods.
      v = static_cast<int16_t>(state >> 16);
    }
  for (int16_t& s : room.shifts) s = 18;
  // A non-zero gain brings the reverberator into the output, so the comparisons between engines
  // also cover its state.
  room.reverbGain = 30000;
  room.reverbCut = 4000;
  return room;
}

// After a flush an engine renders exactly as a fresh one (limiter off: it
// keeps its state on purpose).
TEST(ZphEngineFlushTest, FlushedEngineEqualsFreshEngine) {
  // 1500 taps reach across three blocks of 512, so output depends on input from earlier blocks. A
  // flush that left any of that history behind would change the samples compared below.
  const RoomRecord room = RandomRoom(2, 1500, 0x6, 7);
  HpeqRecord eq(128);
  for (int i = 0; i < 128; ++i) eq.left[i] = eq.right[i] = static_cast<int16_t>((i * 977) % 4000 - 2000);
  auto setUp = [&](TestEngine& t) {
    ZphEngineSetLimiter(t.engine, 0);
    ZphEngineSetBypassHeadphoneEq(t.engine, 0);
    ASSERT_EQ(t.Install(room), QEL_OK);
    ASSERT_EQ(t.Install(eq), QEL_OK);
  };
  TestEngine used, fresh;
  setUp(used);
  setUp(fresh);
  // Leaves history from a different seed in every delay line in use before the flush. Without this
  // run the comparison would pass even if the flush did nothing.
  Render(used, 5, 1);
  ASSERT_EQ(ZphEngineFlush(used.engine), QEL_OK);
  const std::vector<float> a = Render(used, 4, 2);
  const std::vector<float> b = Render(fresh, 4, 2);
  ASSERT_EQ(a.size(), b.size());
  // The comparison is exact, with no tolerance, because both engines do the same arithmetic from
  // the same state.
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
}

// Defaults re-tune the reverberator through the rate path: 44100 then
// defaults (48000) renders as a fresh 48000 engine.
TEST(ZphEngineFlushTest, DefaultsAfterAnotherRateEqualAFreshEngine) {
  RoomRecord room = RandomRoom(2, 1024, 0x6, 9);
  TestEngine used, fresh;
  for (TestEngine* t : {&used, &fresh}) ZphEngineSetLimiter(t->engine, 0);
  ASSERT_EQ(ZphEngineSetSampleRate(used.engine, 44100), QEL_OK);
  room.sampleRate = 44100;
  ASSERT_EQ(used.Install(room), QEL_OK);
  Render(used, 3, 3);
  ASSERT_EQ(ZphEngineSetDefaults(used.engine), QEL_OK);
  // Defaults bring back the settings and the 48000 tuning, and the flush clears the signal
  // history. Both are needed before the output can equal that of a fresh engine.
  ASSERT_EQ(ZphEngineFlush(used.engine), QEL_OK);
  // Defaults switch the limiter on again, and its state survives the flush, so it has to be turned
  // off a second time to compare equal.
  ZphEngineSetLimiter(used.engine, 0);
  // The installed room still carries 44100 after the defaults, and blocks would be refused at
  // 48000 until a matching room is installed.
  room.sampleRate = 48000;
  ASSERT_EQ(used.Install(room), QEL_OK);
  ASSERT_EQ(fresh.Install(room), QEL_OK);
  EXPECT_EQ(used.engine->reverb->rate, 48000);
  EXPECT_EQ(used.engine->reverb->stages[0].length, 173);
  const std::vector<float> a = Render(used, 4, 4);
  const std::vector<float> b = Render(fresh, 4, 4);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
}

// Defaults touch the settings only: budget, installed room and
// equaliser, and the limiter's state stay.
TEST(ZphEngineFlushTest, DefaultsKeepBudgetModelsAndLimiterState) {
  TestEngine t;
  HpeqRecord eq(128);
  ASSERT_EQ(t.Install(eq), QEL_OK);
  ASSERT_EQ(ZphEngineSetDelayedModeParam(t.engine, 5), QEL_OK);
  ASSERT_EQ(t.Install(RandomRoom(2, 1024, 0x6, 3)), QEL_OK);
  ZphEngineSetGain(t.engine, -3000);
  ZphEngineSetBypassConv(t.engine, 1);
  ZphEngineSetLimiter(t.engine, 1);
  for (int i = 0; i < 512; ++i) t.in[0][i] = t.in[1][i] = 0.9f;
  ASSERT_EQ(t.Process(2, 0x6), QEL_OK);
  // A byte copy of the limiter's record, taken after a loud block has passed through it, catches a
  // change in any of its fields without naming them.
  std::vector<uint8_t> before(sizeof(ZphLimiter));
  std::memcpy(before.data(), &t.engine->limiterState, before.size());
  ASSERT_EQ(ZphEngineSetDefaults(t.engine), QEL_OK);
  EXPECT_EQ(t.engine->delayedBudget, 5);
  EXPECT_EQ(t.engine->roomPairs, 2);
  EXPECT_EQ(t.engine->hpeqInstalled, 128);
  EXPECT_EQ(t.engine->gain, 0);
  EXPECT_EQ(t.engine->bypassConv, 0);
  EXPECT_EQ(std::memcmp(before.data(), &t.engine->limiterState, before.size()), 0);
  ASSERT_EQ(ZphEngineFlush(t.engine), QEL_OK);
  EXPECT_EQ(std::memcmp(before.data(), &t.engine->limiterState, before.size()), 0) << "flush keeps the limiter";
}

// ---- installers ----

TEST(ZphEngineInstallTest, PairCountsAgainstTheConfiguration) {
  TestEngine t;
  RoomRecord six(6, 1024, 0x3F);
  EXPECT_EQ(t.Install(six), QEL_OK);
  EXPECT_EQ(t.engine->roomPairs, 6);
  EXPECT_EQ(t.engine->roomMask, 0x3F);
  RoomRecord thirteen(13, 16, 0);
  EXPECT_EQ(t.Install(thirteen), QEL_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(t.engine->roomPairs, 6);
  RoomRecord empty(2, 0, 0x6);
  EXPECT_EQ(t.Install(empty), QEL_ERR_INVALID_ARG) << "a record without taps is refused";
  EXPECT_EQ(t.engine->roomPairs, 6);
}

// Hostile records: a defined code, nothing of the installed room changed,
// and no read beyond the record (the sanitizer build checks the last part:
// every record lives in a buffer of exactly the size given).
TEST(ZphEngineInstallTest, HostileRoomRecordsAreRefusedAndKeepTheRoom) {
  TestEngine t;
  t.Plain();
  RoomRecord good(2, 1024, 0x6);
  good.uuid[0] = 0xAB;
  good.Impulse(0, 3);
  good.Impulse(3, 5);
  ASSERT_EQ(t.Install(good), QEL_OK);

  // Builds only the fixed 40-byte part. Its first UUID byte is 0xCD while the installed room has
  // 0xAB, so a refused record that had already copied its header would be noticed.
  auto header = [](int32_t pairs, int32_t length) {
    ZphRoomModelData h{};
    h.uuid[0] = 0xCD;
    h.channelMask = 0x6;
    h.numPairs = pairs;
    h.brirLength = length;
    h.sampleRate = 48000;
    return h;
  };
  struct Row {
    const char* what;
    int32_t pairs, length;
    int16_t shift;
    int64_t bytesDelta;  // bytes given relative to the record's extent
    int32_t rc;
  };
  const Row rows[] = {
      {"one byte short", 2, 64, 0, -1, QEL_ERR_INVALID_ARG},
      {"taps of one filter missing", 2, 64, 0, -128, QEL_ERR_INVALID_ARG},
      {"negative pairs", -1, 64, 0, 0, QEL_ERR_INVALID_ARG},
      {"negative length", 2, -5, 0, 0, QEL_ERR_INVALID_ARG},
      {"huge length", 2, INT32_MAX, 0, 0, QEL_ERR_INVALID_ARG},
      {"shift 40", 2, 64, 40, 0, QEL_ERR_INVALID_ARG},
      {"shift -31", 2, 64, -31, 0, QEL_ERR_INVALID_ARG},
      {"too many pairs", 13, 64, 0, 0, QEL_ERR_BUFFER_TOO_SMALL},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const ZphRoomModelData h = header(r.pairs, r.length);
    // Negative counts have no meaningful extent, so those records consist of the header alone.
    uint64_t extent = r.pairs >= 0 && r.length >= 0 ? ZphRoomModelDataSize(r.pairs, r.length) : 40;
    // Four filters of 2147483647 two-byte taps would need about 17 GB. The header keeps that
    // claim, but only 1 MiB is allocated, so the installer must compare sizes before it reads any
    // taps.
    if (extent > (1u << 20)) extent = 1u << 20;  // "huge": only a small part really exists
    const uint64_t bytes = static_cast<uint64_t>(static_cast<int64_t>(extent) + r.bytesDelta);
    std::vector<uint8_t> rec(bytes, 0);
    std::memcpy(rec.data(), &h, sizeof h);
    if (r.pairs > 0 && bytes >= 40 + 4u * r.pairs) {
      int16_t* shifts = reinterpret_cast<int16_t*>(rec.data() + 40);
      // The bad shift goes into the last entry, index 3 for two pairs, so a check that stopped
      // after the first filter or pair would miss it.
      shifts[2 * r.pairs - 1] = r.shift;
    }
    EXPECT_EQ(ZphEngineSetRoomModel(t.engine, reinterpret_cast<const ZphRoomModelData*>(rec.data()), bytes,
                                    t.scratch.data()),
              r.rc);
    EXPECT_EQ(t.engine->roomUuid[0], 0xAB);
    EXPECT_EQ(t.engine->roomPairs, 2);
  }
  // Fewer bytes than a header, null record, null scratch.
  std::vector<uint8_t> tiny(39, 0);
  EXPECT_EQ(ZphEngineSetRoomModel(t.engine, reinterpret_cast<const ZphRoomModelData*>(tiny.data()), 39,
                                  t.scratch.data()),
            QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineSetRoomModel(t.engine, nullptr, 100, t.scratch.data()), QEL_ERR_INVALID_ARG);
  uint64_t size = 0;
  // A valid record is used from here on, which leaves the scratch pointer as the only reason to
  // refuse: null is an argument error, and 4 bytes off is a misalignment.
  const auto bytes = good.Bytes(&size);
  EXPECT_EQ(ZphEngineSetRoomModel(t.engine, reinterpret_cast<const ZphRoomModelData*>(bytes.data()), size,
                                  nullptr),
            QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineSetRoomModel(t.engine, reinterpret_cast<const ZphRoomModelData*>(bytes.data()), size,
                                  reinterpret_cast<uint8_t*>(t.scratch.data()) + 4),
            QEL_ERR_MISALIGNED);

  // The kept room still renders its impulses: input 1 at 0 -> left at 3.
  std::fill(t.in[0].begin(), t.in[0].end(), 0.0f);
  std::fill(t.in[1].begin(), t.in[1].end(), 0.0f);
  t.in[0][0] = 1.0f;
  ASSERT_EQ(t.Process(2, 0x6), QEL_OK);
  EXPECT_NEAR(t.out[0][3], 1.0f, 1e-6f);
}

TEST(ZphEngineInstallTest, UnsizedParameterPathTakesTheHeaderExtent) {
  TestEngine t;
  RoomRecord room(3, 700, 0x7);
  room.uuid[5] = 9;
  uint64_t size = 0;
  const auto bytes = room.Bytes(&size);
  // This entry has no size argument, so the extent comes from the header's own counts. The caller
  // must guarantee that the whole record is there; only the sized entry can detect a short one.
  ASSERT_EQ(ZphEngineSetParam(t.engine, QEL_PARAM_ZPH_ROOM_MODEL_PTR, bytes.data(), t.scratch.data()), QEL_OK);
  uint8_t uuid[16];
  ASSERT_EQ(ZphEngineGetParam(t.engine, QEL_PARAM_ZPH_ROOM_MODEL_UUID, uuid), QEL_OK);
  EXPECT_EQ(uuid[5], 9);
  // Two bytes less is one missing tap, the smallest shortage in whole taps.
  EXPECT_EQ(ZphEngineSetParamSized(t.engine, QEL_PARAM_ZPH_ROOM_MODEL_PTR, bytes.data(), size - 2,
                                   t.scratch.data()),
            QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphEngineSetParamSized(t.engine, QEL_PARAM_ZPH_ROOM_MODEL_PTR, bytes.data(), size,
                                   t.scratch.data()),
            QEL_OK);

  HpeqRecord eq(64);
  eq.uuid[1] = 4;
  const auto eqBytes = eq.Bytes(&size);
  ASSERT_EQ(ZphEngineSetParam(t.engine, QEL_PARAM_ZPH_HEADPHONE_EQ_PTR, eqBytes.data(), t.scratch.data()), QEL_OK);
  ASSERT_EQ(ZphEngineGetParam(t.engine, QEL_PARAM_ZPH_HEADPHONE_EQ_UUID, uuid), QEL_OK);
  EXPECT_EQ(uuid[1], 4);
  EXPECT_EQ(t.engine->hpeqInstalled, 64);
  // Null through the parameter interface is an error and keeps the equaliser, while the direct
  // setter takes null with 0 bytes as a request to remove it.
  EXPECT_EQ(ZphEngineSetParam(t.engine, QEL_PARAM_ZPH_HEADPHONE_EQ_PTR, nullptr, t.scratch.data()),
            QEL_ERR_INVALID_ARG);
  EXPECT_EQ(t.engine->hpeqInstalled, 64);
}

TEST(ZphEngineInstallTest, HostileEqualiserRecordsAreRefused) {
  TestEngine t;
  HpeqRecord good(128);
  good.uuid[0] = 1;
  ASSERT_EQ(t.Install(good), QEL_OK);
  struct Row {
    const char* what;
    int32_t length;
    int16_t shiftLeft, shiftRight;
    int64_t bytesDelta;
  };
  const Row rows[] = {
      {"short", 128, 0, 0, -1},
      {"right ear missing", 128, 0, 0, -256},
      {"negative length", -4, 0, 0, 0},
      {"left shift 31", 16, 31, 0, 0},
      {"right shift -40", 16, 0, -40, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // 28 bytes is the header alone, used when the length is negative and no tap area can be worked
    // out.
    const uint64_t extent = r.length >= 0 ? ZphHeadphoneEqDataSize(r.length) : 28;
    const uint64_t bytes = static_cast<uint64_t>(static_cast<int64_t>(extent) + r.bytesDelta);
    std::vector<uint8_t> rec(bytes, 0);
    ZphHeadphoneEqData h{};
    h.uuid[0] = 2;
    h.sampleRate = 48000;
    h.length = r.length;
    h.shiftLeft = r.shiftLeft;
    h.shiftRight = r.shiftRight;
    std::memcpy(rec.data(), &h, sizeof h);
    EXPECT_EQ(ZphEngineSetHeadphoneEq(t.engine, reinterpret_cast<const ZphHeadphoneEqData*>(rec.data()), bytes,
                                      t.scratch.data()),
              QEL_ERR_INVALID_ARG);
    EXPECT_EQ(t.engine->hpeqUuid[0], 1);
    EXPECT_EQ(t.engine->hpeqInstalled, 128);
  }
}

// Zero sizes mean "none": creation works, installs get their codes, and
// the engine renders what it can without the missing parts.
TEST(ZphEngineInstallTest, ZeroConfigurationsHaveNoRoomOrEqualiser) {
  // Covers nothing at all, a length without pairs, and pairs without a length. Either zero is
  // enough to leave out the room filters, so even the last case, with space for 4 pairs, refuses a
  // room of one pair.
  for (const ZphEngineConfig c : {ZphEngineConfig{0, 0, 0, 512}, ZphEngineConfig{0, 1024, 0, 512},
                                  ZphEngineConfig{4, 0, 0, 512}}) {
    TestEngine t(c);
    ASSERT_EQ(t.created, QEL_OK);
    EXPECT_EQ(t.engine->roomFilters, nullptr);
    EXPECT_EQ(t.engine->hpeqFilters[0], nullptr);
    RoomRecord room(1, 16, 0x1);
    EXPECT_EQ(t.Install(room), QEL_ERR_BUFFER_TOO_SMALL);
    HpeqRecord eq(16);
    EXPECT_EQ(t.Install(eq), QEL_ERR_INVALID_ARG);
    // Nothing to convolve with: refused until convolution is bypassed.
    EXPECT_EQ(t.Process(2, 0x6), QEL_ERR_INVALID_ARG);
    ZphEngineSetBypassConv(t.engine, 1);
    // The equaliser is switched on although none can exist, which shows that an absent one is
    // passed over instead of stopping the block.
    ZphEngineSetBypassHeadphoneEq(t.engine, 0);
    t.Plain();
    t.in[0][10] = 0.25f;
    t.in[1][20] = -0.5f;
    ASSERT_EQ(t.Process(2, 0x6), QEL_OK);
    // With convolution bypassed no transform touches the samples, so they come back exactly and
    // need no tolerance.
    EXPECT_EQ(t.out[0][10], 0.25f);
    EXPECT_EQ(t.out[1][20], -0.5f);
    EXPECT_EQ(ZphEngineFlush(t.engine), QEL_OK);
    EXPECT_EQ(ZphEngineFree(t.engine, nullptr), QEL_OK);
  }
}

TEST(ZphEngineInstallTest, MaximumConfigurationCreatesInstallsAndRenders) {
  TestEngine t({32, 65536, 65536, 512});
  ASSERT_EQ(t.created, QEL_OK);
  t.Plain();
  RoomRecord room(2, 65536, 0x6);
  // Uses the very last tap the configuration allows, to exercise the install at full length. That
  // echo would arrive 65535 frames later, far beyond the single block rendered here, so only the
  // other ear is checked.
  room.Impulse(0, 65535);
  room.Impulse(3, 1);
  ASSERT_EQ(t.Install(room), QEL_OK);
  HpeqRecord eq(65536);
  // A single tap of 16384 passes the signal at its original level, which is why the impulse is
  // expected to come out as 1.0 after both the room and the equaliser.
  eq.left[0] = eq.right[0] = 16384;
  ASSERT_EQ(t.Install(eq), QEL_OK);
  ZphEngineSetBypassHeadphoneEq(t.engine, 0);
  t.in[1][0] = 1.0f;
  ASSERT_EQ(t.Process(2, 0x6), QEL_OK);
  EXPECT_NEAR(t.out[1][1], 1.0f, 1e-5f);
  EXPECT_EQ(ZphEngineFree(t.engine, nullptr), QEL_OK);
}

// A room whose cut-off is 0 (missing) still gives a finite reverberation.
TEST(ZphEngineInstallTest, ZeroReverbCutOffRendersFiniteReverb) {
  TestEngine t;
  // The limiter is off so that the finite check sees the reverberator's result without a later
  // stage altering it.
  ZphEngineSetLimiter(t.engine, 0);
  RoomRecord room(2, 512, 0x6);
  room.Impulse(0, 0);
  room.Impulse(3, 0);
  room.reverbGain = 65536;
  room.reverbCut = 0;
  ASSERT_EQ(t.Install(room), QEL_OK);
  EXPECT_EQ(t.engine->reverb->cutoff, 0);
  double energy = 0;
  for (int b = 0; b < 4; ++b) {
    // A square wave with a period of 64 frames, 750 Hz at 48000, keeps feeding the reverberator.
    // Running four blocks lets a bad value in its feedback spread into the output.
    for (int i = 0; i < 512; ++i) t.in[0][i] = t.in[1][i] = (i % 64) < 32 ? 0.3f : -0.3f;
    ASSERT_EQ(t.Process(2, 0x6), QEL_OK);
    for (int ch = 0; ch < 2; ++ch)
      for (float x : t.out[ch]) {
        ASSERT_TRUE(std::isfinite(x));
        energy += static_cast<double>(x) * x;
      }
  }
  EXPECT_GT(energy, 0.0);
}

}  // namespace
