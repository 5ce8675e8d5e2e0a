// Frequency-domain delay line and the partitioned convolution it performs
// with the filters: against direct convolution in double precision (ragged
// last partition, a ring that wraps several times, silent blocks), impulse
// responses, the multi-filter accumulate, clear, and refusals that must
// leave everything untouched.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "headphone/engine/fdn_test_util.h"
#include "headphone/engine/fdn_delay_line.h"
#include "headphone/engine/fdn_partitioned.h"

namespace {

using fdntest::Block;
using fdntest::Fft;

// Runs the delay line and the partitioned filters on caller-owned memory, since both objects live
// inside a block of the size their GetSize function asks for. A streamed block goes through three
// calls in order: the forward transform, an accumulate that adds the products with each filter
// partition to the ring slots, and an output that turns the current slot into samples and moves
// the index on. The overlap and the work area belong to the caller and pass from call to call.
// Several tests read the slot table, the index or the raw block words directly, so they also pin
// down the memory layout.
struct Line {
  Line(uint32_t length, uint32_t partition) : block(FdnFreqDelayLineGetSize(length, partition)) {
    rc = FdnFreqDelayLineInit(block.as<FdnFreqDelayLine>(), length, partition);
  }
  // The pointer leads into `block`, so it is valid only as long as this struct lives.
  FdnFreqDelayLine* get() { return block.as<FdnFreqDelayLine>(); }
  Block block;
  // Result of the init, kept because a constructor cannot return it; a test checks it before it
  // uses the line.
  int32_t rc;
};

// Same pattern as Line, for a filter. The storage mode takes part in the size as well as in the
// init, so both calls must get the same three values.
struct Filter {
  Filter(uint32_t length, uint32_t partition, uint32_t mode)
      : block(FdnPartitionedFilterGetSize(length, partition, mode)) {
    rc = FdnPartitionedFilterInit(block.as<FdnPartitionedFilter>(), length, partition, mode);
  }
  FdnPartitionedFilter* get() { return block.as<FdnPartitionedFilter>(); }
  Block block;
  int32_t rc;
};

// How a test filter gets its taps.
enum class Load { Spectra, SpectraDelayed, Float, Int16 };

// Loads float taps `h` into a filter of the given kind. Int16 storage gets
// taps quantised with shift 14, and `h` is replaced by what they represent.
std::unique_ptr<Filter> MakeFilter(std::vector<float>& h, uint32_t partition, Load how, FdnFft* fft,
                                   float* work) {
  // Both spectra kinds share one storage mode; they differ only in when the transform happens.
  const uint32_t mode = how == Load::Int16   ? FDN_STORE_INT16
                        : how == Load::Float ? FDN_STORE_FLOAT
                                             : FDN_STORE_SPECTRA;
  auto f = std::make_unique<Filter>(static_cast<uint32_t>(h.size()), partition, mode);
  EXPECT_EQ(f->rc, QEL_OK);
  // Starts as an error so that a Load value without a case in the switch fails the check at the
  // end.
  int32_t rc = QEL_ERR_UNSUPPORTED;
  switch (how) {
    case Load::Spectra:
      // With a transform and a work area the load computes the spectra at once, and the filter can
      // be accumulated straight away.
      rc = FdnPartitionedFilterLoad(f->get(), h.data(), 0, fft, work);
      break;
    case Load::SpectraDelayed:
      // Without a transform the load succeeds but leaves the spectra pending. The loop below stops
      // on the first error, so a failing transform cannot spin forever.
      rc = FdnPartitionedFilterLoad(f->get(), h.data(), 0, nullptr, nullptr);
      // Transformed in uneven budgets, as the engine spreads them over blocks.
      while (rc == QEL_OK && !FdnPartitionedFilterIsReady(f->get()))
        rc = FdnPartitionedFilterTransformPending(f->get(), 2, fft, work);
      break;
    case Load::Float:
      // Float taps stay in the time domain, so the transform is needed later, at each accumulate.
      rc = FdnPartitionedFilterLoad(f->get(), h.data(), 0, nullptr, nullptr);
      break;
    case Load::Int16: {
      std::vector<int16_t> q(h.size());
      for (size_t i = 0; i < h.size(); ++i) {
        // 16384 is 2^14, matching the shift given to the load: 0.3 becomes 4915.2, is rounded to
        // 4915 and stands for 0.299988. Taps must lie in [-2, 2) to fit int16.
        q[i] = static_cast<int16_t>(std::lround(h[i] * 16384.0f));
        // The caller's reference must be built from the rounded taps, or the quantisation error
        // would count as a convolution error.
        h[i] = static_cast<float>(q[i]) / 16384.0f;
      }
      rc = FdnPartitionedFilterLoad(f->get(), q.data(), 14, nullptr, nullptr);
      break;
    }
  }
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. After a failure the filter is still returned.
  EXPECT_EQ(rc, QEL_OK);
  return f;
}

// Streams `x` block by block through one filter and one line; returns the
// output (as long as x).
std::vector<float> Convolve(const std::vector<float>& x, FdnPartitionedFilter* filter, uint32_t b,
                            FdnFft* fft) {
  // Twice the block: b samples convolved with b taps give 2b - 1 samples, which fit into a
  // transform of 2b without wrapping round.
  const uint32_t n = 2 * b;
  // Taking the length from the filter gives the line as many slots as the filter has partitions;
  // an accumulate refuses a filter with a different count.
  Line line(filter->length, b);
  EXPECT_EQ(line.rc, QEL_OK);
  // n + 2 floats hold the b + 1 complex bins of a real transform. The overlap starts at zero
  // because no earlier block owes anything.
  std::vector<float> spectrum(n + 2), overlap(b, 0.0f), out(x.size());
  // The scratch size is in bytes and depends on the storage mode, as time-domain taps are
  // transformed during the accumulate; dividing by 4 gives floats.
  std::vector<float> work(FdnScratchSizeForFft(b, filter->mode) / 4);
  // Takes whole blocks only. A shorter rest of x would be skipped and its output left at zero, so
  // callers pass a multiple of b.
  for (size_t at = 0; at + b <= x.size(); at += b) {
    EXPECT_EQ(FdnFftForward(fft, x.data() + at, spectrum.data(), work.data()), QEL_OK);
    // The transform and work area matter for time-domain storage; filters that hold spectra are
    // accumulated elsewhere with null for both.
    EXPECT_EQ(FdnFreqDelayLineAccumulate(line.get(), spectrum.data(), filter, fft, work.data()), QEL_OK);
    // Must follow the accumulate: the current slot needs this block's product with the first
    // partition before it is turned into samples and the index moves on.
    EXPECT_EQ(FdnFreqDelayLineOutput(line.get(), out.data() + at, overlap.data(), fft, work.data()), QEL_OK);
  }
  return out;
}

// The key test for ring indexing: 2500 taps in partitions of 512 (five
// partitions, the last one ragged) over fifteen blocks, three of them
// silent, so that the ring wraps three times; in every storage mode.
TEST(FdnConvolution, MatchesDirectConvolutionInEveryMode) {
  const uint32_t b = 512, n = 1024, blocks = 15;
  std::vector<float> x = fdntest::RandomFloats(blocks * b, 21);
  // Blocks 3, 7 and 8 are zeroed: one alone and two in a row. Their output is still not silent,
  // since 2500 taps carry earlier blocks up to five blocks onward.
  for (uint32_t silent : {3u, 7u, 8u}) std::fill(x.begin() + silent * b, x.begin() + (silent + 1) * b, 0.0f);
  fdntest::ForEachSimdLevel([&] {
    for (Load how : {Load::Spectra, Load::SpectraDelayed, Load::Float, Load::Int16}) {
      SCOPED_TRACE(static_cast<int>(how));
      Fft fft(n);
      // Drawn anew for each kind, because the Int16 load overwrites h with its rounded values.
      std::vector<float> h = fdntest::RandomFloats(2500, 22, -0.5f, 0.5f);
      std::vector<float> work(FdnFftWorkSize(n) / 4);
      auto filter = MakeFilter(h, b, how, fft.get(), work.data());
      // Four full partitions cover 2048 taps and the fifth holds the remaining 452.
      ASSERT_EQ(filter->get()->partitions, 5u);
      const std::vector<float> y = Convolve(x, filter->get(), b, fft.get());
      // Computed after MakeFilter, so that it uses the taps the filter really holds.
      const std::vector<double> ref = fdntest::DirectConvolution(x, h);
      double maxRef = 0.0;
      // The tolerance follows the largest reference sample: rounding errors scale with the signal,
      // and a per-sample ratio would break down near zero crossings.
      for (size_t t = 0; t < y.size(); ++t) maxRef = std::max(maxRef, std::fabs(ref[t]));
      for (size_t t = 0; t < y.size(); ++t) ASSERT_NEAR(y[t], ref[t], 1e-5 * maxRef) << t;
    }
  });
}

TEST(FdnConvolution, ImpulseResponsesGiveIdentityAndDelay) {
  const uint32_t b = 512, n = 1024;
  Fft fft(n);
  std::vector<float> work(FdnFftWorkSize(n) / 4);
  const std::vector<float> x = fdntest::RandomFloats(6 * b, 31);
  // Tap 0 lies in the first partition. Tap 600 is 512 + 88, so it sits at offset 88 of the second
  // one and its result has to wait a block in the ring.
  for (uint32_t tap : {0u, 600u}) {
    SCOPED_TRACE(tap);
    std::vector<float> h(1024, 0.0f);
    h[tap] = 1.0f;
    auto filter = MakeFilter(h, b, Load::Spectra, fft.get(), work.data());
    const std::vector<float> y = Convolve(x, filter->get(), b, fft.get());
    for (size_t t = 0; t < y.size(); ++t) {
      // The comparison comes first because both operands are unsigned: for t = 10 and tap = 600
      // the subtraction would wrap to a huge index.
      const float want = t >= tap ? x[t - tap] : 0.0f;
      ASSERT_NEAR(y[t], want, 2e-6) << t;
    }
  }
}

// Many room channels into one ear: the multi-filter accumulate equals one
// accumulate per filter.
TEST(FdnConvolution, AccumulateMultiEqualsOneAccumulatePerFilter) {
  fdntest::ForEachSimdLevel([] {
    const uint32_t b = 128, n = 256, channels = 19;  // more than one group of pairs
    Fft fft(n);
    std::vector<float> work(FdnFftWorkSize(n) / 4);
    // fp and sp keep raw pointers into these two containers. Growth moves the unique_ptrs and the
    // inner vectors, but not the filters or float buffers they own, so the pointers stay valid.
    std::vector<std::unique_ptr<Filter>> filters;
    std::vector<std::vector<float>> spectra;
    std::vector<const FdnPartitionedFilter*> fp;
    std::vector<const float*> sp;
    for (uint32_t c = 0; c < channels; ++c) {
      // 300 taps in partitions of 128 make three partitions, the last with 44 taps, which matches
      // the three slots compared below.
      std::vector<float> h = fdntest::RandomFloats(300, 100 + c);
      filters.push_back(MakeFilter(h, b, Load::Spectra, fft.get(), work.data()));
      spectra.push_back(fdntest::RandomFloats(n + 2, 200 + c));
      fp.push_back(filters.back()->get());
      sp.push_back(spectra.back().data());
    }
    Line one(300, b), many(300, b);
    // Start both rings off index 0 so the wrap is exercised.
    std::vector<float> out(b), ov(b, 0.0f);
    // Both lines are still silent, so this output only moves the index from 0 to 1. The three
    // partitions then land in slots 1, 2 and 0.
    for (Line* l : {&one, &many})
      ASSERT_EQ(FdnFreqDelayLineOutput(l->get(), out.data(), ov.data(), fft.get(), work.data()), QEL_OK);
    for (uint32_t c = 0; c < channels; ++c)
      ASSERT_EQ(FdnFreqDelayLineAccumulate(one.get(), sp[c], fp[c], nullptr, nullptr), QEL_OK);
    ASSERT_EQ(FdnFreqDelayLineAccumulateMulti(many.get(), sp.data(), fp.data(), channels), QEL_OK);
    // Compares the raw slot sums before any output. They need not be bit-identical, because adding
    // the channels in another order rounds differently.
    for (uint32_t s = 0; s < 3; ++s) {
      const float* a = one.get()->table[s];
      const float* m = many.get()->table[s];
      double scale = 0.0;
      for (uint32_t k = 0; k < n + 2; ++k) scale = std::max(scale, static_cast<double>(std::fabs(a[k])));
      // Rules out a pass in which both slots are simply empty.
      ASSERT_GT(scale, 0.0);
      for (uint32_t k = 0; k < n + 2; ++k) ASSERT_NEAR(m[k], a[k], 1e-5 * scale) << s << ":" << k;
    }
    // Zero channels is a valid request, not an error.
    EXPECT_EQ(FdnFreqDelayLineAccumulateMulti(many.get(), sp.data(), fp.data(), 0), QEL_OK);
  });
}

TEST(FdnFreqDelayLine, SizesAndRefusedInit) {
  EXPECT_EQ(FdnFreqDelayLineGetSize(1024, 512), 8256u);  // regression guard
  // 128 slots, each 513 bins of 8 bytes plus one 8-byte pointer in the table, after a 32-byte
  // header: 526368 bytes in all.
  EXPECT_EQ(FdnFreqDelayLineGetSize(65536, 512), 128u * 514 * 8 + 32);
  // A size of 0 signals refusal: a zero length, a zero partition, a partition that is no power of
  // two, or a total beyond 32 bits.
  EXPECT_EQ(FdnFreqDelayLineGetSize(0, 512), 0u);
  EXPECT_EQ(FdnFreqDelayLineGetSize(1024, 0), 0u);
  EXPECT_EQ(FdnFreqDelayLineGetSize(1024, 100), 0u);
  EXPECT_EQ(FdnFreqDelayLineGetSize(UINT32_MAX, 1), 0u);

  Line ok(2500, 512);
  ASSERT_EQ(ok.rc, QEL_OK);
  EXPECT_EQ(ok.get()->slots, 5u);
  EXPECT_EQ(ok.get()->fftSize, 1024u);
  EXPECT_EQ(ok.get()->current, 0u);
  for (uint32_t s = 0; s < 5; ++s) {
    const float* slot = ok.get()->table[s];
    // The layout is the 32-byte header, five 8-byte table pointers, then the slots back to back,
    // each 1026 floats or 4104 bytes.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(slot), ok.block.bytes() + 32 + 8 * 5 + 4104 * s);
    // Slots must start at zero because an accumulate adds to what is there.
    EXPECT_TRUE(std::all_of(slot, slot + 1026, [](float v) { return v == 0.0f; }));
  }

  // The 8 spare bytes leave room for the address shifted by 4, which breaks the 8-byte alignment.
  Block blk(8256 + 8);
  EXPECT_EQ(FdnFreqDelayLineInit(nullptr, 1024, 512), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineInit(reinterpret_cast<FdnFreqDelayLine*>(blk.bytes() + 4), 1024, 512),
            QEL_ERR_MISALIGNED);
  EXPECT_EQ(FdnFreqDelayLineInit(blk.as<FdnFreqDelayLine>(), 0, 512), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineInit(blk.as<FdnFreqDelayLine>(), 1024, 0), QEL_ERR_INVALID_ARG);
  // 384 is nonzero but no power of two, so it reports a bad size, where a zero reports a bad
  // argument.
  EXPECT_EQ(FdnFreqDelayLineInit(blk.as<FdnFreqDelayLine>(), 1024, 384), QEL_ERR_INVALID_SIZE);
}

TEST(FdnFreqDelayLine, ClearZeroesSlotsAndKeepsTheIndex) {
  const uint32_t b = 512, n = 1024;
  Fft fft(n);
  std::vector<float> work(FdnFftWorkSize(n) / 4), out(b), ov(b, 0.0f);
  std::vector<float> h = fdntest::RandomFloats(2500, 41);
  auto filter = MakeFilter(h, b, Load::Spectra, fft.get(), work.data());
  Line line(2500, b);
  const std::vector<float> x = fdntest::RandomFloats(n + 2, 42);
  // Three rounds leave sums in the slots and put the index at 3, so the clear has both something
  // to erase and a position to keep.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(FdnFreqDelayLineAccumulate(line.get(), x.data(), filter->get(), nullptr, nullptr), QEL_OK);
    ASSERT_EQ(FdnFreqDelayLineOutput(line.get(), out.data(), ov.data(), fft.get(), work.data()), QEL_OK);
  }
  EXPECT_EQ(line.get()->current, 3u);
  ASSERT_EQ(FdnFreqDelayLineClear(line.get()), QEL_OK);
  EXPECT_EQ(line.get()->current, 3u);
  for (uint32_t s = 0; s < 5; ++s) {
    const float* slot = line.get()->table[s];
    EXPECT_TRUE(std::all_of(slot, slot + n + 2, [](float v) { return v == 0.0f; })) << s;
  }
  // The cleared line starts the convolution afresh from the kept index.
  std::vector<float> delta(b, 0.0f), spec(n + 2);
  // The spectrum of a unit impulse is 1 in each bin, so the accumulate stores the filter itself
  // and the outputs return its taps in order.
  delta[0] = 1.0f;
  // The overlap is the caller's buffer and is not passed to the clear, so a fresh start has to
  // zero it separately.
  std::fill(ov.begin(), ov.end(), 0.0f);
  ASSERT_EQ(FdnFftForward(fft.get(), delta.data(), spec.data(), work.data()), QEL_OK);
  // A single accumulate fills all five slots, from the kept index on: 3, 4, 0, 1, 2.
  ASSERT_EQ(FdnFreqDelayLineAccumulate(line.get(), spec.data(), filter->get(), nullptr, nullptr), QEL_OK);
  for (uint32_t blk = 0; blk < 5; ++blk) {
    ASSERT_EQ(FdnFreqDelayLineOutput(line.get(), out.data(), ov.data(), fft.get(), work.data()), QEL_OK);
    // The second condition ends the comparison at the last tap: block 4 starts at 2048, so only
    // its first 452 samples have a tap to match.
    for (uint32_t t = 0; t < b && blk * b + t < 2500; ++t) ASSERT_NEAR(out[t], h[blk * b + t], 1e-6) << blk;
  }
  // Five outputs on five slots bring the index full circle, 3 + 5 = 8 and back to 3.
  EXPECT_EQ(line.get()->current, 3u);
}

