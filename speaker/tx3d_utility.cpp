#include "speaker/tx3d_utility.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/iir_design.h"
#include "framework/axo_versions.h"
#include "speaker/tx3d_param_table.h"

namespace {

// The high-pass order here, in the designer configuration and in the coefficient set passed by
// MyInit comes from the same constant; the three have to agree.
constexpr AXOTx3dConfig kEngineConfig = {AXOTX3DEngineHolder::kHpfMaxOrder, 24, 256};

// Amplitude conversion: 0 dB gives 1 and -6 dB gives about 0.501.
float DbToLinear(float db) { return std::pow(10.0f, db / 20.0f); }
// Reverse of DbToLinear. A stored factor of 0 reads back as minus infinity.
float LinearToDb(float x) { return 20.0f * std::log10(x); }

// How a plain record field takes a parameter value and gives it back.
enum class Conv : uint8_t { Raw, Db, Switch };
// Field returns the stored number, NonZero folds an integer to 0 or 1, and Db converts a linear
// factor back. A row that stores with Conv::Db needs Back::Db, otherwise the host would write -6
// and read 0.501.
enum class Back : uint8_t { Field, NonZero, Db };

// Exactly one pointer is set, according to the field's type. MySetControl and MyGetControl test f
// and otherwise dereference i without a check.
struct FieldRef {
  int32_t* i = nullptr;
  float* f = nullptr;
};

// The accessor takes the record as an argument because each call works on its own local copy. The
// field's type must match the parameter's declared type: MySetControl fills only the integer or
// only the float, and a mismatched row would store the other one, still 0.
struct FieldMapping {
  int32_t index;
  Conv conv;
  Back back;
  FieldRef (*field)(AXOTx3dControls&);
};

// The lambdas capture nothing, so they convert to the plain function pointer in FieldMapping. The
// macro argument is pasted after "c.", which also allows array elements such as geq_gains[0].
#define AXO_I(m) [](AXOTx3dControls& c) { return FieldRef{&c.m, nullptr}; }
#define AXO_F(m) [](AXOTx3dControls& c) { return FieldRef{nullptr, &c.m}; }

// Every own parameter that writes one record field and reads it back; the
// others (0-3, 9, 22-25, 38, 55, 69, 70) act on more than the record.
const FieldMapping kFieldMappings[] = {
    {kTx3dKivohdInputGain, Conv::Db, Back::Db, AXO_F(tech_input_gains[1])},
    {kTx3dAmhdInputGain, Conv::Db, Back::Db, AXO_F(tech_input_gains[2])},
    {kTx3dRq3dInputGain, Conv::Db, Back::Db, AXO_F(tech_input_gains[3])},
    {kTx3dRqhpInputGain, Conv::Db, Back::Db, AXO_F(tech_input_gains[4])},
    {kTx3dGrhdInputGain, Conv::Db, Back::Db, AXO_F(tech_input_gains[5])},
    {kTx3dLevoraEnable, Conv::Switch, Back::NonZero, AXO_I(levora_enable)},
    {kTx3dLevoraLkfs, Conv::Db, Back::Db, AXO_F(levora_target_level)},
    {kTx3dLevoraLevelIntensity, Conv::Raw, Back::Field, AXO_F(levora_intensity)},
    {kTx3dParlexEnable, Conv::Switch, Back::NonZero, AXO_I(parlex_enable)},
    {kTx3dParlexClarityGain, Conv::Raw, Back::Field, AXO_F(parlex_clarity_gain)},
    {kTx3dParlexProcessGain, Conv::Raw, Back::Field, AXO_F(parlex_process_gain)},
    {kTx3dGrhdEnable, Conv::Switch, Back::NonZero, AXO_I(grhd_enable)},
    {kTx3dGrhdSplitAnalysisEnable, Conv::Switch, Back::NonZero, AXO_I(grhd_split_analysis)},
    {kTx3dGrhdLevelIndependentEnable, Conv::Switch, Back::NonZero, AXO_I(grhd_level_independent)},
    {kTx3dGrhdCompressorLevel, Conv::Raw, Back::Field, AXO_F(grhd_compressor_level)},
    {kTx3dGrhdMode, Conv::Raw, Back::Field, AXO_I(grhd_mode)},
    {kTx3dGrhdLevel, Conv::Raw, Back::Field, AXO_F(grhd_level)},
    {kTx3dGrhdReferenceOffset, Conv::Db, Back::Db, AXO_F(grhd_reference_offset)},
    {kTx3dGrhdBassClarityLevel, Conv::Raw, Back::Field, AXO_F(grhd_bass_clarity_level)},
    {kTx3dLucenEnable, Conv::Switch, Back::NonZero, AXO_I(lucen_enable)},
    {kTx3dLucenLevel, Conv::Raw, Back::Field, AXO_F(lucen_level)},
    {kTx3dVoxlineEnable, Conv::Switch, Back::NonZero, AXO_I(voxline_enable)},
    {kTx3dVoxlineLevel, Conv::Raw, Back::Field, AXO_F(voxline_level)},
    {kTx3dAmbrioLevel, Conv::Raw, Back::Field, AXO_F(ambrio_level)},
    {kTx3dKivohdSpaceLevel, Conv::Raw, Back::Field, AXO_F(axo3d_space_level)},
    {kTx3dKivohdCenterLevel, Conv::Raw, Back::Field, AXO_F(axo3d_center_level)},
    {kTx3dKivohdApexaLevel, Conv::Raw, Back::Field, AXO_F(apexa_level)},
    {kTx3dSpaceHpfEnable, Conv::Switch, Back::NonZero, AXO_I(space_hpf_enable)},
    {kTx3dSpaceHpfCutoff, Conv::Raw, Back::Field, AXO_I(space_hpf_cutoff)},
    {kTx3dRq3dSurroundBoostEnable, Conv::Switch, Back::NonZero, AXO_I(surround_boost_enable)},
    {kTx3dRqhpDecoderEnable, Conv::Raw, Back::Field, AXO_I(rqhp_decoder_enable)},
    {kTx3dRqhpDecoderMode, Conv::Raw, Back::Field, AXO_I(rqhp_decoder_mode)},
    {kTx3dRqhpVoxlineEnable, Conv::Switch, Back::NonZero, AXO_I(rqhp_voxline_enable)},
    {kTx3dRqhpVoxlineLevel, Conv::Raw, Back::Field, AXO_F(rqhp_voxline_level)},
    {kTx3dGeqEnable, Conv::Switch, Back::Field, AXO_I(geq_enable)},
    {kTx3dGeqInputGain, Conv::Db, Back::Db, AXO_F(geq_input_gain)},
    {kTx3dGeqBand0Gain, Conv::Db, Back::Db, AXO_F(geq_gains[0])},
    {kTx3dGeqBand1Gain, Conv::Db, Back::Db, AXO_F(geq_gains[1])},
    {kTx3dGeqBand2Gain, Conv::Db, Back::Db, AXO_F(geq_gains[2])},
    {kTx3dGeqBand3Gain, Conv::Db, Back::Db, AXO_F(geq_gains[3])},
    {kTx3dGeqBand4Gain, Conv::Db, Back::Db, AXO_F(geq_gains[4])},
    {kTx3dToneEnable, Conv::Switch, Back::NonZero, AXO_I(tone_enable)},
    {kTx3dToneInputGain, Conv::Db, Back::Db, AXO_F(tone_input_gain)},
    {kTx3dBassGain, Conv::Raw, Back::Field, AXO_I(tone_bass)},
    {kTx3dTrebleGain, Conv::Raw, Back::Field, AXO_I(tone_treble)},
    {kTx3dAeqEnable, Conv::Switch, Back::Field, AXO_I(aeq_enable)},
    {kTx3dAeqInputGain, Conv::Db, Back::Db, AXO_F(aeq_input_gain)},
    {kTx3dAeqBypassGain, Conv::Db, Back::Db, AXO_F(aeq_bypass_gain)},
    {kTx3dMasterVolumeEnable, Conv::Switch, Back::NonZero, AXO_I(mvol_enable)},
    {kTx3dVolumeStep, Conv::Raw, Back::Field, AXO_I(mvol_step)},
    {kTx3dBalance, Conv::Raw, Back::Field, AXO_I(mvol_balance)},
    {kTx3dMute, Conv::Switch, Back::NonZero, AXO_I(mvol_mute)},
    {kTx3dHardLimiterEnable, Conv::Switch, Back::Field, AXO_I(limiter_enable)},
    {kTx3dHardLimiterOutputGain, Conv::Db, Back::Db, AXO_F(limiter_output_gain)},
    {kTx3dHardLimiterBoostOffset, Conv::Db, Back::Db, AXO_F(boost_offset)},
    {kTx3dHardLimiterDelayLength, Conv::Raw, Back::Field, AXO_I(limiter_delay)},
    {kTx3dHardLimiterAnticlipEnable, Conv::Switch, Back::Field, AXO_I(limiter_anticlip_enable)},
    {kTx3dHardLimiterAnticlipLevel, Conv::Raw, Back::Field, AXO_F(limiter_anticlip_level)},
};

#undef AXO_I
#undef AXO_F

// Returns null for an index with no row. Both callers turn that into a refusal, so a new parameter
// needs either a row or its own case in the two switches.
const FieldMapping* FindMapping(int32_t index) {
  for (const FieldMapping& m : kFieldMappings)
    if (m.index == index) return &m;
  return nullptr;
}

// Does no range check; MySetControl tests the index against kTx3dParamCount before anything
// reaches this lookup.
bool DeclaredFloat(int32_t index) { return kAXOTX3DParamRows[index].isFloat; }

// The value read as the parameter's declared type; false when its type code
// says otherwise.
bool TypedInt(int32_t index, const AXOTechValue* v, int32_t* out) {
  if (DeclaredFloat(index) || v->type != AXO_VALUE_INT) return false;
  *out = v->AsInt();
  return true;
}
// No conversion takes place: an integer value for a float parameter is refused and the output is
// left alone.
bool TypedFloat(int32_t index, const AXOTechValue* v, float* out) {
  if (!DeclaredFloat(index) || v->type != AXO_VALUE_FLOAT) return false;
  *out = v->AsFloat();
  return true;
}

bool Contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

}  // namespace

