#include "room_writer.h"

#include <unistd.h>
#include <uuid/uuid.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "qelcs/qelcsPB.pb.h"

namespace roomwriter {

namespace {

void Put(std::vector<uint8_t>& v, const void* p, size_t n) {
  const size_t at = v.size();
  v.resize(at + n);
  std::memcpy(v.data() + at, p, n);
}
void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  const uint8_t b[4] = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
  Put(v, b, 4);
}
void PutU16(std::vector<uint8_t>& v, uint16_t x) {
  const uint8_t b[2] = {uint8_t(x), uint8_t(x >> 8)};
  Put(v, b, 2);
}
void PutI16(std::vector<uint8_t>& v, int16_t x) { PutU16(v, static_cast<uint16_t>(x)); }
void PutId(std::vector<uint8_t>& v, const char (&id)[5]) { Put(v, id, 4); }
void SetU32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Counts trailing zero bits, which is the logarithm only for a power of two: 4096 gives 12.
uint32_t Log2(size_t n) { return static_cast<uint32_t>(std::countr_zero(n)); }

// Fixed point with 16 fraction bits: 0.1 becomes 6554 and 1.0 becomes 65536.
uint32_t ReverbGainWord(double g) { return static_cast<uint32_t>(std::lround(g * 65536.0)); }

// Reverberator entries of a ZPC room: one per kept length 2^(10+k) that a
// filter of 2^S taps can be cut to.
uint32_t ReverbEntries(uint32_t log2Taps) { return log2Taps > 9 ? log2Taps - 9 : 0; }

}  // namespace

// Gives a filter one common shift and stores each tap as round(x * 2^shift). A peak of 0.7 allows
// a shift of 15 and becomes 22938; 16 would overflow. An all-zero filter keeps the default shift.
QuantisedFilter Quantise(const std::vector<float>& filter) {
  QuantisedFilter q;
  float peak = 0.0f;
  for (float x : filter) peak = std::max(peak, std::fabs(x));
  if (peak > 0.0f) {
    // peak x 2^shift must stay at or below 32767.
    int shift = static_cast<int>(std::floor(std::log2(32767.0 / static_cast<double>(peak))));
    while (shift > -30 && std::ldexp(static_cast<double>(peak), shift) > 32767.0) --shift;
    q.shift = static_cast<int16_t>(std::clamp(shift, -30, 30));
  }
  q.taps.resize(filter.size());
  for (size_t i = 0; i < filter.size(); ++i) {
    const double v = std::nearbyint(std::ldexp(static_cast<double>(filter[i]), q.shift));
    q.taps[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return q;
}

// Returns the reason of the first broken rule, or an empty text. Later tests lean on earlier ones:
// filters[0] is read only once the list is known not to be empty.
std::string Check(const Room& room) {
  if (room.name.empty() || room.name.size() > 2048) return "the room name must have 1 to 2048 characters";
  if (room.filters.empty() || room.filters.size() % 2 != 0) return "a room needs two ear filters per channel";
  const size_t channels = room.filters.size() / 2;
  if (channels > 32) return "a room has at most 32 channels";
  if (room.channelMask >= (1u << 30)) return "channel mask bits must lie below bit 30";
  if (static_cast<size_t>(std::popcount(room.channelMask)) != channels)
    return "the channel mask must have one bit per room channel (" + std::to_string(channels) + ")";
  const size_t taps = room.filters[0].size();
  if (taps < 16 || taps > 65536 || !std::has_single_bit(taps))
    return "filter length must be a power of two from 16 to 65536 taps";
  for (const auto& f : room.filters) {
    if (f.size() != taps) return "every filter must have the same length";
    for (float x : f)
      if (!std::isfinite(x)) return "filter taps must be finite";
  }
  // Negated so that NaN, which fails both comparisons, is refused.
  if (!(room.reverbGain >= 0.0 && room.reverbGain <= 1.0)) return "the reverberator level must lie in 0..1";
  if (room.sampleRate == 0 || room.sampleRate > 384000) return "the sample rate must lie in 1..384000 Hz";
  return "";
}

// Each mask has as many bits set as there are channels, as Check demands: 0x7A7 has 3 + 2 + 3 = 8.
// Zero means no default for that count.
uint32_t DefaultMask(uint32_t channels) {
  switch (channels) {
    case 2: return 0x6;
    case 5: return 0x1F;
    case 6: return 0x3F;
    case 8: return 0x7A7;
    case 12: return 0x180A7A7;
    default: return 0;
  }
}

Uuid RandomUuid() {
  Uuid u{};
  uuid_generate_random(u.data());
  return u;
}

std::string UuidText(const Uuid& uuid) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[uuid[i] >> 4];
    s += hex[uuid[i] & 15];
  }
  return s;
}

// Takes exactly the 36-character form UuidText writes, in either letter case; on failure *out is
// left unchanged.
bool ParseUuid(const std::string& text, Uuid* out) {
  if (text.size() != 36) return false;
  Uuid u{};
  int byte = 0;
  for (size_t i = 0; i < 36; ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return false;
    // byte counts hex digits, not bytes: even ones fill the high half, odd ones the low half. "3a"
    // gives 0x30, then 0x3a.
    u[byte / 2] = static_cast<uint8_t>(u[byte / 2] | (byte % 2 == 0 ? v << 4 : v));
    ++byte;
  }
  *out = u;
  return true;
}

