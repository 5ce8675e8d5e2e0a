// A small raw encoder of the protobuf wire format, written without the
// protobuf library so that test fixtures do not depend on the generated
// classes they check: field numbers, wire types, ZigZag and packing are
// spelled out here by hand.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace schema_wire {

enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

inline std::uint32_t zigzag32(std::int32_t v) {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(-(static_cast<std::uint32_t>(v) >> 31));
}

class Writer {
 public:
  Writer& varint(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
    return *this;
  }
  Writer& tag(std::uint32_t field, WireType wt) { return varint((static_cast<std::uint64_t>(field) << 3) | wt); }

  // uint32 / uint64 / bool.
  Writer& u(std::uint32_t field, std::uint64_t v) { return tag(field, kVarint).varint(v); }
  // int32 and enumerations: sign-extended to 64 bits, so negatives take ten bytes.
  Writer& i32(std::uint32_t field, std::int32_t v) {
    return tag(field, kVarint).varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
  }
  Writer& s32(std::uint32_t field, std::int32_t v) { return tag(field, kVarint).varint(zigzag32(v)); }
  Writer& boolean(std::uint32_t field, bool v) { return u(field, v ? 1 : 0); }
  Writer& f32(std::uint32_t field, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    tag(field, kFixed32);
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>(bits >> (8 * i)));
    return *this;
  }
  Writer& f64(std::uint32_t field, double v) {
    tag(field, kFixed64);
    return fixed64_bits(v);
  }
  Writer& bytes(std::uint32_t field, std::string_view s) {
    tag(field, kLengthDelimited).varint(s.size());
    out_.append(s.data(), s.size());
    return *this;
  }
  Writer& str(std::uint32_t field, std::string_view s) { return bytes(field, s); }
  Writer& msg(std::uint32_t field, const Writer& m) { return bytes(field, m.data()); }

  // Packed lists: one length-delimited record holding every element.
  Writer& packed_s32(std::uint32_t field, const std::vector<std::int32_t>& v) {
    Writer body;
    for (std::int32_t x : v) body.varint(zigzag32(x));
    return bytes(field, body.data());
  }
  Writer& packed_f64(std::uint32_t field, const std::vector<double>& v) {
    Writer body;
    for (double x : v) body.fixed64_bits(x);
    return bytes(field, body.data());
  }
  // Unpacked lists: one field per element.
  Writer& each_s32(std::uint32_t field, const std::vector<std::int32_t>& v) {
    for (std::int32_t x : v) s32(field, x);
    return *this;
  }

  Writer& raw(std::string_view b) {
    out_.append(b.data(), b.size());
    return *this;
  }
  const std::string& data() const { return out_; }

 private:
  Writer& fixed64_bits(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>(bits >> (8 * i)));
    return *this;
  }
  std::string out_;
};

// "08 80 ee 05" -> bytes. Blanks are ignored; anything else but hex digits throws.
inline std::string from_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  std::string out;
  int hi = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int n = nibble(c);
    if (hi < 0) {
      hi = n;
    } else {
      out.push_back(static_cast<char>(hi * 16 + n));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

inline std::string to_hex(std::string_view b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : b) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace schema_wire