// The order matters: the designers are created and added first, then the holder and engine, then
// the finished list is scanned, and the defaults come last.
AXOTX3DUtility::AXOTX3DUtility() {
  AddProcessInfo();
  (void)AXOTX3DAddParameterInfo(*this);

  AXOTechHpfLpfConfig hpfConfig;
  hpfConfig.maxOrder = AXOTX3DEngineHolder::kHpfMaxOrder;
  hpfConfig.fixedOrder = 1;
  hpfConfig.hideEnable = 1;
  hpfConfig.kind = 0;  // high-pass
  hpfConfig.group = 8;
  hpfConfig.minFrequency = 20;
  // This is the designer's own limit. OnAttribute replaces the maximum reported for this frequency
  // with 500, so that is what the parameter list shows.
  hpfConfig.maxFrequency = 20000;
  hpfConfig.defaultFrequency = 60;
  hpf_ = std::make_unique<AXOTechUtilityDesignerHpfLpf>(hpfConfig);
  // The client is set before AddDesigner, so an attribute query made during the add already passes
  // through OnAttribute and gets the adjusted names and limits.
  hpf_->SetClient(this);
  AddDesigner(hpf_.get());
  // Both PEQs have the same number of bands; the callbacks tell them apart by pointer, which is
  // why the members are assigned before the designers are attached.
  leftPeq_ = std::make_unique<AXOTechUtilityDesignerPeq>(AXOTechPeqConfig{AXOTX3DEngineHolder::kPeqBands, 9, 0});
  rightPeq_ = std::make_unique<AXOTechUtilityDesignerPeq>(AXOTechPeqConfig{AXOTX3DEngineHolder::kPeqBands, 10, 0});
  leftPeq_->SetClient(this);
  AddDesigner(leftPeq_.get());
  rightPeq_->SetClient(this);
  AddDesigner(rightPeq_.get());

  holder_ = std::make_unique<AXOTX3DEngineHolder>();
  // Takes the larger of the fixed size and the size the engine asks for, once, so MyProcess can
  // use the buffer without allocating.
  holder_->workspace.assign(std::max(AXOTX3DEngineHolder::kWorkspaceBytes, axo_tx3d_workspace_bytes(kBlockFrames)),
                            0);
  // A failed creation does not stop construction. The engine stays null, and from then on MyInit,
  // MyProcess and the control calls refuse while ProcessEnabled reports false.
  if (axo_tx3d_create(&holder_->engine, axo_tech_alloc_callback, this, &kEngineConfig) != 0)
    holder_->engine = nullptr;

  const int32_t count = GetParameterCount();
  for (int32_t i = 0; i < count; ++i) {
    AXOTechValue name;
    if (GetAttribute(i, AXO_ATTR_NAME, &name) != AXO_TECH_OK) continue;
    // Relies on the "Right " prefix that OnAttribute puts before the designer's names. The
    // collected indexes are the ones MyGetControlState reports as disabled while the PEQs are
    // linked.
    if (Contains(name.AsText(), "Right") && Contains(name.AsText(), "PEQ")) holder_->rightPeqIndices.push_back(i);
  }
  // Comes after the engine is created because MySetControl dereferences the holder and refuses
  // without an engine. Being called from a constructor, it cannot reach an override in a derived
  // class.
  ResetToDefaults();
}

