// libFuzzer target for the ZPC room-model parser: every input is a file
// image (after two selector bytes for the sizing and the read mode) walked
// through the whole parse, the way the room-model loader uses it. Traps on
// an impossible result; the sanitizers catch the rest.
#include <cstring>
#include <vector>
#include "headphone/engine/support/zpc_builder.h"
#include "headphone/engine/zph_zpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  zpctest::FakeReader reader(std::vector<uint8_t>(data + 2, data + size));
  const uint8_t sel = data[0];
  static const uint32_t sizing[4][3] = {{12, 1024, 128}, {0, 0, 0}, {1, 1, 1}, {32, 65536, 65536}};
  reader.mode = (data[1] & 7) < 6 ? zpctest::ReadMode::kWhole : zpctest::ReadMode::kPartial;
  reader.partialBytes = 1 + (data[1] >> 3);
  ZphParserConfig c = reader.Config(sizing[sel & 3][0], sizing[sel & 3][1], sizing[sel & 3][2]);
  std::vector<uint64_t> obj((ZphParserGetObjectSize() + 7) / 8);
  ZphParser* p = nullptr;
  if (ZphParserCreate(&p, obj.data(), nullptr, &c) < 0) __builtin_trap();
  if (ZphParserReadHeader(p) < 0) return 0;
  uint64_t bytes = 0;
  ZphParserGetMemorySize(p, &bytes);
  if (bytes > (size / 46 + 1) * sizeof(ZphRoomRecord)) __builtin_trap();
  std::vector<uint64_t> tables(bytes / 8 + 1);
  ZphParserSetMemory(p, tables.data(), tables.size() * 8);
  if (ZphParserScan(p) < 0) return 0;
  int32_t rooms = 0, eqs = 0;
  ZphParserGetRoomCount(p, &rooms);
  ZphParserGetHeadphoneEqCount(p, &eqs);
  std::vector<uint8_t> out;
  for (int32_t i = 0; i < rooms; ++i) {
    ZphRoomInfo info;
    if (ZphParserGetRoomInfo(p, i, &info) != 0) __builtin_trap();
    out.assign(info.bytes <= (16u << 20) ? info.bytes : 64, 0);
    ZphParserReadRoomAt(p, i, out.data(), out.size());
    ZphParserReadRoom(p, info.uuid, out.data(), out.size());
  }
  for (int32_t i = 0; i < eqs; ++i) {
    ZphHeadphoneEqInfo info;
    if (ZphParserGetHeadphoneEqInfo(p, i, &info) != 0) __builtin_trap();
    out.assign(info.bytes <= (16u << 20) ? info.bytes : 64, 0);
    ZphParserReadHeadphoneEqAt(p, i, out.data(), out.size());
  }
  ZphParserClose(p);
  return 0;
}
