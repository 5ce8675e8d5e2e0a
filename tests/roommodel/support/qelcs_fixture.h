// Builders of QELCS fixture files on the generated classes, and the record
// bytes a room or headphone equaliser is expected to give, assembled
// independently of the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qelcs/qelcsPB.pb.h"
#include "roommodel/support/rm_test_support.h"

namespace qelcstest {

namespace pbm = com::qel::pb::model;
namespace pbc = com::qel::pb::coef;
using Qelcs = com::qel::pb::kro::Qelcs;

inline constexpr const char* kUuidA = "00112233-4455-6677-8899-aabbccddeeff";
inline constexpr const char* kUuidB = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kUuidC = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline constexpr const char* kUuidD = "16fd2706-8baf-433b-82eb-8c7fada847da";

// Deterministic values across the whole int16 range, different per seed.
inline std::vector<int32_t> Pattern(size_t n, int seed = 0) {
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<int32_t>((i * 31 + 7 + static_cast<size_t>(seed) * 1009) % 65536) - 32768;
  }
  return v;
}

// A table; a rate of nullopt leaves sampleRate absent.
template <typename Element>
pbc::CoefTable* AddTable(Element* e, std::optional<int32_t> rate, const std::vector<int32_t>& values) {
  pbc::CoefTable* t = e->add_coefftables();
  if (rate) t->set_samplerate(*rate);
  for (int32_t v : values) t->add_coeff_16(v);
  return t;
}

// A room of P pairs and B taps; with `rate` it gets a full table of that
// rate (2P + 2PB values, pattern `seed`).
inline pbm::roomModel* AddRoom(pbm::listeningModel* m, const std::string& uuid,
                               const std::string& name, uint32_t pairs, uint32_t brir,
                               std::optional<int32_t> rate = 48000, int seed = 0) {
  pbm::roomModel* r = m->add_rooms();
  r->set_uuid(uuid);
  r->set_name(name);
  r->set_numpairs(pairs);
  r->set_brirlength(brir);
  r->set_channelmask(0x6);
  r->set_reverbgain(0x4000);
  r->set_reverbcut(9000);
  if (rate) AddTable(r, rate, Pattern(2 * pairs + 2 * size_t{pairs} * brir, seed));
  return r;
}

// An equaliser of L taps per ear with a full table (2 + 2L values).
inline pbm::headphoneEq* AddEq(pbm::listeningModel* m, const std::string& uuid,
                               const std::string& name, uint32_t length,
                               std::optional<int32_t> rate = 48000, int seed = 0) {
  pbm::headphoneEq* e = m->add_headphones();
  e->set_uuid(uuid);
  e->set_name(name);
  e->set_ihpirlength(length);
  if (rate) AddTable(e, rate, Pattern(2 + 2 * size_t{length}, seed));
  return e;
}

inline void WriteQelcs(const std::string& path, const Qelcs& q) {
  std::string bytes;
  if (!q.SerializeToString(&bytes)) throw std::runtime_error("serialize failed");
  rmtest::WriteBytes(path, bytes);
}

inline void Uuid16(const std::string& text, uint8_t out[16]) {
  // Canonical texts only; anything else gives zeros, as the reader does.
  std::memset(out, 0, 16);
  if (text.size() != 36) return;
  std::string hex;
  for (char c : text) {
    if (c != '-') hex.push_back(c);
  }
  for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i) {
    out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
}

inline void PutValues(rmtest::Bytes& b, const std::vector<int32_t>& v, size_t first, size_t count) {
  for (size_t i = 0; i < count; ++i) b.u16(static_cast<uint16_t>(static_cast<uint32_t>(v[first + i])));
}

// The room record the reader must build from `r` and its table `t`.
inline std::vector<uint8_t> ExpectedRoom(const pbm::roomModel& r, const pbc::CoefTable& t) {
  rmtest::Bytes b;
  uint8_t u[16];
  Uuid16(r.uuid(), u);
  b.raw(u, 16).u32(r.channelmask()).u32(r.numpairs()).u32(r.brirlength());
  b.i32(t.samplerate()).i32(r.reverbgain()).u32(r.reverbcut());
  const std::vector<int32_t> v(t.coeff_16().begin(), t.coeff_16().end());
  PutValues(b, v, 0, v.size());
  return b.data();
}

// The equaliser record the reader must build from `e` and its table `t`.
inline std::vector<uint8_t> ExpectedEq(const pbm::headphoneEq& e, const pbc::CoefTable& t) {
  rmtest::Bytes b;
  uint8_t u[16];
  Uuid16(e.uuid(), u);
  const std::vector<int32_t> v(t.coeff_16().begin(), t.coeff_16().end());
  b.raw(u, 16).i32(t.samplerate());
  if (e.ihpirlength() <= 128) {
    b.u32(e.ihpirlength());
    PutValues(b, v, 0, v.size());
  } else {
    b.u32(128);
    PutValues(b, v, 0, 130);
    PutValues(b, v, 2 + (v.size() - 2) / 2, 128);
  }
  return b.data();
}

}  // namespace qelcstest
