// Test support for ZPC room-model files: a builder that writes a complete
// file from a small description, with an override for every field so that
// a malformed file is one line of a test, and a fake read callback with
// the answer patterns a parser has to survive.
//
// Header-only, so that test folders other than this one can include it as
// "headphone/engine/support/zpc_builder.h" without linking anything more.
//
// Coefficients are functions of their position (RoomTap, RoomShift,
// RoomReverb, EqTap, ...), so a test can tell which stored tap ended up
// where and which were skipped.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "headphone/engine/zph_zpc.h"

namespace zpctest {

using Uuid = std::array<uint8_t, 16>;

// A UUID whose bytes all differ from those of other seeds.
inline Uuid MakeUuid(uint8_t seed) {
  Uuid u;
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(seed * 17 + i * 3 + 1);
  return u;
}

// Stored coefficients. `base` is the record's tapBase, so records that share
// a UUID can still be told apart.
inline int16_t RoomShift(uint32_t base, uint64_t filter) {
  return static_cast<int16_t>((base + filter) % 13 + 1);
}
inline int16_t RoomTap(uint32_t base, uint64_t filter, uint64_t index) {
  return static_cast<int16_t>((base + filter * 1000 + index) & 0x7FFF);
}
struct ReverbEntry {
  uint32_t cut;   // Hz
  uint32_t gain;  // 1/65536
};
// Entry j belongs to a kept length of 2^(10 + j) taps.
inline ReverbEntry RoomReverb(uint32_t base, uint32_t j) {
  return {2000 + 500 * j + base, 0x1000 * (j + 1) + base};
}
inline int16_t EqShift(uint32_t base, int ear) { return static_cast<int16_t>(3 + ear + base % 5); }
inline int16_t EqTap(uint32_t base, int ear, uint64_t index) {
  return static_cast<int16_t>((base + 20000 + ear * 5000 + index) & 0x7FFF);
}

// Natural payload sizes, saturated at UINT64_MAX for hostile pair counts
// and lengths.
inline uint64_t RoomPayloadBytes(uint64_t pairs, uint32_t log2Taps) {
  if (log2Taps > 40) return UINT64_MAX;
  const uint64_t entries = log2Taps >= 10 ? log2Taps - 9 : 0;
  const unsigned __int128 n = static_cast<unsigned __int128>(4 * pairs) *
                                  ((uint64_t{1} << log2Taps) + 1) +
                              8 * entries;
  return n > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n);
}
inline uint64_t EqPayloadBytes(uint32_t log2Taps) {
  return log2Taps > 40 ? UINT64_MAX : 4 + 4 * (uint64_t{1} << log2Taps);
}

// One room-model chunk and its "data" chunk. Unset overrides take the value
// that matches the content.
struct RoomSpec {
  Uuid uuid = MakeUuid(1);
  uint32_t firstWord = 0;
  std::array<uint8_t, 16> reserved{};
  uint32_t sampleRate = 48000;
  uint32_t pairs = 2;     // P
  uint32_t log2Taps = 10; // S
  uint32_t channelMask = 0x6;
  std::string name = "Room A";
  int16_t extRefType = -1;
  std::string extRef;
  uint32_t tapBase = 0;

  std::string chunkId = "QRMC";
  std::optional<uint32_t> bodySize;      // declared body size
  std::optional<uint16_t> nameLength;    // declared n
  std::optional<uint16_t> extRefLength;  // declared m
  std::vector<uint8_t> bodyExtra;        // written after the content, inside the body
  std::optional<uint32_t> dataOffset;    // else the offset of its own data chunk
  bool writeData = true;                 // write the data chunk at all
  std::string dataId = "data";
  std::optional<uint32_t> dataSize;      // declared D
  std::optional<uint64_t> payloadBytes;  // bytes actually written (cut or zero-padded)
};

struct EqSpec {
  Uuid uuid = MakeUuid(101);
  uint32_t firstWord = 0;
  uint32_t sampleRate = 48000;
  uint32_t log2Taps = 7;  // S
  std::string name = "HP 1";
  int16_t extRefType = -1;
  std::string extRef;
  uint32_t tapBase = 0;

  std::string chunkId = "HPEQ";
  std::optional<uint32_t> bodySize;
  std::optional<uint16_t> nameLength;
  std::optional<uint16_t> extRefLength;
  std::vector<uint8_t> bodyExtra;
  std::optional<uint32_t> dataOffset;
  bool writeData = true;
  std::string dataId = "data";
  std::optional<uint32_t> dataSize;
  std::optional<uint64_t> payloadBytes;
};

// Where the pieces of a built file went.
struct ZpcLayout {
  std::vector<uint64_t> roomChunk, eqChunk;  // record chunk headers
  std::vector<uint64_t> roomData, eqData;    // data chunk headers (0 when not written)
  uint64_t recordsEnd = 0;                   // first byte after the record chunks
  uint64_t fileSize = 0;
};

