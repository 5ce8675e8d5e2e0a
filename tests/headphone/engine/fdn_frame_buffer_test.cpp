#include "headphone/engine/fdn_frame_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int32_t kBlock = 512;
constexpr int32_t kHang = 123456;  // driver result when the loop makes no progress

// Two input and two output channels over exactly-sized blocks (so that the
// sanitizer build catches any access beyond them), driven by the same loop
// the instance uses: push, and on a full block rewind, process and pull.
// "Processing" doubles channel 0 and negates channel 1.
struct Adapter {
  std::vector<float> inBlock[2], outBlock[2];
  void* inCursors[2];
  void* outCursors[2];
  void* inBases[2];
  void* outBases[2];
  FdnFrameBuffer fb;
  int blocksProcessed = 0;

  explicit Adapter(float garbage = 0.0f) {
    for (int c = 0; c < 2; ++c) {
      inBlock[c].assign(kBlock, garbage);
      outBlock[c].assign(kBlock, garbage);
    }
    EXPECT_EQ(FdnFrameBufferInit(&fb, inCursors, outCursors, inBases, outBases, kBlock), QEL_OK);
    float* ins[2] = {inBlock[0].data(), inBlock[1].data()};
    float* outs[2] = {outBlock[0].data(), outBlock[1].data()};
    EXPECT_EQ(FdnFrameBufferBind(&fb, 2, 2, ins, outs), QEL_OK);
  }

  void process() {
    for (int i = 0; i < kBlock; ++i) {
      outBlock[0][i] = 2.0f * inBlock[0][i];
      outBlock[1][i] = -inBlock[1][i];
    }
    ++blocksProcessed;
  }

  // Runs `frames` float32 frames of in[] through the adapter into out[],
  // starting at frame `offset` of both; returns the first negative code, 0,
  // or kHang. `consumed` receives the frames taken.
  int32_t run(std::vector<float>* in, std::vector<float>* out, int32_t offset, int32_t frames,
              int32_t* consumed = nullptr) {
    void* ip[2] = {in[0].data() + offset, in[1].data() + offset};
    void* op[2] = {out[0].data() + offset, out[1].data() + offset};
    int32_t left = frames;
    int32_t st = QEL_OK;
    for (int guard = 0; left > 0; ++guard) {
      if (guard > 4 * (frames + 1)) {
        st = kHang;
        break;
      }
      st = FdnFrameBufferPush(&fb, ip, 1, 0, op, 1, 0, &left, 0, 0);
      if (st < 0) break;
      if (FdnFrameBufferIsFull(&fb)) {
        FdnFrameBufferRewind(&fb);
        process();
        st = FdnFrameBufferPull(&fb, op, 1, 0, 0);
        if (st < 0) break;
      }
    }
    if (consumed != nullptr) *consumed = frames - left;
    return st;
  }
};

// A signal of `n` frames on two channels, distinct at every frame.
void makeSignal(std::vector<float>* in, std::vector<float>* out, int32_t n) {
  for (int c = 0; c < 2; ++c) {
    in[c].resize(n);
    out[c].assign(n, -777.0f);
  }
  for (int32_t i = 0; i < n; ++i) {
    in[0][i] = static_cast<float>(i + 1);
    in[1][i] = -0.5f * static_cast<float>(i + 1);
  }
}

// Expects out[frame] to be the processed input of frame - delay (silence before it).
void expectDelayedProcessed(std::vector<float>* in, std::vector<float>* out, int32_t from, int32_t to,
                            int32_t delay) {
  for (int32_t i = from; i < to; ++i) {
    const float e0 = i < delay ? 0.0f : 2.0f * in[0][i - delay];
    const float e1 = i < delay ? 0.0f : -in[1][i - delay];
    ASSERT_EQ(out[0][i], e0) << "frame " << i;
    ASSERT_EQ(out[1][i], e1) << "frame " << i;
  }
}

TEST(FdnFrameBuffer, BufferedDelaysByOneBlockWithSilenceFirst) {
  Adapter a(/*garbage=*/7.0f);  // leftover memory must not reach the output
  std::vector<float> in[2], out[2];
  makeSignal(in, out, 3 * kBlock);
  // 100 + 412 frames: 512 frames of silence out and one block processed.
  ASSERT_EQ(a.run(in, out, 0, 100), QEL_OK);
  EXPECT_EQ(a.blocksProcessed, 0);
  ASSERT_EQ(a.run(in, out, 100, 412), QEL_OK);
  EXPECT_EQ(a.blocksProcessed, 1);
  expectDelayedProcessed(in, out, 0, kBlock, kBlock);
  // The next 512 frames (in odd pieces crossing the block edge) return it.
  ASSERT_EQ(a.run(in, out, 512, 1), QEL_OK);
  ASSERT_EQ(a.run(in, out, 513, 700), QEL_OK);
  ASSERT_EQ(a.run(in, out, 1213, 323), QEL_OK);
  EXPECT_EQ(a.blocksProcessed, 3);
  expectDelayedProcessed(in, out, 0, 3 * kBlock, kBlock);
}

