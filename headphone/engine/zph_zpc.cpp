#include "headphone/engine/zph_zpc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Chunk body sizes: the fixed part of a record plus its two texts.
constexpr uint32_t kRoomBodyFixed = 62;
constexpr uint32_t kRoomBodyMax = kRoomBodyFixed + 2 * ZPH_ZPC_MAX_TEXT;  // 4158
constexpr uint32_t kEqBodyFixed = 38;
constexpr uint32_t kEqBodyMax = kEqBodyFixed + 2 * ZPH_ZPC_MAX_TEXT;  // 4134
constexpr uint64_t kChunkHeader = 8;
constexpr uint64_t kRoomChunkMin = kChunkHeader + kRoomBodyFixed;
constexpr uint64_t kEqChunkMin = kChunkHeader + kEqBodyFixed;

constexpr uint32_t kHeaderWords = 5;
constexpr uint32_t kHeaderBodyRead = 4 * kHeaderWords;
constexpr uint64_t kHeaderBodyOffset = 20;

// 2^S beyond 2^30 taps cannot be described by the records' 32-bit fields.
constexpr uint32_t kMaxLog2 = 30;
// A room with no reverberator entry (fewer than 2^10 stored taps) gets the
// reverberator switched off with a well-formed low-pass.
constexpr uint32_t kReverbFirstLog2 = 10;
constexpr int32_t kNoReverbCut = 230;
constexpr int32_t kNoReverbGain = 0;

// Answers that deliver nothing are asked again at most this often per read.
constexpr int kMaxEmptyAnswers = 16;

// Loaded with memcpy because a text of odd length can leave the fields after it at odd addresses.
// Host order is right only because zph_types.h asserts a little-endian host.
uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint16_t LoadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

int16_t LoadI16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void StoreI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }
void StoreI32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

bool IdIs(const uint8_t* p, const char (&id)[5]) { return std::memcmp(p, id, 4) == 0; }

bool Aligned8(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7u) == 0; }

// v must not be 0, or the subtraction would wrap; both callers test for that first. For 10922 the
// bit width is 14, so the result is 13.
uint32_t FloorLog2(uint64_t v) { return static_cast<uint32_t>(std::bit_width(v)) - 1; }

// The whole part of ln(q) / ln(2) in single precision, the rule by which
// ZPC files choose a room's kept length and its reverberator entry. With
// correctly rounded logarithms a few powers of two land just below their
// exponent (8192 gives 12, 32768 gives 14), and the files expect exactly
// that. q is at most 2^32, so the quotient lies in [0, 32].
uint32_t SinglePrecisionLog2(uint64_t q) {
  const float l = std::log(static_cast<float>(q)) / std::log(2.0f);
  return static_cast<uint32_t>(l);
}

int32_t MapReadResult(int32_t result) {
  switch (result) {
    case 0:
      return QEL_OK;
    case 1:
      return QEL_INFO_PARTIAL_READ;
    case -1:
      return QEL_ERR_CORRUPT_DATA;
    case -2:
    case -3:
      return QEL_ERR_READ;
    default:
      return QEL_ERR_UNSUPPORTED;
  }
}

// Copies n bytes at `offset` into dst, asking again for whatever an answer
// left out. With checkEnd, a request reaching beyond the file end fails
// before the callback is asked.
int32_t ReadExact(ZphParser* p, uint64_t offset, uint8_t* dst, uint32_t n, bool checkEnd) {
  // Counts empty answers over the whole call and is not reset when data arrives, so the 17th one
  // fails the read. This bounds the loop when a callback keeps reporting success without data.
  int empty = 0;
  while (n > 0) {
    if (checkEnd && offset + n > p->fileEnd) return QEL_ERR_CORRUPT_DATA;
    const uint8_t* data = nullptr;
    uint32_t length = n;
    const int32_t rc = MapReadResult(
        p->config.readCallback(&data, &length, p, offset, n, p->config.userData));
    if (rc < 0) return rc;
    if (data == nullptr || length == 0) {
      if (++empty > kMaxEmptyAnswers) return QEL_ERR_CORRUPT_DATA;
      continue;
    }
    // A callback may report more bytes than were asked for; without the clamp the copy would run
    // past dst and n would wrap below zero.
    length = std::min(length, n);
    std::memcpy(dst, data, length);
    dst += length;
    offset += length;
    n -= length;
  }
  return QEL_OK;
}