AXOTX3DUtility::~AXOTX3DUtility() {
  // The designers call back into this object; detach them before the
  // members go.
  if (leftPeq_) leftPeq_->SetClient(nullptr);
  if (rightPeq_) rightPeq_->SetClient(nullptr);
  if (hpf_) hpf_->SetClient(nullptr);
}

void AXOTX3DUtility::AddProcessInfo() {
  char version[32], libVersion[32];
  std::snprintf(version, sizeof version, "%d.%d.%d.%d", 1, 0, 0, 0);
  std::snprintf(libVersion, sizeof libVersion, "%d.%d.%d.%d", axo_tx3d_get_version(0), axo_tx3d_get_version(1),
                axo_tx3d_get_version(2), axo_tx3d_get_version(3));
  processInfo_.longName = "AXO Tessaro 3D";
  processInfo_.shortName = "TX3D";
  processInfo_.version = version;
  processInfo_.libraryVersion = libVersion;
  processInfo_.inputChannels = 2;
  processInfo_.outputChannels = 2;
  processInfo_.reserved = 0;
  processInfo_.blockSize = kBlockFrames;
  processInfo_.maxFrames = kBlockFrames;
  processInfo_.aux = 0;
  SetProcessInfo(&processInfo_);
  // MyInit accepts exactly these three rates, so the two lists have to be changed together.
  AddSupportedSampleRate(32000);
  AddSupportedSampleRate(44100);
  AddSupportedSampleRate(48000);
  SetBlockSizeInfo(AXOTechValue::Int(kBlockFrames));
}

