// Plain records of the technology layer: typed values, parameter
// declarations, self-description, sample formats and buffer descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>


// Technology-layer status codes.
enum : int32_t {
  AXO_TECH_OK = 0,
  AXO_TECH_REFUSED = -999,         // unsupported or refused
  AXO_TECH_OUT_OF_RANGE = -1000,   // index or value out of range
  AXO_TECH_NO_BANDS = -1001,       // parametric equaliser without bands
  AXO_TECH_ENGINE_FAILED = -10004, // headphone engine creation failed
  AXO_TECH_NO_ENGINE = -10006,     // headphone technology without engine
};

// Type codes of AXOTechValue.
enum : int32_t {
  AXO_VALUE_INT = 0,
  AXO_VALUE_FLOAT = 1,
  AXO_VALUE_TEXT = 2,
};

// Parameter attribute numbers.
enum : int32_t {
  AXO_ATTR_NAME = 0,
  AXO_ATTR_IDENTIFIER = 1,
  AXO_ATTR_KIND = 2,
  AXO_ATTR_GROUP = 3,
  AXO_ATTR_MIN = 4,
  AXO_ATTR_MAX = 5,
  AXO_ATTR_STEP = 6,
  AXO_ATTR_DEFAULT = 7,
  AXO_ATTR_OPTION_COUNT = 8,
};

// Kind flags of a parameter declaration.
enum : int32_t {
  AXO_KIND_SWITCH = 1,
  AXO_KIND_FREQUENCY = 2,
  AXO_KIND_GAIN = 4,
};

// Keys of a utility's self-description.
enum AXOTechInfoKey : int32_t {
  AXO_INFO_LONG_NAME = 0,
  AXO_INFO_SHORT_NAME = 1,
  AXO_INFO_VERSION = 2,
  AXO_INFO_LIBRARY_VERSION = 3,
  AXO_INFO_INPUT_CHANNELS = 4,
  AXO_INFO_OUTPUT_CHANNELS = 5,
  AXO_INFO_UNUSED6 = 6,
  AXO_INFO_RESERVED = 7,
  AXO_INFO_BLOCK_SIZE = 8,
  AXO_INFO_MAX_FRAMES = 9,
  AXO_INFO_FRAMES_PER_BLOCK = 10,
  AXO_INFO_AUX = 11,
};

// A typed value copied whole wherever it goes: a type code and a 256-byte
// payload holding an int32, a float or a NUL-terminated text of at most 255
// characters. The payload starts zeroed, so reading it as text always
// stops inside it, whatever was stored.
struct AXOTechValue {
  static constexpr size_t kPayloadSize = 256;
  static constexpr size_t kMaxText = kPayloadSize - 1;

  int32_t type = AXO_VALUE_INT;
  unsigned char payload[kPayloadSize] = {};

  static AXOTechValue Int(int32_t v) {
    AXOTechValue r;
    r.SetInt(v);
    return r;
  }
  static AXOTechValue Float(float v) {
    AXOTechValue r;
    r.SetFloat(v);
    return r;
  }
  static AXOTechValue Text(const char* s) {
    AXOTechValue r;
    r.SetText(s);
    return r;
  }

  void SetInt(int32_t v) {
    std::memset(payload, 0, sizeof payload);
    type = AXO_VALUE_INT;
    std::memcpy(payload, &v, sizeof v);
  }
  void SetFloat(float v) {
    std::memset(payload, 0, sizeof payload);
    type = AXO_VALUE_FLOAT;
    std::memcpy(payload, &v, sizeof v);
  }
  // Stores at most the first 255 characters; null stores the empty text.
  void SetText(const char* s) {
    std::memset(payload, 0, sizeof payload);
    type = AXO_VALUE_TEXT;
    if (s != nullptr) std::memcpy(payload, s, strnlen(s, kMaxText));
  }

