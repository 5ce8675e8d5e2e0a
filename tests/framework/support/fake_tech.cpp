#include "framework/support/fake_tech.h"

namespace {

const AXOTechOption kModeOptions[] = {
    {"Mode A", "Mode-A", 0},
    {"Mode B", "Mode-B", 1},
    {"Mode C", "Mode-C", 2},
};
const AXOTechOption kOddOptions[] = {
    {"Ten", "Ten", 10},
    {"Twenty", "Twenty", 20},
};

AXOTechParamDecl FloatDecl(const char* id, float lo, float hi, float step, float def) {
  AXOTechParamDecl d;
  d.name = id;
  d.identifier = id;
  d.minimum = AXOTechValue::Float(lo);
  d.maximum = AXOTechValue::Float(hi);
  d.step = AXOTechValue::Float(step);
  d.defaultValue = AXOTechValue::Float(def);
  return d;
}

AXOTechParamDecl IntDecl(const char* id, int32_t lo, int32_t hi, int32_t def, int32_t kind) {
  AXOTechParamDecl d;
  d.name = id;
  d.identifier = id;
  d.minimum = AXOTechValue::Int(lo);
  d.maximum = AXOTechValue::Int(hi);
  d.step = AXOTechValue::Int(1);
  d.defaultValue = AXOTechValue::Int(def);
  d.kindFlags = kind;
  return d;
}

}  // namespace

// Answers are derived from the local index: for designer "d2", local 1 has the identifier "d2-1",
// the default 1 and the range 0 to 100. An attribute outside the handled ones returns -999.
int32_t FakeDesigner::GetAttribute(int32_t local, int32_t attribute, AXOTechValue* out) {
  lastOp = "attr";
  lastLocal = local;
  if (attribute == AXO_ATTR_IDENTIFIER) {
    *out = AXOTechValue::Text((name_ + "-" + std::to_string(local)).c_str());
    return 0;
  }
  if (attribute == AXO_ATTR_DEFAULT) {
    *out = AXOTechValue::Int(local);
    return 0;
  }
  if (attribute == AXO_ATTR_STEP) {
    *out = AXOTechValue::Int(1);
    return 0;
  }
  if (attribute == AXO_ATTR_MIN || attribute == AXO_ATTR_MAX) {
    *out = AXOTechValue::Int(attribute == AXO_ATTR_MIN ? 0 : 100);
    return 0;
  }
  if (attribute == AXO_ATTR_KIND || attribute == AXO_ATTR_OPTION_COUNT) {
    *out = AXOTechValue::Int(0);
    return 0;
  }
  return -999;
}

// The call is recorded before setStatus is tested, so a refused set still shows in lastOp and
// lastLocal while the stored value stays as it was.
int32_t FakeDesigner::SetControl(int32_t local, const AXOTechValue* value) {
  lastOp = "set";
  lastLocal = local;
  if (setStatus != 0) return setStatus;
  values_[local] = value->AsInt();
  return 0;
}

// A control that was not set reads as 0, not as the default from GetAttribute. Testing count first
// keeps operator[] from inserting an entry on a read.
int32_t FakeDesigner::GetControl(int32_t local, AXOTechValue* out) {
  lastOp = "get";
  lastLocal = local;
  *out = AXOTechValue::Int(values_.count(local) ? values_[local] : 0);
  return 0;
}

