// Writes the seed corpus of the QELCS fuzz target: small configuration
// sets from the generated classes (rooms and headphone equalisers with
// tables at several rates, a long equaliser, an external reference), each
// after the three selector bytes for every request.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "qelcs/qelcsPB.pb.h"

namespace {

namespace pbm = com::qel::pb::model;

void Table(google::protobuf::RepeatedPtrField<com::qel::pb::coef::CoefTable>* list, int rate, size_t n) {
  com::qel::pb::coef::CoefTable* t = list->Add();
  t->set_samplerate(rate);
  for (size_t i = 0; i < n; ++i) t->add_coeff_16(static_cast<int32_t>(i * 31 % 65536) - 32768);
}

std::string Build(int variant) {
  com::qel::pb::kro::Qelcs q;
  pbm::listeningModel* m = q.add_model();
  pbm::roomModel* r = m->add_rooms();
  r->set_uuid("00112233-4455-6677-8899-aabbccddeeff");
  r->set_name("Studio");
  r->set_numpairs(2);
  r->set_brirlength(variant == 0 ? 4 : 16);
  r->set_channelmask(6);
  Table(r->mutable_coefftables(), 48000, 2 * 2 + 2 * 2 * r->brirlength());
  Table(r->mutable_coefftables(), 44100, 2 * 2 + 2 * 2 * r->brirlength() - 1);
  pbm::headphoneEq* e = m->add_headphones();
  e->set_uuid("00112233-4455-6677-8899-aabbccddeeff");
  e->set_ihpirlength(variant == 0 ? 3 : 200);
  e->set_exttype(pbm::URI);
  e->set_extref("file:///eq");
  Table(e->mutable_coefftables(), 48000, 2 + 2 * e->ihpirlength());
  if (variant == 1) {
    pbm::listeningModel* m2 = q.add_model();
    m2->add_rooms()->set_uuid("short");
    Table(m2->mutable_rooms(0)->mutable_coefftables(), 0, 2);
  }
  return q.SerializeAsString();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "corpus";
  int n = 0;
  for (int variant = 0; variant < 2; ++variant) {
    const std::string file = Build(variant);
    for (uint8_t sel : {0x00, 0x01, 0x02, 0x11, 0x12, 0x06}) {
      std::string img;
      img.push_back(static_cast<char>(sel));
      img.push_back(1);  // index 0
      img.push_back(1);  // the fixed UUID text
      img += file;
      std::ofstream f(dir + "/seed" + std::to_string(n++), std::ios::binary);
      f.write(img.data(), static_cast<std::streamsize>(img.size()));
      if (!f) {
        std::fprintf(stderr, "qelcs_seeds: cannot write %s\n", dir.c_str());
        return 1;
      }
    }
  }
  return 0;
}
