/*
 * Builds, entirely from compile-time constants, the read-only catalogue that describes the
 * engine's parameters. Small value lists and label lists feed the value rules, descriptor rows
 * point at those rules and labels, and a group table gathers the rows. The functions at the end
 * only hand out pointers into this data or search it, so there is no set-up call, no order of
 * calls and no mutable state to share. The channel layouts are the one source for both the input
 * mask rule with its labels and the channel-count lookup.
 */
#include "headphone/engine/zph_param_table.h"

#include <array>

#include "headphone/engine/zph_api.h"

namespace {

// One row ties a channel count to its mask and display text, so the rule list, the label list and
// the count lookup derived from it cannot disagree.
struct Layout {
  int32_t channels;
  int64_t mask;
  const char* label;
};
// Each mask has as many bits set as the row has channels: 0x7A7 is 0111 1010 0111, 3 + 2 + 3 = 8.
// Counts must stay distinct, because the lookup by count returns the first match.
constexpr Layout kLayouts[] = {
    {2, 0x6, "2.0"},         {5, 0x1F, "5.0"},         {6, 0x3F, "5.1"},
    {8, 0x7A7, "7.1"},       {12, 0x180A7A7, "11.1"},  {14, 0x186A7A7, "13.1"},
};
constexpr int32_t kLayoutCount = static_cast<int32_t>(std::size(kLayouts));

// The list rule takes a plain array of masks, so the column is copied out of the layout rows at
// compile time. The array has static storage, which lets the constexpr rule below hold its
// address.
constexpr std::array<int64_t, kLayoutCount> kMaskEntries = [] {
  std::array<int64_t, kLayoutCount> a{};
  for (int32_t i = 0; i < kLayoutCount; ++i) a[i] = kLayouts[i].mask;
  return a;
}();
// Filled in the same order as the masks, since labels are matched to list entries by index: entry
// 2 is 0x3F here and "5.1" there.
constexpr std::array<const char*, kLayoutCount> kMaskLabels = [] {
  std::array<const char*, kLayoutCount> a{};
  for (int32_t i = 0; i < kLayoutCount; ++i) a[i] = kLayouts[i].label;
  return a;
}();

// The bound comes from the header, and the rate rules pass the same count. A tenth rate without
// raising it fails to compile, while raising it alone would leave a 0 at the end as a listed rate.
constexpr int32_t kRates[ZPH_SAMPLE_RATE_COUNT] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr int64_t kOutputMask[] = {0x6};
constexpr const char* kOutputMaskLabels[] = {"2.0"};
constexpr int32_t kOffOn[] = {0, 1};
// Needs exactly one text per value in kSuperStereoLabels, in the same order.
constexpr int32_t kSuperStereoModes[] = {0, 1, 2};
constexpr const char* kDisabledEnabled[] = {"Disabled", "Enabled"};
constexpr const char* kOffOnLabels[] = {"Off", "On"};
constexpr const char* kSuperStereoLabels[] = {"Disabled", "Front", "Wide"};

constexpr FdnValueDescriptor kInputRate = FdnInt32ListRule(ZPH_SAMPLE_RATE_COUNT, kRates, 48000);
constexpr FdnValueDescriptor kOutputRate = FdnInt32ListRule(ZPH_SAMPLE_RATE_COUNT, kRates, 48000);
// Wider than the layout table on purpose of the rule itself: a count such as 3 is in range yet has
// no layout, so ZphChannelCountMask gives 0 for it.
constexpr FdnValueDescriptor kInputChannels = FdnInt32RangeRule(2, 32, 1, 2);
// Minimum and maximum are both 2, which agrees with the single stereo mask 0x6 in the output mask
// rule.
constexpr FdnValueDescriptor kOutputChannels = FdnInt32RangeRule(2, 2, 1, 2);
constexpr FdnValueDescriptor kInputMask = FdnInt64ListRule(kLayoutCount, kMaskEntries.data(), 0x6);
constexpr FdnValueDescriptor kOutputMaskRule = FdnInt64ListRule(1, kOutputMask, 0x6);
constexpr FdnValueDescriptor kDownmix = FdnInt32ListRule(2, kOffOn, 0);
// Whole-number steps that the row's scale of 1000 and unit dB turn into decibels: -144000 is -144
// dB and the default 0 is unity gain.
constexpr FdnValueDescriptor kGain = FdnInt32RangeRule(-144000, 0, 1, 0);
// The value switches the bypass, not the equalizer, so the default 1, labelled "On", means the
// equalizer is skipped. The reverb and convolution bypasses default to 0 instead.
constexpr FdnValueDescriptor kBypassHeadphoneEq = FdnInt32ListRule(2, kOffOn, 1);
constexpr FdnValueDescriptor kBypassReverb = FdnInt32ListRule(2, kOffOn, 0);
constexpr FdnValueDescriptor kBypassConv = FdnInt32ListRule(2, kOffOn, 0);
constexpr FdnValueDescriptor kSuperStereoMode = FdnInt32ListRule(3, kSuperStereoModes, 0);
// The row's scale is 10000, so the range reads as 0 to 1 and the default 3000 as 0.3.
constexpr FdnValueDescriptor kSuperStereoCoef = FdnInt32RangeRule(0, 10000, 1, 3000, 4);
constexpr FdnValueDescriptor kLimiter = FdnInt32ListRule(2, kOffOn, 1);
constexpr FdnValueDescriptor kDelayedMode = FdnInt32RangeRule(0, 20, 1, 0);
constexpr FdnValueDescriptor kCommand = FdnCommandRule();
constexpr FdnValueDescriptor kBufferLatency = FdnInt32RangeRule(0, 1024, 1, 1);
// Shared by the minimum-frame and algorithm-latency rows, which also have an empty command-line
// option.
constexpr FdnValueDescriptor kReadOut = FdnInt32RangeRule(0, 0, 0, 0);

// Fields are filled by position, and several neighbours are plain strings, so two swapped texts
// would still compile. The identifier text repeats the name of the id constant and has to be
// changed along with it.
constexpr ZphParamDescriptor kInputOutputRows[] = {
    {1, QEL_PARAM_INPUT_SAMPLERATE_I32, &kInputRate, "QEL_PARAM_INPUT_SAMPLERATE_I32", "In SR", "Input sample rate",
     "Zelphi input sample rate", "Hz", "--input-sample-rate", 0.0f, 0x21, nullptr},
    {1, QEL_PARAM_OUTPUT_SAMPLERATE_I32, &kOutputRate, "QEL_PARAM_OUTPUT_SAMPLERATE_I32", "Out SR",
     "Output sample rate", "Zelphi output sample rate", "Hz", "--output-sample-rate", 0.0f, 0x21, nullptr},
    {1, QEL_PARAM_INPUT_CHANNELS_I32, &kInputChannels, "QEL_PARAM_INPUT_CHANNELS_I32", "In Ch", "Input channels",
     "Zelphi number of input channels", "", "--input-channels", 0.0f, 0x21, nullptr},
    {1, QEL_PARAM_OUTPUT_CHANNELS_I32, &kOutputChannels, "QEL_PARAM_OUTPUT_CHANNELS_I32", "Out Ch",
     "Output channels", "Zelphi number of output channels", "", "--output-channels", 0.0f, 0x21, nullptr},
    {1, QEL_PARAM_INPUT_CHANNEL_MASK_I64, &kInputMask, "QEL_PARAM_INPUT_CHANNEL_MASK_I64", "In Ch Mask",
     "Input channel mask", "Zelphi input channel mask", "", "--input-channel-mask", 0.0f, 0x121, kMaskLabels.data()},
    {1, QEL_PARAM_OUTPUT_CHANNEL_MASK_I64, &kOutputMaskRule, "QEL_PARAM_OUTPUT_CHANNEL_MASK_I64", "Out Ch Mask",
     "Output channel mask", "Zelphi output channel mask", "", "--output-channel-mask", 0.0f, 0x121,
     kOutputMaskLabels},
};

// Where a row has option labels, their number and order must follow the list in its rule; range
// rules such as the gain carry null instead.
constexpr ZphParamDescriptor kEngineRows[] = {
    {1, QEL_PARAM_ZPH_DOWNMIX_MODE_I32, &kDownmix, "QEL_PARAM_ZPH_DOWNMIX_MODE_I32", "Dm mode", "ZPH Downmix mode",
     "Enable/Disable downmixer and bypass all", "", "--zph-downmix", 0.0f, 0x8, kDisabledEnabled},
    {1, QEL_PARAM_ZPH_GAIN_I32, &kGain, "QEL_PARAM_ZPH_GAIN_I32", "Ln Gn", "ZPH Linear Gain",
     "Linear gain to the input data", "dB", "--zph-gain", 1000.0f, 0x8, nullptr},
    {1, QEL_PARAM_ZPH_BYPASS_HEADPHONE_EQ_I32, &kBypassHeadphoneEq, "QEL_PARAM_ZPH_BYPASS_HEADPHONE_EQ_I32",
     "Hp eq mode", "Bypass headphone equalizer", "Bypass headphone equalizer", "", "--zph-bypass-headphone-eq",
     0.0f, 0x8, kOffOnLabels},
    {1, QEL_PARAM_ZPH_BYPASS_REVERB_I32, &kBypassReverb, "QEL_PARAM_ZPH_BYPASS_REVERB_I32", "Reverb mode",
     "Bypass Reverb", "Bypass reverberator", "", "--zph-bypass-reverb", 0.0f, 0x8, kOffOnLabels},
    {1, QEL_PARAM_ZPH_BYPASS_CONV_I32, &kBypassConv, "QEL_PARAM_ZPH_BYPASS_CONV_I32", "Conv engine",
     "Bypass convolution engine", "Bypass convolution engine", "", "--zph-bypass-convolution", 0.0f, 0x8,
     kOffOnLabels},
    {1, QEL_PARAM_ZPH_SUPER_STEREO_MODE_I32, &kSuperStereoMode, "QEL_PARAM_ZPH_SUPER_STEREO_MODE_I32",
     "Super stereo mode", "ZPH Super stereo mode", "Super stereo mode. Valid only for Stereo input.", "",
     "--zph-super-stereo", 0.0f, 0x8, kSuperStereoLabels},
    {1, QEL_PARAM_ZPH_SUPER_STEREO_COEF_I32, &kSuperStereoCoef, "QEL_PARAM_ZPH_SUPER_STEREO_COEF_I32",
     "Super stereo coef", "ZPH Super stereo mixing coef", "Super stereo mode mixing coefficients.", "",
     "--zph-super-stereo-coef", 10000.0f, 0x8, nullptr},
    {1, QEL_PARAM_ZPH_LIMITER_I32, &kLimiter, "QEL_PARAM_ZPH_LIMITER_I32", "Lim", "ZPH Limiter",
     "Disable/Enable limiter module", "", "--zph-limiter", 0.0f, 0x8, kOffOnLabels},
    {1, QEL_PARAM_ZPH_DELAYEDMODE_PARAM_I32, &kDelayedMode, "QEL_PARAM_ZPH_DELAYEDMODE_PARAM_I32", "DelayedParam",
     "ZPH Process Delay Param", "Max Process Delay in Delayed IR Mode.", "", "--zph-delaymode-param", 0.0f, 0x10,
     nullptr},
};

// The two command rows share one rule, as they differ only in number and texts.
constexpr ZphParamDescriptor kCommonRows[] = {
    {1, QEL_PARAM_RESET_DEFAULT_CONFIG_NUL, &kCommand, "QEL_PARAM_RESET_DEFAULT_CONFIG_NUL", "Default",
     "Default configuration", "Reset default configuration", "", "--reset-default-config", 0.0f, 0x22, nullptr},
    {1, QEL_PARAM_RESET_INTERNAL_BUFFER_NUL, &kCommand, "QEL_PARAM_RESET_INTERNAL_BUFFER_NUL", "Flush",
     "Reset internal buffer", "Reset internal buffer without changing configuration", "", "--flush-internal-buffer",
     0.0f, 0x22, nullptr},
    {1, QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32, &kBufferLatency, "QEL_PARAM_BUFFER_LATENCY_SAMPLES_I32", "Delay",
     "Buffering latency",
     "Buffering latency in samples used by circular buffer to support arbitrary frame size.", "Sample",
     "--buffer-latency", 0.0f, 0x2020, nullptr},
    {1, QEL_PARAM_MIN_FRAME_SAMPLES_I32, &kReadOut, "QEL_PARAM_MIN_FRAME_SAMPLES_I32", "Min frame",
     "Minimum frame size",
     "Minimum frame size in sample. Number of input samples must be an integer multiple of this size.", "Sample",
     "", 0.0f, 0x21, nullptr},
    {1, QEL_PARAM_ALGORITHM_LATENCY_SAMPLES_I32, &kReadOut, "QEL_PARAM_ALGORITHM_LATENCY_SAMPLES_I32", "Latency",
     "Algorithm latency", "Algorithm latency in samples", "Sample", "", 0.0f, 0x21, nullptr},
};

// Row counts are taken from the arrays, so a new row needs no change here. The middle group has
// null heading texts, which code that prints headings must check for.
constexpr ZphParamGroup kGroups[ZPH_PARAM_GROUP_COUNT] = {
    {"zph", "Zelphi", "QEL Zelphi", kInputOutputRows, static_cast<int32_t>(std::size(kInputOutputRows))},
    {nullptr, nullptr, nullptr, kEngineRows, static_cast<int32_t>(std::size(kEngineRows))},
    {"Common", "Common API", "Common API parameters", kCommonRows, static_cast<int32_t>(std::size(kCommonRows))},
};

}  // namespace

// Returns the first element only; callers step through ZPH_PARAM_GROUP_COUNT entries.
const ZphParamGroup* ZphParamGroups() { return kGroups; }

// Linear search in group order, so the first row would win if a number appeared twice. The result
// points into constant data, stays valid for the whole run and must not be freed.
const ZphParamDescriptor* ZphFindParamDescriptor(uint32_t id) {
  for (const ZphParamGroup& g : kGroups)
    for (int32_t i = 0; i < g.rowCount; ++i)
      if (g.rows[i].id == id) return &g.rows[i];
  return nullptr;
}

// These accessors return the very objects the descriptor rows point at, so a check made through
// them uses the limits that the table shows.
const FdnValueDescriptor* ZphInputRateRule() { return &kInputRate; }
const FdnValueDescriptor* ZphOutputRateRule() { return &kOutputRate; }
const FdnValueDescriptor* ZphInputChannelsRule() { return &kInputChannels; }

// Matches the exact count: 6 gives 0x3F, while 7 falls through to 0. No layout has an empty mask,
// so 0 can only mean that the count has none.
int64_t ZphChannelCountMask(int32_t channels) {
  for (const Layout& l : kLayouts)
    if (l.channels == channels) return l.mask;
  return 0;
}