// Asks once for the n bytes of a payload; only a complete answer counts.
int32_t ReadPayload(ZphParser* p, uint64_t offset, uint32_t n, const uint8_t** out) {
  *out = nullptr;
  // An empty payload succeeds with *out left null. ReadData then refuses it on size, since both
  // builders ask for at least 8 bytes.
  if (n == 0) return QEL_OK;
  const uint8_t* data = nullptr;
  uint32_t length = n;
  const int32_t rc = p->config.readCallback(&data, &length, p, offset, n, p->config.userData);
  if (rc == -2 || rc == -3) return QEL_ERR_READ;
  if (rc != 0 && rc != 1) return QEL_ERR_CORRUPT_DATA;
  // The payload is used where the callback put it, so a short answer cannot be completed by a
  // second request as in ReadExact. The pointer has to stay valid until the builder has finished
  // copying.
  if (data == nullptr || length < n) return QEL_ERR_CORRUPT_DATA;
  *out = data;
  return QEL_OK;
}

struct ChunkHeader {
  uint8_t id[4];
  uint32_t size;
};

int32_t ReadChunkHeader(ZphParser* p, uint64_t offset, ChunkHeader* chunk) {
  uint8_t raw[kChunkHeader];
  const int32_t rc = ReadExact(p, offset, raw, kChunkHeader, true);
  if (rc < 0) return rc;
  std::memcpy(chunk->id, raw, 4);
  chunk->size = LoadU32(raw + 4);
  return QEL_OK;
}

bool VersionAccepted(uint32_t v) { return (v >= 0x01000000u && v <= 0x0100FFFFu) || v < 0x10000u; }

uint32_t RoomCount(const ZphParser* p) { return p->header[2]; }
uint32_t EqCount(const ZphParser* p) { return p->header[3]; }

// Rooms come first and equalisers after them; ZphParserScan places the two tables in the same way,
// so both have to change together.
uint64_t TableBytes(const ZphParser* p) {
  // The counts were capped by the file size when the header was read, so
  // neither product can overflow.
  return uint64_t{RoomCount(p)} * sizeof(ZphRoomRecord) +
         uint64_t{EqCount(p)} * sizeof(ZphHeadphoneEqRecord);
}

// Kept length of a room: an even share of the engine's tap budget over the
// room's pairs, at least 2^10 taps, at most what is stored.
uint32_t KeptRoomLog2(const ZphParserConfig& c, uint32_t pairs, uint32_t storedLog2) {
  const uint64_t budget = uint64_t{c.channelPairs} * c.brirLength;
  if (budget == 0) return storedLog2;
  const uint64_t share = budget / pairs;
  const uint32_t l = share == 0 ? 0 : SinglePrecisionLog2(share);
  return std::min(storedLog2, std::max(kReverbFirstLog2, l));
}

// Rounds the configured length down to a power of two: hpeqLength 3000 gives log2 11, so at most
// 2048 taps are kept. Unlike for rooms there is no lower floor, and 0 means no limit.
uint32_t KeptEqLog2(const ZphParserConfig& c, uint32_t storedLog2) {
  if (c.hpeqLength == 0) return storedLog2;
  return std::min(storedLog2, FloorLog2(c.hpeqLength));
}

uint64_t RoomDataBytes(const ZphRoomRecord& r) {
  return ZphRoomModelDataSize(r.numPairs, uint64_t{1} << r.keptLog2);
}

uint64_t EqDataBytes(const ZphHeadphoneEqRecord& r) {
  return ZphHeadphoneEqDataSize(uint64_t{1} << r.keptLog2);
}

