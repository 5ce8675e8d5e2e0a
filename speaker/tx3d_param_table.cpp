/*
 * Holds the parameters of the speaker suite as constant rows and turns them into the declarations
 * that the parameter store takes. Registration walks the rows from 0 upwards: each row becomes a
 * declaration, with its choices copied into a vector the caller owns, and goes straight to the
 * utility. A row's position is its parameter index, so the order here has to match the
 * AXOTX3DParam values in the header. The group number in a row is an index into the group names,
 * which are copied out one at a time on request. The functions keep no state between calls.
 */
#include "speaker/tx3d_param_table.h"

#include <algorithm>
#include <cstring>

#include "platform/saturate.h"

namespace {

// Takes the array by reference, so the length comes from its type and a plain pointer does not
// compile. An option added to a list is counted in its row without further edits: kMainTech gives
// 6.
template <typename T, size_t N>
constexpr int32_t kCount(const T (&)[N]) {
  return static_cast<int32_t>(N);
}

// The first field is the code that gets published and that a row's default refers to, not a
// position in the list. Row 3 has default 2, which picks AMHD.
constexpr AXOTX3DOptionRow kMainTech[] = {
    {0, "NONE (Pass Through)", "TX3D-None"}, {1, "KIVOHD", "TX3D-KIVOHDX"}, {2, "AMHD", "TX3D-AMHD"},
    {3, "RQ3D", "TX3D-RQ3D"},                {4, "RQHP", "TX3D-RQHP"},      {5, "GRHD", "TX3D-GRHD"},
};

constexpr AXOTX3DOptionRow kGrhdMode[] = {
    {0, "Mono", "TX3D-GRHD Mono"},
    {1, "Stereo", "TX3D-GRHD Stereo"},
};

// Serves both the audio and the analysis speaker size.
constexpr AXOTX3DOptionRow kSpeakerSize[] = {
    {0, "Speaker LF 40Hz", "TX3D-40Hz"},
    {1, "Speaker LF 60Hz", "TX3D-60Hz"},
    {2, "Speaker LF 100Hz", "TX3D-100Hz"},
    {3, "Speaker LF 120Hz", "TX3D-120Hz"},
    {4, "Speaker LF 150Hz", "TX3D-150Hz"},
    {5, "Speaker LF 200Hz", "TX3D-200Hz"},
    {6, "Speaker LF 250Hz", "TX3D-250Hz"},
    {7, "Speaker LF 300Hz", "TX3D-300Hz"},
    {8, "Speaker LF 400Hz", "TX3D-400Hz"},
    {9, "Custom (reads 'custom' slider)", "TX3D-Custom Size"},
};

// Some identifiers repeat those of the speaker sizes; identifiers are looked
// up within one parameter's list only.
constexpr AXOTX3DOptionRow kSpaceHpfCutoff[] = {
    {0, "HPF 80Hz", "TX3D-80Hz"},
    {1, "HPF 120Hz", "TX3D-120Hz"},
    {2, "HPF 200Hz", "TX3D-200Hz"},
    {3, "HPF 240Hz", "TX3D-240Hz"},
    {4, "HPF 300Hz", "TX3D-300Hz"},
    {5, "HPF 400Hz", "TX3D-400Hz"},
    {6, "HPF 500Hz", "TX3D-500Hz"},
    {7, "HPF 600Hz", "TX3D-600Hz"},
    {8, "HPF 800Hz", "TX3D-800Hz"},
    {9, "Custom (reads 'custom' slider)", "TX3D-Custom Freq"},
};

// The decoder's own mode codes.
constexpr AXOTX3DOptionRow kDecoderMode[] = {
    {1, "Cinema", "TX3D-Cinema"},
    {4, "Music", "TX3D-Music"},
};

// Display name and identifier are the same text here. Row 69 uses this list with default 2,
// IirFir.
constexpr AXOTX3DOptionRow kCustomFilterType[] = {
    {0, "Default", "Default"}, {1, "IirOnly", "IirOnly"}, {2, "IirFir", "IirFir"}, {3, "Fir50", "Fir50"},
    {4, "Fir257", "Fir257"},   {5, "HpfA", "HpfA"},       {6, "HpfB", "HpfB"},
};

}  // namespace