// A whole file: RIFF header, header chunk, the room chunks, the equaliser
// chunks, then every data chunk in record order, then the trailer.
struct ZpcBuilder {
  std::string riffId = "RIFF";
  std::string formType = "ZPHC";
  std::string headerId = "ZPHC";
  std::optional<uint32_t> riffSize;      // else file size - 8
  uint32_t version = 0x01000000;
  uint32_t headerWord1 = 0;
  uint32_t headerWord4 = 0;
  std::optional<uint32_t> roomCount;     // else rooms.size()
  std::optional<uint32_t> eqCount;       // else eqs.size()
  uint32_t headerWordBytes = 20;         // bytes of the five words written (cut below 20)
  std::vector<uint8_t> headerExtra;      // written after the words, inside the body
  std::optional<uint32_t> headerSize;    // declared H, else the bytes written
  std::vector<RoomSpec> rooms;
  std::vector<EqSpec> eqs;
  std::vector<uint8_t> trailer;

  // The example file: one room "Room A" (P 2, S 10), one equaliser "HP 1"
  // (S 7), 8906 bytes.
  static ZpcBuilder Example() {
    ZpcBuilder b;
    b.rooms.push_back(RoomSpec{});
    b.eqs.push_back(EqSpec{});
    return b;
  }

  std::vector<uint8_t> Build(ZpcLayout* layout = nullptr) const;
};

namespace detail {

inline void Put(std::vector<uint8_t>& v, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  v.insert(v.end(), b, b + n);
}
inline void PutU32(std::vector<uint8_t>& v, uint32_t x) { Put(v, &x, 4); }
inline void PutU16(std::vector<uint8_t>& v, uint16_t x) { Put(v, &x, 2); }
inline void PutI16(std::vector<uint8_t>& v, int16_t x) { Put(v, &x, 2); }
inline void PutId(std::vector<uint8_t>& v, const std::string& id) {
  char raw[4] = {0, 0, 0, 0};
  std::memcpy(raw, id.data(), std::min<size_t>(4, id.size()));
  Put(v, raw, 4);
}
inline void PutU32At(std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(&v[at], &x, 4); }

constexpr uint64_t kMaxPayload = uint64_t{1} << 28;

inline uint64_t WrittenPayload(uint64_t natural, const std::optional<uint64_t>& bytes) {
  const uint64_t n = bytes.value_or(natural);
  if (n > kMaxPayload) {
    throw std::length_error("zpc builder: payload too large; set payloadBytes");
  }
  return n;
}

inline std::vector<uint8_t> RoomPayload(const RoomSpec& r) {
  const uint64_t natural = RoomPayloadBytes(r.pairs, r.log2Taps);
  const uint64_t written = WrittenPayload(natural, r.payloadBytes);
  const uint64_t limit = std::min(natural, written);
  std::vector<uint8_t> v;
  v.reserve(written);
  const uint64_t filters = 2 * uint64_t{r.pairs};
  const uint64_t taps = r.log2Taps < 64 ? uint64_t{1} << r.log2Taps : 0;
  for (uint64_t f = 0; f < filters && v.size() < limit; ++f) PutI16(v, RoomShift(r.tapBase, f));
  for (uint64_t f = 0; f < filters && v.size() < limit; ++f) {
    for (uint64_t i = 0; i < taps && v.size() < limit; ++i) PutI16(v, RoomTap(r.tapBase, f, i));
  }
  for (uint32_t j = 0; v.size() < limit; ++j) {
    const ReverbEntry e = RoomReverb(r.tapBase, j);
    PutU32(v, e.cut);
    PutU32(v, e.gain);
  }
  v.resize(written, 0);
  return v;
}

inline std::vector<uint8_t> EqPayload(const EqSpec& e) {
  const uint64_t natural = EqPayloadBytes(e.log2Taps);
  const uint64_t written = WrittenPayload(natural, e.payloadBytes);
  const uint64_t limit = std::min(natural, written);
  std::vector<uint8_t> v;
  v.reserve(written);
  const uint64_t taps = e.log2Taps < 64 ? uint64_t{1} << e.log2Taps : 0;
  PutI16(v, EqShift(e.tapBase, 0));
  PutI16(v, EqShift(e.tapBase, 1));
  for (int ear = 0; ear < 2; ++ear) {
    for (uint64_t i = 0; i < taps && v.size() < limit; ++i) PutI16(v, EqTap(e.tapBase, ear, i));
  }
  v.resize(written, 0);
  return v;
}

// Name, reference type, reference and the extra bytes of a record body.
template <typename Record>
void PutTexts(std::vector<uint8_t>& body, const Record& s) {
  PutU16(body, s.nameLength.value_or(static_cast<uint16_t>(s.name.size())));
  Put(body, s.name.data(), s.name.size());
  PutI16(body, s.extRefType);
  PutU16(body, s.extRefLength.value_or(static_cast<uint16_t>(s.extRef.size())));
  Put(body, s.extRef.data(), s.extRef.size());
  Put(body, s.bodyExtra.data(), s.bodyExtra.size());
}

inline std::vector<uint8_t> RoomBody(const RoomSpec& r, uint32_t dataOffset) {
  std::vector<uint8_t> b;
  PutU32(b, r.firstWord);
  Put(b, r.uuid.data(), 16);
  Put(b, r.reserved.data(), 16);
  PutU32(b, r.sampleRate);
  PutU32(b, r.pairs);
  PutU32(b, r.log2Taps);
  PutU32(b, r.channelMask);
  PutU32(b, dataOffset);
  PutTexts(b, r);
  return b;
}

inline std::vector<uint8_t> EqBody(const EqSpec& e, uint32_t dataOffset) {
  std::vector<uint8_t> b;
  PutU32(b, e.firstWord);
  Put(b, e.uuid.data(), 16);
  PutU32(b, e.sampleRate);
  PutU32(b, e.log2Taps);
  PutU32(b, dataOffset);
  PutTexts(b, e);
  return b;
}

inline void PutChunk(std::vector<uint8_t>& file, const std::string& id,
                     const std::optional<uint32_t>& declared, const std::vector<uint8_t>& body) {
  PutId(file, id);
  PutU32(file, declared.value_or(static_cast<uint32_t>(body.size())));
  Put(file, body.data(), body.size());
}

}  // namespace detail