// Decodes the name, reference type and reference that follow the fixed
// part of a record body at `at`; both texts must lie inside the body.
int32_t DecodeTexts(const uint8_t* body, uint32_t bodySize, uint32_t at, char* name,
                    int16_t* extRefType, char* extRef) {
  // This length word is present because DoScan refuses bodies shorter than the fixed part. With at
  // = 56, a name of 5 and a reference of 3 characters, the type sits at 63, the reference length
  // at 65 and the reference at 67, so the body needs 70 bytes. Bytes beyond that are ignored.
  const uint32_t n = LoadU16(body + at);
  if (n > ZPH_ZPC_MAX_TEXT) return QEL_ERR_CORRUPT_DATA;
  // at + 2 + n + 4: name, reference type and reference length.
  if (uint64_t{at} + 6 + n > bodySize) return QEL_ERR_CORRUPT_DATA;
  const uint32_t m = LoadU16(body + at + 4 + n);
  if (m > ZPH_ZPC_MAX_TEXT) return QEL_ERR_CORRUPT_DATA;
  if (uint64_t{at} + 6 + n + m > bodySize) return QEL_ERR_CORRUPT_DATA;
  std::memcpy(name, body + at + 2, n);
  name[n] = '\0';
  *extRefType = LoadI16(body + at + 2 + n);
  std::memcpy(extRef, body + at + 6 + n, m);
  extRef[m] = '\0';
  return QEL_OK;
}

int32_t DecodeRoom(const ZphParserConfig& c, const uint8_t* body, uint32_t size,
                   ZphRoomRecord* r) {
  std::memset(r, 0, sizeof *r);
  r->firstWord = LoadU32(body);
  std::memcpy(r->uuid, body + 4, 16);
  std::memcpy(r->reserved, body + 20, 16);
  r->sampleRate = LoadU32(body + 36);
  r->numPairs = LoadU32(body + 40);
  r->storedLog2 = LoadU32(body + 44);
  r->channelMask = LoadU32(body + 48);
  r->dataOffset = LoadU32(body + 52);
  const int32_t rc = DecodeTexts(body, size, 56, r->name, &r->extRefType, r->extRef);
  if (rc < 0) return rc;
  // Has to come before KeptRoomLog2, which divides by the pair count, and before RoomDataBytes,
  // which shifts by a log2 value.
  if (r->numPairs == 0 || r->storedLog2 > kMaxLog2) return QEL_ERR_CORRUPT_DATA;
  r->keptLog2 = KeptRoomLog2(c, r->numPairs, r->storedLog2);
  // The record size (saturated, never wrapped) must fit the 32-bit size the
  // info reports; this also keeps numPairs below 2^30.
  if (RoomDataBytes(*r) > UINT32_MAX) return QEL_ERR_CORRUPT_DATA;
  return QEL_OK;
}

int32_t DecodeEq(const ZphParserConfig& c, const uint8_t* body, uint32_t size,
                 ZphHeadphoneEqRecord* r) {
  std::memset(r, 0, sizeof *r);
  r->firstWord = LoadU32(body);
  std::memcpy(r->uuid, body + 4, 16);
  r->sampleRate = LoadU32(body + 20);
  r->storedLog2 = LoadU32(body + 24);
  r->dataOffset = LoadU32(body + 28);
  const int32_t rc = DecodeTexts(body, size, 32, r->name, &r->extRefType, r->extRef);
  if (rc < 0) return rc;
  if (r->storedLog2 > kMaxLog2) return QEL_ERR_CORRUPT_DATA;
  r->keptLog2 = KeptEqLog2(c, r->storedLog2);
  // A kept log2 of 30 would give 28 + 2^32 bytes and is refused here, while 29 gives 28 + 2^31 and
  // fits. A record storing 2^30 taps is therefore accepted only when hpeqLength shortens it.
  if (EqDataBytes(*r) > UINT32_MAX) return QEL_ERR_CORRUPT_DATA;
  return QEL_OK;
}