  // The payload read as the given kind, whatever the type code says.
  int32_t AsInt() const {
    int32_t v;
    std::memcpy(&v, payload, sizeof v);
    return v;
  }
  float AsFloat() const {
    float v;
    std::memcpy(&v, payload, sizeof v);
    return v;
  }
  const char* AsText() const { return reinterpret_cast<const char*>(payload); }
  // The value as float: a float as it is, an integer converted, a text 0.
  float ToFloat() const {
    if (type == AXO_VALUE_FLOAT) return AsFloat();
    if (type == AXO_VALUE_INT) return static_cast<float>(AsInt());
    return 0.0f;
  }
};
static_assert(sizeof(AXOTechValue) == 260 && alignof(AXOTechValue) == 4, "AXOTechValue layout");

// A text object owning its own copy of a string.
class AXOUtilString {
 public:
  AXOUtilString() = default;
  AXOUtilString(const char* s) : s_(s != nullptr ? s : "") {}  // NOLINT: implicit on purpose
  const char* Get() const { return s_.c_str(); }
  const char* c_str() const { return s_.c_str(); }
  bool empty() const { return s_.empty(); }

 private:
  std::string s_;
};

// One choice of an option-list parameter.
struct AXOTechOption {
  AXOUtilString name;
  AXOUtilString identifier;
  int32_t value = 0;
};

// The declaration of one parameter, copied into the parameter store when
// it is registered.
struct AXOTechParamDecl {
  AXOUtilString name;
  AXOUtilString identifier;
  int32_t group = 0;
  AXOTechValue minimum;
  AXOTechValue maximum;
  AXOTechValue step;
  AXOTechValue defaultValue;
  int32_t kindFlags = 0;
  int32_t optionCount = 0;
  const AXOTechOption* options = nullptr;
};

// A technology's self-description, registered in one step.
struct AXOTechProcessInfo {
  AXOUtilString longName;
  AXOUtilString shortName;
  AXOUtilString version;
  AXOUtilString libraryVersion;
  int32_t inputChannels = 0;
  int32_t outputChannels = 0;
  int32_t reserved = 0;
  int32_t blockSize = 0;
  int32_t maxFrames = 0;
  int32_t aux = 0;
};

// A 64-bit sample-format code: bits 0-31 bits per sample, bits 32-39 the
// IEEE-float flag, bits 40-47 always 1.
using AXOTechSampleFormat = uint64_t;

constexpr AXOTechSampleFormat AXOMakeSampleFormat(uint32_t bits, bool isFloat) {
  return (uint64_t{1} << 40) | (uint64_t{isFloat ? 1u : 0u} << 32) | bits;
}
constexpr uint32_t AXOSampleFormatBits(AXOTechSampleFormat f) { return static_cast<uint32_t>(f & 0xFFFFFFFFu); }
constexpr bool AXOSampleFormatIsFloat(AXOTechSampleFormat f) { return ((f >> 32) & 0xFFu) != 0; }

constexpr AXOTechSampleFormat AXO_FORMAT_FLOAT32 = AXOMakeSampleFormat(32, true);
constexpr AXOTechSampleFormat AXO_FORMAT_INT32 = AXOMakeSampleFormat(32, false);
constexpr AXOTechSampleFormat AXO_FORMAT_INT24 = AXOMakeSampleFormat(24, false);
constexpr AXOTechSampleFormat AXO_FORMAT_INT16 = AXOMakeSampleFormat(16, false);
static_assert(AXO_FORMAT_FLOAT32 == 0x10100000020ull && AXO_FORMAT_INT32 == 0x10000000020ull &&
                  AXO_FORMAT_INT24 == 0x10000000018ull && AXO_FORMAT_INT16 == 0x10000000010ull,
              "sample-format codes");

// What a utility processes on one side: channel count, frame count, format
// and one sample pointer per channel (a pointer may be null when the host
// gave no such channel).
struct AXOTechBufferDesc {
  int32_t channels = 0;
  int32_t frames = 0;
  AXOTechSampleFormat format = AXO_FORMAT_FLOAT32;
  void* const* samples = nullptr;
};
