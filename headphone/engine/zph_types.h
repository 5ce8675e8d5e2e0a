// Record types shared by the headphone engine library, the room-model file
// readers that build install records, and the callers that size an engine.
//
// The two install records are byte layouts (little-endian, no padding) that
// travel between modules: a reader builds one in plain memory, the engine
// copies what it needs and keeps no pointer into it. The fixed part of each
// record is a struct; the 16-bit arrays that follow it are reached through
// the accessors below. Writers that fill memory of unknown alignment should
// store the fields with memcpy at the ZPH_*_OFFSET_* offsets.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "install records are little-endian and are written in host order");

// Sizing of one engine instance. The first three fields, read as unsigned,
// must not exceed 32, 65536 and 65536; blockSize is 512 at processing time.
struct ZphEngineConfig {
  int32_t channelPairs;  // largest number of input channels a room may carry
  int32_t brirLength;    // taps of every room filter
  int32_t hpeqLength;    // taps of the headphone equaliser
  int32_t blockSize;     // frames per engine block
};
static_assert(sizeof(ZphEngineConfig) == 16);
static_assert(offsetof(ZphEngineConfig, channelPairs) == 0);
static_assert(offsetof(ZphEngineConfig, brirLength) == 4);
static_assert(offsetof(ZphEngineConfig, hpeqLength) == 8);
static_assert(offsetof(ZphEngineConfig, blockSize) == 12);

inline constexpr uint32_t ZPH_MAX_CHANNEL_PAIRS = 32;
inline constexpr uint32_t ZPH_MAX_FILTER_LENGTH = 65536;

// Channel mask in the engine's own bit order. A room's channel k is the k-th
// set bit counted from bit 0; bits above 5 name further positions up to 29.
using ZphChannelMask = uint64_t;
inline constexpr ZphChannelMask ZPH_CH_CENTRE = 1u << 0;
inline constexpr ZphChannelMask ZPH_CH_LEFT = 1u << 1;
inline constexpr ZphChannelMask ZPH_CH_RIGHT = 1u << 2;
inline constexpr ZphChannelMask ZPH_CH_LEFT_SURROUND = 1u << 3;
inline constexpr ZphChannelMask ZPH_CH_RIGHT_SURROUND = 1u << 4;
inline constexpr ZphChannelMask ZPH_CH_LFE = 1u << 5;

// Room-model install record. After the fixed part come
//   int16 shift[2 * numPairs]                 (one per filter; tap x 2^-shift)
//   int16 taps[2 * numPairs][brirLength]      (channel 0 left ear, channel 0
//                                              right ear, channel 1 left, ...)
struct ZphRoomModelData {
  uint8_t uuid[16];
  int32_t channelMask;  // ZphChannelMask of the room's channels (low 32 bits)
  int32_t numPairs;     // channels (filter pairs) of the room
  int32_t brirLength;   // taps per filter; 0 or less installs nothing
  int32_t sampleRate;   // Hz
  int32_t reverbGain;   // reverberator level, units of 1/65536
  int32_t reverbCut;    // reverberator input low-pass cut-off, Hz
};

inline constexpr size_t ZPH_ROOM_OFFSET_UUID = 0;
inline constexpr size_t ZPH_ROOM_OFFSET_CHANNEL_MASK = 16;
inline constexpr size_t ZPH_ROOM_OFFSET_NUM_PAIRS = 20;
inline constexpr size_t ZPH_ROOM_OFFSET_BRIR_LENGTH = 24;
inline constexpr size_t ZPH_ROOM_OFFSET_SAMPLE_RATE = 28;
inline constexpr size_t ZPH_ROOM_OFFSET_REVERB_GAIN = 32;
inline constexpr size_t ZPH_ROOM_OFFSET_REVERB_CUT = 36;
inline constexpr size_t ZPH_ROOM_OFFSET_SHIFT = 40;

static_assert(sizeof(ZphRoomModelData) == ZPH_ROOM_OFFSET_SHIFT);
static_assert(offsetof(ZphRoomModelData, uuid) == ZPH_ROOM_OFFSET_UUID);
static_assert(offsetof(ZphRoomModelData, channelMask) == ZPH_ROOM_OFFSET_CHANNEL_MASK);
static_assert(offsetof(ZphRoomModelData, numPairs) == ZPH_ROOM_OFFSET_NUM_PAIRS);
static_assert(offsetof(ZphRoomModelData, brirLength) == ZPH_ROOM_OFFSET_BRIR_LENGTH);
static_assert(offsetof(ZphRoomModelData, sampleRate) == ZPH_ROOM_OFFSET_SAMPLE_RATE);
static_assert(offsetof(ZphRoomModelData, reverbGain) == ZPH_ROOM_OFFSET_REVERB_GAIN);
static_assert(offsetof(ZphRoomModelData, reverbCut) == ZPH_ROOM_OFFSET_REVERB_CUT);

