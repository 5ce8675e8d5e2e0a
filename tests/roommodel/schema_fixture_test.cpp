// A whole configuration set assembled with the raw wire encoder (no protobuf
// library involved), parsed by the generated classes. The listening models
// carry what a room-model reader needs; the profile and workspace branches
// reach down into both settings trees so that every level of the schema is
// crossed. The set is also written to "schema_fixture.qelcs" in the test's
// working directory, where `protoc --decode` can show it.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qelcs/qelcsPB.pb.h"
#include "roommodel/schema_wire.h"

namespace {

namespace gp = google::protobuf;
namespace pb = com::qel::pb;
using schema_wire::Writer;

// These identifiers go into the encoded bytes and into the expectations below, so an edit here
// changes both sides together.
const char* const kRoomA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* const kRoomB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const char* const kHpeq = "16fd2706-8baf-433b-82eb-8c7fada847da";
const char* const kHpeq2 = "886313e1-3b8a-5372-9b90-0c9aee199e5d";

// Holds both ends of the 16-bit range. The wire type is sint32, so ZigZag turns -32768 into 65535
// and 32767 into 65534, each a three-byte varint, while 0, 1 and -1 take one byte.
const std::vector<std::int32_t> kRoomA48 = {2, 32767, -32768, 0, 1, -1, 12345, -12345};
const std::vector<std::int32_t> kRoomA44 = {1, -1};
const std::vector<std::int32_t> kHpeq48 = {1, 2, 3, -1, -2, -3, 4};

// Builds from the innermost records outwards, because the wire format puts a submessage's length
// in front of its content. Every Writer call must keep ascending field numbers within its message:
// the parser would accept another order, but WritesBackTheSameBytes compares with the serialiser's
// order and would fail. A value changed here needs the same change in expect_fixture_values.
std::string build_fixture() {
  Writer room_a;
  // The two field-11 records become two coefficient tables. The first fills only the 16-bit list
  // (4); the second also fills the 32-bit list (2) and the double list (5), so the lists must stay
  // separate. extType is sent although it is 0, since a sent zero counts as present and overrides
  // the declared default.
  room_a.str(1, kRoomA)
      .str(2, "Studio")
      .u(4, 4)        // brirLength
      .u(5, 7)        // channelMask
      .u(6, 3)        // numPairs
      .i32(7, -6554)  // reverbGain, int32: ten-byte varint
      .u(8, 8000)     // reverbCut
      .i32(9, 0)      // extType URI
      .str(10, "file:///rooms/a")
      .msg(11, Writer().s32(1, 48000).packed_s32(4, kRoomA48))
      .msg(11, Writer()
                   .s32(1, 44100)
                   .packed_s32(2, {100000, -100000})
                   .packed_s32(4, kRoomA44)
                   .packed_f64(5, {0.5, -0.25}))
      .str(12, "1.2.3.4");
  // Leaves out name, channel mask, extType and version on purpose, so that the checks can see
  // absent fields beside room A's present ones and read the declared defaults.
  Writer room_b;
  room_b.str(1, kRoomB).u(4, 2).u(6, 1).msg(11, Writer().s32(1, 44100).packed_s32(4, {0, 7, -7}));

  // Only the first text of the route descriptor is sent. The checks read a second one, in_ear, and
  // expect its default even though the descriptor itself is present.
  Writer hpeq;
  hpeq.str(1, kHpeq)
      .str(2, "Flat")
      .u(4, 3)  // ihpirLength
      .msg(7, Writer().s32(1, 48000).packed_s32(4, kHpeq48))
      .str(8, "2.0.0.0")
      .msg(9, Writer().i32(1, 3).msg(2, Writer().str(1, "circumaural")));

  Writer band;
  band.s32(1, 1).s32(2, 1000).s32(3, -3).f32(4, 0.707f).i32(5, 1);
  // The band sits one level down, inside field 1. The two coefficients are -2^30 and 2^30 - 1;
  // ZigZag makes them 2147483647 and 2147483646, which both need five-byte varints.
  Writer bank;
  bank.msg(1, Writer().s32(1, 0).msg(2, band))
      .s32(2, 2)
      .s32(3, 0)
      .msg(4, Writer().s32(1, 48000).packed_s32(2, {-1073741824, 1073741823}));
  Writer aeq;
  aeq.str(1, "aeq-1").s32(2, 3).msg(3, bank).str(4, "1").msg(7, Writer().i32(1, 1));

  // Field 3 is written twice and gives two rooms in this order; the checks address them by index.
  Writer model1;
  model1.str(2, "fixture set").msg(3, room_a).msg(3, room_b).msg(4, hpeq).msg(5, aeq).str(6, "model-1");
  // Has one headphone record and nothing else. If the two model records were merged instead of
  // listed, this headphone would turn up in the first model and both size checks would fail.
  Writer model2;
  model2.msg(4, Writer().str(1, kHpeq2).u(4, 1).msg(7, Writer().s32(1, 44100).packed_s32(4, {5})));

  Writer chain;
  chain.str(1, "stereo").str(2, "L").str(2, "R").msg(3, Writer().i32(1, 3));
  // Nests three levels below the accessory: field 8 holds the spec, its field 3 a classification,
  // and that one's field 2 the output chain.
  Writer accessory;
  accessory.str(2, "Brand")
      .msg(5, Writer().s32(1, -2).str(2, "gold"))
      .msg(8, Writer().str(1, "render").msg(3, Writer().str(1, "hp").msg(2, chain)));
  // The hearing-test list goes through each_s32, one tag per element, because this field is
  // declared unpacked. A packed list would still parse but would not be written back as the same
  // bytes. Fields 16 and 17 are the first here whose tags need two bytes.
  Writer profile;
  profile.str(1, "profile-1")
      .str(2, "1.00.01")
      .msg(8, Writer().msg(1, Writer().s32(1, -1).each_s32(2, {1, -1}).boolean(4, true)))
      .msg(10, accessory)
      .str(16, "k")
      .str(17, "v");

  // route_flags (10) is a plain int32, so it uses i32 and its -1 takes ten bytes; the neighbouring
  // sint32 lists store -1 as the single byte 01.
  Writer v2;
  v2.str(1, "2.00.00")
      .msg(3, Writer().s32(1, 1).packed_s32(7, {-1, 1}).msg(15, Writer().s32(1, 1).packed_s32(8, {3, -3})))
      .i32(10, -1);
  // Sends no version, so the check reads the declared default. Field 11 is a packed list in this
  // tree, whereas the version 2 Postmix has a message under the same number.
  Writer v11;
  v11.msg(3, Writer().packed_s32(11, {1, 2}).msg(23, Writer().str(2, "embedded")));
  Writer workspace;
  workspace.i32(1, 2).msg(2, Writer().i32(1, 1).msg(3, Writer().msg(1, v2).msg(2, v11)));

  Writer qelcs;
  qelcs.msg(1, profile).msg(2, workspace).msg(3, model1).msg(3, model2);
  return qelcs.data();
}

// Unknown fields anywhere in the tree: a field number or type that the
// schema got wrong would show up here.
int unknown_in_tree(const gp::Message& m) {
  // GetUnknownFields covers one message only, hence the descent into every child and the sum over
  // the whole tree.
  const gp::Reflection* r = m.GetReflection();
  int n = r->GetUnknownFields(m).field_count();
  std::vector<const gp::FieldDescriptor*> fields;
  // ListFields returns only fields that are set and lists that are not empty, so the recursion
  // follows data that was parsed and ends at the leaves.
  r->ListFields(m, &fields);
  for (const auto* f : fields) {
    if (f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    // Reflection has separate accessors for lists and single messages, and calling the wrong kind
    // is a fatal error.
    if (f->is_repeated()) {
      for (int i = 0; i < r->FieldSize(m, f); ++i) n += unknown_in_tree(r->GetRepeatedMessage(m, f, i));
    } else {
      n += unknown_in_tree(r->GetMessage(m, f));
    }
  }
  return n;
}

// Copies a protobuf list into a vector, so that a whole list is compared and printed in one
// expectation, length included.
template <class List>
std::vector<std::int32_t> to_vec(const List& l) {
  return std::vector<std::int32_t>(l.begin(), l.end());
}

// Sizes are asserted before the elements are indexed. A failed ASSERT leaves only this helper, not
// the calling test, so code after the call still runs.
void expect_fixture_values(const pb::kro::Qelcs& q) {
  EXPECT_EQ(unknown_in_tree(q), 0);
  ASSERT_EQ(q.model_size(), 2);

  const pb::model::listeningModel& m1 = q.model(0);
  EXPECT_EQ(m1.description(), "fixture set");
  EXPECT_EQ(m1.uuid(), "model-1");
  ASSERT_EQ(m1.rooms_size(), 2);

  const pb::model::roomModel& a = m1.rooms(0);
  EXPECT_EQ(a.uuid(), kRoomA);
  EXPECT_EQ(a.name(), "Studio");
  EXPECT_EQ(a.brirlength(), 4u);
  EXPECT_EQ(a.channelmask(), 7u);
  EXPECT_EQ(a.numpairs(), 3u);
  EXPECT_EQ(a.reverbgain(), -6554);
  EXPECT_EQ(a.reverbcut(), 8000u);
  // URI is 0, so the value alone would not show that the field arrived; presence is checked as
  // well.
  EXPECT_TRUE(a.has_exttype());
  EXPECT_EQ(a.exttype(), pb::model::URI);
  EXPECT_EQ(a.extref(), "file:///rooms/a");
  EXPECT_EQ(a.version(), "1.2.3.4");
  ASSERT_EQ(a.coefftables_size(), 2);
  EXPECT_EQ(a.coefftables(0).samplerate(), 48000);
  EXPECT_EQ(to_vec(a.coefftables(0).coeff_16()), kRoomA48);
  EXPECT_EQ(a.coefftables(1).samplerate(), 44100);
  EXPECT_EQ(to_vec(a.coefftables(1).coeff_16()), kRoomA44);
  EXPECT_EQ(to_vec(a.coefftables(1).coeff_32()), (std::vector<std::int32_t>{100000, -100000}));
  ASSERT_EQ(a.coefftables(1).coeff_f_size(), 2);
  // Exact comparison holds because 0.5 and -0.25 have exact binary forms.
  EXPECT_EQ(a.coefftables(1).coeff_f(0), 0.5);
  EXPECT_EQ(a.coefftables(1).coeff_f(1), -0.25);

  const pb::model::roomModel& b = m1.rooms(1);
  EXPECT_EQ(b.uuid(), kRoomB);
  EXPECT_FALSE(b.has_exttype());
  EXPECT_EQ(b.exttype(), pb::model::NONE);
  EXPECT_EQ(b.version(), "0.0.0.0");
  EXPECT_FALSE(b.has_channelmask());
  ASSERT_EQ(b.coefftables_size(), 1);
  EXPECT_EQ(to_vec(b.coefftables(0).coeff_16()), (std::vector<std::int32_t>{0, 7, -7}));

  ASSERT_EQ(m1.headphones_size(), 1);
  const pb::model::headphoneEq& h = m1.headphones(0);
  EXPECT_EQ(h.uuid(), kHpeq);
  EXPECT_EQ(h.name(), "Flat");
  EXPECT_EQ(h.ihpirlength(), 3u);
  EXPECT_EQ(h.exttype(), pb::model::NONE);
  EXPECT_EQ(h.version(), "2.0.0.0");
  ASSERT_EQ(h.coefftables_size(), 1);
  EXPECT_EQ(h.coefftables(0).samplerate(), 48000);
  EXPECT_EQ(to_vec(h.coefftables(0).coeff_16()), kHpeq48);
  ASSERT_EQ(h.audio_route_info_size(), 1);
  EXPECT_EQ(h.audio_route_info(0).route(), pb::kro::AR_OUT_BLUETOOTH);
  EXPECT_EQ(h.audio_route_info(0).route_descriptor().over_ear(), "circumaural");
  EXPECT_EQ(h.audio_route_info(0).route_descriptor().in_ear(), "in-ear");

  ASSERT_EQ(m1.aeqs_size(), 1);
  const pb::coef::Aeq& aeq = m1.aeqs(0);
  EXPECT_EQ(aeq.channel_mask(), 3);
  ASSERT_EQ(aeq.coefficient_table_size(), 1);
  const pb::coef::FilterBank& bank = aeq.coefficient_table(0);
  ASSERT_EQ(bank.iirdesc().band_data_size(), 1);
  const pb::tech::BandData& band = bank.iirdesc().band_data(0);
  EXPECT_EQ(band.center_freq(), 1000);
  EXPECT_EQ(band.gain(), -3);
  // The same float literal was encoded as its four raw bytes, so no rounding comes between the two
  // sides.
  EXPECT_EQ(band.q(), 0.707f);
  EXPECT_EQ(band.type(), pb::tech::PEQ_BAND_TYPE_LOWSHELF);
  EXPECT_EQ(bank.iirorder(), 2);
  ASSERT_EQ(bank.iircoefs_size(), 1);
  EXPECT_EQ(to_vec(bank.iircoefs(0).coeff_32()), (std::vector<std::int32_t>{-1073741824, 1073741823}));

  // The second listening-model record is a separate list element.
  const pb::model::listeningModel& m2 = q.model(1);
  EXPECT_EQ(m2.rooms_size(), 0);
  ASSERT_EQ(m2.headphones_size(), 1);
  EXPECT_EQ(m2.headphones(0).uuid(), kHpeq2);
  EXPECT_EQ(to_vec(m2.headphones(0).coefftables(0).coeff_16()), (std::vector<std::int32_t>{5}));

  // Profile branch.
  ASSERT_EQ(q.profile_size(), 1);
  const pb::kro::Profile& p = q.profile(0);
  EXPECT_EQ(p.version(), "1.00.01");
  EXPECT_EQ(p.model_key(), "k");
  EXPECT_EQ(p.model_value(), "v");
  EXPECT_EQ(p.personalization().user().zphstereomode(), -1);
  EXPECT_EQ(to_vec(p.personalization().user().enh2hearingtest()), (std::vector<std::int32_t>{1, -1}));
  EXPECT_TRUE(p.personalization().user().emailswitch());
  ASSERT_EQ(p.accessorycollection_size(), 1);
  const pb::kro::Accessory& acc = p.accessorycollection(0);
  EXPECT_EQ(acc.certification().level(), -2);
  const pb::kro::OutputChain& chain = acc.spec().classification(0).supportedoutputchains(0);
  ASSERT_EQ(chain.channels_size(), 2);
  EXPECT_EQ(chain.channels(1), "R");
  EXPECT_EQ(chain.route().route(), pb::kro::AR_OUT_BLUETOOTH);

  // Workspace branch down into both settings trees.
  ASSERT_EQ(q.workspace_size(), 1);
  const pb::kro::Workspace& w = q.workspace(0);
  EXPECT_EQ(w.applyto(), pb::kro::AT_CURRENT);
  ASSERT_EQ(w.routeconfiguration_size(), 1);
  ASSERT_EQ(w.routeconfiguration(0).tech_size(), 1);
  const pb::kro::Technology& t = w.routeconfiguration(0).tech(0);
  EXPECT_EQ(t.corvane().version(), "2.00.00");
  EXPECT_EQ(t.corvane().route_flags(), -1);
  EXPECT_EQ(to_vec(t.corvane().postmix().zph_input_gain()), (std::vector<std::int32_t>{-1, 1}));
  EXPECT_EQ(to_vec(t.corvane().postmix().zph().super_stereo_coef()), (std::vector<std::int32_t>{3, -3}));
  EXPECT_EQ(t.corvane_v1_1().version(), "1.01.00");
  EXPECT_EQ(to_vec(t.corvane_v1_1().postmix().bypass_mode()), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(t.corvane_v1_1().postmix().model().description(), "embedded");
}

TEST(SchemaFixture, ParsesFromStreamToTheEncodedValues) {
  const std::string bytes = build_fixture();
  // Binary mode matters as the bytes are not text; the string is parsed through the stream entry
  // point here and directly in the next test.
  std::istringstream in(bytes, std::ios::binary);
  pb::kro::Qelcs q;
  ASSERT_TRUE(q.ParseFromIstream(&in));
  expect_fixture_values(q);
}

TEST(SchemaFixture, WritesBackTheSameBytes) {
  // The encoder writes every record in field-number order with packed lists
  // packed, which is the generated serialiser's own form.
  const std::string bytes = build_fixture();
  pb::kro::Qelcs q;
  ASSERT_TRUE(q.ParseFromString(bytes));
  // Comparing hex rather than raw strings makes a failure readable byte by byte.
  EXPECT_EQ(schema_wire::to_hex(q.SerializeAsString()), schema_wire::to_hex(bytes));
}

TEST(SchemaFixture, EmptyStreamIsAnEmptySet) {
  // A protobuf message has no header or end mark, so zero bytes are a complete message with
  // nothing set.
  std::istringstream in(std::string(), std::ios::binary);
  pb::kro::Qelcs q;
  ASSERT_TRUE(q.ParseFromIstream(&in));
  EXPECT_EQ(q.profile_size() + q.workspace_size() + q.model_size(), 0);
}

TEST(SchemaFixture, FileParsesAndDecodesWithProtoc) {
  const std::string bytes = build_fixture();
  const std::filesystem::path file = std::filesystem::absolute("schema_fixture.qelcs");
  {
    // The inner scope closes the stream, which flushes the file before it is opened again for
    // reading. Truncation drops the content of an earlier run.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
  }
  {
    std::ifstream in(file, std::ios::binary);
    pb::kro::Qelcs q;
    ASSERT_TRUE(q.ParseFromIstream(&in));
    expect_fixture_values(q);
  }

  // Comes after the write and the parse check, so both have run even where protoc is missing. The
  // redirection relies on a POSIX shell.
  if (std::system("protoc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "protoc is not on PATH";
  // Three parent steps take off the file name, roommodel and tests, which leads from this source
  // file to the project root. The source tree must therefore still be reachable at run time.
  const auto proto_dir = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "roommodel" /
                         "proto";
  // Error output is joined to standard output, so protoc's complaint ends up in the failure
  // message below.
  const std::string cmd = "protoc -I '" + proto_dir.string() +
                          "' --decode=com.qel.pb.kro.Qelcs qelcs/qelcsPB.proto < '" + file.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = pclose(p);
  ASSERT_EQ(status, 0) << text;
  // These are fragments, found anywhere in the text, chosen from several levels of the tree;
  // enumeration values must appear by name, not by number.
  for (const char* line : {"brirLength: 4", "reverbGain: -6554", "extType: URI", "name: \"Studio\"",
                           "coeff_16: -32768", "route_flags: -1", "applyTo: AT_CURRENT"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

}  // namespace