inline std::vector<uint8_t> ZpcBuilder::Build(ZpcLayout* layout) const {
  using namespace detail;
  ZpcLayout l;
  std::vector<uint8_t> header;
  {
    std::vector<uint8_t> words;
    for (uint32_t w : {version, headerWord1, roomCount.value_or(static_cast<uint32_t>(rooms.size())),
                       eqCount.value_or(static_cast<uint32_t>(eqs.size())), headerWord4}) {
      PutU32(words, w);
    }
    words.resize(std::min<size_t>(headerWordBytes, words.size()));
    header = words;
    Put(header, headerExtra.data(), headerExtra.size());
  }

  // Record chunks first (their sizes do not depend on the data offsets),
  // then the data chunks behind them.
  std::vector<std::vector<uint8_t>> roomPayloads, eqPayloads;
  uint64_t at = 20 + header.size();
  for (const RoomSpec& r : rooms) {
    l.roomChunk.push_back(at);
    at += 8 + RoomBody(r, 0).size();
  }
  for (const EqSpec& e : eqs) {
    l.eqChunk.push_back(at);
    at += 8 + EqBody(e, 0).size();
  }
  l.recordsEnd = at;
  for (const RoomSpec& r : rooms) {
    roomPayloads.push_back(r.writeData ? RoomPayload(r) : std::vector<uint8_t>{});
    l.roomData.push_back(r.writeData ? at : 0);
    if (r.writeData) at += 8 + roomPayloads.back().size();
  }
  for (const EqSpec& e : eqs) {
    eqPayloads.push_back(e.writeData ? EqPayload(e) : std::vector<uint8_t>{});
    l.eqData.push_back(e.writeData ? at : 0);
    if (e.writeData) at += 8 + eqPayloads.back().size();
  }

  std::vector<uint8_t> file;
  file.reserve(at + trailer.size());
  PutId(file, riffId);
  PutU32(file, 0);  // RIFF size, patched below
  PutId(file, formType);
  PutChunk(file, headerId, headerSize, header);
  for (size_t i = 0; i < rooms.size(); ++i) {
    const uint32_t offset = rooms[i].dataOffset.value_or(static_cast<uint32_t>(l.roomData[i]));
    PutChunk(file, rooms[i].chunkId, rooms[i].bodySize, RoomBody(rooms[i], offset));
  }
  for (size_t i = 0; i < eqs.size(); ++i) {
    const uint32_t offset = eqs[i].dataOffset.value_or(static_cast<uint32_t>(l.eqData[i]));
    PutChunk(file, eqs[i].chunkId, eqs[i].bodySize, EqBody(eqs[i], offset));
  }
  for (size_t i = 0; i < rooms.size(); ++i) {
    if (rooms[i].writeData) PutChunk(file, rooms[i].dataId, rooms[i].dataSize, roomPayloads[i]);
  }
  for (size_t i = 0; i < eqs.size(); ++i) {
    if (eqs[i].writeData) PutChunk(file, eqs[i].dataId, eqs[i].dataSize, eqPayloads[i]);
  }
  Put(file, trailer.data(), trailer.size());
  PutU32At(file, 4, riffSize.value_or(static_cast<uint32_t>(file.size() - 8)));
  l.fileSize = file.size();
  if (layout != nullptr) *layout = l;
  return file;
}

