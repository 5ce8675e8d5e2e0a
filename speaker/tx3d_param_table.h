// The speaker suite's own parameters: 71 declarations (indices 0 to 70,
// ahead of the filter designers' parameters), their six option lists and
// the names of the 14 parameter groups, as constant data.
//
// Entry points for the speaker utility:
//   AXOTX3DAddParameterInfo(utility)
//       adds declaration i as own parameter i, i = 0 .. 70, through
//       AXOTechUtility::AddParameter. Call it once from the utility's
//       constructor, before any designer is added; returns 0, or the first
//       refusal of AddParameter.
//   AXOTX3DGetGroupName(group, buffer, capacity)
//       the body of the utility's MyGetGroupName: the group's name for
//       0 .. 13 (true), "Unknown" for any other group (false), cut to fit
//       and NUL-terminated when capacity > 0.
//   AXOTX3DParam
//       the declaration indices, which are also the indices the utility's
//       MySetControl / MyGetControl dispatch on.
//   kAXOTX3DParamRows, kAXOTX3DGroupNames
//       the rows themselves, for code that needs a declared value.
//
// Four rows hold values the engine does not take, on purpose: the bypass
// gain default (+1 dB) lies above its maximum, the decoder-mode default 0
// is none of its option values (1, 4), "TX3D-Custom Filter Type" (69) is
// declared but its value can be neither set nor read, and
// "TX3D-Input Sample Rate" (70) acts on nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/axotech_utility.h"

enum AXOTX3DParam : int32_t {
  kTx3dProcessEnable = 0,
  kTx3dHeadroomGain = 1,
  kTx3dBypassGain = 2,
  kTx3dMainTech = 3,
  kTx3dKivohdInputGain = 4,
  kTx3dAmhdInputGain = 5,
  kTx3dRq3dInputGain = 6,
  kTx3dRqhpInputGain = 7,
  kTx3dGrhdInputGain = 8,
  kTx3dLinkPeqEnable = 9,
  kTx3dLevoraEnable = 10,
  kTx3dLevoraLkfs = 11,
  kTx3dLevoraLevelIntensity = 12,
  kTx3dParlexEnable = 13,
  kTx3dParlexClarityGain = 14,
  kTx3dParlexProcessGain = 15,
  kTx3dGrhdEnable = 16,
  kTx3dGrhdSplitAnalysisEnable = 17,
  kTx3dGrhdLevelIndependentEnable = 18,
  kTx3dGrhdCompressorLevel = 19,
  kTx3dGrhdMode = 20,
  kTx3dGrhdLevel = 21,
  kTx3dGrhdSpeakerAudioSize = 22,
  kTx3dGrhdSpeakerAudioCustomSize = 23,
  kTx3dGrhdSpeakerAnalysisSize = 24,
  kTx3dGrhdSpeakerAnalysisCustomSize = 25,
  kTx3dGrhdReferenceOffset = 26,
  kTx3dGrhdBassClarityLevel = 27,
  kTx3dLucenEnable = 28,
  kTx3dLucenLevel = 29,
  kTx3dVoxlineEnable = 30,
  kTx3dVoxlineLevel = 31,
  kTx3dAmbrioLevel = 32,
  kTx3dKivohdSpaceLevel = 33,
  kTx3dKivohdCenterLevel = 34,
  kTx3dKivohdApexaLevel = 35,
  kTx3dSpaceHpfEnable = 36,
  kTx3dSpaceHpfCutoff = 37,
  kTx3dSpaceHpfCustomFreq = 38,
  kTx3dRq3dSurroundBoostEnable = 39,
  kTx3dRqhpDecoderEnable = 40,
  kTx3dRqhpDecoderMode = 41,
  kTx3dRqhpVoxlineEnable = 42,
  kTx3dRqhpVoxlineLevel = 43,
  kTx3dGeqEnable = 44,
  kTx3dGeqInputGain = 45,
  kTx3dGeqBand0Gain = 46,
  kTx3dGeqBand1Gain = 47,
  kTx3dGeqBand2Gain = 48,
  kTx3dGeqBand3Gain = 49,
  kTx3dGeqBand4Gain = 50,
  kTx3dToneEnable = 51,
  kTx3dToneInputGain = 52,
  kTx3dBassGain = 53,
  kTx3dTrebleGain = 54,
  kTx3dHpfEnable = 55,
  kTx3dAeqEnable = 56,
  kTx3dAeqInputGain = 57,
  kTx3dAeqBypassGain = 58,
  kTx3dMasterVolumeEnable = 59,
  kTx3dVolumeStep = 60,
  kTx3dBalance = 61,
  kTx3dMute = 62,
  kTx3dHardLimiterEnable = 63,
  kTx3dHardLimiterOutputGain = 64,
  kTx3dHardLimiterBoostOffset = 65,
  kTx3dHardLimiterDelayLength = 66,
  kTx3dHardLimiterAnticlipEnable = 67,
  kTx3dHardLimiterAnticlipLevel = 68,
  kTx3dCustomFilterType = 69,
  kTx3dInputSampleRate = 70,
  kTx3dParamCount = 71,
};

constexpr int32_t kAXOTX3DGroupCount = 14;

// One choice of an option list: the engine's own code, display name and
// identifier.
struct AXOTX3DOptionRow {
  int32_t value;
  const char* name;
  const char* identifier;
};

// One declaration. Minimum, maximum, step and default are published as
// float when isFloat is set, else as int32 (the values are whole numbers).
// A parameter with options has kind 0 and integer minimum, maximum and step
// of 0.
struct AXOTX3DParamRow {
  const char* name;
  const char* identifier;
  int32_t group;
  int32_t kind;
  bool isFloat;
  float minimum;
  float maximum;
  float step;
  float defaultValue;
  const AXOTX3DOptionRow* options;
  int32_t optionCount;
};

extern const AXOTX3DParamRow kAXOTX3DParamRows[kTx3dParamCount];
extern const char* const kAXOTX3DGroupNames[kAXOTX3DGroupCount];

// The declaration of row `index` as the parameter store takes it; `options`
// receives the row's options and must outlive the AddParameter call.
// False for an index outside 0 .. 70.
bool AXOTX3DMakeParamDecl(int32_t index, AXOTechParamDecl* decl, std::vector<AXOTechOption>* options);

int32_t AXOTX3DAddParameterInfo(AXOTechUtility& utility);

bool AXOTX3DGetGroupName(int32_t group, char* buffer, size_t capacity);