int32_t DoReadHeader(ZphParser* p) {
  // The file end is not known before the RIFF header: only the callback
  // bounds this read.
  uint8_t riff[12];
  int32_t rc = ReadExact(p, 0, riff, sizeof riff, false);
  if (rc < 0) return rc;
  if (!IdIs(riff, "RIFF") || !IdIs(riff + 8, "ZPHC")) return QEL_ERR_BAD_FORMAT;
  // The RIFF size does not count the 8 bytes of id and size in front of it, hence the addition.
  p->fileEnd = uint64_t{LoadU32(riff + 4)} + 8;

  ChunkHeader chunk;
  rc = ReadChunkHeader(p, 12, &chunk);
  if (rc < 0) return rc;
  if (!IdIs(chunk.id, "ZPHC")) return QEL_ERR_BAD_FORMAT;

  // Only the first five words are interpreted; a shorter body leaves the
  // missing words 0, a longer one is skipped.
  uint8_t body[kHeaderBodyRead] = {};
  const uint32_t wanted = std::min(chunk.size, kHeaderBodyRead);
  rc = ReadExact(p, kHeaderBodyOffset, body, wanted, true);
  if (rc < 0) return rc;
  for (uint32_t i = 0; i < kHeaderWords; ++i) p->header[i] = LoadU32(body + 4 * i);
  if (!VersionAccepted(p->header[0])) return QEL_ERR_BAD_FORMAT;
  // Chunks are taken to follow one another without padding, here and in DoScan: an odd size is not
  // rounded up to an even offset.
  p->firstRecordOffset = kHeaderBodyOffset + chunk.size;

  // Cap the counts by what the file can hold before anything is sized from
  // them: every record chunk takes at least its fixed part. The last byte
  // such records would reach must also be readable, so that a RIFF size
  // larger than the real file cannot make tables of gigabytes.
  const uint64_t records = uint64_t{RoomCount(p)} + EqCount(p);
  if (records > 0) {
    // With a 20-byte header body, two rooms and one equaliser, extent is 40 + 2 x 70 + 46 = 226;
    // the file must reach that far and byte 225 is probed.
    const uint64_t extent = p->firstRecordOffset + kRoomChunkMin * RoomCount(p) +
                            kEqChunkMin * EqCount(p);
    if (extent > p->fileEnd) return QEL_ERR_CORRUPT_DATA;
    uint8_t last;
    rc = ReadExact(p, extent - 1, &last, 1, true);
    if (rc < 0) return rc;
  }
  return QEL_OK;
}

// Walks the record chunks in file order, all rooms before the equalisers. The data chunks are not
// visited; their offsets are only stored and get checked when a record is built.
int32_t DoScan(ZphParser* p) {
  uint8_t body[std::max(kRoomBodyMax, kEqBodyMax)];
  uint64_t offset = p->firstRecordOffset;
  for (uint32_t i = 0; i < RoomCount(p); ++i) {
    ChunkHeader chunk;
    int32_t rc = ReadChunkHeader(p, offset, &chunk);
    if (rc < 0) return rc;
    if (!IdIs(chunk.id, "QRMC")) return QEL_ERR_INVALID_SIZE;
    // The upper limit keeps the read inside body, and the lower one guarantees the fields
    // DecodeRoom loads without looking at the size.
    if (chunk.size > kRoomBodyMax) return QEL_ERR_BAD_FORMAT;
    if (chunk.size < kRoomBodyFixed) return QEL_ERR_CORRUPT_DATA;
    rc = ReadExact(p, offset + kChunkHeader, body, chunk.size, true);
    if (rc < 0) return rc;
    rc = DecodeRoom(p->config, body, chunk.size, &p->rooms[i]);
    if (rc < 0) return rc;
    offset += kChunkHeader + chunk.size;
  }
  p->roomsEndOffset = offset;
  for (uint32_t i = 0; i < EqCount(p); ++i) {
    ChunkHeader chunk;
    int32_t rc = ReadChunkHeader(p, offset, &chunk);
    if (rc < 0) return rc;
    if (!IdIs(chunk.id, "HPEQ")) return QEL_ERR_INVALID_SIZE;
    if (chunk.size > kEqBodyMax) return QEL_ERR_BAD_FORMAT;
    if (chunk.size < kEqBodyFixed) return QEL_ERR_CORRUPT_DATA;
    rc = ReadExact(p, offset + kChunkHeader, body, chunk.size, true);
    if (rc < 0) return rc;
    rc = DecodeEq(p->config, body, chunk.size, &p->headphoneEqs[i]);
    if (rc < 0) return rc;
    offset += kChunkHeader + chunk.size;
  }
  return QEL_OK;
}

// Reads the "data" chunk at `offset` and hands out its payload, which must
// lie inside the file and be at least minBytes long.
int32_t ReadData(ZphParser* p, uint64_t offset, uint64_t minBytes, const uint8_t** payload) {
  ChunkHeader chunk;
  int32_t rc = ReadChunkHeader(p, offset, &chunk);
  if (rc < 0) return rc;
  if (!IdIs(chunk.id, "data")) return QEL_ERR_BAD_FORMAT;
  if (offset + kChunkHeader + chunk.size > p->fileEnd) return QEL_ERR_CORRUPT_DATA;
  rc = ReadPayload(p, offset + kChunkHeader, chunk.size, payload);
  if (rc < 0) return rc;
  // Tested after the read, so callers may touch the payload only on success: until then it can be
  // null or shorter than they index.
  if (chunk.size < minBytes) return QEL_ERR_INVALID_ARG;
  return QEL_OK;
}