// Asks the engine itself rather than a cached flag. The wrapper's MyProcess uses the answer to
// decide whether its output gains apply.
bool AXOTX3DUtility::ProcessEnabled() const {
  return holder_->engine != nullptr && axo_tx3d_get_enable(holder_->engine) != 0;
}

// ---------------------------------------------------------------------------
// Initialisation and processing

int32_t AXOTX3DUtility::MyInit(int32_t rate, bool* changed) {
  if (changed != nullptr) *changed = false;
  AXOTx3dCoefSets sets{};
  sets.hpf_given = 1;
  sets.hpf_order = AXOTX3DEngineHolder::kHpfMaxOrder;
  sets.hpf_coefs = holder_->hpfCoefs.data();
  sets.aeq_given = 1;
  sets.aeq_left_set = {24, 0, holder_->leftPeqCoefs.data(), nullptr};
  sets.aeq_right_set = {24, 0, holder_->rightPeqCoefs.data(), nullptr};
  if (rate != 32000 && rate != 44100 && rate != 48000) return AXO_TECH_REFUSED;
  if (holder_->engine == nullptr) return AXO_TECH_REFUSED;
  sampleRate_ = rate;
  const int32_t result = axo_tx3d_init_rate(holder_->engine, rate, &sets);
  if (result == AXO_TECH_REFUSED) return result;
  // A refused rate leaves every setting as it was; an accepted one starts
  // the custom sizes over at their floor.
  grhdAudioCustomHz_ = kCustomMinHz;
  grhdAnalysisCustomHz_ = kCustomMinHz;
  spaceHpfCustomHz_ = kCustomMinHz;
  OnControlChanged(hpf_.get());
  OnControlChanged(leftPeq_.get());
  OnControlChanged(rightPeq_.get());
  DesignGrhdCustom();
  DesignSpaceHpfCustom();
  SetBlockSizeInfo(AXOTechValue::Int(kBlockFrames));
  return result;
}

