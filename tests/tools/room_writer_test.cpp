// Room-model files written by the room writer, read back by the library's
// own ZPC parser and by the schema's message classes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "headphone/engine/zph_zpc.h"
#include "qelcs/qelcsPB.pb.h"
#include "room_writer.h"

namespace {

using roomwriter::Room;

struct Image {
  std::vector<uint8_t> bytes;
};

// Read callback for the parser. It lends a pointer into the image instead of copying, so the bytes
// must neither move nor change while the parser is at work. A request is met in full or refused
// with -1: on an image of 5000 bytes, 4096 at offset 0 succeeds and 4096 at offset 4096 fails.
int32_t ReadAt(const uint8_t** data, uint32_t* length, ZphParser*, uint64_t offset, uint32_t wanted, void* user) {
  const Image* img = static_cast<const Image*>(user);
  if (offset + wanted > img->bytes.size()) return -1;
  *data = img->bytes.data() + offset;
  *length = wanted;
  return 0;
}

// Scans an image with the parser sized like the engine (pairs x taps) and
// builds room 0's install record.
struct Parsed {
  int32_t status = 0;
  // Both start at -1, so a parse that stopped early can't pass for one that found zero equalisers.
  int32_t rooms = -1, eqs = -1;
  ZphRoomInfo info{};
  std::vector<uint8_t> record;
  std::vector<uint8_t> parserMemory, tables;
};

// Walks the parser through its calls in order: create, read the header, ask how much table memory
// is needed, supply it, scan, and only then query the rooms. Results come back through p because
// gtest's ASSERT macros return from the function without a value and so need it to be void.
void Parse(const std::vector<uint8_t>& bytes, uint32_t pairs, uint32_t taps, Parsed* p) {
  static Image img;
  img.bytes = bytes;
  ZphParserConfig cfg{};
  cfg.readSize = 4096;
  cfg.readCallback = ReadAt;
  cfg.channelPairs = pairs;
  cfg.brirLength = taps;
  cfg.hpeqLength = 128;
  cfg.userData = &img;
  p->parserMemory.assign(ZphParserGetObjectSize() + 8, 0);
  // Rounds the start up to a multiple of 8. An address that leaves remainder 3 moves by 5, an
  // aligned one by 0 thanks to the outer remainder; the move is at most 7, which the 8 spare bytes
  // cover.
  void* mem = p->parserMemory.data() + (8 - reinterpret_cast<uintptr_t>(p->parserMemory.data()) % 8) % 8;
  ZphParser* parser = nullptr;
  ASSERT_EQ(ZphParserCreate(&parser, mem, nullptr, &cfg), 0);
  ASSERT_EQ(ZphParserReadHeader(parser), 0);
  uint64_t need = 0;
  ASSERT_EQ(ZphParserGetMemorySize(parser, &need), 0);
  p->tables.assign(need + 8, 0);
  void* tables = p->tables.data() + (8 - reinterpret_cast<uintptr_t>(p->tables.data()) % 8) % 8;
  ASSERT_EQ(ZphParserSetMemory(parser, tables, need), 0);
  ASSERT_EQ(ZphParserScan(parser), 0);
  ASSERT_EQ(ZphParserGetRoomCount(parser, &p->rooms), 0);
  ASSERT_EQ(ZphParserGetHeadphoneEqCount(parser, &p->eqs), 0);
  ASSERT_EQ(ZphParserGetRoomInfo(parser, 0, &p->info), 0);
  // The room info gives the record's size, so it has to be fetched before the room is read.
  p->record.assign(p->info.bytes, 0);
  p->status = ZphParserReadRoomAt(parser, 0, p->record.data(), p->record.size());
  ZphParserClose(parser);
}

// Undoes the quantisation: the stored integer times 2 to the minus shift. 16384 at shift 14 gives
// 1.0, and 20000 at shift -1 gives 40000.
float TapValue(const ZphRoomModelData* r, int32_t filter, int32_t i) {
  return std::ldexp(static_cast<float>(ZphRoomModelTaps(r, filter)[i]), -ZphRoomModelShifts(r)[filter]);
}

// The expected shifts bound the magnitude alike for both signs: -1.0 x 2^15 is -32768, which int16
// could hold, yet the shift stays at 14. For the tiny value, 1e-9 x 2^30 is about 1.07 and rounds
// to 1.
TEST(RoomWriter, QuantisedFiltersUseTheLargestSafeShift) {
  struct Case {
    std::vector<float> filter;
    int16_t shift;
    int16_t firstTap;
  };
  const Case cases[] = {
      {{1.0f, 0.0f}, 14, 16384},         // 1 x 2^14 fits, 2^15 would not
      {{0.5f, -0.25f}, 15, 16384},
      {{-1.0f, 0.0f}, 14, -16384},
      {{0.0f, 0.0f}, 0, 0},              // silent filter
      {{40000.0f}, -1, 20000},           // louder than int16: negative shift
      {{1e-9f}, 30, 1},                  // tiny: held at the shift limit
  };
  for (const Case& c : cases) {
    const roomwriter::QuantisedFilter q = roomwriter::Quantise(c.filter);
    EXPECT_EQ(q.shift, c.shift) << c.filter[0];
    EXPECT_EQ(q.taps[0], c.firstTap) << c.filter[0];
  }
}

// Starts each case again from a room that passes, so a refusal can only come from the one thing
// changed.
TEST(RoomWriter, ChecksRefuseRoomsTheParserOrEngineCannotTake) {
  Room good = roomwriter::SyntheticRoom(2, 1024, 48000, 1);
  EXPECT_EQ(roomwriter::Check(good), "");
  Room r = good;
  r.channelMask = 0x7;  // three bits for two channels
  EXPECT_NE(roomwriter::Check(r), "");
  r = good;
  r.filters[3].resize(512);
  EXPECT_NE(roomwriter::Check(r), "");
  r = good;
  for (auto& f : r.filters) f.resize(1000);  // not a power of two
  EXPECT_NE(roomwriter::Check(r), "");
  r = good;
  r.filters[0][5] = NAN;
  EXPECT_NE(roomwriter::Check(r), "");
  r = good;
  r.filters.pop_back();
  EXPECT_NE(roomwriter::Check(r), "");
  r = good;
  r.reverbGain = 1.5;
  EXPECT_NE(roomwriter::Check(r), "");
}

// Fresh random version-4 UUIDs: version nibble 4, variant bits 10, and no
// two alike.
TEST(RoomWriter, RandomUuidsAreVersionFourAndDistinct) {
  std::set<roomwriter::Uuid> seen;
  for (int k = 0; k < 64; ++k) {
    const roomwriter::Uuid u = roomwriter::RandomUuid();
    EXPECT_EQ(u[6] >> 4, 4) << roomwriter::UuidText(u);
    EXPECT_EQ(u[8] >> 6, 2) << roomwriter::UuidText(u);
    EXPECT_TRUE(seen.insert(u).second) << roomwriter::UuidText(u);
  }
}

TEST(RoomWriter, UuidTextRoundTripsAndRefusesLooseForms) {
  const roomwriter::Uuid u = roomwriter::RandomUuid();
  const std::string t = roomwriter::UuidText(u);
  ASSERT_EQ(t.size(), 36u);
  roomwriter::Uuid back{};
  ASSERT_TRUE(roomwriter::ParseUuid(t, &back));
  EXPECT_EQ(back, u);
  std::string upper = t;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(roomwriter::ParseUuid(upper, &back));
  EXPECT_EQ(back, u);
  for (const char* bad : {"", "0123456789abcdef0123456789abcdef0123", "01234567-89ab-cdef-0123-456789abcdeg",
                          "01234567 89ab-cdef-0123-456789abcdef", "+1234567-89ab-cdef-0123-456789abcdef"})
    EXPECT_FALSE(roomwriter::ParseUuid(bad, &back)) << bad;
}

// Every field the parser reads back is the one written, and every tap
// reproduces its float response to within half a quantisation step.
TEST(RoomWriter, ZpcFileReadsBackThroughTheParser) {
  struct Case {
    uint32_t channels, taps, enginePairs, engineTaps, keptTaps;
  };
  const Case cases[] = {
      {2, 1024, 12, 1024, 1024},
      {6, 2048, 12, 1024, 2048},  // budget 12 x 1024 over 6 channels keeps all 2048
      {8, 4096, 8, 1024, 1024},   // budget of 1024 per channel cuts to 1024
      {2, 256, 12, 1024, 256},    // shorter than 1024: kept whole, no reverb entry
  };
  for (const Case& c : cases) {
    // Names the case in failure messages: 6 channels with 2048 taps shows as 602048.
    SCOPED_TRACE(c.channels * 100000 + c.taps);
    Room room = roomwriter::SyntheticRoom(c.channels, c.taps, 44100, 3);
    room.reverbCut = 5000;
    room.reverbGain = 0.25;
    ASSERT_EQ(roomwriter::Check(room), "");
    Parsed p;
    Parse(roomwriter::ZpcImage(room), c.enginePairs, c.engineTaps, &p);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.rooms, 1);
    EXPECT_EQ(p.eqs, 0);
    EXPECT_EQ(0, std::memcmp(p.info.uuid, room.uuid.data(), 16));
    EXPECT_EQ(p.info.channelMask, room.channelMask);
    EXPECT_STREQ(p.info.name, room.name.c_str());
    EXPECT_EQ(p.info.extRefType, -1);
    const auto* r = reinterpret_cast<const ZphRoomModelData*>(p.record.data());
    EXPECT_EQ(r->numPairs, static_cast<int32_t>(c.channels));
    EXPECT_EQ(r->brirLength, static_cast<int32_t>(c.keptTaps));
    EXPECT_EQ(r->sampleRate, 44100);
    EXPECT_EQ(static_cast<uint32_t>(r->channelMask), room.channelMask);
    if (c.taps >= 1024) {
      EXPECT_EQ(r->reverbCut, 5000);
      // The gain is held in 65536ths: 0.25 x 65536 = 16384.
      EXPECT_EQ(r->reverbGain, 16384);
    }
    // A pair is two filters, so 8 channels give 16. Where the parser shortened the response,
    // brirLength stops the comparison at the taps kept, which must be the first ones written.
    for (int32_t f = 0; f < 2 * static_cast<int32_t>(c.channels); ++f) {
      const float step = std::ldexp(1.0f, -ZphRoomModelShifts(r)[f]);
      for (int32_t i = 0; i < r->brirLength; ++i)
        ASSERT_NEAR(TapValue(r, f, i), room.filters[static_cast<size_t>(f)][static_cast<size_t>(i)], 0.5f * step)
            << "filter " << f << " tap " << i;
    }
  }
}

