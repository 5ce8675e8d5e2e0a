/*
 * Turns one parsed QELCS message into a printed list, a C dump or a single packed record. Both
 * load functions end in QelcsLoadModelsFromImage, which parses the image and lets a Walk visit the
 * elements in file order; the request decides what happens at each one. A record takes two steps,
 * a size function and then a builder, which pick the table the same way and must agree on the
 * layout. The walk stops at the first negative result, and it owns a selected record until that is
 * handed to the caller or freed.
 */
#include "roommodel/qelcs_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "headphone/engine/zph_status.h"
#include "headphone/engine/zph_types.h"
#include "qelcs/qelcsPB.pb.h"

namespace {

using com::qel::pb::coef::CoefTable;
using com::qel::pb::model::headphoneEq;
using com::qel::pb::model::roomModel;
using TableList = google::protobuf::RepeatedPtrField<CoefTable>;

// Taps per ear an equaliser record carries at most.
constexpr uint32_t kMaxEqTaps = 128;
// The taps start at byte 28, after the two shifts; two ears of 128 taps at 2 bytes each add 512.
constexpr uint64_t kLongEqRecordBytes = ZPH_HPEQ_OFFSET_TAPS + 4 * kMaxEqTaps;  // 540

// The first table whose sample rate is present and equal to `rate`.
const CoefTable* ChooseTable(const TableList& tables, int32_t rate) {
  // When a rate occurs twice the earlier table wins. The pointer refers into the message, so it is
  // valid only while the message lives unchanged.
  for (const CoefTable& t : tables) {
    if (t.has_samplerate() && t.samplerate() == rate) return &t;
  }
  return nullptr;
}

// Copies bytes instead of storing through a cast pointer, because the caller's buffer may have any
// alignment.
void Store32(uint8_t* dst, size_t at, uint32_t v) { std::memcpy(dst + at, &v, 4); }

// Writes the low 16 bits of values [first, first + count) at dst + at.
void StoreValues(uint8_t* dst, size_t at, const CoefTable& t, int first, int count) {
  for (int i = 0; i < count; ++i) {
    // Unsigned conversion wraps, so a negative value keeps its two's complement bits: -2 is stored
    // as 0xFFFE.
    const uint16_t w = static_cast<uint16_t>(static_cast<uint32_t>(t.coeff_16(first + i)));
    std::memcpy(dst + at + 2 * static_cast<size_t>(i), &w, 2);
  }
}

// A ZphRoomModelData or ZphHeadphoneEqData of `size` bytes from `build`,
// into a fresh block. 0 size means no table at the rate.
template <typename Build>
int32_t MakeRecord(uint64_t size, Build build, void** out) {
  *out = nullptr;
  // An element without a table ends with the same status as one whose builder refuses its table.
  if (size == 0) return QEL_ERR_WRONG_STATE;
  void* block = std::malloc(size);
  if (block == nullptr) return QEL_ERR_BUFFER_TOO_SMALL;
  // The block is published only after the builder succeeds, so on failure *out stays null and
  // there is nothing for the caller to release.
  if (build(block, size) < 0) {
    std::free(block);
    return QEL_ERR_WRONG_STATE;
  }
  *out = block;
  return QEL_OK;
}

void PrintExtRef(int32_t extType, const std::string& extRef) {
  // An external reference is not followed by a line break.
  std::fputs(extType != -1 ? extRef.c_str() : "\n", stdout);
}

// Name of a dumped array: "0x" and the first eight characters of the text.
std::string ArraySuffix(const std::string& uuid) { return uuid.substr(0, 8); }

// State of one pass over the message. `dump` is opened and closed by the code that starts the
// walk, and `selected` is a malloc'd block that the same code must free or pass on.
struct Walk {
  const char* path;
  int32_t request;
  const char* uuidText;
  int32_t index;
  int32_t rate;
  FILE* dump = nullptr;
  void* selected = nullptr;

  // A text takes precedence: once uuidText is given, the index is ignored. The comparison is
  // exact, so a difference in letter case is a mismatch.
  bool Matches(const std::string& uuid, int32_t i) const {
    return uuidText != nullptr ? uuid == uuidText : i == index;
  }

  // Replaces the selection with a record built by `build`.
  template <typename Build>
  int32_t Select(uint64_t size, Build build) {
    // Freeing the earlier match makes the last one win. MakeRecord nulls `selected` before it can
    // fail, so no pointer to the freed block survives; a later match that cannot be built fails
    // the request even if an earlier one could.
    std::free(selected);
    return MakeRecord(size, build, &selected);
  }

