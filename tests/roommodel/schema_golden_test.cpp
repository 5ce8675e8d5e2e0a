// Golden wire bytes of the configuration-set schema. Each row sets fields
// through the generated classes and compares the serialisation with bytes
// written out by hand, which pins field numbers, scalar types (ZigZag,
// ten-byte negative varints, fixed-width floats) and packing. The golden
// bytes must also parse back to the same values, and where a second input
// form exists (a packed list sent element by element, or the reverse) it must
// read as the same values and be written back in the declared form.
#include <gtest/gtest.h>

#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "qelcs/accessorypb.pb.h"
#include "qelcs/audioroute.pb.h"
#include "qelcs/certification.pb.h"
#include "qelcs/coefKivohdxXover2.pb.h"
#include "qelcs/coefs.pb.h"
#include "qelcs/corvane2.pb.h"
#include "qelcs/corvane_v1_1.pb.h"
#include "qelcs/geqpreset.pb.h"
#include "qelcs/listeningmodel.pb.h"
#include "qelcs/locator.pb.h"
#include "qelcs/peq2.pb.h"
#include "qelcs/personalization.pb.h"
#include "qelcs/profilePB.pb.h"
#include "qelcs/qelcsPB.pb.h"
#include "qelcs/techEnhance2_2.pb.h"
#include "qelcs/techKivoHdx2.pb.h"
#include "qelcs/techZph2.pb.h"
#include "qelcs/technologypb.pb.h"
#include "qelcs/workspacePB.pb.h"
#include "roommodel/schema_wire.h"

