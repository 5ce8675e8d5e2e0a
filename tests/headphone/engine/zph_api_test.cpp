#include "headphone/engine/zph_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "headphone/engine/zph_instance.h"
#include "headphone/engine/zph_param_table.h"
#include "platform/debug_output.h"

namespace {

constexpr int32_t kBlock = 512;
constexpr ZphEngineConfig kDefaultConfig = {12, 1024, 128, 512};

// A heap instance with typed parameter helpers.
struct Instance {
  ZphInstance* p = nullptr;
  explicit Instance(const ZphEngineConfig& config = kDefaultConfig) {
    EXPECT_EQ(ZphCreate(&p, &config), QEL_OK);
  }
  ~Instance() {
    if (p != nullptr) {
      EXPECT_EQ(ZphDestroy(p), QEL_OK);
    }
  }
  int32_t set(uint32_t id, int32_t v) { return ZphSetParam(p, id, &v); }
  int32_t set64(uint32_t id, int64_t v) { return ZphSetParam(p, id, &v); }
  int32_t get(uint32_t id) {
    int32_t v = INT32_MIN;
    EXPECT_EQ(ZphGetParam(p, id, &v), QEL_OK) << std::hex << id;
    return v;
  }
  int64_t get64(uint32_t id) {
    int64_t v = INT64_MIN;
    EXPECT_EQ(ZphGetParam(p, id, &v), QEL_OK) << std::hex << id;
    return v;
  }
  // Convolution and reverberator bypassed, limiter off: the engine copies
  // left and right through, so the instance is a pure delay.
  void makeCopy(bool limiter = false) {
    ASSERT_EQ(set(QEL_PARAM_ZPH_BYPASS_CONV_I32, 1), QEL_OK);
    ASSERT_EQ(set(QEL_PARAM_ZPH_BYPASS_REVERB_I32, 1), QEL_OK);
    ASSERT_EQ(set(QEL_PARAM_ZPH_LIMITER_I32, limiter ? 1 : 0), QEL_OK);
  }
};

// Channel data in one sample format: `frames` frames of `channels`
// channels, `stride` samples apart.
struct Signal {
  int32_t format, stride, frames, channels;
  std::vector<std::vector<uint8_t>> data;
  Signal(int32_t format_, int32_t stride_, int32_t frames_, int32_t channels_ = 2, uint8_t fill = 0)
      : format(format_), stride(stride_), frames(frames_), channels(channels_) {
    const size_t bytes = static_cast<size_t>(frames) * stride * ZphSampleFormatBytes(format);
    data.assign(channels, std::vector<uint8_t>(bytes, fill));
  }
  int32_t bytes() const { return ZphSampleFormatBytes(format); }
  void* at(int32_t c, int32_t frame) {
    return data[c].data() + static_cast<size_t>(frame) * stride * bytes();
  }
  // Random samples valid for the format (right-aligned formats stay within
  // their width).
  void randomise(uint32_t seed) {
    std::mt19937 gen(seed);
    for (int32_t c = 0; c < channels; ++c) {
      for (int32_t i = 0; i < frames; ++i) {
        void* s = at(c, i);
        switch (format) {
          case ZPH_FORMAT_FLOAT32: {
            const float v = std::uniform_real_distribution<float>(-0.8f, 0.8f)(gen);
            std::memcpy(s, &v, 4);
            break;
          }
          case ZPH_FORMAT_INT32: {
            const int32_t v = static_cast<int32_t>(gen());
            std::memcpy(s, &v, 4);
            break;
          }
          case ZPH_FORMAT_INT24_IN_32: {
            const int32_t v = std::uniform_int_distribution<int32_t>(-(1 << 23), (1 << 23) - 1)(gen);
            std::memcpy(s, &v, 4);
            break;
          }
          case ZPH_FORMAT_INT16_IN_32: {
            const int32_t v = std::uniform_int_distribution<int32_t>(-32768, 32767)(gen);
            std::memcpy(s, &v, 4);
            break;
          }
          default: {
            const int16_t v = static_cast<int16_t>(gen());
            std::memcpy(s, &v, 2);
            break;
          }
        }
      }
    }
  }
  bool sampleIsZero(int32_t c, int32_t frame) {
    const uint8_t* s = static_cast<const uint8_t*>(at(c, frame));
    for (int32_t b = 0; b < bytes(); ++b)
      if (s[b] != 0) return false;
    return true;
  }
  bool sampleEquals(int32_t c, int32_t frame, Signal& other, int32_t otherFrame) {
    return std::memcmp(at(c, frame), other.at(c, otherFrame), bytes()) == 0;
  }
};

// What the instance does to a sample on its way through a copying engine:
// the caller's format to the blocks' float32 and back to the output format.
Signal roundTrip(Signal& in, int32_t outFormat, int32_t outStride) {
  Signal f(ZPH_FORMAT_FLOAT32, 1, in.frames, in.channels);
  Signal out(outFormat, outStride, in.frames, in.channels);
  for (int32_t c = 0; c < in.channels; ++c) {
    void* src[1] = {in.at(c, 0)};
    void* mid[1] = {f.at(c, 0)};
    EXPECT_EQ(FdnConvertSamples(src, in.stride, in.format, mid, 1, ZPH_FORMAT_FLOAT32, 1, in.frames), QEL_OK);
    void* mid2[1] = {f.at(c, 0)};
    void* dst[1] = {out.at(c, 0)};
    EXPECT_EQ(FdnConvertSamples(mid2, 1, ZPH_FORMAT_FLOAT32, dst, outStride, outFormat, 1, in.frames), QEL_OK);
  }
  return out;
}

// Runs the whole signal through in calls of `chunk` frames; returns the
// first negative code of the calls (or 0).
int32_t process(ZphInstance* p, Signal& in, Signal& out, int32_t chunk, int32_t from = 0, int32_t to = -1) {
  if (to < 0) to = in.frames;
  int32_t first = QEL_OK;
  for (int32_t at = from; at < to; at += chunk) {
    const int32_t n = std::min(chunk, to - at);
    void* ip[ZPH_MAX_INPUT_CHANNELS];
    for (int32_t c = 0; c < in.channels; ++c) ip[c] = in.at(c, at);
    void* op[2] = {out.at(0, at), out.at(1, at)};
    void* const ipCopy0 = ip[0];
    void* const opCopy0 = op[0];
    const int32_t st = ZphProcess(p, ip, in.stride, in.format, op, out.stride, out.format, n);
    // The caller's pointer arrays are left as given.
    EXPECT_EQ(ip[0], ipCopy0);
    EXPECT_EQ(op[0], opCopy0);
    if (st < 0 && first == QEL_OK) first = st;
  }
  return first;
}

// out[i] == want[i - delay] for i >= delay, zero before, channels 0 and 1.
void expectDelayed(Signal& out, Signal& want, int32_t delay, const std::string& what) {
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < out.frames; ++i) {
      if (i < delay) {
        ASSERT_TRUE(out.sampleIsZero(c, i)) << what << " channel " << c << " frame " << i;
      } else {
        ASSERT_TRUE(out.sampleEquals(c, i, want, i - delay)) << what << " channel " << c << " frame " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------

TEST(ZphApi, ParameterTable) {
  Instance inst;
  enum Kind { I32, I64, NUL };
  struct Row {
    const char* what;
    uint32_t id;
    Kind kind;
    int64_t value;
    int32_t setCode;
    uint32_t readId;  // 0: nothing to read back
    Kind readKind;
    int64_t readValue;
  } rows[] = {
      // Rates: either sets both; outside the list -2 and nothing changes.
      {"input rate 44100", QEL_PARAM_INPUT_SAMPLERATE_I32, I32, 44100, 0, QEL_PARAM_OUTPUT_SAMPLERATE_I32, I32, 44100},
      {"output rate 32000", QEL_PARAM_OUTPUT_SAMPLERATE_I32, I32, 32000, 0, QEL_PARAM_INPUT_SAMPLERATE_I32, I32, 32000},
      {"rate 96000", QEL_PARAM_INPUT_SAMPLERATE_I32, I32, 96000, -2, QEL_PARAM_INPUT_SAMPLERATE_I32, I32, 32000},
      {"rate 44101", QEL_PARAM_OUTPUT_SAMPLERATE_I32, I32, 44101, -2, QEL_PARAM_OUTPUT_SAMPLERATE_I32, I32, 32000},
      {"rate 0", QEL_PARAM_INPUT_SAMPLERATE_I32, I32, 0, -2, QEL_PARAM_INPUT_SAMPLERATE_I32, I32, 32000},
      {"rate 8000", QEL_PARAM_INPUT_SAMPLERATE_I32, I32, 8000, 0, QEL_PARAM_OUTPUT_SAMPLERATE_I32, I32, 8000},
      {"rate 48000", QEL_PARAM_INPUT_SAMPLERATE_I32, I32, 48000, 0, QEL_PARAM_INPUT_SAMPLERATE_I32, I32, 48000},
      // Channel counts -> layout masks.
      {"5 channels", QEL_PARAM_INPUT_CHANNELS_I32, I32, 5, 0, QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0x1F},
      {"6 channels", QEL_PARAM_INPUT_CHANNELS_I32, I32, 6, 0, QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0x3F},
      {"8 channels", QEL_PARAM_INPUT_CHANNELS_I32, I32, 8, 0, QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0x7A7},
      {"12 channels", QEL_PARAM_INPUT_CHANNELS_I32, I32, 12, 0, QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0x180A7A7},
      {"3 channels", QEL_PARAM_INPUT_CHANNELS_I32, I32, 3, 0, QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0},
      {"7 channels", QEL_PARAM_INPUT_CHANNELS_I32, I32, 7, 0, QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0},
      {"2 channels", QEL_PARAM_INPUT_CHANNELS_I32, I32, 2, 0, QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0x6},
      {"13 channels", QEL_PARAM_INPUT_CHANNELS_I32, I32, 13, -10012, QEL_PARAM_INPUT_CHANNELS_I32, I32, 2},
      {"14 channels", QEL_PARAM_INPUT_CHANNELS_I32, I32, 14, -10012, QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0x6},
      {"1 channel", QEL_PARAM_INPUT_CHANNELS_I32, I32, 1, -2, QEL_PARAM_INPUT_CHANNELS_I32, I32, 2},
      {"33 channels", QEL_PARAM_INPUT_CHANNELS_I32, I32, 33, -2, QEL_PARAM_INPUT_CHANNELS_I32, I32, 2},
      {"-1 channels", QEL_PARAM_INPUT_CHANNELS_I32, I32, -1, -2, QEL_PARAM_INPUT_CHANNELS_I32, I32, 2},
      // Masks -> channel counts.
      {"mask 7.1", QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0x7A7, 0, QEL_PARAM_INPUT_CHANNELS_I32, I32, 8},
      {"mask 13.1", QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0x186A7A7, -10012, QEL_PARAM_INPUT_CHANNELS_I32, I32, 8},
      {"mask of one bit", QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0x2, -2, QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0x7A7},
      {"mask bit 30", QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, (int64_t{1} << 30) | 0x6, -2,
       QEL_PARAM_INPUT_CHANNELS_I32, I32, 8},
      {"mask bit 40", QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, (int64_t{1} << 40) | 0x6, -2,
       QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0x7A7},
      {"mask of 33 bits", QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, (int64_t{1} << 33) - 1, -2,
       QEL_PARAM_INPUT_CHANNELS_I32, I32, 8},
      {"mask 0x3", QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0x3, 0, QEL_PARAM_INPUT_CHANNELS_I32, I32, 2},
      {"mask back to 2.0", QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0x6, 0, QEL_PARAM_INPUT_CHANNEL_MASK_I64, I64, 0x6},
      // Buffering mode: any nonzero value is buffered (no range check).
      {"buffer 0", QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32, I32, 0, 0, QEL_PARAM_MIN_FRAME_SAMPLES_I32, I32, 512},
      {"latency direct", 0, I32, 0, 0, QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32, I32, 0},
      {"buffer 1000", QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32, I32, 1000, 0, QEL_PARAM_MIN_FRAME_SAMPLES_I32, I32, 1},
      {"latency buffered", 0, I32, 0, 0, QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32, I32, 512},
      {"buffer -5", QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32, I32, -5, 0, QEL_PARAM_MIN_FRAME_SAMPLES_I32, I32, 1},
      // Commands take no value.
      {"reset defaults", QEL_PARAM_RESET_DEFAULT_CONFIG_NUL, NUL, 0, 0, QEL_PARAM_ZPH_LIMITER_I32, I32, 1},
      {"flush", QEL_PARAM_RESET_INTERNAL_BUFFER_NUL, NUL, 0, 0, 0, I32, 0},
      // Read-only parameters.
      {"output channels", QEL_PARAM_OUTPUT_CHANNELS_I32, I32, 4, 10004, QEL_PARAM_OUTPUT_CHANNELS_I32, I32, 2},
      {"output mask", QEL_PARAM_OUTPUT_CHANNEL_MASK_I64, I64, 0x3F, 10004, QEL_PARAM_OUTPUT_CHANNEL_MASK_I64, I64, 0x6},
      {"min frame", QEL_PARAM_MIN_FRAME_SAMPLES_I32, I32, 512, 10004, QEL_PARAM_MIN_FRAME_SAMPLES_I32, I32, 1},
      {"algorithm latency", QEL_PARAM_ALGORITHM_LATENCY_SAMPLES_I32, I32, 5, 10004,
       QEL_PARAM_ALGORITHM_LATENCY_SAMPLES_I32, I32, 0},
      {"banner", QEL_PARAM_INFO_BANNER_STR, I64, 0, 10004, 0, I32, 0},
      {"version", QEL_PARAM_VERSION_STR, I64, 0, 10004, 0, I32, 0},
      // Engine numbers are forwarded.
      {"gain -6000", QEL_PARAM_ZPH_GAIN_I32, I32, -6000, 0, QEL_PARAM_ZPH_GAIN_I32, I32, -6000},
      {"gain 1", QEL_PARAM_ZPH_GAIN_I32, I32, 1, -10006, QEL_PARAM_ZPH_GAIN_I32, I32, -6000},
      {"limiter 2", QEL_PARAM_ZPH_LIMITER_I32, I32, 2, -10006, QEL_PARAM_ZPH_LIMITER_I32, I32, 1},
      {"limiter 0", QEL_PARAM_ZPH_LIMITER_I32, I32, 0, 0, QEL_PARAM_ZPH_LIMITER_I32, I32, 0},
      // Unknown numbers: accepted and ignored.
      {"unknown", 0x12345678, I32, 7, 0, 0, I32, 0},
      {"unknown engine neighbour", 0x100150EE, I32, 7, 0, 0, I32, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.id != 0) {
      int32_t v32 = static_cast<int32_t>(r.value);
      int64_t v64 = r.value;
      const void* value = r.kind == I32 ? static_cast<const void*>(&v32)
                                        : (r.kind == I64 ? static_cast<const void*>(&v64) : nullptr);
      EXPECT_EQ(ZphSetParam(inst.p, r.id, value), r.setCode);
    }
    if (r.readId != 0) {
      if (r.readKind == I32) {
        EXPECT_EQ(inst.get(r.readId), r.readValue);
      } else {
        EXPECT_EQ(inst.get64(r.readId), r.readValue);
      }
    }
  }

  // Reads: the commands cannot be read; an unknown number leaves the value.
  int32_t v = 77;
  EXPECT_EQ(ZphGetParam(inst.p, QEL_PARAM_RESET_DEFAULT_CONFIG_NUL, &v), 10005);
  EXPECT_EQ(ZphGetParam(inst.p, QEL_PARAM_RESET_INTERNAL_BUFFER_NUL, &v), 10005);
  EXPECT_EQ(ZphGetParam(inst.p, 0x12345678, &v), QEL_OK);
  EXPECT_EQ(ZphGetParam(inst.p, 0x10015140, &v), QEL_OK);
  EXPECT_EQ(v, 77);
  EXPECT_EQ(inst.get(QEL_PARAM_OUTPUT_CHANNELS_I32), 2);

  // Null values and null instances.
  EXPECT_EQ(ZphSetParam(inst.p, QEL_PARAM_INPUT_CHANNELS_I32, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphSetParam(inst.p, QEL_PARAM_ZPH_GAIN_I32, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphSetParam(inst.p, QEL_PARAM_ZPH_HEADPHONE_EQ_PTR, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphGetParam(inst.p, QEL_PARAM_INPUT_CHANNELS_I32, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphGetParam(nullptr, QEL_PARAM_INPUT_CHANNELS_I32, &v), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphSetParam(nullptr, QEL_PARAM_INPUT_CHANNELS_I32, &v), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphSetParam(nullptr, QEL_PARAM_RESET_INTERNAL_BUFFER_NUL, nullptr), QEL_ERR_INVALID_ARG);
}

TEST(ZphApi, BannerAndVersionNeedNoInstance) {
  const char* text = nullptr;
  ASSERT_EQ(ZphGetParam(nullptr, QEL_PARAM_VERSION_STR, &text), QEL_OK);
  EXPECT_STREQ(text, "1.4.8.0.11998");
  const char* banner = nullptr;
  ASSERT_EQ(ZphGetParam(nullptr, QEL_PARAM_INFO_BANNER_STR, &banner), QEL_OK);
  ASSERT_NE(banner, nullptr);
  const std::string b = banner;
  EXPECT_NE(b.find("1.4.8.0.11998"), std::string::npos);
  EXPECT_NE(b.find("floating point"), std::string::npos);
  EXPECT_NE(b.find("Linux"), std::string::npos);
  EXPECT_NE(b.find('\n'), b.rfind('\n'));  // several lines
  EXPECT_EQ(ZphGetParam(nullptr, QEL_PARAM_VERSION_STR, nullptr), QEL_ERR_INVALID_ARG);
}

TEST(ZphApi, SameRateNeitherFlushesNorRewinds) {
  // 100 frames wait in the adapter when the rate is set. Setting the rate
  // the engine already runs at keeps them; a new rate flushes them away.
  for (int32_t rate : {48000, 44100}) {
    SCOPED_TRACE(rate);
    Instance inst;
    inst.makeCopy();
    Signal in(ZPH_FORMAT_FLOAT32, 1, 3 * kBlock), out(ZPH_FORMAT_FLOAT32, 1, 3 * kBlock);
    in.randomise(5);
    ASSERT_EQ(process(inst.p, in, out, 100, 0, 100), QEL_OK);
    ASSERT_EQ(inst.set(QEL_PARAM_INPUT_SAMPLERATE_I32, rate), QEL_OK);
    ASSERT_EQ(process(inst.p, in, out, 1000, 100), QEL_OK);
    Signal want = roundTrip(in, ZPH_FORMAT_FLOAT32, 1);
    if (rate == 48000) {
      expectDelayed(out, want, kBlock, "kept");
    } else {
      // The 100 frames before the flush are gone; the flush restarted the
      // block at frame 100.
      for (int32_t i = kBlock; i < kBlock + 100; ++i) ASSERT_TRUE(out.sampleIsZero(0, i)) << i;
      for (int32_t i = kBlock + 100; i < out.frames; ++i) ASSERT_TRUE(out.sampleEquals(0, i, want, i - kBlock)) << i;
    }
  }
}

TEST(ZphApi, BufferedInstanceIsAnExact512FrameDelay) {
  // Every chunk size and every format, the same format in and out, and a
  // few mixed pairs with a stride of 2: output frame i is input frame
  // i - 512 after the converters' round trip, bit for bit.
  struct Case {
    int32_t inFormat, outFormat, stride;
  };
  std::vector<Case> cases;
  for (int32_t f = 0; f < ZPH_FORMAT_COUNT; ++f) cases.push_back({f, f, 1});
  cases.push_back({ZPH_FORMAT_INT16, ZPH_FORMAT_FLOAT32, 2});
  cases.push_back({ZPH_FORMAT_FLOAT32, ZPH_FORMAT_INT24_IN_32, 2});
  cases.push_back({ZPH_FORMAT_INT32, ZPH_FORMAT_INT16, 2});
  const int32_t frames = 3 * 4096 + 123;
  for (const Case& k : cases) {
    Signal in(k.inFormat, k.stride, frames);
    in.randomise(static_cast<uint32_t>(17 + k.inFormat));
    Signal want = roundTrip(in, k.outFormat, k.stride);
    for (int32_t chunk : {1, 37, 511, 512, 513, 1000, 4096}) {
      const std::string what = "formats " + std::to_string(k.inFormat) + "->" + std::to_string(k.outFormat) +
                               " stride " + std::to_string(k.stride) + " chunk " + std::to_string(chunk);
      Instance inst;
      inst.makeCopy();
      Signal out(k.outFormat, k.stride, frames, 2, 0xCD);
      ASSERT_EQ(process(inst.p, in, out, chunk), QEL_OK) << what;
      expectDelayed(out, want, kBlock, what);
    }
  }
}

TEST(ZphApi, LimiterAddsItsLookAheadToTheLatency) {
  // Below the knee the limiter only delays, by 32 frames.
  Instance inst;
  inst.makeCopy(true);
  Signal in(ZPH_FORMAT_FLOAT32, 1, 4 * kBlock), out(ZPH_FORMAT_FLOAT32, 1, 4 * kBlock, 2, 0xCD);
  in.randomise(8);
  ASSERT_EQ(process(inst.p, in, out, 300), QEL_OK);
  Signal want = roundTrip(in, ZPH_FORMAT_FLOAT32, 1);
  expectDelayed(out, want, kBlock + 32, "limiter on");
  EXPECT_EQ(inst.get(QEL_PARAM_ALGORITHM_LATENCY_SAMPLES_I32), 0);
}

TEST(ZphApi, DirectModeTakesWholeBlocks) {
  Instance inst;
  inst.makeCopy();
  ASSERT_EQ(inst.set(QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32, 0), QEL_OK);
  Signal in(ZPH_FORMAT_FLOAT32, 1, 2048), out(ZPH_FORMAT_FLOAT32, 1, 2048, 2, 0xCD);
  in.randomise(9);
  Signal want = roundTrip(in, ZPH_FORMAT_FLOAT32, 1);

  // 1024 frames: two blocks, no delay.
  ASSERT_EQ(process(inst.p, in, out, 1024, 0, 1024), QEL_OK);
  for (int32_t i = 0; i < 1024; ++i) ASSERT_TRUE(out.sampleEquals(0, i, want, i)) << i;
  // 0 frames: nothing.
  void* ip[2] = {in.at(0, 0), in.at(1, 0)};
  void* op[2] = {out.at(0, 0), out.at(1, 0)};
  ASSERT_EQ(ZphProcess(inst.p, ip, 1, 0, op, 1, 0, 0), QEL_OK);
  // 600 frames: one block processed, the remainder refused and written as silence.
  ASSERT_EQ(process(inst.p, in, out, 600, 1024, 1624), ZPH_VALUE_REFUSED);
  for (int32_t i = 1024; i < 1536; ++i) ASSERT_TRUE(out.sampleEquals(1, i, want, i)) << i;
  for (int32_t i = 1536; i < 1624; ++i) ASSERT_TRUE(out.sampleIsZero(0, i) && out.sampleIsZero(1, i)) << i;
  // Still usable: the next whole block is taken.
  ASSERT_EQ(process(inst.p, in, out, 512, 1536, 2048), QEL_OK);
  for (int32_t i = 1536; i < 2048; ++i) ASSERT_TRUE(out.sampleEquals(0, i, want, i)) << i;

  // A channel change keeps direct mode; 100 frames are still refused.
  ASSERT_EQ(inst.set(QEL_PARAM_INPUT_CHANNELS_I32, 5), QEL_OK);
  EXPECT_EQ(inst.get(QEL_PARAM_MIN_FRAME_SAMPLES_I32), 512);
  EXPECT_EQ(inst.get(QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32), 0);
  Signal five(ZPH_FORMAT_FLOAT32, 1, 512, 5), fiveOut(ZPH_FORMAT_FLOAT32, 1, 512);
  five.randomise(10);
  EXPECT_EQ(process(inst.p, five, fiveOut, 100, 0, 100), ZPH_VALUE_REFUSED);
  EXPECT_EQ(process(inst.p, five, fiveOut, 512), QEL_OK);
}

TEST(ZphApi, DirectModeRemainderIsSilenceInTheCallersLayout) {
  // int16 with a stride of 2: the refused remainder's frames are zeroed,
  // the samples between them (another stream's) are left alone.
  Instance inst;
  inst.makeCopy();
  ASSERT_EQ(inst.set(QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32, 0), QEL_OK);
  Signal in(ZPH_FORMAT_INT16, 2, 600), out(ZPH_FORMAT_INT16, 1, 1200, 2, 0x5A);
  in.randomise(15);
  void* ip[2] = {in.at(0, 0), in.at(1, 0)};
  void* op[2] = {out.at(0, 0), out.at(1, 0)};
  ASSERT_EQ(ZphProcess(inst.p, ip, 2, ZPH_FORMAT_INT16, op, 2, ZPH_FORMAT_INT16, 600), ZPH_VALUE_REFUSED);
  Signal want = roundTrip(in, ZPH_FORMAT_INT16, 2);
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < 600; ++i) {
      if (i < kBlock) {
        ASSERT_TRUE(out.sampleEquals(c, 2 * i, want, i)) << i;
      } else {
        ASSERT_TRUE(out.sampleIsZero(c, 2 * i)) << i;
      }
      int16_t between;
      std::memcpy(&between, out.at(c, 2 * i + 1), 2);
      ASSERT_EQ(between, 0x5A5A) << i;
    }
  }
}

TEST(ZphApi, ModeChangeWithAPartBlockPending) {
  // 100 frames wait in buffered mode; switching to direct mode must not
  // leave them behind (the next whole block would be refused for ever).
  Instance inst;
  inst.makeCopy();
  Signal in(ZPH_FORMAT_FLOAT32, 1, 1124), out(ZPH_FORMAT_FLOAT32, 1, 1124);
  in.randomise(11);
  Signal want = roundTrip(in, ZPH_FORMAT_FLOAT32, 1);
  ASSERT_EQ(process(inst.p, in, out, 100, 0, 100), QEL_OK);
  ASSERT_EQ(inst.set(QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32, 0), QEL_OK);
  ASSERT_EQ(process(inst.p, in, out, 512, 100, 612), QEL_OK);
  for (int32_t i = 100; i < 612; ++i) ASSERT_TRUE(out.sampleEquals(0, i, want, i)) << i;
  // And back: buffered again, starting from silence.
  ASSERT_EQ(inst.set(QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32, 1), QEL_OK);
  ASSERT_EQ(process(inst.p, in, out, 512, 612, 1124), QEL_OK);
  for (int32_t i = 612; i < 1124; ++i) ASSERT_TRUE(out.sampleIsZero(0, i)) << i;
}

TEST(ZphApi, ChannelChangeAndFlushDropThePendingBlock) {
  // After a layout change or the flush command the output restarts from
  // silence: neither the last processed block nor the frames waiting in
  // the adapter come out again.
  enum { kMask, kCount, kFlush };
  for (int step : {kMask, kCount, kFlush}) {
    SCOPED_TRACE(step);
    Instance inst;
    inst.makeCopy();
    Signal in(ZPH_FORMAT_FLOAT32, 1, 2 * kBlock + 200), out(ZPH_FORMAT_FLOAT32, 1, 2 * kBlock + 200, 2, 0xCD);
    in.randomise(12);
    ASSERT_EQ(process(inst.p, in, out, 700, 0, kBlock + 200), QEL_OK);  // one block done, 200 waiting
    int32_t st;
    if (step == kMask) {
      st = inst.set64(QEL_PARAM_INPUT_CHANNEL_MASK_I64, 0x3);  // same count, new layout
    } else if (step == kCount) {
      st = inst.set(QEL_PARAM_INPUT_CHANNELS_I32, 3);
    } else {
      st = ZphSetParam(inst.p, QEL_PARAM_RESET_INTERNAL_BUFFER_NUL, nullptr);
    }
    ASSERT_EQ(st, QEL_OK);
    if (step == kCount) {
      ASSERT_EQ(inst.set(QEL_PARAM_INPUT_CHANNELS_I32, 2), QEL_OK);
    }
    ASSERT_EQ(process(inst.p, in, out, 300, kBlock + 200), QEL_OK);
    for (int32_t i = kBlock + 200; i < out.frames; ++i) {
      ASSERT_TRUE(out.sampleIsZero(0, i) && out.sampleIsZero(1, i)) << i;
    }
  }
}

TEST(ZphApi, WithoutARoomEveryFrameIsSilenceAndTheErrorReported) {
  // The engine refuses every block until a room is installed. The call
  // still consumes all input and writes every output frame.
  for (int32_t format : {ZPH_FORMAT_FLOAT32, ZPH_FORMAT_INT16}) {
    for (int32_t buffering : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " buffering " << buffering);
      Instance inst;
      ASSERT_EQ(inst.set(QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32, buffering), QEL_OK);
      const int32_t frames = buffering ? 1500 : 1024;
      Signal in(format, 1, 3 * frames), out(format, 1, 3 * frames, 2, 0x7F);
      in.randomise(13);
      ASSERT_EQ(process(inst.p, in, out, frames, 0, frames), QEL_ERR_INVALID_ARG);
      for (int32_t i = 0; i < frames; ++i) ASSERT_TRUE(out.sampleIsZero(0, i) && out.sampleIsZero(1, i)) << i;
      // The instance stays usable: with convolution bypassed it renders.
      ASSERT_EQ(inst.set(QEL_PARAM_ZPH_BYPASS_CONV_I32, 1), QEL_OK);
      ASSERT_EQ(inst.set(QEL_PARAM_ZPH_BYPASS_REVERB_I32, 1), QEL_OK);
      ASSERT_EQ(inst.set(QEL_PARAM_ZPH_LIMITER_I32, 0), QEL_OK);
      ASSERT_EQ(process(inst.p, in, out, frames, frames, 3 * frames), QEL_OK);
      Signal want = roundTrip(in, format, 1);
      const int32_t delay = buffering ? kBlock : 0;
      // The blocks that failed came out as silence (after the buffering
      // delay); the frames still waiting in the adapter were rendered.
      const int32_t failed = frames / kBlock * kBlock;
      for (int32_t i = 0; i < failed + delay; ++i) ASSERT_TRUE(out.sampleIsZero(0, i)) << i;
      int32_t nonzero = 0;
      for (int32_t i = failed + delay; i < 3 * frames; ++i) {
        ASSERT_TRUE(out.sampleEquals(0, i, want, i - delay)) << i;
        nonzero += !want.sampleIsZero(0, i - delay);
      }
      EXPECT_GT(nonzero, 100);
    }
  }
}

TEST(ZphApi, ProcessRefusesBadArguments) {
  Instance inst;
  inst.makeCopy();
  std::vector<float> l(600, 0.25f), r(600, 0.25f), ol(600, 9.0f), orr(600, 9.0f);
  void* ins[2] = {l.data(), r.data()};
  void* outs[2] = {ol.data(), orr.data()};
  void* nullIn[2] = {l.data(), nullptr};
  void* nullOut[2] = {nullptr, orr.data()};
  EXPECT_EQ(ZphProcess(nullptr, ins, 1, 0, outs, 1, 0, 512), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphProcess(inst.p, nullptr, 1, 0, outs, 1, 0, 512), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphProcess(inst.p, ins, 1, 0, nullptr, 1, 0, 512), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphProcess(inst.p, nullIn, 1, 0, outs, 1, 0, 512), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphProcess(inst.p, ins, 1, 0, nullOut, 1, 0, 512), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphProcess(inst.p, ins, 1, 0, outs, 1, 0, -1), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphProcess(inst.p, ins, 1, 5, outs, 1, 0, 512), ZPH_FORMAT_UNKNOWN);
  EXPECT_EQ(ZphProcess(inst.p, ins, 1, 0, outs, 1, -1, 512), ZPH_FORMAT_UNKNOWN);
  // None of these consumed anything or touched the outputs.
  EXPECT_EQ(ol[0], 9.0f);
  EXPECT_EQ(orr[599], 9.0f);
  // The 12-channel limit holds for the pointer array too.
  ASSERT_EQ(inst.set(QEL_PARAM_INPUT_CHANNELS_I32, 3), QEL_OK);
  void* three[3] = {l.data(), r.data(), nullptr};
  EXPECT_EQ(ZphProcess(inst.p, three, 1, 0, outs, 1, 0, 512), QEL_ERR_INVALID_ARG);
}

#if defined(__SSE__)
TEST(ZphApi, ProcessRestoresTheCallersFloatingPointControl) {
  Instance inst;
  inst.makeCopy();
  std::vector<float> l(700, 1e-40f), r(700, -1e-40f), ol(700), orr(700);
  void* ins[2] = {l.data(), r.data()};
  void* outs[2] = {ol.data(), orr.data()};
  const unsigned saved = _mm_getcsr();
  for (unsigned extra : {0u, 0x8040u, 0x6000u /* round toward zero */}) {
    const unsigned want = (saved & ~0xE040u) | extra;
    _mm_setcsr(want);
    const int32_t st = ZphProcess(inst.p, ins, 1, 0, outs, 1, 0, 700);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(st, QEL_OK);
    // Exception flags (bits 0..5) may be raised by the work; the control
    // bits must come back as they were.
    EXPECT_EQ(after & ~0x3Fu, want & ~0x3Fu) << std::hex << extra;
  }
}
#endif

// ---------------------------------------------------------------------------

TEST(ZphApi, GetSizeCountsReserveEngineAndScratch) {
  for (const ZphEngineConfig& c : {ZphEngineConfig{12, 1024, 128, 512}, ZphEngineConfig{32, 65536, 65536, 512},
                                   ZphEngineConfig{0, 0, 0, 512}, ZphEngineConfig{2, 100, 8, 512}}) {
    const uint64_t engine = ZphEngineGetSize(&c);
    ASSERT_GT(engine, 0u);
    EXPECT_EQ(ZphGetSize(&c), ZPH_INSTANCE_RESERVE + ((engine + 7) & ~7ull) + ZphEngineGetScratchSize(&c));
  }
  const ZphEngineConfig bad = {33, 1024, 128, 512};
  EXPECT_EQ(ZphGetSize(&bad), ZPH_INSTANCE_RESERVE);
  EXPECT_EQ(ZphGetSize(nullptr), ZPH_INSTANCE_RESERVE);
}

TEST(ZphApi, LifecycleOverAGridOfConfigurations) {
  const ZphEngineConfig configs[] = {
      {12, 1024, 128, 512}, {32, 65536, 65536, 512}, {0, 0, 0, 512}, {2, 512, 8, 512}, {1, 1, 0, 512},
  };
  for (const ZphEngineConfig& c : configs) {
    SCOPED_TRACE(testing::Message() << c.channelPairs << "/" << c.brirLength << "/" << c.hpeqLength);
    ZphInstance* p = nullptr;
    ASSERT_EQ(ZphCreate(&p, &c), QEL_OK);
    ASSERT_NE(p, nullptr);
    int32_t one = 1;
    EXPECT_EQ(ZphSetParam(p, QEL_PARAM_ZPH_BYPASS_CONV_I32, &one), QEL_OK);
    std::vector<float> l(1000, 0.5f), r(1000, -0.5f), ol(1000), orr(1000);
    void* ins[2] = {l.data(), r.data()};
    void* outs[2] = {ol.data(), orr.data()};
    EXPECT_EQ(ZphProcess(p, ins, 1, 0, outs, 1, 0, 1000), QEL_OK);
    EXPECT_EQ(ZphDestroy(p), QEL_OK);
  }
  // Invalid configurations: nothing handed out, nothing leaked.
  for (const ZphEngineConfig& c : {ZphEngineConfig{33, 1024, 128, 512}, ZphEngineConfig{12, 65537, 128, 512},
                                   ZphEngineConfig{0, 0, 0, 0}, ZphEngineConfig{-1, 1024, 128, 512}}) {
    ZphInstance* p = reinterpret_cast<ZphInstance*>(0x1);
    EXPECT_EQ(ZphCreate(&p, &c), QEL_ERR_INVALID_ARG);
    EXPECT_EQ(p, nullptr);
  }
  ZphInstance* p = reinterpret_cast<ZphInstance*>(0x1);
  EXPECT_EQ(ZphCreate(&p, nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(ZphCreate(nullptr, &kDefaultConfig), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphDestroy(nullptr), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphDeinit(nullptr), QEL_ERR_INVALID_ARG);
}

TEST(ZphApi, InitIntoExactlyGetSizeBytes) {
  for (const ZphEngineConfig& c : {ZphEngineConfig{12, 1024, 128, 512}, ZphEngineConfig{2, 512, 8, 512}}) {
    const uint32_t size = ZphGetSize(&c);
    // Exactly the size (malloc'd, so the sanitizer sees any byte beyond),
    // dirtied to show that nothing relies on zeroed memory.
    void* memory = std::malloc(size);
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 0xA5, size);
    ASSERT_EQ(ZphInit(memory, &c), QEL_OK);
    auto* p = static_cast<ZphInstance*>(memory);
    // The arena starts right after the reserve; the scratch lies inside.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(p->engine), static_cast<uint8_t*>(memory) + ZPH_INSTANCE_RESERVE);
    EXPECT_LE(static_cast<uint8_t*>(p->scratch) + ZphEngineGetScratchSize(&c), static_cast<uint8_t*>(memory) + size);
    for (float* b : p->inputBlocks) EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    for (float* b : p->outputBlocks) EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);

    // It processes: the first 512 frames are silence, not the old contents.
    int32_t v = 1;
    ASSERT_EQ(ZphSetParam(p, QEL_PARAM_ZPH_BYPASS_CONV_I32, &v), QEL_OK);
    ASSERT_EQ(ZphSetParam(p, QEL_PARAM_ZPH_BYPASS_REVERB_I32, &v), QEL_OK);
    v = 0;
    ASSERT_EQ(ZphSetParam(p, QEL_PARAM_ZPH_LIMITER_I32, &v), QEL_OK);
    Signal in(ZPH_FORMAT_FLOAT32, 1, 2000), out(ZPH_FORMAT_FLOAT32, 1, 2000, 2, 0xCD);
    in.randomise(14);
    ASSERT_EQ(process(p, in, out, 333), QEL_OK);
    Signal want = roundTrip(in, ZPH_FORMAT_FLOAT32, 1);
    expectDelayed(out, want, kBlock, "caller memory");

    EXPECT_EQ(ZphDeinit(p), QEL_OK);
    // Detached: every entry point now refuses it.
    EXPECT_EQ(ZphSetParam(p, QEL_PARAM_ZPH_LIMITER_I32, &v), QEL_ERR_INVALID_ARG);
    EXPECT_EQ(ZphGetParam(p, QEL_PARAM_ZPH_LIMITER_I32, &v), QEL_ERR_INVALID_ARG);
    EXPECT_EQ(process(p, in, out, 512, 0, 512), QEL_ERR_INVALID_ARG);
    std::free(memory);
  }
}

TEST(ZphApi, InitRefusesBadMemory) {
  const uint32_t size = ZphGetSize(&kDefaultConfig);
  std::vector<uint64_t> words(size / 8 + 2);
  EXPECT_EQ(ZphInit(nullptr, &kDefaultConfig), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphInit(reinterpret_cast<uint8_t*>(words.data()) + 4, &kDefaultConfig), QEL_ERR_MISALIGNED);
  // An invalid configuration leaves an instance without an engine, which
  // every entry point refuses and ZphDeinit accepts.
  const ZphEngineConfig bad = {40, 1024, 128, 512};
  EXPECT_EQ(ZphInit(words.data(), &bad), QEL_ERR_INVALID_ARG);
  auto* p = reinterpret_cast<ZphInstance*>(words.data());
  int32_t v = 0;
  EXPECT_EQ(ZphSetParam(p, QEL_PARAM_INPUT_CHANNELS_I32, &v), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphGetParam(p, QEL_PARAM_INPUT_SAMPLERATE_I32, &v), QEL_ERR_INVALID_ARG);
  float x[512] = {};
  void* ins[2] = {x, x};
  void* outs[2] = {x, x};
  EXPECT_EQ(ZphProcess(p, ins, 1, 0, outs, 1, 0, 512), QEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZphDeinit(p), QEL_OK);
}

// ---------------------------------------------------------------------------

TEST(ZphApi, DebugPrintGoesToStdoutAndTheSink) {
  std::string sunk;
  axo::SetDebugSink([](const char* m, void* ctx) { *static_cast<std::string*>(ctx) += m; }, &sunk);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ZphDebugPrint("ZPC file %s\n", "room.zpc"), 0);
  const std::string longText(5000, 'x');
  EXPECT_EQ(ZphDebugPrint("%s", longText.c_str()), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  axo::SetDebugSink(nullptr, nullptr);
  const std::string want = "ZPC file room.zpc\n" + std::string(4095, 'x');
  EXPECT_EQ(printed, want);
  EXPECT_EQ(sunk, want);
}

TEST(ZphApi, DescriptorTable) {
  const ZphParamGroup* groups = ZphParamGroups();
  int32_t rows = 0;
  for (int32_t g = 0; g < ZPH_PARAM_GROUP_COUNT; ++g) rows += groups[g].rowCount;
  EXPECT_EQ(rows, 20);
  EXPECT_STREQ(groups[0].shortName, "zph");
  EXPECT_STREQ(groups[0].name, "Zelphi");
  EXPECT_STREQ(groups[0].longName, "QEL Zelphi");
  EXPECT_STREQ(groups[2].shortName, "Common");
  EXPECT_STREQ(groups[2].name, "Common API");
  EXPECT_STREQ(groups[2].longName, "Common API parameters");
  // Every row: word 1, found by its number, and its default obeys its rule.
  for (int32_t g = 0; g < ZPH_PARAM_GROUP_COUNT; ++g) {
    for (int32_t i = 0; i < groups[g].rowCount; ++i) {
      const ZphParamDescriptor& d = groups[g].rows[i];
      SCOPED_TRACE(d.identifier);
      EXPECT_EQ(d.word, 1);
      EXPECT_EQ(ZphFindParamDescriptor(d.id), &d);
      const FdnValueDescriptor* r = d.rule;
      ASSERT_NE(r, nullptr);
      switch (r->type) {
        case FDN_VALUE_INT32_RANGE: {
          std::vector<int32_t> v(r->count, r->rule.i32Range.defaultValue);
          EXPECT_EQ(FdnCheckValue(v.data(), r), QEL_OK);
          break;
        }
        case FDN_VALUE_INT32_LIST: {
          std::vector<int32_t> v(r->count, r->rule.i32List.defaultValue);
          EXPECT_EQ(FdnCheckValue(v.data(), r), QEL_OK);
          break;
        }
        case FDN_VALUE_INT64_LIST: {
          std::vector<int64_t> v(r->count, r->rule.i64List.defaultValue);
          EXPECT_EQ(FdnCheckValue(v.data(), r), QEL_OK);
          break;
        }
        default:
          EXPECT_EQ(r->type, FDN_VALUE_NONE);
      }
    }
  }
  // The parameters without a row.
  for (uint32_t id : std::initializer_list<uint32_t>{QEL_PARAM_ZPH_ROOM_MODEL_PTR, QEL_PARAM_ZPH_HEADPHONE_EQ_PTR, QEL_PARAM_ZPH_ROOM_MODEL_UUID,
                      QEL_PARAM_ZPH_HEADPHONE_EQ_UUID, QEL_PARAM_ZPH_SETTINGS, QEL_PARAM_INFO_BANNER_STR,
                      QEL_PARAM_VERSION_STR}) {
    EXPECT_EQ(ZphFindParamDescriptor(id), nullptr) << std::hex << id;
  }
  // The rules the parameter interface uses.
  const FdnValueDescriptor* rates = ZphInputRateRule();
  ASSERT_EQ(rates->type, FDN_VALUE_INT32_LIST);
  const std::vector<int32_t> list(rates->rule.i32List.entries, rates->rule.i32List.entries + rates->rule.i32List.entryCount);
  EXPECT_EQ(list, (std::vector<int32_t>{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}));
  EXPECT_EQ(ZphFindParamDescriptor(QEL_PARAM_INPUT_CHANNEL_MASK_I64)->optionLabels[5], std::string("13.1"));
  EXPECT_EQ(ZphFindParamDescriptor(QEL_PARAM_ZPH_GAIN_I32)->scale, 1000.0f);
  EXPECT_EQ(ZphFindParamDescriptor(QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32)->flags, 0x2020u);
  EXPECT_EQ(ZphChannelCountMask(14), 0x186A7A7);
  EXPECT_EQ(ZphChannelCountMask(4), 0);
}

}  // namespace