FakeUtility::FakeUtility(CallLog* log) : log_(log) {
  AXOTechProcessInfo info;
  info.longName = "Fake Long";
  info.shortName = "FK";
  info.version = "1.0.0.0";
  info.libraryVersion = "1.4.7.0";
  info.inputChannels = 2;
  info.outputChannels = 2;
  info.blockSize = 256;
  info.maxFrames = 256;
  info.aux = 7;
  SetProcessInfo(&info);

  AXOTechParamDecl d = FloatDecl("Headroom", -42.0f, 0.0f, 0.1f, -9.0f);
  AddParameter(kHeadroom, &d);
  d = FloatDecl("Hundredths", 0.0f, 1.0f, 0.01f, 0.25f);
  AddParameter(kHundredths, &d);
  d = FloatDecl("Twentieths", -1.0f, 1.0f, 0.05f, 0.5f);
  AddParameter(kTwentieths, &d);
  d = IntDecl("GainInt", -12, 12, 3, AXO_KIND_GAIN);
  AddParameter(kGainInt, &d);
  d = IntDecl("Switch", 0, 1, 1, AXO_KIND_SWITCH);
  AddParameter(kSwitch, &d);
  d = IntDecl("Mode", 0, 2, 2, 0);
  d.optionCount = 3;
  d.options = kModeOptions;
  AddParameter(kMode, &d);
  // Assigning a fresh declaration replaces all of d, so Mode's option list does not carry over.
  // The default 7 matches neither 10 nor 20 on purpose of the no-match rule.
  d = IntDecl("OddDefault", 0, 0, 7, 0);
  d.optionCount = 2;
  d.options = kOddOptions;
  AddParameter(kOddDefault, &d);
  AXOTechParamDecl t;
  t.name = "Path";
  t.identifier = "Path";
  t.minimum = AXOTechValue::Text("none");
  t.maximum = AXOTechValue::Text("none");
  t.step = AXOTechValue::Text("none");
  t.defaultValue = AXOTechValue::Text("");
  AddParameter(kPath, &t);
  d = FloatDecl("Coarse", 0.0f, 10.0f, 2.0f, 4.0f);
  AddParameter(kCoarse, &d);

  // Runs after the AddParameter calls because it reads the defaults back from those declarations.
  // Without it, values would hold no entries until a test set them.
  for (int32_t i = 0; i < kFakeOwnCount; ++i) {
    AXOTechValue def;
    GetAttribute(i, AXO_ATTR_DEFAULT, &def);
    values[i] = def;
  }
}

// Logs first, so an Init that fails through initStatus still leaves its event.
int32_t FakeUtility::MyInit(int32_t rate, bool*) {
  log_->events.push_back("init " + std::to_string(rate));
  return initStatus;
}

int32_t FakeUtility::MyProcess(const AXOTechBufferDesc* in, const AXOTechBufferDesc* out) {
  ++processCalls;
  lastIn = *in;
  lastOut = *out;
  for (int i = 0; i < 2; ++i) {
    lastInPtrs[i] = in->samples[i];
    lastOutPtrs[i] = out->samples[i];
  }
  return processStatus;
}

// An index out of range or a preset setStatus returns before the store, leaving both the value and
// *changed alone. The whole AXOTechValue is kept, so tests can check its type as well as its
// number.
int32_t FakeUtility::MySetControl(int32_t index, const AXOTechValue* value, bool* changed) {
  if (logSets) log_->events.push_back("set " + std::to_string(index));
  if (index < 0 || index >= kFakeOwnCount) return -999;
  if (setStatus != 0) return setStatus;
  values[index] = *value;
  *changed = true;
  return 0;
}

int32_t FakeUtility::MyGetControl(int32_t index, AXOTechValue* out) {
  if (index < 0 || index >= kFakeOwnCount) return -999;
  *out = values[index];
  return 0;
}

// Sizes {2, 3} make "d1" with two parameters and "d2" with three. The log member is declared
// before util, so it already exists when util and the designers receive its address.
TestTech::TestTech(std::vector<int32_t> designerSizes) {
  for (size_t i = 0; i < designerSizes.size(); ++i) {
    designers.push_back(new FakeDesigner("d" + std::to_string(i + 1), designerSizes[i], &log));
    util.AddDesigner(designers.back());
  }
  AttachUtility(&util);
}

// The designers were made with new in the constructor and belong to this class; AddDesigner does
// not take them over.
TestTech::~TestTech() {
  for (FakeDesigner* d : designers) delete d;
}