TEST(FdnFreqDelayLine, RefusedAccumulatesTouchNothing) {
  const uint32_t b = 512, n = 1024;
  Fft fft(n), fft512(512);
  std::vector<float> work(FdnScratchSizeForFft(b, FDN_STORE_FLOAT) / 4);
  std::vector<float> h = fdntest::RandomFloats(2500, 51);
  auto ready = MakeFilter(h, b, Load::Spectra, fft.get(), work.data());
  Filter pending(2500, b, FDN_STORE_SPECTRA);
  ASSERT_EQ(FdnPartitionedFilterLoad(pending.get(), h.data(), 0, nullptr, nullptr), QEL_OK);
  // A budget of 4 is not enough for the five partitions, so this filter stays partly transformed.
  ASSERT_EQ(FdnPartitionedFilterTransformPending(pending.get(), 4, fft.get(), work.data()), QEL_OK);
  std::vector<float> shortH = fdntest::RandomFloats(1024, 52);
  auto fewer = MakeFilter(shortH, b, Load::Spectra, fft.get(), work.data());  // 2 partitions
  std::vector<float> otherH = fdntest::RandomFloats(1250, 53);
  // The partition count equals the line's, so only the partition size is wrong. The spectra are
  // pending too, yet the code expected below is the one for a wrong shape, so shape is judged
  // before readiness.
  auto otherSize = MakeFilter(otherH, 256, Load::Spectra, nullptr, nullptr);  // 5 partitions of 256
  auto floats = MakeFilter(h, b, Load::Float, nullptr, nullptr);

  Line line(2500, b);
  const std::vector<float> x = fdntest::RandomFloats(n + 2, 54);
  // One good accumulate first puts real sums in the slots, so a refused call that added or cleared
  // something would show.
  ASSERT_EQ(FdnFreqDelayLineAccumulate(line.get(), x.data(), ready->get(), nullptr, nullptr), QEL_OK);
  // Copies the whole block, header, table and slots alike, for a bitwise comparison at the end.
  const std::vector<uint64_t> before = line.block.words;

  EXPECT_EQ(FdnFreqDelayLineAccumulate(line.get(), x.data(), pending.get(), nullptr, nullptr), QEL_ERR_INVALID_SIZE);
  EXPECT_EQ(FdnFreqDelayLineAccumulate(line.get(), x.data(), fewer->get(), nullptr, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineAccumulate(line.get(), x.data(), otherSize->get(), nullptr, nullptr),
            QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineAccumulate(line.get(), nullptr, ready->get(), nullptr, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineAccumulate(line.get(), x.data(), nullptr, nullptr, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineAccumulate(nullptr, x.data(), ready->get(), nullptr, nullptr), QEL_ERR_INVALID_ARG);
  // Time-domain storage needs a transform of the line's size and a work area.
  EXPECT_EQ(FdnFreqDelayLineAccumulate(line.get(), x.data(), floats->get(), nullptr, work.data()),
            QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineAccumulate(line.get(), x.data(), floats->get(), fft.get(), nullptr),
            QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineAccumulate(line.get(), x.data(), floats->get(), fft512.get(), work.data()),
            QEL_ERR_INVALID_SIZE);

  const float* sp[2] = {x.data(), x.data()};
  // The bad entry comes second in each pair, so the call has to check all filters before it adds
  // the first; otherwise the final comparison would fail.
  const FdnPartitionedFilter* withPending[2] = {ready->get(), pending.get()};
  // The multi-filter call takes no transform, so it cannot serve a filter stored in the time
  // domain.
  const FdnPartitionedFilter* withFloat[2] = {ready->get(), floats->get()};
  const FdnPartitionedFilter* withFewer[2] = {ready->get(), fewer->get()};
  const FdnPartitionedFilter* withNull[2] = {ready->get(), nullptr};
  const float* spNull[2] = {x.data(), nullptr};
  const FdnPartitionedFilter* both[2] = {ready->get(), ready->get()};
  EXPECT_EQ(FdnFreqDelayLineAccumulateMulti(line.get(), sp, withPending, 2), QEL_ERR_INVALID_SIZE);
  EXPECT_EQ(FdnFreqDelayLineAccumulateMulti(line.get(), sp, withFloat, 2), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineAccumulateMulti(line.get(), sp, withFewer, 2), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineAccumulateMulti(line.get(), sp, withNull, 2), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineAccumulateMulti(line.get(), spNull, both, 2), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineAccumulateMulti(line.get(), nullptr, both, 2), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(line.block.words, before);
}

// An output whose inverse transform fails writes nothing, keeps the slot's
// sum and does not advance.
TEST(FdnFreqDelayLine, FailedOutputChangesNothing) {
  Line line(8, 4);  // transform size 8: the object exists, the transform refuses
  ASSERT_EQ(line.rc, QEL_OK);
  Fft fft8(8), fft1024(1024);
  ASSERT_EQ(fft8.rc, QEL_OK);
  // A marker in the slot that would be output next; a failed call must neither consume nor clear
  // it.
  line.get()->table[0][0] = 42.0f;
  const std::vector<uint64_t> before = line.block.words;
  std::vector<float> out(4, 9.0f), ov(4, 8.0f), work(FdnFftWorkSize(1024) / 4);
  // This transform has the line's size but cannot run, while the next one can run but has the
  // wrong size. Both give the same code.
  EXPECT_EQ(FdnFreqDelayLineOutput(line.get(), out.data(), ov.data(), fft8.get(), work.data()), QEL_ERR_INVALID_SIZE);
  EXPECT_EQ(FdnFreqDelayLineOutput(line.get(), out.data(), ov.data(), fft1024.get(), work.data()),
            QEL_ERR_INVALID_SIZE);
  EXPECT_EQ(line.block.words, before);
  EXPECT_EQ(line.get()->current, 0u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 9.0f; }));
  EXPECT_TRUE(std::all_of(ov.begin(), ov.end(), [](float v) { return v == 8.0f; }));
  // The same transform gave a size error above, so this shows that null pointers are checked
  // first.
  EXPECT_EQ(FdnFreqDelayLineOutput(line.get(), nullptr, ov.data(), fft8.get(), work.data()), QEL_ERR_INVALID_ARG);
}

TEST(FdnFreqDelayLine, ReleasedLineRefusesEverything) {
  Line line(1024, 512);
  Fft fft(1024);
  std::vector<float> x(1026, 0.0f), out(512), ov(512), work(FdnFftWorkSize(1024) / 4);
  std::vector<float> h(1024, 0.0f);
  auto filter = MakeFilter(h, 512, Load::Spectra, fft.get(), work.data());
  EXPECT_EQ(FdnFreqDelayLineRelease(nullptr), QEL_ERR_INVALID_ARG);
  ASSERT_EQ(FdnFreqDelayLineRelease(line.get()), QEL_OK);
  // The release frees nothing the test owns: the block still belongs to `line`, so reading the
  // field here is valid.
  EXPECT_EQ(line.get()->table, nullptr);
  EXPECT_EQ(FdnFreqDelayLineAccumulate(line.get(), x.data(), filter->get(), nullptr, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineOutput(line.get(), out.data(), ov.data(), fft.get(), work.data()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineClear(line.get()), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFreqDelayLineClear(nullptr), QEL_ERR_INVALID_ARG);
  // A released filter is refused by a live line too.
  Line live(1024, 512);
  // The filter has the shape the live line expects, so the release is the only reason left for the
  // refusal.
  ASSERT_EQ(FdnPartitionedFilterRelease(filter->get()), QEL_OK);
  EXPECT_EQ(FdnFreqDelayLineAccumulate(live.get(), x.data(), filter->get(), nullptr, nullptr), QEL_ERR_INVALID_ARG);
}

}  // namespace
