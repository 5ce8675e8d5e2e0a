/*
 * Compares the 71 parameter declarations registered in code with a separately written table that
 * is parsed at run time. A bare utility registers them in its constructor, and a shared helper
 * then reads each attribute and option back through the utility's public calls, so registration,
 * value types and option lists are checked along one path. Another test pins oddities of the
 * written table, so that the reference cannot drift together with the code. The rest covers group
 * names and their truncation, independence between utilities, and refused rows.
 */
#include "speaker/tx3d_param_table.h"
#include "speaker/support/tx3d_declared_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tx3d_declared::Declared;
using tx3d_declared::Option;
using tx3d_declared::ParseDeclared;
using tx3d_declared::ParseOptions;

// A utility holding just the declarations.
class TableUtility : public AXOTechUtility {
 public:
  // A constructor cannot return a result, so the registration status is kept in a member for the
  // test to check. It starts at -1, which a skipped registration would leave in place.
  TableUtility() { status = AXOTX3DAddParameterInfo(*this); }
  int32_t MyInit(int32_t, bool*) override { return 0; }
  int32_t MyProcess(const AXOTechBufferDesc*, const AXOTechBufferDesc*) override { return 0; }
  int32_t MySetControl(int32_t, const AXOTechValue*, bool*) override { return -999; }
  int32_t MyGetControl(int32_t, AXOTechValue*) override { return -999; }
  bool MyGetGroupName(int32_t group, char* buffer, size_t capacity) override {
    return AXOTX3DGetGroupName(group, buffer, capacity);
  }
  int32_t status = -1;
};

// Reads every declaration back through the utility and compares it with the
// written-down table, row by row.
void ExpectDeclarations(TableUtility& u) {
  // A failed ASSERT leaves only this helper, not the calling test, which carries on with its next
  // statement.
  const std::vector<Declared> rows = ParseDeclared();
  const auto lists = ParseOptions();
  ASSERT_EQ(rows.size(), 71u);
  ASSERT_EQ(u.OwnParameterCount(), 71);
  ASSERT_EQ(u.GetParameterCount(), 71);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Declared& d = rows[i];
    // Position and written index have to agree, because d.index addresses the utility below. A gap
    // or a duplicate row stops the comparison here.
    ASSERT_EQ(d.index, static_cast<int32_t>(i));
    SCOPED_TRACE(testing::Message() << "row " << d.index << " " << d.identifier);
    AXOTechValue v;
    ASSERT_EQ(u.GetAttribute(d.index, AXO_ATTR_NAME, &v), 0);
    EXPECT_EQ(v.type, AXO_VALUE_TEXT);
    EXPECT_EQ(std::string(v.AsText()), d.name);
    ASSERT_EQ(u.GetAttribute(d.index, AXO_ATTR_IDENTIFIER, &v), 0);
    EXPECT_EQ(v.type, AXO_VALUE_TEXT);
    EXPECT_EQ(std::string(v.AsText()), d.identifier);
    ASSERT_EQ(u.GetAttribute(d.index, AXO_ATTR_KIND, &v), 0);
    EXPECT_EQ(v.type, AXO_VALUE_INT);
    EXPECT_EQ(v.AsInt(), d.kind);
    ASSERT_EQ(u.GetAttribute(d.index, AXO_ATTR_GROUP, &v), 0);
    EXPECT_EQ(v.type, AXO_VALUE_INT);
    EXPECT_EQ(v.AsInt(), d.group);
    // The order follows the attribute codes, which are used as consecutive numbers from
    // AXO_ATTR_MIN to AXO_ATTR_DEFAULT: the default, for example, is want[3].
    const float want[4] = {d.minimum, d.maximum, d.step, d.defaultValue};
    for (int32_t a = AXO_ATTR_MIN; a <= AXO_ATTR_DEFAULT; ++a) {
      ASSERT_EQ(u.GetAttribute(d.index, a, &v), 0);
      const float w = want[a - AXO_ATTR_MIN];
      if (d.isFloat) {
        EXPECT_EQ(v.type, AXO_VALUE_FLOAT) << "attribute " << a;
        EXPECT_EQ(v.AsFloat(), w) << "attribute " << a;
      } else {
        EXPECT_EQ(v.type, AXO_VALUE_INT) << "attribute " << a;
        // The written table keeps its numbers as float, which holds whole numbers exactly up to
        // 2^24, so the cast loses nothing for a value such as 48000.
        EXPECT_EQ(v.AsInt(), static_cast<int32_t>(w)) << "attribute " << a;
      }
    }
    ASSERT_EQ(u.GetAttribute(d.index, AXO_ATTR_OPTION_COUNT, &v), 0);
    EXPECT_EQ(v.type, AXO_VALUE_INT);
    EXPECT_EQ(v.AsInt(), d.listLength);
    std::vector<Option> opts;
    // A row without a list name keeps opts empty, so the refusal check after the loop then asks
    // for option 0.
    if (!d.list.empty()) {
      auto it = lists.find(d.list);
      ASSERT_NE(it, lists.end()) << d.list;
      opts = it->second;
      ASSERT_EQ(static_cast<int32_t>(opts.size()), d.listLength);
    }
    for (size_t n = 0; n < opts.size(); ++n) {
      AXOTechOption o;
      ASSERT_EQ(u.GetOption(d.index, static_cast<int32_t>(n), &o), 0);
      EXPECT_EQ(o.value, opts[n].value) << "option " << n;
      EXPECT_EQ(std::string(o.name.c_str()), opts[n].name) << "option " << n;
      EXPECT_EQ(std::string(o.identifier.c_str()), opts[n].identifier) << "option " << n;
    }
    AXOTechOption o;
    // The first index past the end must be refused, which catches a list that holds more entries
    // than written down.
    EXPECT_NE(u.GetOption(d.index, static_cast<int32_t>(opts.size()), &o), 0);
  }
}

