// Room-model files for headphone tests: a room described by its filters
// (int16 taps with one shift per filter) written as a ZPC file or as a
// QELCS configuration set (alone, or several rooms with headphone
// equalisers), an identity room and a random decaying room, and a
// double-precision reference renderer.
//
// Header-only, and built only on other header-only writers, so that tests
// which see the library only through dlopen can use it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "headphone/engine/support/zpc_builder.h"
#include "roommodel/schema_wire.h"

namespace zphroom {

struct Room {
  uint32_t pairs = 2;
  uint32_t log2Taps = 10;
  uint32_t sampleRate = 48000;
  uint32_t channelMask = 0x6;
  std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  // Reverberator level (1/65536) and cut-off (Hz); unset: each writer's own
  // (a QELCS file 0x4000 and 4000 Hz, a ZPC file the builder's entries).
  std::optional<int32_t> reverbGain, reverbCut;
  // Counts written into the file in place of the room's own (the filters
  // written stay the room's): for files that lie about their room.
  std::optional<uint32_t> declaredPairs, declaredTaps;
  // Filter f = 2k + ear (channel k, ear 0 left / 1 right); taps x 2^-shift.
  std::vector<int16_t> shifts;
  std::vector<std::vector<int16_t>> taps;

  uint32_t length() const { return 1u << log2Taps; }
  double Coefficient(uint32_t filter, uint32_t k) const {
    return std::ldexp(static_cast<double>(taps[filter][k]), -shifts[filter]);
  }
};

// Unit impulses on the direct paths: channel k feeds only its own ear
// (channel 0 left, channel 1 right); the crossed paths are silent.
inline Room IdentityRoom(uint32_t sampleRate = 48000) {
  Room r;
  r.sampleRate = sampleRate;
  r.shifts.assign(4, 14);
  r.taps.assign(4, std::vector<int16_t>(r.length(), 0));
  r.taps[0][0] = 1 << 14;  // channel 0, left ear
  r.taps[3][0] = 1 << 14;  // channel 1, right ear
  return r;
}

// Random responses under an exponential decay, full int16 scale.
inline Room RandomRoom(uint32_t seed, uint32_t pairs = 2, uint32_t log2Taps = 10, uint32_t channelMask = 0x6) {
  Room r;
  r.pairs = pairs;
  r.log2Taps = log2Taps;
  r.channelMask = channelMask;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const uint32_t n = r.length();
  for (uint32_t f = 0; f < 2 * pairs; ++f) {
    r.shifts.push_back(static_cast<int16_t>(17 + f % 3));  // keeps each filter's gain moderate
    std::vector<int16_t> t(n);
    for (uint32_t k = 0; k < n; ++k) {
      const double env = std::exp(-6.0 * static_cast<double>(k) / static_cast<double>(n));
      t[k] = static_cast<int16_t>(std::lround(32000.0 * env * u(rng)));
    }
    r.taps.push_back(t);
  }
  return r;
}

inline std::vector<uint8_t> ZpcFile(const Room& room) {
  zpctest::ZpcBuilder b = zpctest::ZpcBuilder::Example();
  b.eqs.clear();
  zpctest::RoomSpec& spec = b.rooms[0];
  spec.pairs = room.pairs;
  spec.log2Taps = room.log2Taps;
  spec.sampleRate = room.sampleRate;
  spec.channelMask = room.channelMask;
  zpctest::ZpcLayout layout;
  std::vector<uint8_t> file = b.Build(&layout);
  // The builder writes positional taps; put the room's own in their place.
  size_t at = layout.roomData[0] + 8;
  auto put = [&](int16_t v) {
    std::memcpy(&file[at], &v, 2);
    at += 2;
  };
  for (uint32_t f = 0; f < 2 * room.pairs; ++f) put(room.shifts[f]);
  for (uint32_t f = 0; f < 2 * room.pairs; ++f)
    for (int16_t t : room.taps[f]) put(t);
  // One reverberator entry per kept length from 2^10 taps up.
  for (uint32_t j = 0; room.log2Taps >= 10 && j <= room.log2Taps - 10; ++j) {
    if (room.reverbCut) std::memcpy(&file[at], &*room.reverbCut, 4);
    if (room.reverbGain) std::memcpy(&file[at + 4], &*room.reverbGain, 4);
    at += 8;
  }
  return file;
}

// A headphone equaliser: one filter per ear, taps x 2^-shift.
struct HeadphoneEq {
  std::string uuid = "a0b1c2d3-e4f5-0617-2839-4a5b6c7d8e9f";
  int16_t shiftLeft = 15, shiftRight = 16;
  std::vector<int16_t> left, right;  // taps per ear, of one length
};

// Random short responses under a decay, a different filter per ear.
inline HeadphoneEq RandomHeadphoneEq(uint32_t seed, uint32_t taps = 64) {
  HeadphoneEq eq;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (auto* ear : {&eq.left, &eq.right}) {
    ear->resize(taps);
    for (uint32_t k = 0; k < taps; ++k)
      (*ear)[k] = static_cast<int16_t>(std::lround(30000.0 * std::exp(-4.0 * k / taps) * u(rng)));
  }
  return eq;
}

// The room as a roomModel message, with one coefficient table per rate in
// `rates` (each the room's own filters). `fillerTables` tables of about
// 5 MB each, at rates no engine runs at, make the file large without
// changing what any selection builds.
inline schema_wire::Writer RoomMessage(const Room& room, const std::vector<uint32_t>& rates, size_t fillerTables = 0) {
  std::vector<int32_t> values;
  for (uint32_t f = 0; f < 2 * room.pairs; ++f) values.push_back(room.shifts[f]);
  for (uint32_t f = 0; f < 2 * room.pairs; ++f)
    for (int16_t t : room.taps[f]) values.push_back(t);
  schema_wire::Writer rm;
  rm.str(1, room.uuid).str(2, "Test room").u(4, room.declaredTaps.value_or(room.length()));
  rm.u(5, room.channelMask).u(6, room.declaredPairs.value_or(room.pairs));
  rm.i32(7, room.reverbGain.value_or(0x4000)).u(8, static_cast<uint32_t>(room.reverbCut.value_or(4000)));
  for (uint32_t rate : rates) {
    schema_wire::Writer table;
    table.s32(1, static_cast<int32_t>(rate)).packed_s32(4, values);
    rm.msg(11, table);
  }
  if (fillerTables > 0) {
    // Values of 31 significant bits: five bytes each on the wire.
    std::vector<int32_t> big(1 << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = i % 2 ? 0x40000000 : -0x40000001;
    schema_wire::Writer table;
    table.s32(1, 7).packed_s32(4, big);
    for (size_t i = 0; i < fillerTables; ++i) rm.msg(11, table);
  }
  return rm;
}

// The equaliser as a headphoneEq message, one table per rate.
inline schema_wire::Writer HeadphoneEqMessage(const HeadphoneEq& eq, const std::vector<uint32_t>& rates) {
  std::vector<int32_t> values = {eq.shiftLeft, eq.shiftRight};
  values.insert(values.end(), eq.left.begin(), eq.left.end());
  values.insert(values.end(), eq.right.begin(), eq.right.end());
  schema_wire::Writer hp;
  hp.str(1, eq.uuid).str(2, "Test headphone").u(4, static_cast<uint32_t>(eq.left.size()));
  for (uint32_t rate : rates) {
    schema_wire::Writer table;
    table.s32(1, static_cast<int32_t>(rate)).packed_s32(4, values);
    hp.msg(7, table);
  }
  return hp;
}

// One listening model holding the rooms (room indices 0, 1, ... in this
// order) and the headphone equalisers, each with one table per rate.
inline std::string QelcsSet(const std::vector<Room>& rooms, const std::vector<HeadphoneEq>& eqs,
                            const std::vector<uint32_t>& rates) {
  schema_wire::Writer model;
  model.str(2, "Test model");
  for (const Room& r : rooms) model.msg(3, RoomMessage(r, rates));
  for (const HeadphoneEq& eq : eqs) model.msg(4, HeadphoneEqMessage(eq, rates));
  schema_wire::Writer top;
  top.msg(3, model);
  return top.data();
}

// One listening model holding the room alone (see RoomMessage).
inline std::string QelcsFile(const Room& room, const std::vector<uint32_t>& rates, size_t fillerTables = 0) {
  schema_wire::Writer model;
  model.str(2, "Test model").msg(3, RoomMessage(room, rates, fillerTables));
  schema_wire::Writer top;
  top.msg(3, model);
  return top.data();
}

inline void WriteFile(const std::string& path, const void* data, size_t bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  const size_t n = bytes == 0 ? 0 : std::fwrite(data, 1, bytes, f);
  std::fclose(f);
  if (n != bytes) throw std::runtime_error("short write " + path);
}

// Both ears of the room applied to the inputs (input k through channel k),
// delayed by `latency` frames, in double precision.
inline std::vector<std::vector<double>> Render(const Room& room, const std::vector<std::vector<float>>& inputs,
                                               size_t latency) {
  const size_t frames = inputs.empty() ? 0 : inputs[0].size();
  std::vector<std::vector<double>> out(2, std::vector<double>(frames, 0.0));
  for (size_t ch = 0; ch < inputs.size() && ch < room.pairs; ++ch) {
    for (int ear = 0; ear < 2; ++ear) {
      const uint32_t f = static_cast<uint32_t>(2 * ch + ear);
      for (size_t n = latency; n < frames; ++n) {
        double acc = 0.0;
        const size_t m = n - latency;
        for (uint32_t k = 0; k < room.length() && k <= m; ++k) acc += room.Coefficient(f, k) * inputs[ch][m - k];
        out[ear][n] += acc;
      }
    }
  }
  return out;
}

}  // namespace zphroom