int32_t AXOTX3DUtility::MyProcess(const AXOTechBufferDesc* in, const AXOTechBufferDesc* out) {
  if (in == nullptr || out == nullptr) return AXO_TECH_REFUSED;
  // The block length must be exactly kBlockFrames, not merely at most that. More than two channels
  // are accepted, but only the first two are used.
  if (in->frames != out->frames || in->frames != kBlockFrames || in->channels < 2 || out->channels < 2)
    return AXO_TECH_REFUSED;
  if (in->samples == nullptr || out->samples == nullptr || in->samples[0] == nullptr || in->samples[1] == nullptr || out->samples[0] == nullptr ||
      out->samples[1] == nullptr)
    return AXO_TECH_REFUSED;
  AXOTx3dEngine* engine = holder_->engine;
  // Refuses until the engine reports that it is ready.
  if (engine == nullptr || axo_tx3d_is_ready(engine) == 0) return AXO_TECH_REFUSED;
  const AXOStereoBuffers src = {static_cast<float*>(in->samples[0]), static_cast<float*>(in->samples[1])};
  const AXOStereoBuffers dst = {static_cast<float*>(out->samples[0]), static_cast<float*>(out->samples[1])};
  (void)axo_tx3d_process(engine, &src, &dst, kBlockFrames, holder_->workspace.data());
  return AXO_TECH_OK;
}

// ---------------------------------------------------------------------------
// Controls

int32_t AXOTX3DUtility::MySetControl(int32_t index, const AXOTechValue* value, bool* changed) {
  bool scratch = false;
  if (changed == nullptr) changed = &scratch;
  *changed = false;
  if (value == nullptr) return AXO_TECH_REFUSED;
  // As an unsigned number a negative index is huge, so one comparison covers both ends.
  // DeclaredFloat below depends on it, as it indexes the row table directly.
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(kTx3dParamCount) || index == kTx3dCustomFilterType)
    return AXO_TECH_REFUSED;
  AXOTx3dEngine* engine = holder_->engine;
  if (engine == nullptr) return AXO_TECH_REFUSED;
  int32_t iv = 0;
  float fv = 0.0f;
  const bool ok = DeclaredFloat(index) ? TypedFloat(index, value, &fv) : TypedInt(index, value, &iv);
  if (!ok) return AXO_TECH_REFUSED;

  // Starts from the engine's current record so that writing the whole of it back at the end
  // changes only the field touched here. Cases that also call a dedicated engine setter store the
  // value in the record as well, so the final write carries the same setting.
  AXOTx3dControls c{};
  axo_tx3d_get_controls(engine, &c);
  switch (index) {
    case kTx3dProcessEnable:
      c.enable = iv;
      axo_tx3d_set_enable(engine, iv != 0 ? 1 : 0);
      // The master volume chain is switched together with the main processing.
      axo_tx3d_set_mvol_chain_enabled(engine, iv != 0 ? 1 : 0);
      break;
    case kTx3dHeadroomGain:
      c.input_gain = DbToLinear(fv);
      (void)axo_tx3d_set_input_gain(engine, c.input_gain);
      break;
    case kTx3dBypassGain:
      c.bypass_level = DbToLinear(fv);
      (void)axo_tx3d_set_bypass_level(engine, c.bypass_level);
      break;
    case kTx3dMainTech:
      c.main_tech = iv;
      *changed = true;
      mainTech_ = iv;
      if (iv >= 0) (void)axo_tx3d_set_main_tech(engine, iv);
      break;
    case kTx3dLinkPeqEnable: {
      const bool linked = iv != 0;
      // Only a real change links the PEQs and reports a change. Unlinking restores nothing: the
      // right side keeps the bands last copied from the left.
      if (linked != peqLinked_) {
        peqLinked_ = linked;
        if (linked) LinkPeq();
        *changed = true;
      }
      break;
    }
    case kTx3dGrhdSpeakerAudioSize:
    case kTx3dGrhdSpeakerAnalysisSize:
      // A refusal returns before the record is written at the end; SetSpeakerSize has by then sent
      // its corrected record itself.
      if (SetSpeakerSize(index, iv, &c) != AXO_TECH_OK) return AXO_TECH_REFUSED;
      break;
    case kTx3dGrhdSpeakerAudioCustomSize:
    case kTx3dGrhdSpeakerAnalysisCustomSize:
      if (SetCustomSize(index, iv) != AXO_TECH_OK) return AXO_TECH_REFUSED;
      break;
    case kTx3dSpaceHpfCustomFreq:
      spaceHpfCustomHz_ = std::max(iv, kCustomMinHz);
      DesignSpaceHpfCustom();
      break;
    case kTx3dHpfEnable:
      c.hpf_enable = iv;
      axo_tx3d_set_hpf_enable(engine, iv != 0 ? 1 : 0);
      break;
    case kTx3dInputSampleRate:
      inputSampleRate_ = iv;
      break;
    default: {
      const FieldMapping* m = FindMapping(index);
      if (m == nullptr) return AXO_TECH_REFUSED;
      const FieldRef f = m->field(c);
      // Decibel parameters are stored as linear factors, so -6 becomes about 0.501; other floats
      // are stored as given. The declared minimum and maximum are not checked at this point.
      if (f.f != nullptr) *f.f = m->conv == Conv::Db ? DbToLinear(fv) : fv;
      else *f.i = m->conv == Conv::Switch ? (iv != 0 ? 1 : 0) : iv;
      break;
    }
  }
  (void)axo_tx3d_set_controls(engine, &c);
  return AXO_TECH_OK;
}