// Names marked \t end in a tab; "Clarity Gain " and "Processing Gain " in a
// blank. These are the texts hosts see and match.
constexpr AXOTX3DParamRow kAXOTX3DParamRows[kTx3dParamCount] = {
    {"Enable\t", "TX3D-Process Enable", 0, AXO_KIND_SWITCH, false, 0, 1, 1, 1, nullptr, 0},  // 0
    {"Headroom Gain (dB)", "TX3D-Headroom Gain", 0, AXO_KIND_GAIN, true, -42.0f, 0.0f, 0.1f, -9.0f, nullptr, 0},  // 1
    {"Bypass Gain (dB)", "TX3D-Bypass Gain", 0, AXO_KIND_GAIN, true, -42.0f, 0.0f, 0.1f, 1.0f, nullptr, 0},  // 2
    {"Main Technology", "TX3D-Main Tech", 0, 0, false, 0, 0, 0, 2, kMainTech, kCount(kMainTech)},  // 3
    {"KIVOHD Input Gain (dB)", "TX3D-KIVOHD Input Gain", 13, AXO_KIND_GAIN, true, -42.0f, 0.0f, 0.1f, 0.0f, nullptr, 0},  // 4
    {"AMHD Input Gain (dB)", "TX3D-AMHD Input Gain", 13, AXO_KIND_GAIN, true, -42.0f, 0.0f, 0.1f, 0.0f, nullptr, 0},  // 5
    {"RQ3D Input Gain (dB)", "TX3D-RQ3D Input Gain", 13, AXO_KIND_GAIN, true, -42.0f, 0.0f, 0.1f, -2.0f, nullptr, 0},  // 6
    {"RQHP Input Gain (dB)", "TX3D-RQHP Input Gain", 13, AXO_KIND_GAIN, true, -42.0f, 0.0f, 0.1f, 0.0f, nullptr, 0},  // 7
    {"GRHD Input Gain (dB)", "TX3D-GRHD Input Gain", 13, AXO_KIND_GAIN, true, -42.0f, 0.0f, 0.1f, 0.0f, nullptr, 0},  // 8
    {"Link L/R PEQ", "TX3D-Link PEQ Enable", 0, AXO_KIND_SWITCH, false, 0, 1, 1, 0, nullptr, 0},  // 9
    {"LevoraHD Enable\t", "TX3D-LevoraHD Enable", 1, AXO_KIND_SWITCH, false, 0, 1, 1, 0, nullptr, 0},  // 10
    {"LKFS (dB)", "TX3D-LevoraHD LKFS", 1, AXO_KIND_GAIN, true, -42.0f, 0.0f, 0.1f, -14.0f, nullptr, 0},  // 11
    {"Level Intensity", "TX3D-LevoraHD Level Intensity", 1, 0, true, 0.0f, 1.0f, 0.01f, 0.25f, nullptr, 0},  // 12
    {"Parlex Enable\t", "TX3D-Parlex Enable", 2, AXO_KIND_SWITCH, false, 0, 1, 1, 0, nullptr, 0},  // 13
    {"Clarity Gain ", "TX3D-Parlex Clarity Gain", 2, 0, true, 0.0f, 1.0f, 0.01f, 0.5f, nullptr, 0},  // 14
    {"Processing Gain ", "TX3D-Parlex Process Gain", 2, 0, true, 0.5f, 3.0f, 0.01f, 1.5f, nullptr, 0},  // 15
    {"GrundoHD Enable\t", "TX3D-GRHD Enable", 7, AXO_KIND_SWITCH, false, 0, 1, 1, 1, nullptr, 0},  // 16
    {"Split Analysis Enable", "TX3D-GRHD Split Analysis Enable", 7, AXO_KIND_SWITCH, false, 0, 1, 1, 1, nullptr, 0},  // 17
    {"Level Independent Enable", "TX3D-GRHD Level Independent Enable", 7, AXO_KIND_SWITCH, false, 0, 1, 1, 1, nullptr, 0},  // 18
    {"Compression Level", "TX3D-GRHD Compressor Level", 7, 0, true, 0.0f, 1.0f, 0.01f, 0.25f, nullptr, 0},  // 19
    {"Mode", "TX3D-GRHD Mode", 7, 0, false, 0, 0, 0, 1, kGrhdMode, kCount(kGrhdMode)},  // 20
    {"Level", "TX3D-GRHD Level", 7, 0, true, 0.0f, 1.0f, 0.01f, 0.3f, nullptr, 0},  // 21
    {"Speaker Audio Size", "TX3D-GRHD Speaker Audio Size", 7, 0, false, 0, 0, 0, 2, kSpeakerSize, kCount(kSpeakerSize)},  // 22
    {"Audio Custom Setting", "TX3D-GRHD Speaker Audio Custom Size", 7, AXO_KIND_FREQUENCY, false, 20, 600, 1, 20, nullptr, 0},  // 23
    {"Speaker Analysis Size", "TX3D-GRHD Speaker Analysis Size", 7, 0, false, 0, 0, 0, 1, kSpeakerSize, kCount(kSpeakerSize)},  // 24
    {"Analysis Custom Setting", "TX3D-GRHD Speaker Analysis Custom Size", 7, AXO_KIND_FREQUENCY, false, 20, 600, 1, 20, nullptr, 0},  // 25
    {"Reference Offset", "TX3D-GRHD Reference Offset", 13, AXO_KIND_GAIN, true, -42.0f, 18.0f, 0.1f, 0.0f, nullptr, 0},  // 26
    {"Bass Clarity Level", "TX3D-GRHD Bass Clarity Level", 7, 0, true, 0.0f, 1.0f, 0.01f, 0.5f, nullptr, 0},  // 27
    {"Lucen Enable\t", "TX3D-Lucen Enable", 7, AXO_KIND_SWITCH, false, 0, 1, 1, 1, nullptr, 0},  // 28
    {"Lucen Level", "TX3D-Lucen Level", 7, 0, true, 0.0f, 1.0f, 0.01f, 0.1f, nullptr, 0},  // 29
    {"Voxline Enable\t", "TX3D-Voxline Enable", 4, AXO_KIND_SWITCH, false, 0, 1, 1, 1, nullptr, 0},  // 30
    {"Voxline Level", "TX3D-Voxline Level", 4, 0, true, 0.0f, 1.0f, 0.01f, 0.4f, nullptr, 0},  // 31
    {"Ambrio Level", "TX3D-Ambrio Level", 4, 0, true, 0.0f, 1.0f, 0.01f, 0.6f, nullptr, 0},  // 32
    {"AXO3D Space Level", "TX3D-KIVOHD AXO3D Space Level", 3, 0, true, 0.0f, 1.0f, 0.01f, 0.8f, nullptr, 0},  // 33
    {"AXO3D Center Level", "TX3D-KIVOHD AXO3D Center Level", 3, 0, true, 0.0f, 1.0f, 0.01f, 0.5f, nullptr, 0},  // 34
    {"Apexa Level", "TX3D-KIVOHD Apexa Level", 3, 0, true, 0.0f, 1.0f, 0.01f, 0.4f, nullptr, 0},  // 35
    {"Space HPF Enable\t", "TX3D-Space HPF Enable", 4, AXO_KIND_SWITCH, false, 0, 1, 1, 1, nullptr, 0},  // 36
    {"Space HPF Cutoff Freq", "TX3D-Space HPF Cutoff Freq", 4, 0, false, 0, 0, 0, 2, kSpaceHpfCutoff, kCount(kSpaceHpfCutoff)},  // 37
    {"Space HPF Custom Setting", "TX3D-Space HPF Custom Freq", 4, AXO_KIND_FREQUENCY, false, 20, 800, 1, 20, nullptr, 0},  // 38
    {"RQ3D Surround Boost Enable\t", "TX3D-RQ3D Surround Boost Enable", 4, AXO_KIND_SWITCH, false, 0, 1, 1, 0, nullptr, 0},  // 39
    {"RQ Decoder Enable\t", "TX3D-RQHP RQ Decoder Enable", 5, AXO_KIND_SWITCH, false, 0, 1, 1, 1, nullptr, 0},  // 40
    {"RQ Decoder Mode", "TX3D-RQHP RQ Decoder Mode", 5, 0, false, 0, 0, 0, 0, kDecoderMode, kCount(kDecoderMode)},  // 41
    {"Voxline Enable\t", "TX3D-RQHP Voxline Enable", 5, AXO_KIND_SWITCH, false, 0, 1, 1, 1, nullptr, 0},  // 42
    {"Voxline Level", "TX3D-RQHP Voxline Level", 5, 0, true, 0.0f, 1.0f, 0.01f, 0.2f, nullptr, 0},  // 43
    {"GEQ Enable\t", "TX3D-GEQ Enable", 6, AXO_KIND_SWITCH, false, 0, 1, 1, 0, nullptr, 0},  // 44
    {"GEQ Input Gain (dB)", "TX3D-GEQ Input Gain", 13, AXO_KIND_GAIN, true, -15.0f, 0.0f, 0.1f, -6.0f, nullptr, 0},  // 45
    {"Band0 Gain (dB, 100Hz)", "TX3D-GEQ 100Hz Gain", 6, AXO_KIND_GAIN, true, -15.0f, 15.0f, 0.1f, 0.0f, nullptr, 0},  // 46
    {"Band1 Gain (dB, 300Hz))", "TX3D-GEQ 300Hz Gain", 6, AXO_KIND_GAIN, true, -15.0f, 15.0f, 0.1f, 0.0f, nullptr, 0},  // 47
    {"Band2 Gain (dB, 1kHz)", "TX3D-GEQ 1kHz Gain", 6, AXO_KIND_GAIN, true, -15.0f, 15.0f, 0.1f, 0.0f, nullptr, 0},  // 48
    {"Band3 Gain (dB, 3kHz)", "TX3D-GEQ 3kHz Gain", 6, AXO_KIND_GAIN, true, -15.0f, 15.0f, 0.1f, 0.0f, nullptr, 0},  // 49
    {"Band4 Gain (dB, 10kHz)", "TX3D-GEQ 10kHz Gain", 6, AXO_KIND_GAIN, true, -15.0f, 15.0f, 0.1f, 0.0f, nullptr, 0},  // 50
    {"Tone Control Enable\t", "TX3D-Tone Enable", 6, AXO_KIND_SWITCH, false, 0, 1, 1, 0, nullptr, 0},  // 51
    {"Tone Input Gain (dB)", "TX3D-Tone Input Gain", 13, AXO_KIND_GAIN, true, -42.0f, 0.0f, 0.1f, -6.0f, nullptr, 0},  // 52
    {"Bass Gain (dB)", "TX3D-Bass Gain", 6, AXO_KIND_GAIN, false, -12, 12, 1, 0, nullptr, 0},  // 53
    {"Treble Gain (dB)", "TX3D-Treble Gain", 6, AXO_KIND_GAIN, false, -12, 12, 1, 0, nullptr, 0},  // 54
    {"HPF Enable\t", "TX3D-HPF Enable", 8, AXO_KIND_SWITCH, false, 0, 1, 1, 1, nullptr, 0},  // 55
    {"Active EQ Main Enable\t", "TX3D-AEQ Enable", 9, AXO_KIND_SWITCH, false, 0, 1, 1, 1, nullptr, 0},  // 56
    {"AEQ Input Gain (dB)", "TX3D-AEQ Input Gain", 13, AXO_KIND_GAIN, true, -42.0f, 0.0f, 0.1f, -6.0f, nullptr, 0},  // 57
    {"AEQ Bypass Gain (dB)", "TX3D-AEQ Bypass Gain", 9, AXO_KIND_GAIN, true, -42.0f, 0.0f, 0.1f, -6.0f, nullptr, 0},  // 58
    {"Master Volume Enable\t", "TX3D-Master Volume Enable", 0, AXO_KIND_SWITCH, false, 0, 1, 1, 0, nullptr, 0},  // 59
    {"Volume Step", "TX3D-Master Volume Volume Step", 11, 0, false, 0, 100, 1, 25, nullptr, 0},  // 60
    {"L/R Balance", "TX3D-Master Volume L/R Balance", 11, 0, false, -10, 10, 1, 0, nullptr, 0},  // 61
    {"Mute", "TX3D-Master Volume Output Mute Enable", 11, AXO_KIND_SWITCH, false, 0, 1, 1, 0, nullptr, 0},  // 62
    {"Hard Limiter Enable\t", "TX3D-Hard Limiter Enable", 12, AXO_KIND_SWITCH, false, 0, 1, 1, 1, nullptr, 0},  // 63
    {"Output Gain (dB)", "TX3D-Hard Limiter Output Gain", 12, AXO_KIND_GAIN, true, -42.0f, 12.0f, 0.1f, 0.0f, nullptr, 0},  // 64
    {"HL Boost Level (dB)", "TX3D-Hard Limiter Boost Offset", 13, AXO_KIND_GAIN, true, -42.0f, 30.0f, 0.1f, 0.0f, nullptr, 0},  // 65
    {"Hard Limiter Delay Length", "TX3D-Hard Limiter Delay Length", 12, 0, false, 60, 240, 1, 150, nullptr, 0},  // 66
    {"Hard Limiter AC Enable\t", "TX3D-Hard Limiter Anticlip Enable", 12, AXO_KIND_SWITCH, false, 0, 1, 1, 0, nullptr, 0},  // 67
    {"Hard Limiter AC Level", "TX3D-Hard Limiter Anticlip Level", 12, 0, true, 0.0f, 1.0f, 0.01f, 0.2f, nullptr, 0},  // 68
    {"Custom Filter Type", "TX3D-Custom Filter Type", 7, 0, false, 0, 0, 0, 2, kCustomFilterType, kCount(kCustomFilterType)},  // 69
    {"Input Sample Rate", "TX3D-Input Sample Rate", 7, 0, false, 0, 9999999, 1, 48000, nullptr, 0},  // 70
};