int32_t BuildRoom(ZphParser* p, const ZphRoomRecord& r, void* out, uint64_t capacity) {
  // Capacity is tested before any read, and out is written only after the payload has been
  // accepted, so a failed build leaves out unchanged.
  const uint64_t bytes = RoomDataBytes(r);
  if (capacity < bytes) return QEL_ERR_BUFFER_TOO_SMALL;
  const uint64_t pairs = r.numPairs;
  const uint64_t stored = uint64_t{1} << r.storedLog2;
  const uint64_t kept = uint64_t{1} << r.keptLog2;
  // There is one 8-byte reverberator entry for each length from 2^10 up to the stored one:
  // storedLog2 13 gives 4 entries, for 10, 11, 12 and 13.
  const uint64_t entries = r.storedLog2 >= kReverbFirstLog2 ? r.storedLog2 - 9 : 0;
  // pairs < 2^30 and stored <= 2^30 (checked at scan): no overflow.
  const uint64_t minBytes = 4 * pairs * (stored + 1) + 8 * entries;
  const uint8_t* payload = nullptr;
  const int32_t rc = ReadData(p, r.dataOffset, minBytes, &payload);
  if (rc < 0) return rc;

  int32_t reverbGain = kNoReverbGain;
  int32_t reverbCut = kNoReverbCut;
  if (entries > 0) {
    // keptLog2 lies in [10, storedLog2] whenever the room has entries.
    const uint8_t* entry = payload + 4 * pairs * (stored + 1) + 8 * (r.keptLog2 - kReverbFirstLog2);
    // The entry is the one for the kept length, not the stored one: keptLog2 12 picks index 2. The
    // cut-off comes first, the gain second.
    reverbCut = static_cast<int32_t>(LoadU32(entry));
    reverbGain = static_cast<int32_t>(LoadU32(entry + 4));
  }

  uint8_t* dst = static_cast<uint8_t*>(out);
  std::memcpy(dst + ZPH_ROOM_OFFSET_UUID, r.uuid, 16);
  StoreI32(dst + ZPH_ROOM_OFFSET_CHANNEL_MASK, r.channelMask);
  StoreI32(dst + ZPH_ROOM_OFFSET_NUM_PAIRS, r.numPairs);
  StoreI32(dst + ZPH_ROOM_OFFSET_BRIR_LENGTH, static_cast<uint32_t>(kept));
  StoreI32(dst + ZPH_ROOM_OFFSET_SAMPLE_RATE, r.sampleRate);
  StoreI32(dst + ZPH_ROOM_OFFSET_REVERB_GAIN, reverbGain);
  StoreI32(dst + ZPH_ROOM_OFFSET_REVERB_CUT, reverbCut);
  const uint64_t filters = 2 * pairs;
  std::memcpy(dst + ZPH_ROOM_OFFSET_SHIFT, payload, 2 * filters);
  uint8_t* taps = dst + ZPH_ROOM_OFFSET_SHIFT + 2 * filters;
  const uint8_t* src = payload + 2 * filters;
  for (uint64_t f = 0; f < filters; ++f) {
    // Keeps the first taps of each filter and drops the tail, closing the gaps. With 8192 stored
    // and 2048 kept, filter 1 moves from byte 16384 of the source taps to byte 4096 of the
    // record's.
    std::memcpy(taps + 2 * kept * f, src + 2 * stored * f, 2 * kept);
  }
  return QEL_OK;
}