// Keeps the analysis size no larger than the audio size. With analysis at 5, an audio request of 3
// ends up as 5, and with audio at 4, an analysis request of 7 ends up as 4; both are refused
// although the corrected value is sent to the engine. A request for kCustom is accepted without
// the comparison.
int32_t AXOTX3DUtility::SetSpeakerSize(int32_t index, int32_t value, AXOTx3dControls* c) {
  constexpr int32_t kCustom = 9;
  if (index == kTx3dGrhdSpeakerAudioSize) {
    c->grhd_audio_size = value;
    if (value == kCustom || c->grhd_analysis_size <= value) return AXO_TECH_OK;
    // With the analysis size at kCustom, a smaller audio request is refused as well and the audio
    // size becomes kCustom.
    c->grhd_audio_size = c->grhd_analysis_size;
  } else {
    c->grhd_analysis_size = value;
    if (value == kCustom || value <= c->grhd_audio_size) return AXO_TECH_OK;
    c->grhd_analysis_size = c->grhd_audio_size;
  }
  (void)axo_tx3d_set_grhd_controls(holder_->engine, c);
  return AXO_TECH_REFUSED;
}

// Keeps the analysis frequency at or below the audio frequency. With audio at 150, an analysis
// request of 200 is cut to 150 and refused. MyInit sets both to kCustomMinHz, so after an Init the
// audio frequency has to be raised first.
int32_t AXOTX3DUtility::SetCustomSize(int32_t index, int32_t value) {
  if (index == kTx3dGrhdSpeakerAudioCustomSize) {
    grhdAudioCustomHz_ = value;
    if (grhdAnalysisCustomHz_ > grhdAudioCustomHz_) {
      grhdAudioCustomHz_ = grhdAnalysisCustomHz_;
      return AXO_TECH_REFUSED;
    }
    grhdAudioCustomHz_ = std::max(value, kCustomMinHz);
  } else {
    grhdAnalysisCustomHz_ = value;
    if (grhdAnalysisCustomHz_ > grhdAudioCustomHz_) {
      grhdAnalysisCustomHz_ = grhdAudioCustomHz_;
      return AXO_TECH_REFUSED;
    }
    // A request below the minimum is raised to it. The audio frequency is never below that
    // minimum, so the order between the two still holds.
    grhdAnalysisCustomHz_ = std::max(value, kCustomMinHz);
  }
  DesignGrhdCustom();
  return AXO_TECH_OK;
}

