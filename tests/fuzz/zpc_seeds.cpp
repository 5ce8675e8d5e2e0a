// Writes the seed corpus of the ZPC fuzz target: well-formed files from the
// fixture builder, each after two selector bytes, once for every engine
// sizing the target knows (the default tap budget, none, the smallest and
// the largest) with whole reads.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "headphone/engine/support/zpc_builder.h"

int main(int argc, char** argv) {
  using namespace zpctest;
  const std::string dir = argc > 1 ? argv[1] : "corpus";
  std::vector<ZpcBuilder> builders;
  builders.push_back(ZpcBuilder::Example());
  ZpcBuilder b;
  RoomSpec r;
  r.log2Taps = 12;
  r.pairs = 1;
  r.extRef = "x";
  r.extRefType = 2;
  RoomSpec r2;
  r2.uuid = MakeUuid(2);
  r2.log2Taps = 9;
  r2.pairs = 3;
  b.rooms = {r, r2};
  EqSpec e;
  e.log2Taps = 4;
  b.eqs = {e, e};
  builders.push_back(b);
  int i = 0;
  for (ZpcBuilder& x : builders) {
    const std::vector<uint8_t> file = x.Build();
    for (uint8_t sizing = 0; sizing < 4; ++sizing) {
      std::vector<uint8_t> img = file;
      img.insert(img.begin(), {sizing, 0});
      std::ofstream f(dir + "/seed" + std::to_string(i++), std::ios::binary);
      f.write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
      if (!f) {
        std::fprintf(stderr, "zpc_seeds: cannot write %s\n", dir.c_str());
        return 1;
      }
    }
  }
  return 0;
}