// How the fake callback answers.
enum class ReadMode {
  kWhole,       // the whole range, or -1 when it is not wholly inside the image
  kPartial,     // at most partialBytes per answer (result 1 when short)
  kOverLong,    // the right bytes, but a length overBy bytes too large
  kZeroLength,  // result 0 with a valid pointer and length 0
  kNullData,    // result 0 with a null pointer
  kResult,      // returns `result` and no data
};

// A read callback over an in-memory image. Calls before `fromCall` (counted
// from 0) are answered in kWhole mode, so a fault can be injected into a
// chosen request.
struct FakeReader {
  struct Request {
    uint64_t offset;
    uint32_t wanted;
  };

  std::vector<uint8_t> image;
  ReadMode mode = ReadMode::kWhole;
  uint64_t fromCall = 0;
  uint32_t partialBytes = 1;
  uint32_t overBy = 4096;
  int32_t result = 0;
  uint64_t calls = 0;
  std::vector<Request> requests;  // every request, in order

  FakeReader() = default;
  explicit FakeReader(std::vector<uint8_t> bytes) : image(std::move(bytes)) {}

  static int32_t Read(const uint8_t** data, uint32_t* length, ZphParser* /*parser*/,
                      uint64_t offset, uint32_t wanted, void* user) {
    FakeReader* self = static_cast<FakeReader*>(user);
    const uint64_t call = self->calls++;
    if (self->requests.size() < 100000) self->requests.push_back({offset, wanted});
    const ReadMode mode = call < self->fromCall ? ReadMode::kWhole : self->mode;
    *data = nullptr;
    if (mode == ReadMode::kResult) {
      *length = 0;
      return self->result;
    }
    const uint64_t size = self->image.size();
    if (offset > size || wanted > size - offset) {
      *length = 0;
      return -1;
    }
    const uint8_t* at = self->image.data() + offset;
    switch (mode) {
      case ReadMode::kPartial: {
        const uint32_t n = std::min(wanted, self->partialBytes);
        *data = at;
        *length = n;
        return n < wanted ? 1 : 0;
      }
      case ReadMode::kOverLong:
        *data = at;
        *length = wanted + self->overBy;
        return 0;
      case ReadMode::kZeroLength:
        *data = at;
        *length = 0;
        return 0;
      case ReadMode::kNullData:
        *length = wanted;
        return 0;
      default:
        *data = at;
        *length = wanted;
        return 0;
    }
  }

  // A parser configuration that reads through this object; the sizing
  // defaults are the loader's.
  ZphParserConfig Config(uint32_t channelPairs = 12, uint32_t brirLength = 1024,
                         uint32_t hpeqLength = 128) {
    ZphParserConfig c{};
    c.readSize = 4096;
    c.readCallback = &FakeReader::Read;
    c.channelPairs = channelPairs;
    c.brirLength = brirLength;
    c.hpeqLength = hpeqLength;
    c.userData = this;
    return c;
  }
};

// Owns a parser and its record memory and runs the opening sequence.
struct ParserSession {
  std::vector<uint64_t> object;  // 8-byte aligned parser memory
  std::vector<uint64_t> tables;  // 8-byte aligned record memory
  ZphParser* parser = nullptr;

  // Create, read header, size and attach the record memory, scan. Returns
  // the first failing code (0 when every step passed). A file without
  // records gets one spare byte of memory, since the parser refuses to
  // attach 0 bytes. maxTableBytes keeps a test from allocating what a
  // hostile header asks for.
  int32_t Open(const ZphParserConfig& config, uint64_t maxTableBytes = uint64_t{1} << 30) {
    object.assign((ZphParserGetObjectSize() + 7) / 8, 0);
    int32_t rc = ZphParserCreate(&parser, object.data(), nullptr, &config);
    if (rc < 0) return rc;
    rc = ZphParserReadHeader(parser);
    if (rc < 0) return rc;
    uint64_t bytes = 0;
    rc = ZphParserGetMemorySize(parser, &bytes);
    if (rc < 0) return rc;
    if (bytes > maxTableBytes) {
      throw std::length_error("zpc test: record tables larger than the test allows");
    }
    tables.assign(std::max<uint64_t>(1, (bytes + 7) / 8), 0);
    rc = ZphParserSetMemory(parser, tables.data(), std::max<uint64_t>(bytes, 1));
    if (rc < 0) return rc;
    return ZphParserScan(parser);
  }
};

}  // namespace zpctest