  // Builds an element's record and writes it into the dump.
  template <typename Build>
  int32_t Dump(uint64_t size, Build build, const std::string& comment, const std::string& array) {
    void* rec = nullptr;
    const int32_t rc = MakeRecord(size, build, &rec);
    // A failed element ends the dump here; entries already written remain in the file.
    if (rc < 0) return rc;
    rm::WriteDumpEntry(dump, rm::Format("/* QELCS file %s */\n", path), comment, array,
                       static_cast<const uint8_t*>(rec), size);
    std::free(rec);
    return QEL_OK;
  }

  int32_t Room(const roomModel& r, int32_t i) {
    // Worked out for every request because the list prints it too; an element without a table at
    // the rate is listed with 0 bytes.
    const uint64_t size = QelcsGetRoomDataSize(r, rate);
    auto build = [&](void* b, uint64_t n) { return QelcsGetRoomData(r, b, n, rate); };
    switch (request) {
      case ZPH_APP_REQUEST_LIST:
        std::printf("\nRoom %d: Name=%s", static_cast<int>(i), r.name().c_str());
        std::printf(" UUID=%s", r.uuid().c_str());
        std::printf(" ChannelMask=0x%08x Bytes=%llu ", static_cast<unsigned>(r.channelmask()),
                    static_cast<unsigned long long>(size));
        std::printf(" ExtRefType=%d", static_cast<int>(r.exttype()));
        PrintExtRef(r.exttype(), r.extref());
        return QEL_OK;
      case ZPH_APP_REQUEST_DUMP:
        return Dump(size, build,
                    rm::Format("/* Room %d: Name=%s UUID=%s ChannelMask=0x%08x Bytes=%llu */\n",
                               static_cast<int>(i), r.name().c_str(), r.uuid().c_str(),
                               static_cast<unsigned>(r.channelmask()),
                               static_cast<unsigned long long>(size)),
                    "room_0x" + ArraySuffix(r.uuid()));
      case ZPH_APP_REQUEST_ROOM:
        // A mismatch counts as success so that the walk goes on to the next element.
        return Matches(r.uuid(), i) ? Select(size, build) : QEL_OK;
      default:
        return QEL_OK;
    }
  }

  int32_t Headphone(const headphoneEq& e, int32_t i) {
    const uint64_t size = QelcsGetHeadphoneDataSize(e, rate);
    auto build = [&](void* b, uint64_t n) { return QelcsGetHeadphoneData(e, b, n, rate); };
    switch (request) {
      case ZPH_APP_REQUEST_LIST:
        std::printf("Headphone %d: Name=%s", static_cast<int>(i), e.name().c_str());
        std::printf(" UUID=%s", e.uuid().c_str());
        std::printf("        extRefType=%d", static_cast<int>(e.exttype()));
        PrintExtRef(e.exttype(), e.extref());
        return QEL_OK;
      case ZPH_APP_REQUEST_DUMP:
        return Dump(size, build,
                    rm::Format("/* Headphone %d: Name=%s UUID=%s Bytes=%d */\n", static_cast<int>(i),
                               e.name().c_str(), e.uuid().c_str(), static_cast<int>(size)),
                    "headphone_0x" + ArraySuffix(e.uuid()));
      case ZPH_APP_REQUEST_HEADPHONE_EQ:
        return Matches(e.uuid(), i) ? Select(size, build) : QEL_OK;
      default:
        return QEL_OK;
    }
  }

  // The counters live outside the model loop, so numbering continues across models: with two rooms
  // in the first and three in the second, the second model's rooms are 2, 3 and 4.
  int32_t Run(const com::qel::pb::kro::Qelcs& q) {
    int32_t room = 0;
    int32_t headphone = 0;
    for (const auto& model : q.model()) {
      for (const roomModel& r : model.rooms()) {
        const int32_t rc = Room(r, room++);
        if (rc < 0) return rc;
      }
      for (const headphoneEq& e : model.headphones()) {
        const int32_t rc = Headphone(e, headphone++);
        if (rc < 0) return rc;
      }
    }
    return QEL_OK;
  }
};

}  // namespace

bool QelcsUuidFromText(std::string_view text, uint8_t out[16]) {
  std::memset(out, 0, 16);
  if (text.size() != 36) return false;
  size_t count = 0;
  // A normal text has 32 digits and 4 hyphens, which gives exactly 16 bytes. The extra step at the
  // loop's end consumes the low digit. If a lone digit stops the scan, the bytes already decoded
  // stay and the rest remain zero.
  for (size_t i = 0; i < text.size() && count < 16; ++i) {
    const int hi = rm::HexValue(text[i]);
    if (hi < 0) continue;
    const int lo = i + 1 < text.size() ? rm::HexValue(text[i + 1]) : -1;
    if (lo < 0) break;
    out[count++] = static_cast<uint8_t>(hi * 16 + lo);
    ++i;
  }
  return count == 16;
}