// Uses sampleRate_ as well as the two frequencies, so it has to run again after a rate change and
// not only when a frequency is set.
void AXOTX3DUtility::DesignGrhdCustom() {
  if (holder_->engine == nullptr) return;
  (void)axo_grhd_design_filters(static_cast<float>(grhdAudioCustomHz_), static_cast<float>(grhdAnalysisCustomHz_),
                                sampleRate_, &grhdCustomFilters_);
  (void)axo_tx3d_set_grhd_coefs(holder_->engine, grhdCustomFilters_.coefs);
}

void AXOTX3DUtility::DesignSpaceHpfCustom() {
  if (holder_->engine == nullptr) return;
  // A refused design (a cutoff at or above half the rate) keeps the
  // previous section.
  (void)axo_design_butterworth_hpf(static_cast<float>(spaceHpfCustomHz_), 2, sampleRate_,
                                   spaceHpfCustomCoefs_.data());
  (void)axo_tx3d_set_space_hpf_custom(holder_->engine, spaceHpfCustomCoefs_.data());
}

int32_t AXOTX3DUtility::MyGetControl(int32_t index, AXOTechValue* out) {
  if (out == nullptr) return AXO_TECH_REFUSED;
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(kTx3dParamCount) || index == kTx3dCustomFilterType)
    return AXO_TECH_REFUSED;
  AXOTx3dEngine* engine = holder_->engine;
  if (engine == nullptr) return AXO_TECH_REFUSED;
  // Values come from the engine's current record, so after a refused speaker size the host reads
  // the corrected one. The PEQ link, the custom frequencies and the input sample rate are answered
  // from members instead.
  AXOTx3dControls c{};
  axo_tx3d_get_controls(engine, &c);
  switch (index) {
    case kTx3dProcessEnable: out->SetInt(axo_tx3d_get_enable(engine) != 0 ? 1 : 0); break;
    case kTx3dHeadroomGain: out->SetFloat(LinearToDb(c.input_gain)); break;
    case kTx3dBypassGain: out->SetFloat(LinearToDb(c.bypass_level)); break;
    case kTx3dMainTech: out->SetInt(c.main_tech); break;
    case kTx3dLinkPeqEnable: out->SetInt(peqLinked_ ? 1 : 0); break;
    case kTx3dGrhdSpeakerAudioSize: out->SetInt(c.grhd_audio_size); break;
    case kTx3dGrhdSpeakerAnalysisSize: out->SetInt(c.grhd_analysis_size); break;
    case kTx3dGrhdSpeakerAudioCustomSize: out->SetInt(grhdAudioCustomHz_); break;
    case kTx3dGrhdSpeakerAnalysisCustomSize: out->SetInt(grhdAnalysisCustomHz_); break;
    case kTx3dSpaceHpfCustomFreq: out->SetInt(spaceHpfCustomHz_); break;
    case kTx3dHpfEnable: out->SetInt(axo_tx3d_get_hpf_enable(engine) != 0 ? 1 : 0); break;
    case kTx3dInputSampleRate: out->SetInt(inputSampleRate_); break;
    default: {
      const FieldMapping* m = FindMapping(index);
      if (m == nullptr) return AXO_TECH_REFUSED;
      const FieldRef f = m->field(c);
      // Mirrors the store in MySetControl: a float field is converted only for Back::Db, an
      // integer is folded to 0 or 1 only for Back::NonZero.
      if (f.f != nullptr) out->SetFloat(m->back == Back::Db ? LinearToDb(*f.f) : *f.f);
      else out->SetInt(m->back == Back::NonZero ? (*f.i != 0 ? 1 : 0) : *f.i);
      break;
    }
  }
  return AXO_TECH_OK;
}

int32_t AXOTX3DUtility::MyGetControlState(int32_t index) {
  constexpr int32_t kDisabled = 2;
  // Depends on mainTech_, which MySetControl updates together with the engine's main technology.
  if (index == kTx3dRq3dSurroundBoostEnable && mainTech_ == AXO_TX3D_TECH_AMHD) return kDisabled;
  if (peqLinked_) {
    // While linked, the right bands follow the left ones and OnControlChanged ignores edits on the
    // right side, so its parameters are reported as disabled.
    const auto& r = holder_->rightPeqIndices;
    if (std::find(r.begin(), r.end(), index) != r.end()) return kDisabled;
  }
  return 0;
}

bool AXOTX3DUtility::MyGetGroupName(int32_t group, char* buffer, size_t capacity) {
  return AXOTX3DGetGroupName(group, buffer, capacity);
}