int32_t BuildEq(ZphParser* p, const ZphHeadphoneEqRecord& r, void* out, uint64_t capacity) {
  const uint64_t bytes = EqDataBytes(r);
  if (capacity < bytes) return QEL_ERR_BUFFER_TOO_SMALL;
  const uint64_t stored = uint64_t{1} << r.storedLog2;
  const uint64_t kept = uint64_t{1} << r.keptLog2;
  const uint8_t* payload = nullptr;
  // Two 16-bit shifts, then the left ear's stored taps, then the right ear's.
  const int32_t rc = ReadData(p, r.dataOffset, 4 * stored + 4, &payload);
  if (rc < 0) return rc;

  uint8_t* dst = static_cast<uint8_t*>(out);
  std::memcpy(dst + ZPH_HPEQ_OFFSET_UUID, r.uuid, 16);
  StoreI32(dst + ZPH_HPEQ_OFFSET_SAMPLE_RATE, r.sampleRate);
  StoreI32(dst + ZPH_HPEQ_OFFSET_LENGTH, static_cast<uint32_t>(kept));
  std::memcpy(dst + ZPH_HPEQ_OFFSET_SHIFT_LEFT, payload, 2);
  std::memcpy(dst + ZPH_HPEQ_OFFSET_SHIFT_RIGHT, payload + 2, 2);
  std::memcpy(dst + ZPH_HPEQ_OFFSET_TAPS, payload + 4, 2 * kept);
  // The right ear follows all stored left taps in the payload but only the kept ones in the
  // record: with 4096 stored and 2048 kept, it goes from payload byte 8196 to record byte 4124.
  std::memcpy(dst + ZPH_HPEQ_OFFSET_TAPS + 2 * kept, payload + 4 + 2 * stored, 2 * kept);
  return QEL_OK;
}

// Gate of the info and read calls. Only a completed scan passes, so they are refused during a
// scan, after a failure and after ZphParserClose.
int32_t CheckScanned(const ZphParser* p) {
  if (p == nullptr) return QEL_ERR_INVALID_ARG;
  if (p->state != ZPH_PARSER_SCANNED) return QEL_ERR_WRONG_STATE;
  return QEL_OK;
}

