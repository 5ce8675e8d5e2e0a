// What the host needs to know of a room-model file before it selects a
// room: what kind of file it is and, for a configuration set (QELCS), its
// rooms with their channels, filter length and sample rates. Read with a
// small reader of the protobuf wire format of the fields used here, so
// the host needs nothing of the library but its exports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace roomfile {

enum class Kind {
  Missing,     // no such file
  Unreadable,  // it exists but cannot be read (a folder, no permission)
  Zpc,         // a ZPC (RIFF) room file
  NotQelcs,    // neither: the bytes are no configuration set
  Qelcs,
};

struct Room {
  std::string name;
  uint32_t channelMask = 0, pairs = 0, taps = 0;
  std::vector<int32_t> rates;  // of its coefficient tables, in file order
};

struct Info {
  Kind kind = Kind::Missing;
  std::string error;        // for Missing and Unreadable: the system's reason
  std::vector<Room> rooms;  // by the running room index over all listening models
};

Info Inspect(const std::string& path);

}  // namespace roomfile