// Indexed by the group field of the rows: row 55 has group 8 and so belongs to HPF. The array size
// rejects a fifteenth name at compile time, but one too few would leave a null pointer that strlen
// cannot take.
const char* const kAXOTX3DGroupNames[kAXOTX3DGroupCount] = {
    "Main",          "Levora HD",     "Parlex",        "KivoHD",        "AMHD/RQ3D",
    "RQHP",          "GraphicEQ/Tone", "Common (GRHD/Luc)", "HPF",      "ActiveEQ Left",
    "ActiveEQ Right", "Master Volume", "Hard Limiter",   "Advanced Gain",
};

namespace {

// Picks one type for all four numbers of a row: row 64 publishes its maximum as float 12.0, row 53
// its minimum as integer -12. The largest integer value, 9999999, is below 2^24 = 16777216, so
// float stores it exactly and truncation loses nothing.
AXOTechValue RowValue(const AXOTX3DParamRow& row, float v) {
  return row.isFloat ? AXOTechValue::Float(v) : AXOTechValue::Int(axo::trunc_to_i32(v));
}

}  // namespace

// The choices live in the caller's vector and decl->options only points there, so clearing,
// growing or destroying the vector, or passing it in again, ends the use of that pointer.
bool AXOTX3DMakeParamDecl(int32_t index, AXOTechParamDecl* decl, std::vector<AXOTechOption>* options) {
  // The checks come before the first write, so a refused call leaves both outputs as they were.
  if (decl == nullptr || options == nullptr || index < 0 || index >= kTx3dParamCount) return false;
  const AXOTX3DParamRow& row = kAXOTX3DParamRows[index];
  // The vector may still hold the previous row's choices: after row 3 it has six, and row 4 must
  // end with none.
  options->clear();
  for (int32_t i = 0; i < row.optionCount; ++i) {
    // The field order changes here: a row starts with the code, while the option takes it last.
    options->push_back({row.options[i].name, row.options[i].identifier, row.options[i].value});
  }
  decl->name = row.name;
  decl->identifier = row.identifier;
  decl->group = row.group;
  // A row with choices publishes zeros for minimum, maximum and step, and its default is an option
  // code: row 37 gives 0, 0, 0 and 2, the 200 Hz cutoff.
  decl->minimum = RowValue(row, row.minimum);
  decl->maximum = RowValue(row, row.maximum);
  decl->step = RowValue(row, row.step);
  decl->defaultValue = RowValue(row, row.defaultValue);
  decl->kindFlags = row.kind;
  decl->optionCount = row.optionCount;
  // Taken only after the last push_back, since a growing vector moves its elements. The empty case
  // is spelled out because data() of an empty vector need not be null.
  decl->options = options->empty() ? nullptr : options->data();
  return true;
}