TEST(FdnFrameBuffer, BufferedConvertsCallerFormatsAndStrides) {
  Adapter a;
  // int16 input with stride 2, float32 output with stride 3.
  std::vector<int16_t> in[2];
  std::vector<float> out[2];
  constexpr int32_t n = 2 * kBlock;
  for (int c = 0; c < 2; ++c) {
    in[c].resize(2 * n);
    out[c].assign(3 * n, 99.0f);
    for (int32_t i = 0; i < n; ++i) in[c][2 * i] = static_cast<int16_t>((c ? -1 : 1) * (i * 13 % 16000));
  }
  void* ip[2] = {in[0].data(), in[1].data()};
  void* op[2] = {out[0].data(), out[1].data()};
  int32_t left = n;
  while (left > 0) {
    ASSERT_EQ(FdnFrameBufferPush(&a.fb, ip, 2, ZPH_FORMAT_INT16, op, 3, ZPH_FORMAT_FLOAT32, &left, 0, 0), QEL_OK);
    if (FdnFrameBufferIsFull(&a.fb)) {
      FdnFrameBufferRewind(&a.fb);
      a.process();
    }
  }
  EXPECT_EQ(ip[0], in[0].data() + 2 * n);
  EXPECT_EQ(op[1], out[1].data() + 3 * n);
  for (int32_t i = 0; i < n; ++i) {
    const float e0 = i < kBlock ? 0.0f : 2.0f * in[0][2 * (i - kBlock)] / 32768.0f;
    const float e1 = i < kBlock ? 0.0f : -in[1][2 * (i - kBlock)] / 32768.0f;
    ASSERT_EQ(out[0][3 * i], e0) << i;
    ASSERT_EQ(out[1][3 * i], e1) << i;
    ASSERT_EQ(out[0][3 * i + 1], 99.0f);
  }
}

TEST(FdnFrameBuffer, DirectTakesWholeBlocksOnly) {
  Adapter a;
  int32_t latency = -1, minFrame = -1;
  ASSERT_EQ(FdnFrameBufferSetMode(&a.fb, 0, &latency, &minFrame), QEL_OK);
  EXPECT_EQ(latency, 0);
  EXPECT_EQ(minFrame, kBlock);
  std::vector<float> in[2], out[2];
  makeSignal(in, out, 3 * kBlock);
  // 1024 frames: two blocks, each answered by its own processed block.
  ASSERT_EQ(a.run(in, out, 0, 1024), QEL_OK);
  EXPECT_EQ(a.blocksProcessed, 2);
  expectDelayedProcessed(in, out, 0, 1024, 0);
  // 600 frames: one block, then the 88 left over are refused, untouched.
  int32_t consumed = 0;
  EXPECT_EQ(a.run(in, out, 1024, 600, &consumed), ZPH_VALUE_REFUSED);
  EXPECT_EQ(consumed, kBlock);
  EXPECT_EQ(a.blocksProcessed, 3);
  expectDelayedProcessed(in, out, 1024, 1536, 0);
  // A partial block alone is refused and consumes nothing.
  makeSignal(in, out, 100);
  EXPECT_EQ(a.run(in, out, 0, 100, &consumed), ZPH_VALUE_REFUSED);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(out[0][0], -777.0f);
}

TEST(FdnFrameBuffer, PullWithoutAPendingBlockIsRefused) {
  Adapter a;
  ASSERT_EQ(FdnFrameBufferSetMode(&a.fb, 0, nullptr, nullptr), QEL_OK);
  std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
  void* op[2] = {out[0].data(), out[1].data()};
  EXPECT_EQ(FdnFrameBufferPull(&a.fb, op, 1, 0, 0), ZPH_VALUE_REFUSED);
  FdnFrameBufferRewind(&a.fb);
  EXPECT_EQ(FdnFrameBufferPull(&a.fb, op, 1, 0, 0), QEL_OK);
  EXPECT_EQ(FdnFrameBufferPull(&a.fb, op, 1, 0, 0), ZPH_VALUE_REFUSED);
  // Buffered mode: pull hands out nothing.
  ASSERT_EQ(FdnFrameBufferSetMode(&a.fb, 1, nullptr, nullptr), QEL_OK);
  void* op2[2] = {out[0].data(), out[1].data()};
  EXPECT_EQ(FdnFrameBufferPull(&a.fb, op2, 1, 0, 0), QEL_OK);
  EXPECT_EQ(op2[0], out[0].data());
}

