// The 185 parameters "AXO Tessaro" publishes, against a list computed here
// from separately written tables: the suite's own declarations, the filter
// designers' templates and the product's own nine, with the product's
// hiding and identifier rewriting and the host list's float arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "speaker/tx3d_product.h"
#include "speaker/support/tx3d_declared_table.h"

namespace {

// Builds the parameter list a host should see and compares it, record by record, with what
// AXOTech_Tessaro returns. InnerDecls gathers the declarations in inner order, ExpectedList drops
// the hidden ones, renames the rest and appends the product's own, and HostRecord turns a
// declaration into the integer form that Expected holds. Position matters throughout, because the
// two lists are compared index by index. A second test checks chosen records against literal
// numbers, so a mistake shared by HostRecord and the product can still show.
struct Expected {
  std::string identifier;
  int32_t minimum = 0, maximum = 1, defaultValue = 0, kind = 0;
  float scale = 1.0f;
  std::vector<std::string> options;
};

// One declaration as the host list is built from it.
struct Decl {
  std::string identifier;
  bool isFloat;
  float minimum, maximum, step, defaultValue;
  // HostRecord tests bit 4 of this, and for integers only; the 4 on a float gain has no effect
  // there.
  int32_t kindFlags;
  std::vector<std::pair<int32_t, std::string>> options;  // value, identifier
};

// Floats become whole steps: -12..12 with step 0.1 turns into -120..120 with scale 10. The casts
// truncate, so the divisions must stay in float: 12 / 0.1f rounds to 120 in float, but in double
// it is 119.9999982 and would be cut to 119.
Expected HostRecord(const Decl& d) {
  Expected e;
  e.identifier = d.identifier;
  if (d.isFloat) {
    // A float with a step of 1 or more skips this block and keeps default 0, kind 0 and scale 1.
    if (d.step < 1.0f) {
      e.defaultValue = static_cast<int32_t>(d.defaultValue / d.step);
      if (d.step == 0.01f) {
        e.kind = 2;
        e.scale = 100.0f;
      } else {
        e.kind = 4;
        e.scale = 1.0f / d.step;
      }
    }
  } else {
    e.defaultValue = static_cast<int32_t>(d.defaultValue);
    e.kind = (d.kindFlags & 4) != 0 ? 3 : 0;
  }
  if (!d.options.empty()) {
    // Options override the kind chosen above and return before the limits are computed, so minimum
    // 0 and maximum 1 stay however many options there are.
    e.kind = 1;
    for (size_t n = 0; n < d.options.size(); ++n) {
      e.options.push_back(d.options[n].second);
    }
    for (size_t n = 0; n < d.options.size(); ++n) {
      // Turns the default from an option value into its position. The break is needed: with values
      // {1, 0} and default 1 the first match gives position 0, and going on would then match the
      // value 0 and give 1. A default that matches no option stays as it is.
      if (d.options[n].first == e.defaultValue) {
        e.defaultValue = static_cast<int32_t>(n);
        break;
      }
    }
    return e;
  }
  if (d.isFloat) {
    e.minimum = static_cast<int32_t>(d.minimum / d.step);
    e.maximum = static_cast<int32_t>(d.maximum / d.step);
  } else {
    e.minimum = static_cast<int32_t>(d.minimum);
    e.maximum = static_cast<int32_t>(d.maximum);
  }
  return e;
}

// Text without a match comes back unchanged, so identifiers that lack the prefix pass through.
std::string ReplaceFirst(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

std::string PublicId(const std::string& id) {
  // "DSGN-" has to go first: "TX3D-Left DSGN-Peq Band 0 Type" contains "Left Peq " only after
  // that, and then becomes "TX3D-PEQ Left Band 0 Type".
  return ReplaceFirst(ReplaceFirst(ReplaceFirst(id, "DSGN-", ""), "Left Peq ", "PEQ Left "), "Right Peq ", "PEQ Right ");
}
std::string PublicOptionId(const std::string& id) { return ReplaceFirst(id, "DSGN-", "TX3D-"); }

const std::set<std::string> kHidden = {
    "TX3D-KIVOHD Apexa Level",        "TX3D-Voxline Enable",
    "TX3D-Voxline Level",             "TX3D-RQHP Voxline Enable",
    "TX3D-RQHP Voxline Level",        "TX3D-Space HPF Cutoff Freq",
    "TX3D-Tone Enable",               "TX3D-Tone Input Gain",
    "TX3D-Bass Gain",                 "TX3D-Treble Gain",
    "TX3D-Parlex Enable",             "TX3D-Parlex Clarity Gain",
    "TX3D-Parlex Process Gain",       "TX3D-Master Volume Enable",
    "TX3D-Master Volume Volume Step", "TX3D-Master Volume L/R Balance",
    "TX3D-Master Volume Output Mute Enable",
};

// The inner parameters in inner order, as the speaker utility republishes
// them (designer identifiers prefixed, the high-pass frequency topped at
// 500 Hz, every Q floored at 0.5).
std::vector<Decl> InnerDecls() {
  std::vector<Decl> v;
  const auto lists = tx3d_declared::ParseOptions();
  for (const tx3d_declared::Declared& d : tx3d_declared::ParseDeclared()) {
    Decl x{d.identifier, d.isFloat, d.minimum, d.maximum, d.step, d.defaultValue, d.kind, {}};
    // Without a list the options stay empty, which makes HostRecord treat the entry as a number.
    if (!d.list.empty())
      for (const auto& o : lists.at(d.list)) x.options.emplace_back(o.value, o.identifier);
    v.push_back(x);
  }
  // Two high-pass entries and 2 x 12 x 5 = 120 band entries follow the declared ones. With 54
  // visible entries before them, the frequency lands at public index 54 and the last band type at
  // 175.
  v.push_back({"TX3D-DSGN-HPF Frequency", false, 20, 500, 1, 60, 2, {}});
  v.push_back({"TX3D-DSGN-HPF Order", false, 1, 10, 1, 2, 0, {}});
  for (const char* side : {"Left ", "Right "}) {
    for (int b = 0; b < 12; ++b) {
      const std::string p = std::string("TX3D-") + side + "DSGN-Peq Band " + std::to_string(b) + " ";
      v.push_back({p + "Enable", false, 0, 1, 1, 0, 1, {}});
      v.push_back({p + "Frequency", false, 20, 20000, 1, 200, 2, {}});
      v.push_back({p + "Gain", true, -12, 12, 0.1f, 0, 4, {}});
      v.push_back({p + "Q Factor", true, 0.5f, 16, 0.01f, 1.0f, 0, {}});
      v.push_back({p + "Type", false, 0, 0, 0, 0, 0,
                   {{0, "DSGN-Traditional"}, {1, "DSGN-Low Shelf"}, {2, "DSGN-High Shelf"}}});
    }
  }
  return v;
}

std::vector<Expected> ExpectedList() {
  std::vector<Expected> list;
  for (Decl d : InnerDecls()) {
    // Tested before the renaming, since kHidden holds inner identifiers.
    if (kHidden.count(d.identifier) != 0) continue;
    // Has to precede HostRecord, which scales this range to -120..120.
    if (d.identifier == "TX3D-Hard Limiter Boost Offset") d.minimum = -12.0f, d.maximum = 12.0f;
    d.identifier = PublicId(d.identifier);
    for (auto& o : d.options) o.second = PublicOptionId(o.second);
    list.push_back(HostRecord(d));
  }
  // These come last, at public indices 176 to 184, and skip the renaming.
  const Decl own[] = {
      {"TX3D-VL Max Level", true, 0.1f, 1.0f, 0.01f, 1.0f, 0, {}},
      {"TX3D-GRHD Max Level", true, 0.1f, 1.0f, 0.01f, 1.0f, 0, {}},
      {"TX3D-Lucen Max Level", true, 0.1f, 1.0f, 0.01f, 1.0f, 0, {}},
      {"TX3D-VL Enable", false, 0, 1, 1, 1, 1, {}},
      {"TX3D-VL Level", true, 0.0f, 1.0f, 0.01f, 0.4f, 0, {}},
      {"TX3D-Left Output Gain", true, -42.0f, 0.0f, 0.1f, 0.0f, 4, {}},
      {"TX3D-Right Output Gain", true, -42.0f, 0.0f, 0.1f, 0.0f, 4, {}},
      {"TX3D-GRHD Boost Enable", false, 0, 1, 1, 1, 1, {}},
      {"TX3D-GRHD Boost Split", true, 0.0f, 1.0f, 0.01f, 1.0f, 0, {}},
  };
  for (const Decl& d : own) list.push_back(HostRecord(d));
  return list;
}

TEST(TessaroHostList, EveryPublishedParameterAsComputed) {
  const std::vector<Expected> want = ExpectedList();
  // 176 inner entries plus 9 own ones. A wrong count ends the test before the loop uses this size
  // to index the product's list.
  ASSERT_EQ(want.size(), 185u);
  auto t = std::make_unique<AXOTech_Tessaro>();
  const AXODSPParamInfo* list = nullptr;
  ASSERT_EQ(t->GetParameterList(&list), 185);
  ASSERT_NE(list, nullptr);
  std::set<std::string> ids;
  for (size_t i = 0; i < want.size(); ++i) {
    const AXODSPParamInfo& p = list[i];
    const Expected& e = want[i];
    SCOPED_TRACE(testing::Message() << "public " << i << " " << e.identifier);
    EXPECT_EQ(std::string(p.identifier), e.identifier);
    EXPECT_EQ(p.displayKind, e.kind);
    EXPECT_EQ(p.minimum, e.minimum);
    EXPECT_EQ(p.maximum, e.maximum);
    EXPECT_EQ(p.defaultValue, e.defaultValue);
    // An exact match, so the product's scale must equal the float result of 1.0f / step bit for
    // bit.
    EXPECT_EQ(p.scale, e.scale);
    EXPECT_EQ(p.reserved, 0);
    // Fatal, because the next line reads p.options up to the expected count.
    ASSERT_EQ(p.optionCount, static_cast<int32_t>(e.options.size()));
    for (size_t n = 0; n < e.options.size(); ++n) EXPECT_EQ(std::string(p.options[n]), e.options[n]) << n;
    EXPECT_TRUE(ids.insert(p.identifier).second) << "duplicate identifier";
    EXPECT_NE(p.displayKind, 3);
  }
}

// Values the published list is known to carry, written down directly.
TEST(TessaroHostList, SpotValues) {
  auto t = std::make_unique<AXOTech_Tessaro>();
  const AXODSPParamInfo* l = nullptr;
  ASSERT_EQ(t->GetParameterList(&l), 185);
  struct Spot {
    int index;
    const char* id;
    int32_t kind, minimum, maximum, defaultValue;
    float scale;
  };
  // Limits and defaults are in scaled units: -90 with scale 10 is -9.0. For kind 1 the default is
  // an option position, which is how Main Tech has default 2 beside maximum 1.
  const Spot spots[] = {
      {0, "TX3D-Process Enable", 0, 0, 1, 1, 1.0f},
      {1, "TX3D-Headroom Gain", 4, -420, 0, -90, 10.0f},
      {2, "TX3D-Bypass Gain", 4, -420, 0, 10, 10.0f},
      {3, "TX3D-Main Tech", 1, 0, 1, 2, 1.0f},
      {48, "TX3D-Hard Limiter Boost Offset", 4, -120, 120, 0, 10.0f},
      {52, "TX3D-Custom Filter Type", 1, 0, 1, 2, 1.0f},
      {54, "TX3D-HPF Frequency", 0, 20, 500, 60, 1.0f},
      {55, "TX3D-HPF Order", 0, 1, 10, 2, 1.0f},
      {59, "TX3D-PEQ Left Band 0 Q Factor", 2, 50, 1600, 100, 100.0f},
      {175, "TX3D-PEQ Right Band 11 Type", 1, 0, 1, 0, 1.0f},
      {176, "TX3D-VL Max Level", 2, 10, 100, 100, 100.0f},
      {181, "TX3D-Left Output Gain", 4, -420, 0, 0, 10.0f},
      {182, "TX3D-Right Output Gain", 4, -420, 0, 0, 10.0f},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(s.id);
    EXPECT_STREQ(l[s.index].identifier, s.id);
    EXPECT_EQ(l[s.index].displayKind, s.kind);
    EXPECT_EQ(l[s.index].minimum, s.minimum);
    EXPECT_EQ(l[s.index].maximum, s.maximum);
    EXPECT_EQ(l[s.index].defaultValue, s.defaultValue);
    EXPECT_EQ(l[s.index].scale, s.scale);
  }
  EXPECT_EQ(l[3].optionCount, 6);
  ASSERT_EQ(l[175].optionCount, 3);
  EXPECT_STREQ(l[175].options[0], "TX3D-Traditional");
  EXPECT_STREQ(l[175].options[1], "TX3D-Low Shelf");
  EXPECT_STREQ(l[175].options[2], "TX3D-High Shelf");
}

}  // namespace