// An empty table still gives the bare header size here; it is the builder that refuses it.
uint64_t QelcsGetRoomDataSize(const roomModel& room, int32_t sampleRate) {
  const CoefTable* t = ChooseTable(room.coefftables(), sampleRate);
  if (t == nullptr) return 0;
  return ZPH_ROOM_OFFSET_SHIFT + 2 * static_cast<uint64_t>(t->coeff_16_size());
}

int32_t QelcsGetRoomData(const roomModel& room, void* buffer, uint64_t size, int32_t sampleRate) {
  const CoefTable* t = ChooseTable(room.coefftables(), sampleRate);
  if (t == nullptr || t->coeff_16_size() == 0) return QELCS_NO_TABLE;
  const uint64_t n = static_cast<uint64_t>(t->coeff_16_size());
  // The engine reads one shift per filter and brirLength taps per filter,
  // 2P filters in all: the table must hold 2P (1 + B) values.
  const unsigned __int128 needed = static_cast<unsigned __int128>(2 * uint64_t{room.numpairs()}) *
                                   (uint64_t{room.brirlength()} + 1);
  // With 2 pairs and 4 taps the table needs 2 x 2 x (4 + 1) = 20 values. The product of two 32-bit
  // fields and the factor 2 can pass 64 bits, so it is formed in 128 to keep a huge header from
  // wrapping to a small requirement.
  if (n < needed) return QELCS_NO_TABLE;
  if (buffer == nullptr || size < ZPH_ROOM_OFFSET_SHIFT + 2 * n) return QELCS_BUFFER_SHORT;
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  QelcsUuidFromText(room.uuid(), dst + ZPH_ROOM_OFFSET_UUID);
  Store32(dst, ZPH_ROOM_OFFSET_CHANNEL_MASK, room.channelmask());
  Store32(dst, ZPH_ROOM_OFFSET_NUM_PAIRS, room.numpairs());
  Store32(dst, ZPH_ROOM_OFFSET_BRIR_LENGTH, room.brirlength());
  Store32(dst, ZPH_ROOM_OFFSET_SAMPLE_RATE, static_cast<uint32_t>(t->samplerate()));
  Store32(dst, ZPH_ROOM_OFFSET_REVERB_GAIN, static_cast<uint32_t>(room.reverbgain()));
  Store32(dst, ZPH_ROOM_OFFSET_REVERB_CUT, room.reverbcut());
  // Copies the whole table, including values beyond the required number, to match the size
  // function, which counts them all.
  StoreValues(dst, ZPH_ROOM_OFFSET_SHIFT, *t, 0, t->coeff_16_size());
  return QEL_OK;
}

uint64_t QelcsGetHeadphoneDataSize(const headphoneEq& eq, int32_t sampleRate) {
  const CoefTable* t = ChooseTable(eq.coefftables(), sampleRate);
  if (t == nullptr) return 0;
  // This length test must match the one in the builder. A table of 130 values for 64 taps gives 24
  // + 260 = 284 bytes, while 256 taps give 540 whatever the table holds.
  if (eq.ihpirlength() > kMaxEqTaps) return kLongEqRecordBytes;
  return ZPH_HPEQ_OFFSET_SHIFT_LEFT + 2 * static_cast<uint64_t>(t->coeff_16_size());
}