// Returns the first match in file order, so of two rooms with the same uuid the later one is
// reachable only by index.
int32_t FindRoom(const ZphParser* p, const uint8_t* uuid) {
  for (uint32_t i = 0; i < RoomCount(p); ++i) {
    if (std::memcmp(p->rooms[i].uuid, uuid, 16) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t FindEq(const ZphParser* p, const uint8_t* uuid) {
  for (uint32_t i = 0; i < EqCount(p); ++i) {
    if (std::memcmp(p->headphoneEqs[i].uuid, uuid, 16) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

uint32_t ZphParserGetObjectSize() { return sizeof(ZphParser); }

// Sets up a parser in the given memory or, when that is null, in a block from the allocator. The
// configuration struct is copied, and *out is written only on success.
int32_t ZphParserCreate(ZphParser** out, void* memory, const ZphParserAllocator* allocator,
                        const ZphParserConfig* config) {
  if (out == nullptr || config == nullptr || config->readCallback == nullptr) {
    return QEL_ERR_INVALID_ARG;
  }
  if (memory == nullptr && (allocator == nullptr || allocator->alloc == nullptr)) {
    return QEL_ERR_INVALID_ARG;
  }
  // The tap budget is either absent (both 0) or a real 32-bit product.
  const bool noPairs = config->channelPairs == 0;
  const bool noLength = config->brirLength == 0;
  if (noPairs != noLength) return QEL_ERR_INVALID_ARG;
  if (uint64_t{config->channelPairs} * config->brirLength > UINT32_MAX) {
    return QEL_ERR_INVALID_ARG;
  }
  if (memory == nullptr) {
    memory = allocator->alloc(sizeof(ZphParser), 0, allocator->userData, config);
    if (memory == nullptr) return QEL_ERR_INVALID_ARG;
  }
  if (!Aligned8(memory)) return QEL_ERR_MISALIGNED;
  ZphParser* p = static_cast<ZphParser*>(memory);
  std::memset(p, 0, sizeof *p);
  p->config = *config;
  p->state = ZPH_PARSER_CREATED;
  *out = p;
  return QEL_OK;
}

// Runs once per created parser: an error moves it to the failed state, so a retry needs a new
// ZphParserCreate.
int32_t ZphParserReadHeader(ZphParser* parser) {
  if (parser == nullptr) return QEL_ERR_INVALID_ARG;
  if (parser->state != ZPH_PARSER_CREATED) return QEL_ERR_WRONG_STATE;
  const int32_t rc = DoReadHeader(parser);
  if (rc < 0) {
    parser->state = ZPH_PARSER_FAILED;
    return rc;
  }
  parser->state = ZPH_PARSER_HEADER_READ;
  return QEL_OK;
}

// Answers only between header read and scan. The size is 0 for a file without records;
// ZphParserSetMemory refuses 0 bytes, but the scan then needs no memory.
int32_t ZphParserGetMemorySize(ZphParser* parser, uint64_t* bytes) {
  if (parser == nullptr) return QEL_ERR_INVALID_ARG;
  if (parser->state != ZPH_PARSER_HEADER_READ) return QEL_ERR_WRONG_STATE;
  if (bytes == nullptr) return QEL_ERR_INVALID_ARG;
  *bytes = TableBytes(parser);
  return QEL_OK;
}

// Allowed before or after the header read, and replaces memory given in the configuration. The
// size is not compared with the need here; ZphParserScan does that.
int32_t ZphParserSetMemory(ZphParser* parser, void* memory, uint64_t bytes) {
  if (parser == nullptr) return QEL_ERR_INVALID_ARG;
  if (parser->state != ZPH_PARSER_CREATED && parser->state != ZPH_PARSER_HEADER_READ) {
    return QEL_ERR_WRONG_STATE;
  }
  if (memory == nullptr || bytes == 0) return QEL_ERR_INVALID_ARG;
  if (!Aligned8(memory)) return QEL_ERR_MISALIGNED;
  parser->config.memory = memory;
  parser->config.memorySize = bytes;
  return QEL_OK;
}

int32_t ZphParserScan(ZphParser* parser) {
  if (parser == nullptr) return QEL_ERR_INVALID_ARG;
  if (parser->state != ZPH_PARSER_HEADER_READ) return QEL_ERR_WRONG_STATE;
  const uint64_t needed = TableBytes(parser);
  void* memory = parser->config.memory;
  // This and the alignment test return before the state changes, so the caller can supply other
  // memory and scan again.
  if (needed > 0 && (memory == nullptr || parser->config.memorySize < needed)) {
    return QEL_ERR_BUFFER_TOO_SMALL;
  }
  // Memory handed in with the configuration has not been checked yet.
  if (memory != nullptr && !Aligned8(memory)) return QEL_ERR_MISALIGNED;
  // The callback receives the parser, and this state makes any call from it back into the scan,
  // memory or record functions fail while the tables are half filled.
  parser->state = ZPH_PARSER_SCANNING;
  if (memory != nullptr) {
    uint8_t* base = static_cast<uint8_t*>(memory);
    parser->rooms = reinterpret_cast<ZphRoomRecord*>(base);
    parser->headphoneEqs = reinterpret_cast<ZphHeadphoneEqRecord*>(
        base + uint64_t{RoomCount(parser)} * sizeof(ZphRoomRecord));
  }
  const int32_t rc = DoScan(parser);
  if (rc < 0) {
    parser->state = ZPH_PARSER_FAILED;
    return rc;
  }
  parser->state = ZPH_PARSER_SCANNED;
  return QEL_OK;
}

int32_t ZphParserGetRoomCount(ZphParser* parser, int32_t* count) {
  if (parser == nullptr) return QEL_ERR_INVALID_ARG;
  if (parser->state < ZPH_PARSER_HEADER_READ) return QEL_ERR_WRONG_STATE;
  if (count == nullptr) return QEL_ERR_INVALID_ARG;
  // Capped by the file size at the header read: far below 2^31.
  *count = static_cast<int32_t>(RoomCount(parser));
  return QEL_OK;
}

int32_t ZphParserGetHeadphoneEqCount(ZphParser* parser, int32_t* count) {
  if (parser == nullptr) return QEL_ERR_INVALID_ARG;
  if (parser->state < ZPH_PARSER_HEADER_READ) return QEL_ERR_WRONG_STATE;
  if (count == nullptr) return QEL_ERR_INVALID_ARG;
  *count = static_cast<int32_t>(EqCount(parser));
  return QEL_OK;
}

int32_t ZphParserGetRoomInfo(ZphParser* parser, int32_t index, ZphRoomInfo* info) {
  int32_t rc = CheckScanned(parser);
  if (rc < 0) return rc;
  // Null after a good scan only when no memory was given, which the scan allows just for a file
  // without records.
  if (parser->rooms == nullptr) return QEL_ERR_OUT_OF_MEMORY;
  if (info == nullptr || index < 0 || static_cast<uint32_t>(index) >= RoomCount(parser)) {
    return QEL_ERR_INVALID_ARG;
  }
  const ZphRoomRecord& r = parser->rooms[index];
  std::memcpy(info->uuid, r.uuid, 16);
  info->channelMask = r.channelMask;
  // Loses no bits, because DecodeRoom refuses records above UINT32_MAX bytes. BuildRoom compares
  // the capacity with the same figure, so a buffer of info->bytes is large enough.
  info->bytes = static_cast<uint32_t>(RoomDataBytes(r));
  info->name = r.name;
  info->extRefType = r.extRefType;
  info->extRef = r.extRef;
  return QEL_OK;
}

int32_t ZphParserGetHeadphoneEqInfo(ZphParser* parser, int32_t index, ZphHeadphoneEqInfo* info) {
  int32_t rc = CheckScanned(parser);
  if (rc < 0) return rc;
  if (parser->headphoneEqs == nullptr) return QEL_ERR_OUT_OF_MEMORY;
  if (info == nullptr || index < 0 || static_cast<uint32_t>(index) >= EqCount(parser)) {
    return QEL_ERR_INVALID_ARG;
  }
  const ZphHeadphoneEqRecord& r = parser->headphoneEqs[index];
  std::memcpy(info->uuid, r.uuid, 16);
  info->bytes = static_cast<uint32_t>(EqDataBytes(r));
  info->name = r.name;
  info->extRefType = r.extRefType;
  info->extRef = r.extRef;
  return QEL_OK;
}

// An unknown uuid gives QEL_ERR_UNSUPPORTED, whereas a bad index in ZphParserReadRoomAt gives
// QEL_ERR_INVALID_ARG.
int32_t ZphParserReadRoom(ZphParser* parser, const uint8_t* uuid, void* out, uint64_t capacity) {
  const int32_t rc = CheckScanned(parser);
  if (rc < 0) return rc;
  if (uuid == nullptr || out == nullptr) return QEL_ERR_INVALID_ARG;
  const int32_t index = FindRoom(parser, uuid);
  if (index < 0) return QEL_ERR_UNSUPPORTED;
  return BuildRoom(parser, parser->rooms[index], out, capacity);
}

int32_t ZphParserReadHeadphoneEq(ZphParser* parser, const uint8_t* uuid, void* out,
                                 uint64_t capacity) {
  const int32_t rc = CheckScanned(parser);
  if (rc < 0) return rc;
  if (uuid == nullptr || out == nullptr) return QEL_ERR_INVALID_ARG;
  const int32_t index = FindEq(parser, uuid);
  if (index < 0) return QEL_ERR_UNSUPPORTED;
  return BuildEq(parser, parser->headphoneEqs[index], out, capacity);
}

int32_t ZphParserReadRoomAt(ZphParser* parser, int32_t index, void* out, uint64_t capacity) {
  const int32_t rc = CheckScanned(parser);
  if (rc < 0) return rc;
  // With no rooms the table pointer may be null, but then this test refuses every index before the
  // pointer is used.
  if (out == nullptr || index < 0 || static_cast<uint32_t>(index) >= RoomCount(parser)) {
    return QEL_ERR_INVALID_ARG;
  }
  return BuildRoom(parser, parser->rooms[index], out, capacity);
}

int32_t ZphParserReadHeadphoneEqAt(ZphParser* parser, int32_t index, void* out,
                                   uint64_t capacity) {
  const int32_t rc = CheckScanned(parser);
  if (rc < 0) return rc;
  if (out == nullptr || index < 0 || static_cast<uint32_t>(index) >= EqCount(parser)) {
    return QEL_ERR_INVALID_ARG;
  }
  return BuildEq(parser, parser->headphoneEqs[index], out, capacity);
}

// Frees nothing: the memory of the object and of the tables stays with whoever provided it. The
// failed state makes later scans and record reads fail, and a null parser or a second call is
// accepted.
int32_t ZphParserClose(ZphParser* parser) {
  if (parser == nullptr) return QEL_OK;
  parser->state = ZPH_PARSER_FAILED;
  parser->rooms = nullptr;
  parser->headphoneEqs = nullptr;
  parser->config.memory = nullptr;
  parser->config.memorySize = 0;
  parser->fileEnd = 0;
  return QEL_OK;
}