TEST(RoomWriter, QelcsFileHoldsOneRoomWithOneTableAtItsRate) {
  Room room = roomwriter::SyntheticRoom(2, 1024, 48000, 9);
  room.reverbGain = 0.5;
  const std::vector<uint8_t> image = roomwriter::QelcsImage(room);
  com::qel::pb::kro::Qelcs set;
  ASSERT_TRUE(set.ParseFromArray(image.data(), static_cast<int>(image.size())));
  ASSERT_EQ(set.model_size(), 1);
  ASSERT_EQ(set.model(0).rooms_size(), 1);
  const auto& r = set.model(0).rooms(0);
  EXPECT_EQ(r.uuid(), roomwriter::UuidText(room.uuid));
  EXPECT_EQ(r.name(), room.name);
  EXPECT_EQ(r.numpairs(), 2u);
  EXPECT_EQ(r.brirlength(), 1024u);
  EXPECT_EQ(r.channelmask(), 0x6u);
  EXPECT_EQ(r.reverbgain(), 32768);
  ASSERT_EQ(r.coefftables_size(), 1);
  const auto& t = r.coefftables(0);
  EXPECT_EQ(t.samplerate(), 48000);
  // Shifts first (one per filter), then the filters one after another.
  ASSERT_EQ(t.coeff_16_size(), 4 + 4 * 1024);
  for (int f = 0; f < 4; ++f) {
    const int shift = t.coeff_16(f);
    // Samples 11 taps per filter, from 0 to 970. With four shifts in front, tap 97 of filter 2
    // sits at 4 + 2 x 1024 + 97 = 2149.
    for (int i = 0; i < 1024; i += 97)
      EXPECT_NEAR(std::ldexp(static_cast<float>(t.coeff_16(4 + f * 1024 + i)), -shift),
                  room.filters[static_cast<size_t>(f)][static_cast<size_t>(i)], std::ldexp(0.5f, -shift));
  }
}

}  // namespace