Room SyntheticRoom(uint32_t channels, uint32_t taps, uint32_t sampleRate, uint32_t seed) {
  Room room;
  room.sampleRate = sampleRate;
  room.channelMask = DefaultMask(channels);
  if (room.channelMask == 0) room.channelMask = channels >= 30 ? 0 : (1u << channels) - 1;
  room.name = "synthetic " + std::to_string(channels) + "-channel room";
  room.uuid = RandomUuid();
  room.reverbGain = 0.1;
  room.reverbCut = 6000;
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  // Decay time constant: about 60 dB down at the end of the filter.
  const double tau = static_cast<double>(taps) / 6.9;
  for (uint32_t k = 0; k < channels; ++k) {
    for (int ear = 0; ear < 2; ++ear) {
      std::vector<float> f(taps, 0.0f);
      // Channels alternate sides; the near ear hears the direct path first.
      const bool near = ((k % 2) == 0) == (ear == 0);
      const size_t direct = std::min<size_t>(taps - 1, near ? 2 : 2 + 24 * sampleRate / 48000);
      f[direct] = near ? 0.7f : 0.45f;
      for (size_t n = direct + 1; n < taps; ++n)
        f[n] += 0.08f * noise(rng) * static_cast<float>(std::exp(-static_cast<double>(n - direct) / tau));
      room.filters.push_back(std::move(f));
    }
  }
  return room;
}

std::vector<uint8_t> ZpcImage(const Room& room) {
  const uint32_t pairs = static_cast<uint32_t>(room.filters.size() / 2);
  const size_t taps = room.filters[0].size();
  const uint32_t log2Taps = Log2(taps);

  std::vector<uint8_t> v;
  PutId(v, "RIFF");
  PutU32(v, 0);  // patched below
  PutId(v, "ZPHC");
  PutId(v, "ZPHC");
  // The five 32-bit words that follow.
  PutU32(v, 20);
  PutU32(v, 0x01000000);  // version
  PutU32(v, 0);
  PutU32(v, 1);  // rooms
  PutU32(v, 0);  // headphone equalisers
  PutU32(v, 0);

  PutId(v, "QRMC");
  // 62 is the size of the fixed fields from the next word to the last 16-bit one, so it must
  // change with them.
  PutU32(v, static_cast<uint32_t>(62 + room.name.size()));
  PutU32(v, 0);
  Put(v, room.uuid.data(), 16);
  v.insert(v.end(), 16, 0);
  PutU32(v, room.sampleRate);
  PutU32(v, pairs);
  PutU32(v, log2Taps);
  PutU32(v, room.channelMask);
  const size_t dataOffsetAt = v.size();
  PutU32(v, 0);  // patched below
  PutU16(v, static_cast<uint16_t>(room.name.size()));
  Put(v, room.name.data(), room.name.size());
  PutI16(v, -1);  // no external reference
  PutU16(v, 0);

  // Counted from the start of the image to the "data" identifier.
  SetU32(v, dataOffsetAt, static_cast<uint32_t>(v.size()));
  std::vector<QuantisedFilter> q;
  for (const auto& f : room.filters) q.push_back(Quantise(f));
  const uint32_t entries = ReverbEntries(log2Taps);
  // Each filter takes two bytes for its shift and two per tap, and each reverberator entry eight.
  // Two pairs of 4096 taps give 32776 + 24 = 32800 bytes.
  const uint64_t payload = 4ull * pairs * (taps + 1) + 8ull * entries;
  PutId(v, "data");
  PutU32(v, static_cast<uint32_t>(payload));
  // All shifts come first, then the taps filter by filter.
  for (const auto& f : q) PutI16(v, f.shift);
  for (const auto& f : q)
    for (int16_t t : f.taps) PutI16(v, t);
  for (uint32_t k = 0; k < entries; ++k) {
    PutU32(v, room.reverbCut);
    PutU32(v, ReverbGainWord(room.reverbGain));
  }
  // Done last, when the length is final; the size leaves out the identifier and the size field
  // themselves.
  SetU32(v, 4, static_cast<uint32_t>(v.size() - 8));
  return v;
}

// Builds one model with one room and one coefficient table; the nested messages belong to set, so
// nothing is freed here.
std::vector<uint8_t> QelcsImage(const Room& room) {
  com::qel::pb::kro::Qelcs set;
  com::qel::pb::model::roomModel* r = set.add_model()->add_rooms();
  r->set_uuid(UuidText(room.uuid));
  r->set_name(room.name);
  r->set_brirlength(static_cast<uint32_t>(room.filters[0].size()));
  r->set_channelmask(room.channelMask);
  r->set_numpairs(static_cast<uint32_t>(room.filters.size() / 2));
  r->set_reverbgain(static_cast<int32_t>(ReverbGainWord(room.reverbGain)));
  r->set_reverbcut(room.reverbCut);
  com::qel::pb::coef::CoefTable* table = r->add_coefftables();
  table->set_samplerate(static_cast<int32_t>(room.sampleRate));
  std::vector<QuantisedFilter> q;
  for (const auto& f : room.filters) q.push_back(Quantise(f));
  // Shifts and taps share one list in the same order as in ZpcImage; a reader needs the pair count
  // to tell them apart.
  for (const auto& f : q) table->add_coeff_16(f.shift);
  for (const auto& f : q)
    for (int16_t t : f.taps) table->add_coeff_16(t);
  std::string bytes;
  set.SerializeToString(&bytes);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string WriteFile(outputfile::OutputFile& out, const std::vector<uint8_t>& image) {
  const uint8_t* p = image.data();
  size_t left = image.size();
  while (left > 0) {
    const ssize_t n = write(out.fd(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string why = std::strerror(errno);
      out.Abort();
      return "cannot write " + out.path() + ": " + why;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return out.Commit();
}

std::string WriteFile(const std::string& path, const std::vector<uint8_t>& image) {
  outputfile::OutputFile out;
  const std::string e = out.Open(path, {}, true);
  if (!e.empty()) return e;
  return WriteFile(out, image);
}

}  // namespace roomwriter