// A mode change in the middle of a block must leave an adapter that still
// terminates and stays inside its blocks.
TEST(FdnFrameBuffer, ModeChangeMidBlockStartsFromAnEmptyAdapter) {
  std::vector<float> in[2], out[2];
  {
    SCOPED_TRACE("buffered -> buffered with a partly filled block");
    Adapter a;
    makeSignal(in, out, 100 + 2 * kBlock);
    ASSERT_EQ(a.run(in, out, 0, 100), QEL_OK);
    int32_t latency = -1, minFrame = -1;
    ASSERT_EQ(FdnFrameBufferSetMode(&a.fb, 1, &latency, &minFrame), QEL_OK);
    EXPECT_EQ(latency, kBlock);
    EXPECT_EQ(minFrame, 1);
    ASSERT_EQ(a.run(in, out, 100, 2 * kBlock), QEL_OK);
    EXPECT_EQ(a.blocksProcessed, 2);
    // The 100 dropped frames are gone: the lag restarts at frame 100.
    for (int32_t i = 100; i < 100 + kBlock; ++i) ASSERT_EQ(out[0][i], 0.0f) << i;
    for (int32_t i = 100 + kBlock; i < 100 + 2 * kBlock; ++i) ASSERT_EQ(out[0][i], 2.0f * in[0][i - kBlock]) << i;
  }
  {
    SCOPED_TRACE("buffered -> direct with a partly filled block");
    Adapter a;
    makeSignal(in, out, 100 + kBlock);
    ASSERT_EQ(a.run(in, out, 0, 100), QEL_OK);
    ASSERT_EQ(FdnFrameBufferSetMode(&a.fb, 0, nullptr, nullptr), QEL_OK);
    ASSERT_EQ(a.run(in, out, 100, kBlock), QEL_OK);
    EXPECT_EQ(a.blocksProcessed, 1);
    expectDelayedProcessed(in, out, 100, 100 + kBlock, 0);
  }
  {
    SCOPED_TRACE("direct -> buffered after a pull");
    Adapter a;
    ASSERT_EQ(FdnFrameBufferSetMode(&a.fb, 0, nullptr, nullptr), QEL_OK);
    makeSignal(in, out, 3 * kBlock);
    ASSERT_EQ(a.run(in, out, 0, kBlock), QEL_OK);
    ASSERT_EQ(FdnFrameBufferSetMode(&a.fb, 1, nullptr, nullptr), QEL_OK);
    ASSERT_EQ(a.run(in, out, kBlock, 2 * kBlock), QEL_OK);
    EXPECT_EQ(a.blocksProcessed, 3);
    for (int32_t i = kBlock; i < 2 * kBlock; ++i) ASSERT_EQ(out[1][i], 0.0f) << i;
    expectDelayedProcessed(in, out, 2 * kBlock, 3 * kBlock, kBlock);
  }
}

TEST(FdnFrameBuffer, NullCallerChannelKeepsTheAdapterConsistent) {
  Adapter a;
  std::vector<float> in[2], out[2];
  makeSignal(in, out, 2 * kBlock);
  // Input side: channel 1 missing; nothing is taken.
  void* ip[2] = {in[0].data(), nullptr};
  void* op[2] = {out[0].data(), out[1].data()};
  int32_t left = 300;
  EXPECT_EQ(FdnFrameBufferPush(&a.fb, ip, 1, 0, op, 1, 0, &left, 0, 0), ZPH_VALUE_REFUSED);
  EXPECT_EQ(left, 300);
  EXPECT_EQ(a.fb.filled, 0);
  // Output side: channel 1 missing; the frames are taken and the counts stay in step.
  void* ip2[2] = {in[0].data(), in[1].data()};
  void* op2[2] = {out[0].data(), nullptr};
  EXPECT_EQ(FdnFrameBufferPush(&a.fb, ip2, 1, 0, op2, 1, 0, &left, 0, 0), ZPH_VALUE_REFUSED);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(a.fb.filled, 300);
  EXPECT_EQ(a.fb.outputLeft, kBlock - 300);
  // The adapter goes on: the rest of the block completes it, and the block
  // holds the 300 frames taken above followed by the new ones, on both channels.
  ASSERT_EQ(a.run(in, out, 300, kBlock), QEL_OK);
  EXPECT_EQ(a.blocksProcessed, 1);
  expectDelayedProcessed(in, out, kBlock, 300 + kBlock, kBlock);
}

TEST(FdnFrameBuffer, BadArguments) {
  FdnFrameBuffer fb{};
  void* t[4][2];
  EXPECT_EQ(FdnFrameBufferInit(nullptr, t[0], t[1], t[2], t[3], kBlock), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFrameBufferInit(&fb, t[0], nullptr, t[2], t[3], kBlock), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFrameBufferInit(&fb, t[0], t[1], t[2], t[3], 0), QEL_ERR_INVALID_ARG);
  ASSERT_EQ(FdnFrameBufferInit(&fb, t[0], t[1], t[2], t[3], kBlock), QEL_OK);
  EXPECT_EQ(fb.mode, FDN_FRAME_BUFFER_BUFFERED);
  EXPECT_EQ(fb.outputLeft, kBlock);
  float* none[2] = {nullptr, nullptr};
  EXPECT_EQ(FdnFrameBufferBind(&fb, 2, 2, none, none), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFrameBufferBind(&fb, -1, 2, none, none), QEL_ERR_INVALID_ARG);
  int32_t left = -5;
  EXPECT_EQ(FdnFrameBufferPush(&fb, nullptr, 1, 0, nullptr, 1, 0, &left, 0, 0), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFrameBufferPush(&fb, nullptr, 1, 0, nullptr, 1, 0, nullptr, 0, 0), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(FdnFrameBufferSetMode(nullptr, 1, nullptr, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_FALSE(FdnFrameBufferIsFull(nullptr));
}

}  // namespace
