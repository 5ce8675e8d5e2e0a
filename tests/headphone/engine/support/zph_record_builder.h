// Builders of engine install records (room model, headphone equaliser) in
// plain byte buffers, and an engine owned by a test: arena, scratch and
// process buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "headphone/engine/zph_engine.h"
#include "headphone/engine/zph_types.h"

namespace zphtest {

// A room record: header fields plus one int16 tap array and shift per
// filter (2k left ear, 2k + 1 right ear of channel k).
struct RoomRecord {
  uint8_t uuid[16] = {};
  int32_t channelMask = 0x6;
  int32_t numPairs = 2;
  int32_t brirLength = 1024;
  int32_t sampleRate = 48000;
  int32_t reverbGain = 0;
  int32_t reverbCut = 8000;
  std::vector<int16_t> shifts;              // 2 * numPairs
  std::vector<std::vector<int16_t>> taps;   // 2 * numPairs arrays of brirLength

  RoomRecord(int32_t pairs, int32_t length, int32_t mask)
      : channelMask(mask), numPairs(pairs), brirLength(length),
        shifts(2 * pairs, 0), taps(2 * pairs, std::vector<int16_t>(length, 0)) {}

  // Filter f: one tap of `value` x 2^-shift at `delay`.
  void Impulse(int32_t f, int32_t delay, int16_t value = 16384, int16_t shift = 14) {
    shifts[f] = shift;
    taps[f][delay] = value;
  }

  // The record bytes as the engine reads them (8-aligned storage).
  std::vector<uint64_t> Bytes(uint64_t* size = nullptr) const {
    const uint64_t bytes = ZphRoomModelDataSize(numPairs, brirLength);
    std::vector<uint64_t> words((bytes + 7) / 8, 0);
    uint8_t* p = reinterpret_cast<uint8_t*>(words.data());
    ZphRoomModelData h{};
    std::memcpy(h.uuid, uuid, 16);
    h.channelMask = channelMask;
    h.numPairs = numPairs;
    h.brirLength = brirLength;
    h.sampleRate = sampleRate;
    h.reverbGain = reverbGain;
    h.reverbCut = reverbCut;
    std::memcpy(p, &h, sizeof h);
    int16_t* s = reinterpret_cast<int16_t*>(p + ZPH_ROOM_OFFSET_SHIFT);
    for (size_t f = 0; f < shifts.size(); ++f) s[f] = shifts[f];
    int16_t* t = s + shifts.size();
    for (size_t f = 0; f < taps.size() && brirLength > 0; ++f)
      std::memcpy(t + f * brirLength, taps[f].data(), taps[f].size() * sizeof(int16_t));
    if (size) *size = bytes;
    return words;
  }
};

struct HpeqRecord {
  uint8_t uuid[16] = {};
  int32_t sampleRate = 48000;
  int16_t shiftLeft = 14, shiftRight = 14;
  std::vector<int16_t> left, right;

  explicit HpeqRecord(int32_t length) : left(length, 0), right(length, 0) {}

  std::vector<uint64_t> Bytes(uint64_t* size = nullptr) const {
    const uint64_t bytes = ZphHeadphoneEqDataSize(left.size());
    std::vector<uint64_t> words((bytes + 7) / 8, 0);
    uint8_t* p = reinterpret_cast<uint8_t*>(words.data());
    ZphHeadphoneEqData h{};
    std::memcpy(h.uuid, uuid, 16);
    h.sampleRate = sampleRate;
    h.length = static_cast<int32_t>(left.size());
    h.shiftLeft = shiftLeft;
    h.shiftRight = shiftRight;
    std::memcpy(p, &h, sizeof h);
    if (!left.empty()) {
      std::memcpy(p + ZPH_HPEQ_OFFSET_TAPS, left.data(), left.size() * 2);
      std::memcpy(p + ZPH_HPEQ_OFFSET_TAPS + left.size() * 2, right.data(), right.size() * 2);
    }
    if (size) *size = bytes;
    return words;
  }
};

// An engine in an arena of exactly ZphEngineGetSize bytes, its scratch,
// and twelve input and two output blocks.
struct TestEngine {
  ZphEngineConfig config;
  std::vector<uint64_t> arena;
  std::vector<uint64_t> scratch;
  ZphEngine* engine = nullptr;
  int32_t created = -1;
  std::vector<std::vector<float>> in;
  std::vector<std::vector<float>> out;
  float* inPtr[ZPH_ENGINE_MAX_INPUTS];
  float* outPtr[2];

  explicit TestEngine(ZphEngineConfig c = {12, 1024, 128, 512})
      : config(c),
        arena((ZphEngineGetSize(&c) + 7) / 8, 0xA5A5A5A5A5A5A5A5ull),
        scratch((ZphEngineGetScratchSize(&c) + 7) / 8, 0x5A5A5A5A5A5A5A5Aull),
        in(ZPH_ENGINE_MAX_INPUTS, std::vector<float>(512, 0.0f)),
        out(2, std::vector<float>(512, 0.0f)) {
    created = ZphEngineCreate(&engine, arena.data(), nullptr, &config);
    for (int i = 0; i < ZPH_ENGINE_MAX_INPUTS; ++i) inPtr[i] = in[i].data();
    outPtr[0] = out[0].data();
    outPtr[1] = out[1].data();
  }

  int32_t Install(const RoomRecord& r) {
    uint64_t size = 0;
    const std::vector<uint64_t> bytes = r.Bytes(&size);
    return ZphEngineSetRoomModel(engine, reinterpret_cast<const ZphRoomModelData*>(bytes.data()),
                                 size, scratch.data());
  }
  int32_t Install(const HpeqRecord& r) {
    uint64_t size = 0;
    const std::vector<uint64_t> bytes = r.Bytes(&size);
    return ZphEngineSetHeadphoneEq(engine, reinterpret_cast<const ZphHeadphoneEqData*>(bytes.data()),
                                   size, scratch.data());
  }
  int32_t Process(int32_t n, ZphChannelMask mask) {
    return ZphEngineProcess(engine, inPtr, outPtr, n, mask, 512, scratch.data());
  }
  // Only the convolution (and whatever else the test switches on).
  void Plain() {
    ZphEngineSetBypassReverb(engine, 1);
    ZphEngineSetLimiter(engine, 0);
  }
};

}  // namespace zphtest