TEST(Tx3dParamTable, DeclarationsMatchTheWrittenTable) {
  TableUtility u;
  ASSERT_EQ(u.status, 0);
  ExpectDeclarations(u);
}

// Checks on the written-down table itself, so that a slip in it cannot
// hide one in the code.
TEST(Tx3dParamTable, WrittenTableHoldsItsKnownTraps) {
  const std::vector<Declared> rows = ParseDeclared();
  ASSERT_EQ(rows.size(), 71u);
  int tabs = 0;
  // The empty check comes first because back() on an empty string is undefined.
  for (const Declared& d : rows) tabs += (!d.name.empty() && d.name.back() == '\t') ? 1 : 0;
  EXPECT_EQ(tabs, 17);
  // Trailing blanks and the doubled bracket belong to the declared names. An editor that strips or
  // tidies them would break the comparison, and this test then points at the table.
  EXPECT_EQ(rows[14].name, "Clarity Gain ");
  EXPECT_EQ(rows[15].name, "Processing Gain ");
  EXPECT_EQ(rows[47].name, "Band1 Gain (dB, 300Hz))");
  EXPECT_EQ(rows[2].defaultValue, 1.0f);  // above its maximum of 0
  EXPECT_EQ(rows[41].defaultValue, 0.0f);  // no option has the value 0
  EXPECT_EQ(rows[59].group, 0);
  size_t options = 0;
  for (const auto& [name, list] : ParseOptions()) options += list.size();
  // The sum runs over distinct lists, so a list shared by several parameters counts once.
  EXPECT_EQ(options, 37u);
}

TEST(Tx3dParamTable, GroupNames) {
  const char* const names[14] = {"Main",          "Levora HD",      "Parlex",        "KivoHD",
                                 "AMHD/RQ3D",     "RQHP",           "GraphicEQ/Tone", "Common (GRHD/Luc)",
                                 "HPF",           "ActiveEQ Left",  "ActiveEQ Right", "Master Volume",
                                 "Hard Limiter",  "Advanced Gain"};
  TableUtility u;
  for (int32_t g = 0; g < 14; ++g) {
    char buf[32];
    // Filling the buffer with 'x' leaves no zero byte in it, so the terminator has to come from
    // the call.
    std::memset(buf, 'x', sizeof buf);
    ASSERT_TRUE(u.GetGroupName(g, buf, sizeof buf)) << g;
    EXPECT_STREQ(buf, names[g]);
  }
  // An unknown group returns false but still writes a usable text.
  for (int32_t g : {14, -1, 100, INT32_MIN}) {
    char buf[32] = "";
    EXPECT_FALSE(u.GetGroupName(g, buf, sizeof buf)) << g;
    EXPECT_STREQ(buf, "Unknown");
  }
  // The longest name fits 18 bytes; smaller buffers get it cut, terminated.
  char buf[18];
  ASSERT_TRUE(AXOTX3DGetGroupName(7, buf, sizeof buf));
  EXPECT_STREQ(buf, "Common (GRHD/Luc)");
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  // The capacity passed is one less than the array, so the fifth byte serves as a guard. Three
  // characters and the terminator use up the 4 bytes, and the cut name still counts as success.
  EXPECT_TRUE(AXOTX3DGetGroupName(7, small, 4));
  EXPECT_STREQ(small, "Com");
  EXPECT_EQ(small[4], 'x');
  EXPECT_TRUE(AXOTX3DGetGroupName(3, small, 1));
  EXPECT_EQ(small[0], '\0');
  EXPECT_FALSE(AXOTX3DGetGroupName(0, nullptr, 10));
  // With no room even for the terminator the call fails, unlike capacity 1, which yields an empty
  // string and true.
  EXPECT_FALSE(AXOTX3DGetGroupName(0, small, 0));
}

TEST(Tx3dParamTable, UtilitiesShareTheTable) {
  auto first = std::make_unique<TableUtility>();
  TableUtility second;
  // The first utility is destroyed before the second is read, so declarations that pointed into
  // the first one's memory would be left dangling.
  first.reset();
  ExpectDeclarations(second);
  // Adding the declarations again replaces them in place.
  ASSERT_EQ(AXOTX3DAddParameterInfo(second), 0);
  ExpectDeclarations(second);
}

TEST(Tx3dParamTable, DeclarationRowsOutsideTheTableAreRefused) {
  AXOTechParamDecl decl;
  std::vector<AXOTechOption> options;
  // -1 and 71 are the direct neighbours of the valid range 0 to 70.
  EXPECT_FALSE(AXOTX3DMakeParamDecl(-1, &decl, &options));
  EXPECT_FALSE(AXOTX3DMakeParamDecl(71, &decl, &options));
  EXPECT_FALSE(AXOTX3DMakeParamDecl(0, nullptr, &options));
  ASSERT_TRUE(AXOTX3DMakeParamDecl(kTx3dSpaceHpfCutoff, &decl, &options));
  EXPECT_EQ(decl.optionCount, 10);
  // The declaration points into the caller's vector, which therefore has to outlive it and must
  // not grow while it is in use.
  EXPECT_EQ(decl.options, options.data());
  EXPECT_STREQ(decl.identifier.c_str(), "TX3D-Space HPF Cutoff Freq");
}

}  // namespace
