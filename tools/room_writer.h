// Writes room-model files from float impulse responses: a ZPC file (the
// RIFF container the room-model loader reads) or a QELCS configuration set
// (one serialised Qelcs message with one listening model). Both carry the
// same content: one room of P channels, two ear filters per channel, each
// filter stored as 16-bit taps with its own power-of-two shift.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"

namespace roomwriter {

using Uuid = std::array<uint8_t, 16>;

struct Room {
  std::string name = "room";
  Uuid uuid{};
  uint32_t sampleRate = 48000;
  uint32_t channelMask = 0x6;  // engine channel bits; channel k is the k-th set bit
  // 2 x channels filters in the order channel 0 left ear, channel 0 right
  // ear, channel 1 left ear, ...; all of one length, a power of two.
  std::vector<std::vector<float>> filters;
  uint32_t reverbCut = 8000;  // Hz
  double reverbGain = 0.0;    // linear reverberator level, 0 to 1
};

// One filter as stored: taps x 2^-shift reproduce the float response.
struct QuantisedFilter {
  int16_t shift = 0;
  std::vector<int16_t> taps;
};

// The largest shift in -30..30 that keeps every tap inside int16, so the
// loudest tap uses at least half the range; an all-zero filter gets 0.
QuantisedFilter Quantise(const std::vector<float>& filter);

// Checks a room before it is written: a non-empty name, 1 to 32 channels,
// one set mask bit per channel (below bit 30), every filter of the same
// power-of-two length from 16 to 65536 taps, finite taps, a reverberator
// level in 0..1. Returns an empty text when it is fine, else the reason.
std::string Check(const Room& room);

// The default channel mask for a channel count (2.0, 5.0, 5.1, 7.1, 11.1),
// 0 when there is none.
uint32_t DefaultMask(uint32_t channels);

// A fresh random (version 4) UUID.
Uuid RandomUuid();
// The 36-character lower-case text form, and its strict parse (hyphens at
// 8, 13, 18, 23, hex digits in either case).
std::string UuidText(const Uuid& uuid);
bool ParseUuid(const std::string& text, Uuid* out);

// Decaying-noise room responses: for each channel a direct path on each
// ear (the far ear later and weaker), followed by exponentially decaying
// noise. The responses are deterministic for a seed; the UUID is a fresh
// random one.
Room SyntheticRoom(uint32_t channels, uint32_t taps, uint32_t sampleRate, uint32_t seed);

// File images. Check(room) must be empty.
std::vector<uint8_t> ZpcImage(const Room& room);
std::vector<uint8_t> QelcsImage(const Room& room);

// Writes an image into an open output and commits it: the target appears
// only when every byte was written. Empty text on success, else the reason
// (the output is then aborted).
std::string WriteFile(outputfile::OutputFile& out, const std::vector<uint8_t>& image);
// For test fixtures and scratch files: the same to a path, replacing an
// existing regular file.
std::string WriteFile(const std::string& path, const std::vector<uint8_t>& image);

}  // namespace roomwriter
