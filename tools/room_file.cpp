#include "room_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace roomfile {

namespace {

// One protobuf message: its fields in order, each with a number, a wire
// type and either a varint value or the bytes of a length-delimited value.
struct Field {
  uint32_t number = 0;
  uint32_t wire = 0;
  uint64_t value = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

bool Varint(const uint8_t*& p, const uint8_t* end, uint64_t* v) {
  *v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (p >= end) return false;
    const uint8_t b = *p++;
    *v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// Splits a message into fields; false when the bytes are not a well-formed
// message (groups, which the schema does not use, count as malformed).
bool Fields(const uint8_t* p, size_t n, std::vector<Field>* out) {
  const uint8_t* end = p + n;
  out->clear();
  while (p < end) {
    uint64_t key = 0;
    if (!Varint(p, end, &key)) return false;
    Field f;
    f.number = static_cast<uint32_t>(key >> 3);
    f.wire = static_cast<uint32_t>(key & 7);
    if (f.number == 0 || key >> 3 > 0x1FFFFFFF) return false;
    switch (f.wire) {
      case 0:
        if (!Varint(p, end, &f.value)) return false;
        break;
      case 1:
        if (end - p < 8) return false;
        p += 8;
        break;
      case 2: {
        uint64_t len = 0;
        if (!Varint(p, end, &len) || len > static_cast<uint64_t>(end - p)) return false;
        f.data = p;
        f.size = static_cast<size_t>(len);
        p += len;
        break;
      }
      case 5:
        if (end - p < 4) return false;
        p += 4;
        break;
      default: return false;
    }
    out->push_back(f);
  }
  return true;
}

// Field numbers of the configuration-set schema used here.
constexpr uint32_t kQelcsModel = 3;         // Qelcs.model: listeningModel
constexpr uint32_t kModelRooms = 3;         // listeningModel.rooms: roomModel
constexpr uint32_t kRoomName = 2, kRoomTaps = 4, kRoomMask = 5, kRoomPairs = 6, kRoomTables = 11;
constexpr uint32_t kTableRate = 1;          // CoefTable.sampleRate (sint32)

bool ReadRoom(const Field& f, Room* room) {
  std::vector<Field> fields;
  if (f.wire != 2 || !Fields(f.data, f.size, &fields)) return false;
  for (const Field& g : fields) {
    if (g.number == kRoomName && g.wire == 2) room->name.assign(reinterpret_cast<const char*>(g.data), g.size);
    if (g.number == kRoomTaps && g.wire == 0) room->taps = static_cast<uint32_t>(g.value);
    if (g.number == kRoomMask && g.wire == 0) room->channelMask = static_cast<uint32_t>(g.value);
    if (g.number == kRoomPairs && g.wire == 0) room->pairs = static_cast<uint32_t>(g.value);
    if (g.number == kRoomTables) {
      std::vector<Field> table;
      if (g.wire != 2 || !Fields(g.data, g.size, &table)) return false;
      for (const Field& t : table)
        if (t.number == kTableRate && t.wire == 0) {
          const uint32_t z = static_cast<uint32_t>(t.value);
          room->rates.push_back(static_cast<int32_t>((z >> 1) ^ (~(z & 1) + 1)));
        }
    }
  }
  return true;
}

}  // namespace

Info Inspect(const std::string& path) {
  Info info;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    info.kind = errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Unreadable;
    info.error = std::strerror(errno);
    return info;
  }
  if (!S_ISREG(st.st_mode)) {
    info.kind = Kind::Unreadable;
    info.error = "not a regular file";
    return info;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    info.kind = Kind::Unreadable;
    info.error = std::strerror(errno);
    return info;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "RIFF", 4) == 0) {
    info.kind = Kind::Zpc;
    return info;
  }
  info.kind = Kind::NotQelcs;
  std::vector<Field> top, model;
  if (bytes.empty() || !Fields(bytes.data(), bytes.size(), &top)) return info;
  std::vector<Room> rooms;
  for (const Field& f : top) {
    if (f.number != kQelcsModel) continue;
    if (f.wire != 2 || !Fields(f.data, f.size, &model)) return info;
    for (const Field& g : model) {
      if (g.number != kModelRooms) continue;
      Room r;
      if (!ReadRoom(g, &r)) return info;
      rooms.push_back(r);
    }
  }
  info.kind = Kind::Qelcs;
  info.rooms = std::move(rooms);
  return info;
}

}  // namespace roomfile