// ---------------------------------------------------------------------------
// Designer client

void AXOTX3DUtility::OnAttribute(IAXOTechUtilityDesigner* designer, int32_t localIndex, int32_t attribute,
                                 AXOTechValue* value) {
  if (value == nullptr) return;
  const bool left = designer == leftPeq_.get();
  const bool right = designer == rightPeq_.get();
  // The remainder gives the position inside a band, so this matches the Q entry of each band and
  // raises or lowers its reported minimum to 0.5.
  if ((left || right) && localIndex % AXOTechUtilityDesignerPeq::kPerBand == AXOTechUtilityDesignerPeq::kQ &&
      attribute == AXO_ATTR_MIN) {
    value->SetFloat(0.5f);
    return;
  }
  if (attribute == AXO_ATTR_NAME && (left || right)) {
    // Both PEQ designers report the same texts, so the side is put in front to keep them apart.
    // The new text is built in a separate string before SetText replaces the one it was read from.
    const std::string text = std::string(left ? "Left " : "Right ") + value->AsText();
    value->SetText(text.c_str());
  } else if (attribute == AXO_ATTR_IDENTIFIER) {
    // The text "X" becomes "TX3D-Left X" or "TX3D-Right X" for the PEQs and "TX3D-X" for the
    // high-pass, which needs no side.
    const std::string text = std::string("TX3D-") + (left ? "Left " : right ? "Right " : "") + value->AsText();
    value->SetText(text.c_str());
  } else if (attribute == AXO_ATTR_MAX && designer == hpf_.get()) {
    // The frequency's local index moves down by one while Enable is hidden.
    if (localIndex == AXOTechUtilityDesignerHpfLpf::kFrequency - 1) value->SetInt(500);
  }
}

// Asks for the size first by passing a null buffer, then fetches. If the query fails, returns
// nothing or needs more than the given bytes, the destination keeps its previous coefficients.
void AXOTX3DUtility::Export(IAXOTechUtilityDesigner* designer, float* dst, size_t bytes) {
  uint32_t need = 0;
  if (designer->GetCoefficients(AXO_FORMAT_FLOAT32, sampleRate_, nullptr, &need) != AXO_TECH_OK) return;
  if (need == 0 || need > bytes) return;
  uint32_t capacity = static_cast<uint32_t>(bytes);
  (void)designer->GetCoefficients(AXO_FORMAT_FLOAT32, sampleRate_, dst, &capacity);
}

void AXOTX3DUtility::OnControlChanged(IAXOTechUtilityDesigner* designer) {
  AXOTX3DEngineHolder& h = *holder_;
  if (designer == leftPeq_.get()) {
    Export(designer, h.leftPeqCoefs.data(), sizeof h.leftPeqCoefs);
    // While linked, a change on the left is carried over twice: the coefficients for the engine
    // and the bands for the right designer, so both describe the same filter.
    if (peqLinked_) {
      h.rightPeqCoefs = h.leftPeqCoefs;
      (void)rightPeq_->CopyBandsFrom(leftPeq_->Bands(), leftPeq_->BandCount());
    }
  } else if (designer == rightPeq_.get()) {
    // Ignored while linked, so a change reported by the right designer, including one caused by
    // copying bands into it, cannot replace the coefficients taken from the left.
    if (!peqLinked_) Export(designer, h.rightPeqCoefs.data(), sizeof h.rightPeqCoefs);
  } else if (designer == hpf_.get()) {
    Export(designer, h.hpfCoefs.data(), sizeof h.hpfCoefs);
  }
}

// The caller must set peqLinked_ first, or this returns without doing anything. The right
// designer's previous bands are overwritten and not kept for a later unlink.
void AXOTX3DUtility::LinkPeq() {
  if (!peqLinked_ || !leftPeq_ || !rightPeq_) return;
  (void)rightPeq_->CopyBandsFrom(leftPeq_->Bands(), leftPeq_->BandCount());
  // Exported directly because OnControlChanged skips the right designer while the PEQs are linked;
  // without this call the right coefficients would stay at their values from before the link.
  Export(rightPeq_.get(), holder_->rightPeqCoefs.data(), sizeof holder_->rightPeqCoefs);
}