namespace {

namespace gp = google::protobuf;
namespace pb = com::qel::pb;
using gp::util::MessageDifferencer;
using schema_wire::from_hex;
using schema_wire::to_hex;

using Factory = std::function<std::unique_ptr<gp::Message>()>;

// M is named by the caller and the setter's type is deduced. The setter is captured by value, so
// the factory can outlive the row list, and each call yields a fresh message owned by the caller.
template <class M, class Set>
Factory build(Set set) {
  return [set] {
    auto m = std::make_unique<M>();
    set(*m);
    return std::unique_ptr<gp::Message>(std::move(m));
  };
}

// Holds a factory instead of a message because test parameters are copied and a unique_ptr cannot
// be. The texts are plain pointers, so whatever they point to must live until the tests have run.
struct GoldenRow {
  const char* name;
  Factory make;
  const char* bytes;          // expected serialisation
  // Null when there is no second form; the test then skips that part.
  const char* alt = nullptr;  // another input form of the same values
};

// int32 and enumeration values are sign-extended to 64 bits before encoding. Seven bits go into
// each byte, so -1 gives nine bytes FF for 63 bits and a last 01 for the remaining one.
const char* const kMinusOne10 = "FF FF FF FF FF FF FF FF FF 01";

std::string cat(const char* a, const char* b) { return std::string(a) + " " + b; }

std::vector<GoldenRow> golden_rows() {
  // These strings are static because the rows keep their c_str() pointers after the function has
  // returned. The first byte is the tag, field number times 8 plus wire type: 48 is field 9, 28
  // field 5 and 50 field 10, all varints.
  static const std::string ext_none = cat("48", kMinusOne10);
  static const std::string band_null = cat("28", kMinusOne10);
  static const std::string flags_v2 = cat("50", kMinusOne10);
  // To read a row, split off the tag and undo ZigZag, which maps n to 2n and -n to 2n - 1. The
  // first row has tag 08 (field 1, varint) and 48000 doubled to 96000, whose groups of seven bits,
  // lowest first, are 0, 110 and 5: 80 EE 05.
  return {
      // Coefficient tables.
      {"CoefTableSampleRateZigZag", build<pb::coef::CoefTable>([](auto& m) { m.set_samplerate(48000); }),
       "08 80 EE 05"},
      {"CoefTableCoeff16Packed", build<pb::coef::CoefTable>([](auto& m) {
         // 22 is field 4 with wire type 2, followed by the length 2 and the values 02 and 01. The
         // other form repeats the varint tag 20 before each value.
         m.add_coeff_16(1);
         m.add_coeff_16(-1);
       }),
       "22 02 02 01", "20 02 20 01"},
      {"CoefTableCoeff32And24Packed", build<pb::coef::CoefTable>([](auto& m) {
         // Filled in the opposite order to the numbers: coeff_32 is field 2 (tag 12) and coeff_24
         // field 3 (tag 1A). The values 3 and -2 become 06 and 03, so swapped lists would show.
         m.add_coeff_32(3);
         m.add_coeff_24(-2);
       }),
       "12 01 06 1A 01 03", "10 06 18 03"},
      {"CoefTableCoeffFPackedDoubles", build<pb::coef::CoefTable>([](auto& m) {
         // The length 10 is hex for 16 bytes, two doubles with the lowest byte first. The unpacked
         // form has tag 29, field 5 with wire type 1, before each double.
         m.add_coeff_f(1.0);
         m.add_coeff_f(-2.0);
       }),
       "2A 10 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 C0",
       "29 00 00 00 00 00 00 F0 3F 29 00 00 00 00 00 00 00 C0"},

      // Listening models.
      {"RoomExtTypeNoneIsTenByteVarint", build<pb::model::roomModel>([](auto& m) { m.set_exttype(pb::model::NONE); }),
       ext_none.c_str()},
      {"HeadphoneExtTypeIsField5", build<pb::model::headphoneEq>([](auto& m) { m.set_exttype(pb::model::URI); }),
       "28 00"},

      // Parametric-EQ bands.
      {"BandTypeNullIsTenByteVarint",
       build<pb::tech::BandData>([](auto& m) { m.set_type(pb::tech::PEQ_BAND_TYPE_NULL); }), band_null.c_str()},
      {"BandQIsLittleEndianFloat", build<pb::tech::BandData>([](auto& m) { m.set_q(1.0f); }), "25 00 00 80 3F"},
      {"BandGainMinusOneZigZag", build<pb::tech::BandData>([](auto& m) { m.set_gain(-1); }), "18 01"},
      {"BandGainOneZigZag", build<pb::tech::BandData>([](auto& m) { m.set_gain(1); }), "18 02"},

      // Speaker coefficient sets: cut-off is sint32, and low-pass tables
      // (4) are written before high-pass tables (5) whatever the arrival.
      {"XoverCutoffZigZag", build<pb::coef::KivohdxXover>([](auto& m) { m.set_cutoff(-1); }), "10 01"},
      {"XoverTablesInNumberOrder", build<pb::coef::KivohdxXover>([](auto& m) {
         // The sample rates differ, 2 and 1, so that a table landing in the wrong list changes the
         // bytes.
         m.add_lpf_coeffs()->set_samplerate(2);
         m.add_hpf_coeffs()->set_samplerate(1);
       }),
       "22 02 08 04 2A 02 08 02", "2A 02 08 02 22 02 08 04"},

      {"LocatorUuidOnly", build<pb::kro::ResourceLocator>([](auto& m) { m.set_uuid("u"); }), "12 01 75"},

      // Settings tree, version 2.
      {"FaderStateZigZag", build<pb::corvane::FaderInfo>([](auto& m) { m.set_state(-1); }), "28 01"},
      {"RouteFlagsIsInt32", build<pb::corvane::CorvaneSettings>([](auto& m) { m.set_route_flags(-1); }),
       flags_v2.c_str()},
      {"PostmixZphInputGainPacked", build<pb::corvane::Postmix>([](auto& m) {
         // Tag 3A is 7 * 8 + 2. The same field sent as single varints has tag 38.
         m.add_zph_input_gain(-1);
         m.add_zph_input_gain(1);
       }),
       "3A 02 01 02", "38 01 38 02"},
      {"PostmixBypassHpeqAndAeqEnablePacked", build<pb::corvane::Postmix>([](auto& m) {
         // A list of one element is packed too: 42 01 02 has a length byte that the unpacked 40 02
         // does not need.
         m.add_bypass_hpeq(1);
         m.add_aeq_enable(1);
       }),
       "42 01 02 4A 01 02", "40 02 48 02"},
      {"PostmixModelIsField20", build<pb::corvane::Postmix>([](auto& m) { m.mutable_model(); }), "A2 01 00"},
      {"PostmixKivohdxHpfIsField40", build<pb::corvane::Postmix>([](auto& m) { m.mutable_kivohdx_hpf_coef(); }),
       "C2 02 00"},

      // Settings tree, version 1.1.
      {"V11RouteFlagsIsInt32", build<pb::corvane_v1_1::CorvaneSettings>([](auto& m) { m.set_route_flags(-1); }),
       flags_v2.c_str()},
      {"V11PremixBypassModePacked", build<pb::corvane_v1_1::Premix>([](auto& m) {
         // ZigZag turns 2 into 04 and -3 into 05.
         m.add_bypass_mode(2);
         m.add_bypass_mode(-3);
       }),
       "2A 02 04 05", "28 04 28 05"},
      {"V11PostmixListsPacked", build<pb::corvane_v1_1::Postmix>([](auto& m) {
         // All four lists hold the same value, so only the tags tell them apart: 3A, 42, 4A and 5A
         // for fields 7, 8, 9 and 11.
         m.add_zph_input_gain(1);
         m.add_bypass_hpeq(1);
         m.add_aeq_enable(1);
         m.add_bypass_mode(1);
       }),
       "3A 01 02 42 01 02 4A 01 02 5A 01 02", "38 02 40 02 48 02 58 02"},
      {"V11PostmixModelIsField23", build<pb::corvane_v1_1::Postmix>([](auto& m) { m.mutable_model(); }),
       "BA 01 00"},

      // Configuration set.
      {"ProfileTwoByteTags", build<pb::kro::Profile>([](auto& m) {
         // From field 16 on, the tag no longer fits in seven bits: 16 * 8 + 2 = 130 is written as
         // 82 01, and field 17 gives 138, or 8A 01.
         m.set_model_key("k");
         m.set_model_value("v");
       }),
       "82 01 01 6B 8A 01 01 76"},
      {"WorkspaceApplyTo", build<pb::kro::Workspace>([](auto& m) { m.set_applyto(pb::kro::AT_CURRENT); }),
       "08 02"},
      {"SignonAccountType", build<pb::kro::SignonToken>([](auto& m) { m.set_accounttype(pb::kro::ACCOUNT_PELO); }),
       "08 03"},
      {"AudioRouteInfoRouteAndDescriptor", build<pb::kro::AudioRouteInfo>([](auto& m) {
         // An enumeration is a plain varint without ZigZag, so 0A is the value 10. The descriptor
         // takes three bytes: tag 22, length 1 and the letter.
         m.set_route(pb::kro::AR_OUT_DEFAULT);
         m.mutable_route_descriptor()->set_car("c");
       }),
       "08 0A 12 03 22 01 63"},

      // Technology settings.
      {"KivoHdxEnableAndTwoByteTags", build<pb::tech::KivoHdx>([](auto& m) {
         // enable is field 10 with the one-byte tag 50. The other five are fields 16 to 20, whose
         // tags run from 80 01 to A0 01 in steps of 8.
         m.set_enable(1);
         m.set_input_gain(1);
         m.set_output_gain(1);
         m.set_bypass_gain(1);
         m.set_luc_level(1);
         m.set_apexa_level(1);
       }),
       "50 02 80 01 02 88 01 02 90 01 02 98 01 02 A0 01 02"},
      {"Enhance2HtestPacked", build<pb::tech::Enhance2>([](auto& m) {
         m.add_htest(1);
         m.add_htest(-1);
       }),
       "4A 02 02 01", "48 02 48 01"},
      {"Enhance2RefHtestPacked", build<pb::tech::Enhance2>([](auto& m) { m.add_ref_htest(1); }), "52 01 02",
       "50 02"},
      {"Enhance2EmptyListsWriteNothing", build<pb::tech::Enhance2>([](auto& m) {
         // Asking for a mutable list adds no element, and an empty packed list is written without
         // tag or length. Only limiter remains, with tag 68 (field 13) and -1 as 01.
         m.mutable_htest();
         m.mutable_ref_htest();
         m.set_limiter(-1);
       }),
       "68 01"},
      {"ZphSuperStereoCoefPacked", build<pb::tech::Zph>([](auto& m) {
         m.add_super_stereo_coef(1);
         m.add_super_stereo_coef(2);
       }),
       "42 02 02 04", "40 02 40 04"},

      // Personalisation: the hearing-test lists are not packed.
      {"UserHearingTestsUnpacked", build<pb::kro::User>([](auto& m) {
         // Here the roles are reversed: the golden form repeats the tags 10 and 18 for each
         // element, and the packed form is the alternative that must be read and then written
         // unpacked.
         m.add_enh2hearingtest(1);
         m.add_enh2hearingtest(-1);
         m.add_enh2refhearingtest(1);
       }),
       "10 02 10 01 18 02", "12 02 02 01 1A 01 02"},
      {"UserSwitchesWrittenAsOne", build<pb::kro::User>([](auto& m) {
         // The alternative sends 2 and 5. Any non-zero varint reads as true, and true is written
         // as 1, so the original numbers do not survive.
         m.set_emailswitch(true);
         m.set_geqswitch(true);
       }),
       "20 01 28 01", "20 02 28 05"},

      // Technologies and certification.
      {"CertificationLevelZigZag", build<pb::kro::Certification>([](auto& m) { m.set_level(-2); }), "08 03"},
      {"CertificationTypeOnly", build<pb::kro::Certification>([](auto& m) { m.set_type("x"); }), "12 01 78"},
      {"TechnologyBothTrees", build<pb::kro::Technology>([](auto& m) {
         // Calling the mutable accessor is enough to make a message present. It is then written as
         // a tag and a zero length, even with nothing inside.
         m.mutable_corvane();
         m.mutable_corvane_v1_1();
       }),
       "0A 00 12 00"},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoldenRow. Without it a failing row would be shown as a dump of the struct's raw bytes.
void PrintTo(const GoldenRow& row, std::ostream* os) { *os << row.name; }

class SchemaGolden : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(SchemaGolden, SerialisesToGoldenBytesAndReadsThemBack) {
  const GoldenRow& row = GetParam();
  const std::string golden = from_hex(row.bytes);
  auto built = row.make();
  // Checks writing on its own first; the parse below starts from the handwritten bytes, not from
  // this output, so the two directions are tested independently.
  EXPECT_EQ(to_hex(built->SerializeAsString()), to_hex(golden));

  // New() gives an empty message of the same concrete type, which lets one test body serve every
  // schema class. The caller owns the result.
  std::unique_ptr<gp::Message> parsed(built->New());
  ASSERT_TRUE(parsed->ParseFromString(golden));
  // Equals also compares presence: a field set to its default value differs from an unset one, so
  // a lost presence flag fails here.
  EXPECT_TRUE(MessageDifferencer::Equals(*built, *parsed)) << parsed->DebugString();
  // Counts the top-level message only; unknown fields inside nested messages are not included.
  EXPECT_EQ(parsed->GetReflection()->GetUnknownFields(*parsed).field_count(), 0);

  // Protobuf parsers accept packed and unpacked input for a packable list whichever is declared.
  // The final comparison shows that the input form is not remembered.
  if (row.alt) {
    std::unique_ptr<gp::Message> alt(built->New());
    ASSERT_TRUE(alt->ParseFromString(from_hex(row.alt)));
    EXPECT_EQ(alt->GetReflection()->GetUnknownFields(*alt).field_count(), 0);
    EXPECT_TRUE(MessageDifferencer::Equals(*built, *alt)) << alt->DebugString();
    EXPECT_EQ(to_hex(alt->SerializeAsString()), to_hex(golden));
  }
}

// The row name becomes part of the test name, so it must be unique in the list and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, SchemaGolden, ::testing::ValuesIn(golden_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Unset fields read as the declared default (or the first enumeration
// value), and writing them back writes nothing.
TEST(SchemaDefaults, UnsetFieldsReadTheirDefaultsAndAreNotWritten) {
  pb::model::roomModel room;
  EXPECT_EQ(room.exttype(), pb::model::NONE);
  EXPECT_EQ(room.version(), "0.0.0.0");
  pb::model::headphoneEq hp;
  EXPECT_EQ(hp.exttype(), pb::model::NONE);
  EXPECT_EQ(hp.version(), "0.0.0.0");
  pb::kro::Profile profile;
  EXPECT_EQ(profile.version(), "1.00.00");
  pb::kro::Workspace ws;
  EXPECT_EQ(ws.applyto(), pb::kro::AT_DEFAULT);
  pb::kro::SignonToken token;
  EXPECT_EQ(token.accounttype(), pb::kro::ACCOUNT_GOOGLE);
  pb::tech::BandData band;
  EXPECT_EQ(band.type(), pb::tech::PEQ_BAND_TYPE_TRADITIONAL);
  pb::kro::AudioRouteInfo info;
  EXPECT_EQ(info.route(), pb::kro::AR_OUT_ATTACHED0);
  // The getter on an absent message returns the shared default instance, so nested defaults can be
  // read without creating the descriptor. The has_ check below confirms that.
  EXPECT_EQ(info.route_descriptor().over_ear(), "over-ear");
  EXPECT_EQ(info.route_descriptor().in_ear(), "in-ear");
  EXPECT_EQ(info.route_descriptor().external_speakers(), "external");
  EXPECT_EQ(info.route_descriptor().car(), "car");
  EXPECT_FALSE(info.has_route_descriptor());
  pb::corvane::CorvaneSettings v2;
  pb::corvane_v1_1::CorvaneSettings v11;
  // Both settings trees declare the same default, so an absent version does not tell which tree a
  // message belongs to.
  EXPECT_EQ(v2.version(), "1.01.00");
  EXPECT_EQ(v11.version(), "1.01.00");

  // Runs after all the getters above, so a size of 0 also shows that reading a default does not
  // set the field. A message added to this test belongs in the array too.
  const gp::Message* all[] = {&room, &hp, &profile, &ws, &token, &band, &info, &v2, &v11};
  for (const gp::Message* m : all) EXPECT_EQ(m->ByteSizeLong(), 0u) << m->GetTypeName();

  // A present empty text is not the default: it is kept and written back.
  ASSERT_TRUE(v2.ParseFromString(from_hex("0A 00")));
  EXPECT_TRUE(v2.has_version());
  EXPECT_EQ(v2.version(), "");
  EXPECT_EQ(to_hex(v2.SerializeAsString()), "0A 00");
  // Clearing removes the presence as well as the text, which is why the declared default comes
  // back instead of the empty string.
  v2.clear_version();
  EXPECT_EQ(v2.version(), "1.01.00");
}

// Input the schema does not declare: an unknown field number, a declared
// number under another wire type, or an enumeration value the enumeration
// does not declare. Each is kept among the message's unknown fields, the
// declared field stays unset, and the kept field is written back after the
// known fields.
struct UnknownRow {
  const char* name;
  // Points to a generated default instance, which lives as long as the program. The test only
  // calls New() on it and never changes it.
  const gp::Message* prototype;
  const char* input;
  const char* output;
  int unknown_number;  // the field number that lands in the unknown set
};

// In most rows the undeclared field comes first in the input and last in the output, so the
// reordering is visible. BandTypeUndeclaredValue sends type 7 and then field 1, and gets field 1
// back first.
std::vector<UnknownRow> unknown_rows() {
  // Wrong wire types show in the tag: 20 is field 4 as a varint where q needs 25, and 25 on the
  // coefficient table is a fixed32 where its field 4 takes 20 or 22.
  // PostmixFieldNineteenAfterForty shows that unknown fields follow all known ones, not the number
  // order.
  return {
      {"BandTypeUndeclaredValue", &pb::tech::BandData::default_instance(), "28 07 08 02", "08 02 28 07", 5},
      {"BandQAsVarint", &pb::tech::BandData::default_instance(), "20 01 18 02", "18 02 20 01", 4},
      {"AudioRouteFive", &pb::kro::AudioRouteInfo::default_instance(), "08 05 12 00", "12 00 08 05", 1},
      {"AudioRouteSix", &pb::kro::AudioRouteInfo::default_instance(), "08 06", "08 06", 1},
      {"RouteConfigurationRouteFive", &pb::kro::RouteConfiguration::default_instance(), "08 05 12 01 61",
       "12 01 61 08 05", 1},
      {"ApplyToThree", &pb::kro::Workspace::default_instance(), "08 03", "08 03", 1},
      {"AccountTypeZero", &pb::kro::SignonToken::default_instance(), "08 00 12 01 67", "12 01 67 08 00", 1},
      {"RoomExtTypeOne", &pb::model::roomModel::default_instance(), "48 01 12 01 61", "12 01 61 48 01", 9},
      {"Coeff16AsFixed32", &pb::coef::CoefTable::default_instance(), "25 01 00 00 00 08 02", "08 02 25 01 00 00 00",
       4},
      {"ListeningModelFieldOne", &pb::model::listeningModel::default_instance(), "0A 01 61 32 01 62",
       "32 01 62 0A 01 61", 1},
      {"ProfileFieldNine", &pb::kro::Profile::default_instance(), "4A 01 61 0A 01 62", "0A 01 62 4A 01 61", 9},
      {"KivoHdxFieldFour", &pb::tech::KivoHdx::default_instance(), "20 01 50 02", "50 02 20 01", 4},
      {"PostmixFieldNineteenAfterForty", &pb::corvane::Postmix::default_instance(), "98 01 02 C2 02 00",
       "C2 02 00 98 01 02", 19},
      {"PostmixKivohdxAsVarint", &pb::corvane::Postmix::default_instance(), "58 01 08 02", "08 02 58 01", 11},
      {"GeqPresetSettingsAsVarint", &pb::kro::GeqPreset::default_instance(), "28 01", "28 01", 5},
      {"AccessoryFieldSeven", &pb::kro::Accessory::default_instance(), "3A 01 61 4A 01 62", "4A 01 62 3A 01 61", 7},
      {"HardwareKeepsEverything", &pb::kro::Hardware::default_instance(), "08 01 12 01 61", "08 01 12 01 61", 1},
      {"TechnologyFieldThree", &pb::kro::Technology::default_instance(), "18 01 0A 00", "0A 00 18 01", 3},
      {"CertificationFieldThree", &pb::kro::Certification::default_instance(), "18 01 08 03", "08 03 18 01", 3},
  };
}

void PrintTo(const UnknownRow& row, std::ostream* os) { *os << row.name; }

class SchemaUnknown : public ::testing::TestWithParam<UnknownRow> {};

TEST_P(SchemaUnknown, KeptAsUnknownAndWrittenAfterKnownFields) {
  const UnknownRow& row = GetParam();
  std::unique_ptr<gp::Message> m(row.prototype->New());
  ASSERT_TRUE(m->ParseFromString(from_hex(row.input)));

  const gp::Reflection* r = m->GetReflection();
  // Null when the schema has no such number; then there is no declared field to check and both
  // branches are skipped.
  const gp::FieldDescriptor* declared = m->GetDescriptor()->FindFieldByNumber(row.unknown_number);
  // Lists have no presence, and HasField must not be called on them, so an empty list stands for
  // unset.
  if (declared && declared->is_repeated()) {
    EXPECT_EQ(r->FieldSize(*m, declared), 0) << declared->name();
  } else if (declared) {
    EXPECT_FALSE(r->HasField(*m, declared)) << declared->name();
    if (declared->type() == gp::FieldDescriptor::TYPE_ENUM) {
      // Reads as its default, not as the number that was sent.
      EXPECT_EQ(r->GetEnumValue(*m, declared), declared->default_value_enum()->number());
    }
  }
  const gp::UnknownFieldSet& unknown = r->GetUnknownFields(*m);
  // At least one rather than exactly one, because HardwareKeepsEverything leaves two fields in the
  // set. The loop below then looks for the expected number at any position.
  ASSERT_GE(unknown.field_count(), 1);
  bool found = false;
  for (int i = 0; i < unknown.field_count(); ++i) found |= unknown.field(i).number() == row.unknown_number;
  EXPECT_TRUE(found);

  // The expected text goes through from_hex and back, so both sides have the same spacing and
  // letter case.
  EXPECT_EQ(to_hex(m->SerializeAsString()), to_hex(from_hex(row.output)));
}

INSTANTIATE_TEST_SUITE_P(Rows, SchemaUnknown, ::testing::ValuesIn(unknown_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The input has one field each of wire types 0, 2 and 5. With no declared fields, all three must
// be kept, whatever their encoding.
TEST(SchemaUnknown, HardwareHasNoFieldsOfItsOwn) {
  pb::kro::Hardware hw;
  ASSERT_TRUE(hw.ParseFromString(from_hex("08 01 12 01 61 1D 00 00 80 3F")));
  EXPECT_EQ(hw.GetDescriptor()->field_count(), 0);
  EXPECT_EQ(hw.unknown_fields().field_count(), 3);
}

// Field 11 of Postmix is a packed sint32 list in version 1.1 and the KivoHdx
// message in version 2; only the Technology field that carries the record
// decides which schema reads it.
TEST(SchemaDisambiguation, TechnologyFieldChoosesTheSettingsSchema) {
  // CorvaneSettings { postmix (3) { field 11: bytes 50 02 } }
  const std::string settings = from_hex("1A 04 5A 02 50 02");

  // The prefix 12 06 is Technology field 2 with a length of six bytes, the size of the settings.
  // Inside, 5A is field 11 with wire type 2, which suits a packed list and a message alike, so the
  // bytes alone cannot settle the meaning.
  pb::kro::Technology as_v11;
  ASSERT_TRUE(as_v11.ParseFromString(from_hex("12 06") + settings));
  EXPECT_FALSE(as_v11.has_corvane());
  ASSERT_TRUE(as_v11.has_corvane_v1_1());
  const auto& post11 = as_v11.corvane_v1_1().postmix();
  ASSERT_EQ(post11.bypass_mode_size(), 2);
  EXPECT_EQ(post11.bypass_mode(0), 40);  // ZigZag 0x50
  EXPECT_EQ(post11.bypass_mode(1), 1);   // ZigZag 0x02
  EXPECT_FALSE(post11.has_kivohdx());

  // The same six bytes under tag 0A, field 1. Now 50 02 is read as a tag and a value: field 10 as
  // a varint, with 2 undone to 1.
  pb::kro::Technology as_v2;
  ASSERT_TRUE(as_v2.ParseFromString(from_hex("0A 06") + settings));
  EXPECT_FALSE(as_v2.has_corvane_v1_1());
  ASSERT_TRUE(as_v2.corvane().postmix().has_kivohdx());
  EXPECT_EQ(as_v2.corvane().postmix().kivohdx().enable(), 1);  // field 10 of KivoHdx
  // Zero unknown fields shows that Postmix accepted field 11 as declared and did not set it aside.
  EXPECT_EQ(as_v2.corvane().postmix().unknown_fields().field_count(), 0);
}

// An embedded message that appears twice is merged: later scalars win, the
// others are kept, lists are appended.
TEST(SchemaMerge, RepeatedEmbeddedRecordMergesIntoTheFirst) {
  // Both records have tag 2A, field 5, and a length of 4. Values are ZigZag, so 10 04 sets
  // input_gain to 2 and the later 10 01 replaces it with -1.
  pb::kro::GeqPreset preset;
  // geqSettings { enable 1, input_gain 2 } then geqSettings { input_gain -1, band0_gain 3 }
  ASSERT_TRUE(preset.ParseFromString(from_hex("2A 04 08 02 10 04 2A 04 10 01 18 06")));
  // Sent only in the first record, so it shows that the second one does not reset the message.
  EXPECT_EQ(preset.geqsettings().enable(), 1);
  EXPECT_EQ(preset.geqsettings().input_gain(), -1);
  EXPECT_EQ(preset.geqsettings().band0_gain(), 3);

  pb::corvane::CorvaneSettings s;
  // postmix { zph_input_gain [1] limiter 1 } then postmix { zph_input_gain [2] limiter 2 }
  ASSERT_TRUE(s.ParseFromString(from_hex("1A 05 3A 01 02 20 02 1A 05 3A 01 04 20 04")));
  // The two packed runs 3A 01 02 and 3A 01 04 are joined in order of arrival, while limiter, a
  // single value, keeps only the later 2.
  ASSERT_EQ(s.postmix().zph_input_gain_size(), 2);
  EXPECT_EQ(s.postmix().zph_input_gain(0), 1);
  EXPECT_EQ(s.postmix().zph_input_gain(1), 2);
  EXPECT_EQ(s.postmix().limiter(), 2);
}

// Text fields are byte strings: no UTF-8 check on the way in or out.
TEST(SchemaText, NonUtf8BytesAreKept) {
  // The explicit length is needed because the text contains a zero byte; without it the string
  // would end after two bytes. FF and FE never occur in UTF-8, and the final C3 lacks its
  // continuation byte.
  const std::string bad("\xFF\xFE\x00\xC3", 4);
  pb::kro::OutputChain chain;
  ASSERT_TRUE(chain.ParseFromString(from_hex("0A 04 FF FE 00 C3 12 00 12 01 61 12 00")));
  EXPECT_EQ(chain.name(), bad);
  // Empty elements count: each 12 00 is an element of its own, so the positions around "a" are
  // kept and both are written back.
  ASSERT_EQ(chain.channels_size(), 3);
  EXPECT_EQ(chain.channels(0), "");
  EXPECT_EQ(chain.channels(1), "a");
  EXPECT_EQ(chain.channels(2), "");
  EXPECT_EQ(to_hex(chain.SerializeAsString()), "0A 04 FF FE 00 C3 12 00 12 01 61 12 00");
}

}  // namespace