// Bytes of a room record: 40 + 4 x numPairs + 4 x numPairs x brirLength,
// or UINT64_MAX when that does not fit 64 bits (so that a size check
// against any real limit refuses it rather than seeing a wrapped value).
constexpr uint64_t ZphRoomModelDataSize(uint64_t numPairs, uint64_t brirLength) {
  // = 40 + 4 x numPairs x (brirLength + 1)
  constexpr uint64_t kLimit = (UINT64_MAX - ZPH_ROOM_OFFSET_SHIFT) / 4;
  if (brirLength >= kLimit) return numPairs == 0 ? ZPH_ROOM_OFFSET_SHIFT : UINT64_MAX;
  if (numPairs != 0 && brirLength + 1 > kLimit / numPairs) return UINT64_MAX;
  return ZPH_ROOM_OFFSET_SHIFT + 4 * numPairs * (brirLength + 1);
}

inline const int16_t* ZphRoomModelShifts(const ZphRoomModelData* room) {
  return reinterpret_cast<const int16_t*>(reinterpret_cast<const uint8_t*>(room) +
                                          ZPH_ROOM_OFFSET_SHIFT);
}

// Taps of filter f (2k = channel k left ear, 2k + 1 = right ear).
inline const int16_t* ZphRoomModelTaps(const ZphRoomModelData* room, int32_t filter) {
  const int64_t pairs = room->numPairs;
  const int64_t length = room->brirLength;
  return ZphRoomModelShifts(room) + 2 * pairs + filter * length;
}

// Headphone-equaliser install record. After the fixed part come
//   int16 tapsLeft[length], int16 tapsRight[length]
struct ZphHeadphoneEqData {
  uint8_t uuid[16];
  int32_t sampleRate;  // Hz
  int32_t length;      // taps per ear
  int16_t shiftLeft;   // left tap scale 2^-shift
  int16_t shiftRight;  // right tap scale
};

inline constexpr size_t ZPH_HPEQ_OFFSET_UUID = 0;
inline constexpr size_t ZPH_HPEQ_OFFSET_SAMPLE_RATE = 16;
inline constexpr size_t ZPH_HPEQ_OFFSET_LENGTH = 20;
inline constexpr size_t ZPH_HPEQ_OFFSET_SHIFT_LEFT = 24;
inline constexpr size_t ZPH_HPEQ_OFFSET_SHIFT_RIGHT = 26;
inline constexpr size_t ZPH_HPEQ_OFFSET_TAPS = 28;

static_assert(sizeof(ZphHeadphoneEqData) == ZPH_HPEQ_OFFSET_TAPS);
static_assert(offsetof(ZphHeadphoneEqData, uuid) == ZPH_HPEQ_OFFSET_UUID);
static_assert(offsetof(ZphHeadphoneEqData, sampleRate) == ZPH_HPEQ_OFFSET_SAMPLE_RATE);
static_assert(offsetof(ZphHeadphoneEqData, length) == ZPH_HPEQ_OFFSET_LENGTH);
static_assert(offsetof(ZphHeadphoneEqData, shiftLeft) == ZPH_HPEQ_OFFSET_SHIFT_LEFT);
static_assert(offsetof(ZphHeadphoneEqData, shiftRight) == ZPH_HPEQ_OFFSET_SHIFT_RIGHT);

// Bytes of a headphone-equaliser record: 28 + 4 x length, or UINT64_MAX
// when that does not fit 64 bits.
constexpr uint64_t ZphHeadphoneEqDataSize(uint64_t length) {
  if (length > (UINT64_MAX - ZPH_HPEQ_OFFSET_TAPS) / 4) return UINT64_MAX;
  return ZPH_HPEQ_OFFSET_TAPS + 4 * length;
}

inline const int16_t* ZphHeadphoneEqTapsLeft(const ZphHeadphoneEqData* eq) {
  return reinterpret_cast<const int16_t*>(reinterpret_cast<const uint8_t*>(eq) +
                                          ZPH_HPEQ_OFFSET_TAPS);
}

inline const int16_t* ZphHeadphoneEqTapsRight(const ZphHeadphoneEqData* eq) {
  return ZphHeadphoneEqTapsLeft(eq) + eq->length;
}