// Registers the rows in index order and stops at the first refusal, taking nothing back: if row 5
// is refused, rows 0 to 4 have already been added.
int32_t AXOTX3DAddParameterInfo(AXOTechUtility& utility) {
  // One vector serves all rounds and is refilled for the next row, so the utility has to be done
  // with decl.options when AddParameter returns.
  std::vector<AXOTechOption> options;
  for (int32_t i = 0; i < kTx3dParamCount; ++i) {
    // The loop keeps i in range and both pointers are valid, so the call below cannot return false
    // and its result is dropped.
    AXOTechParamDecl decl;
    (void)AXOTX3DMakeParamDecl(i, &decl, &options);
    const int32_t rc = utility.AddParameter(i, &decl);
    if (rc != AXO_TECH_OK) return rc;
  }
  return AXO_TECH_OK;
}

// The return value tells whether the group exists, not whether the name fitted: a known group
// gives true even when its text is cut.
bool AXOTX3DGetGroupName(int32_t group, char* buffer, size_t capacity) {
  const bool known = group >= 0 && group < kAXOTX3DGroupCount;
  // With no room even for the terminator nothing is written, and a known group gets false too.
  // This also keeps capacity - 1 below from wrapping round.
  if (buffer == nullptr || capacity == 0) return false;
  const char* name = known ? kAXOTX3DGroupNames[group] : "Unknown";
  // Leaves one byte for the terminator: "Main" with capacity 3 gives min(4, 2) = 2, so the buffer
  // ends up as "Ma" and a NUL.
  const size_t n = std::min(std::strlen(name), capacity - 1);
  std::memcpy(buffer, name, n);
  // The copy above brings no terminator along; n is at most capacity - 1, which keeps this index
  // inside the buffer.
  buffer[n] = '\0';
  return known;
}