int32_t QelcsGetHeadphoneData(const headphoneEq& eq, void* buffer, uint64_t size,
                              int32_t sampleRate) {
  const CoefTable* t = ChooseTable(eq.coefftables(), sampleRate);
  if (t == nullptr || t->coeff_16_size() == 0) return QELCS_NO_TABLE;
  const int n = t->coeff_16_size();
  const uint64_t length = eq.ihpirlength();
  // Two shifts and `length` taps per ear; a longer equaliser keeps the
  // first 128 taps of each ear.
  if (static_cast<uint64_t>(n) < 2 + 2 * length) return QELCS_NO_TABLE;
  if (buffer == nullptr || size < QelcsGetHeadphoneDataSize(eq, sampleRate)) {
    return QELCS_BUFFER_SHORT;
  }
  uint8_t* dst = static_cast<uint8_t*>(buffer);
  QelcsUuidFromText(eq.uuid(), dst + ZPH_HPEQ_OFFSET_UUID);
  Store32(dst, ZPH_HPEQ_OFFSET_SAMPLE_RATE, static_cast<uint32_t>(t->samplerate()));
  // In the short form the shifts and taps lie in the record as they do in the table, so one copy
  // covers both.
  if (length <= kMaxEqTaps) {
    Store32(dst, ZPH_HPEQ_OFFSET_LENGTH, static_cast<uint32_t>(length));
    StoreValues(dst, ZPH_HPEQ_OFFSET_SHIFT_LEFT, *t, 0, n);
    return QEL_OK;
  }
  Store32(dst, ZPH_HPEQ_OFFSET_LENGTH, kMaxEqTaps);
  StoreValues(dst, ZPH_HPEQ_OFFSET_SHIFT_LEFT, *t, 0, 2);
  StoreValues(dst, ZPH_HPEQ_OFFSET_TAPS, *t, 2, kMaxEqTaps);
  // The values after the two shifts are split evenly between the ears. For 200 taps and 402 values
  // the first ear is read from index 2 and the second from 2 + 200 = 202; the length check above
  // keeps both reads inside the table.
  StoreValues(dst, ZPH_HPEQ_OFFSET_TAPS + 2 * kMaxEqTaps, *t, 2 + (n - 2) / 2, kMaxEqTaps);
  return QEL_OK;
}

int32_t QelcsLoadModelsFromImage(const uint8_t* data, uint64_t size, const char* path,
                                 int32_t request, const char* uuidText, int32_t index,
                                 void** record, int32_t sampleRate) {
  if (path == nullptr || (data == nullptr && size > 0) || !rm::StartRequest(request, record)) {
    return QEL_ERR_INVALID_ARG;
  }
  com::qel::pb::kro::Qelcs q;
  // The whole image must be one message: a zero or end-group tag, or any
  // bytes after the last field, make the parse fail.
  if (size > QELCS_MAX_FILE_BYTES || !q.ParseFromArray(data, static_cast<int>(size))) {
    std::fputs("Invalid qelcs file\n", stdout);
    return QEL_ERR_INVALID_FILE;
  }

  Walk walk{path, request, uuidText, index, sampleRate};
  if (request == ZPH_APP_REQUEST_DUMP) {
    // Opened only after a successful parse, since "wb" empties an existing dump and an invalid
    // file should not cost the user the old one.
    walk.dump = std::fopen(ZPH_APP_DUMP_FILE, "wb");
    if (walk.dump == nullptr) return QEL_ERR_FILE_OPEN;
  }
  int32_t rc = walk.Run(q);
  if (walk.dump != nullptr) {
    // A dump that could not be written completely is not a success.
    const bool failed = std::ferror(walk.dump) != 0;
    // Closing flushes the buffered output and can itself fail, so its result counts too. An error
    // from the walk is kept in preference to the write error.
    if (std::fclose(walk.dump) != 0 || failed) rc = rc < 0 ? rc : QEL_ERR_FILE_OPEN;
  }
  if (rc < 0) {
    // A record may already be selected when a later element fails, and the caller will not receive
    // it.
    std::free(walk.selected);
    return rc;
  }
  if (request == ZPH_APP_REQUEST_HEADPHONE_EQ && walk.selected == nullptr &&
      (uuidText != nullptr || index != -1)) {
    std::fputs("Headphone EQ not found\n", stdout);
    return QEL_ERR_INVALID_ARG;
  }
  // Ownership passes to the caller here. List and dump requests select nothing, so a record
  // pointer supplied with them is set to null.
  if (record != nullptr) *record = walk.selected;
  return QEL_OK;
}

int32_t QelcsLoadModels(const char* path, int32_t request, const char* uuidText, int32_t index,
                        void** record, int32_t sampleRate) {
  // StartRequest runs again in the image version, which is harmless; running it here as well
  // leaves *record null when the file cannot be read.
  if (path == nullptr || !rm::StartRequest(request, record)) return QEL_ERR_INVALID_ARG;
  rm::FileImage image;
  switch (rm::ReadFileImage(path, QELCS_MAX_FILE_BYTES, &image)) {
    case rm::FileResult::kOk:
      break;
    case rm::FileResult::kCannotRead:
      return QEL_ERR_FILE_OPEN;
    case rm::FileResult::kNoMemory:
      return QEL_ERR_BUFFER_TOO_SMALL;
    case rm::FileResult::kTooLarge:
      std::fputs("Invalid qelcs file\n", stdout);
      return QEL_ERR_INVALID_FILE;
  }
  // The record is a block of its own, so it outlives the image and the message, which are
  // destroyed on return.
  return QelcsLoadModelsFromImage(image.bytes.data(), image.bytes.size(), path, request, uuidText,
                                  index, record, sampleRate);
}
