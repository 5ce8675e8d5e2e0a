// Headphone engine core: the engine record, its sizing and creation in one
// block of memory, its parameters and settings, the room-model and
// headphone-equaliser installers, defaults, sample rate and flush, and the
// processing of one 512-frame block (zph_engine_process.cpp).
//
// Memory. ZphEngineCreate carves every object from one allocator: either a
// caller block of exactly ZphEngineGetSize bytes (through ZphBumpAlloc) or
// an allocator callback. Nothing is allocated afterwards. Processing and
// installing also need a caller scratch buffer of ZphEngineGetScratchSize
// bytes (8-byte aligned); its layout is fixed by ZphEngineScratchLayout.
//
// Zero sizes mean "none": with channelPairs 0 or brirLength 0 the engine has
// no room filters (a room install is refused with QEL_ERR_BUFFER_TOO_SMALL),
// with hpeqLength 0 it has no headphone equaliser (an equaliser install is
// refused with QEL_ERR_INVALID_ARG and the stage is skipped).
//
// Concurrency: none inside; the caller serialises every call on an engine.
// ZphEngineProcess and the functions it calls never allocate, lock or throw.
#pragma once

#include <cstdint>

#include "headphone/engine/fdn_delay_line.h"
#include "headphone/engine/fdn_fft.h"
#include "headphone/engine/fdn_partitioned.h"
#include "headphone/engine/zph_limiter.h"
#include "headphone/engine/zph_reverb.h"
#include "headphone/engine/zph_status.h"
#include "headphone/engine/zph_types.h"

// Engine parameters (ZphEngineSetParam / ZphEngineGetParam).
enum : uint32_t {
  QEL_PARAM_ZPH_DOWNMIX_MODE_I32 = 0x100150E0,         // int32 0..1
  QEL_PARAM_ZPH_SUPER_STEREO_MODE_I32 = 0x100150E1,    // int32 0 off, 1 front, 2 wide
  QEL_PARAM_ZPH_SUPER_STEREO_COEF_I32 = 0x100150E2,    // four int32, each 0..10000
  QEL_PARAM_ZPH_GAIN_I32 = 0x100150E3,                 // int32 milli-dB -144000..0
  QEL_PARAM_ZPH_BYPASS_REVERB_I32 = 0x100150E4,        // int32 0..1
  QEL_PARAM_ZPH_BYPASS_CONV_I32 = 0x100150E5,          // int32 0..1
  QEL_PARAM_ZPH_BYPASS_HEADPHONE_EQ_I32 = 0x100150E6,  // int32 0..1
  QEL_PARAM_ZPH_ROOM_MODEL_PTR = 0x100150E7,           // ZphRoomModelData (set only)
  QEL_PARAM_ZPH_HEADPHONE_EQ_PTR = 0x100150E8,         // ZphHeadphoneEqData (set only)
  QEL_PARAM_ZPH_ROOM_MODEL_UUID = 0x100150E9,          // 16 bytes (get only)
  QEL_PARAM_ZPH_HEADPHONE_EQ_UUID = 0x100150EA,        // 16 bytes (get only)
  QEL_PARAM_ZPH_DELAYEDMODE_PARAM_I32 = 0x100150EB,    // int32 0..20
  QEL_PARAM_ZPH_LIMITER_I32 = 0x100150EC,              // int32 0..1
  QEL_PARAM_ZPH_SETTINGS = 0x100150ED,                 // ZphEngineSettings
};
inline constexpr uint32_t ZPH_ENGINE_PARAM_FIRST = QEL_PARAM_ZPH_DOWNMIX_MODE_I32;
inline constexpr uint32_t ZPH_ENGINE_PARAM_LAST = QEL_PARAM_ZPH_SETTINGS;

// The only block length the engine processes.
inline constexpr int32_t ZPH_ENGINE_BLOCK = 512;
// Most input channels one block may carry.
inline constexpr int32_t ZPH_ENGINE_MAX_INPUTS = 12;
// Largest delayed-mode budget (partitions transformed per block).
inline constexpr int32_t ZPH_ENGINE_MAX_BUDGET = 20;
// Headphone-equaliser lengths: 0 (none) or a power of two in this range.
inline constexpr int32_t ZPH_ENGINE_MIN_HPEQ = 8;
// Record tap shifts accepted by the installers.
inline constexpr int32_t ZPH_ENGINE_MIN_SHIFT = -30;
inline constexpr int32_t ZPH_ENGINE_MAX_SHIFT = 30;
// Largest room reverberator level a record may carry: 4 x 65536 (+12 dB).
inline constexpr int32_t ZPH_ENGINE_MAX_REVERB_GAIN = 4 * 65536;
// Input samples are limited to +-2^20 (+120 dB above full scale): far above
// any real signal, and low enough that no transform, product or sum of the
// engine's block can overflow, whatever room is installed.
inline constexpr float ZPH_ENGINE_INPUT_BOUND = 1048576.0f;

// The settings record, value of QEL_PARAM_ZPH_SETTINGS (eleven int32).
struct ZphEngineSettings {
  int32_t downmixMode;
  int32_t superStereoMode;
  int32_t gain;
  int32_t bypassReverb;
  int32_t bypassConv;
  int32_t bypassHeadphoneEq;
  int32_t limiter;
  int32_t superStereoCoef[4];  // front centre, front common, wide centre, wide common
};
static_assert(sizeof(ZphEngineSettings) == 44);

// Allocator handed to ZphEngineCreate and ZphEngineFree. alloc returns
// memory aligned to 8 bytes, or null (flags are always 0); free gives a
// block back. Blocks need not be zeroed: the engine zeroes what it carves.
struct ZphAllocCallback {
  void* (*alloc)(uint64_t size, uint64_t flags, void* userData);
  void (*free)(void* block, void* userData);
  void* userData;
};

// Arena of ZphBumpAlloc: the next free address and the bytes left.
struct ZphBumpArena {
  uint8_t* current;
  uint64_t left;
};

// Allocator callback over a ZphBumpArena (passed as userData): returns the
// current address rounded up to 8 and advances past `size` bytes, or returns
// null and changes nothing when size plus the rounding exceeds what is left
// (or the arena is null). Nothing is ever given back.
void* ZphBumpAlloc(uint64_t size, uint64_t flags, void* arena);

// The engine record. Every pointer refers into the memory ZphEngineCreate
// carved; callers other than the engine's own code treat it as read-only.
struct ZphEngine {
  // configuration
  int32_t channelPairs;
  int32_t brirLength;
  int32_t hpeqLength;
  int32_t blockSize;
  // settings
  int32_t downmixMode;
  int32_t superStereoMode;
  int32_t gain;              // milli-dB
  int32_t bypassReverb;
  int32_t bypassConv;
  int32_t bypassHeadphoneEq;
  int32_t limiter;           // 0 off, 1 on
  int32_t superStereoCoef[4];
  int32_t sampleRate;        // processing rate, Hz
  // installed room
  uint8_t roomUuid[16];
  int32_t roomPairs;         // 0 = none installed
  int32_t roomMask;
  int32_t roomRate;          // 0 = none installed
  // installed headphone equaliser
  uint8_t hpeqUuid[16];
  int32_t hpeqInstalled;     // record length of the installed equaliser, 0 = none
  int32_t hpeqRate;
  // derived sizes
  int32_t hpeqBlock;         // d = min(hpeqLength, blockSize); 0 without an equaliser
  int32_t roomFilterCount;   // 2 * channelPairs, or 0 without room filters
  // objects (null when the configuration has none of them)
  FdnPartitionedFilter** roomFilters;  // [roomFilterCount]: 2k left ear, 2k + 1 right ear
  FdnFreqDelayLine** earLines;         // [2] left, right
  FdnPartitionedFilter* hpeqFilters[2];
  FdnFreqDelayLine* hpeqLine;
  FdnFft* roomFft;                     // 2 * blockSize
  FdnFft* hpeqFft;                     // 2 * hpeqBlock
  ZphReverb* reverb;
  float* overlap[2];                   // 2 * blockSize floats each (blockSize used)
  float* hpeqOverlap[2];               // 2 * hpeqBlock floats each (hpeqBlock used)
  float* channelSpectra;               // channelPairs spectra of blockSize + 1 bins
  // derived values
  float superStereoGain[4];            // coefficient * 0.0001 * 0.5
  int32_t storageMode;                 // FDN_STORE_SPECTRA after creation
  float linearGain;                    // 10^(gain / 20000)
  int32_t delayedBudget;               // 0..20
  // partitions of each room filter that may be nonzero (the rest are zero
  // and skipped by the convolution)
  uint32_t activePartitions[2 * ZPH_MAX_CHANNEL_PAIRS];
  // super-stereo centre of an input without a centre channel
  float centre[ZPH_ENGINE_BLOCK];
  ZphLimiter limiterState;
};

// Where ZphEngineProcess and the installers place their data in the
// scratch buffer (byte offsets from its start). One definition serves both.
struct ZphEngineScratchLayout {
  uint32_t fftWork;      // transform work area (FdnFftWorkSize of 2 * blockSize)
  uint32_t fftWorkBytes;
  uint32_t pointers;     // process: one input pointer per room channel
  uint32_t silence;      // process: blockSize floats, zeroed every block
  uint32_t spectrum;     // process: blockSize + 1 bins for the equaliser
  uint32_t processEnd;   // end of the process layout
  uint32_t taps;         // install: the converted float taps of one filter
  uint32_t installEnd;   // end of the install layout
  uint32_t reverbWork;   // process: 2 * blockSize floats of reverberator work
  uint32_t total;        // ZphEngineGetScratchSize
};
// QEL_OK and the layout for a valid configuration, else QEL_ERR_INVALID_ARG.
int32_t ZphEngineGetScratchLayout(const ZphEngineConfig* config, ZphEngineScratchLayout* layout);

// 0 for a valid configuration: channelPairs <= 32, brirLength <= 65536 (read
// as unsigned), blockSize 512, hpeqLength 0 or a power of two 8..65536.
// QEL_ERR_INVALID_ARG otherwise (also for null).
int32_t ZphEngineCheckConfig(const ZphEngineConfig* config);

// Bytes ZphEngineCreate carves through ZphBumpAlloc (every block rounded up
// to 8, plus 8); 0 for an invalid configuration.
uint32_t ZphEngineGetSize(const ZphEngineConfig* config);

// Bytes of the scratch buffer processing and installing need:
// r8(16 + 8N) + max(r8(8 * blockSize + 4 * channelPairs + 8) + 8 * blockSize
// + 8, 4 * brirLength), N = next power of two of 2 * blockSize; 0 for an
// invalid configuration.
uint32_t ZphEngineGetScratchSize(const ZphEngineConfig* config);

// Creates an engine. With an allocator, every block comes from its alloc
// (memory is ignored); with memory only, from ZphBumpAlloc over memory and
// ZphEngineGetSize bytes; neither: QEL_ERR_OUT_OF_MEMORY. The engine starts
// with the defaults, flushed, no room, no equaliser, delayed budget 0.
// Codes: QEL_ERR_INVALID_ARG (null out or config, invalid configuration),
// QEL_ERR_OUT_OF_MEMORY (an allocation failed), QEL_ERR_MISALIGNED (a block
// not 8-aligned), the objects' own initialisation codes. On failure *out is
// null; blocks already taken from a callback allocator are given back.
int32_t ZphEngineCreate(ZphEngine** out, void* memory, const ZphAllocCallback* allocator,
                        const ZphEngineConfig* config);

// Detaches every object, then, with an allocator, gives every block back to
// its free (the engine record last). QEL_ERR_INVALID_ARG for null.
int32_t ZphEngineFree(ZphEngine* engine, const ZphAllocCallback* allocator);

// Parameters. A set of a number outside 0x100150E0..ED returns 0 and changes
// nothing; a get of one returns 0 and writes nothing. Values are checked read
// as unsigned (negative values fail every range starting at 0): -10006 and
// nothing changed. Get of the two install parameters: -10006; set of the two
// UUID parameters: ignored (0). Null engine or value: -10006.
//
// The install parameters take the record itself as the value. Through
// ZphEngineSetParam its extent is taken from its own header (the caller
// vouches for it); ZphEngineSetParamSized checks it against valueBytes, the
// bytes readable at value, and every other parameter's value size too.
int32_t ZphEngineSetParam(ZphEngine* engine, uint32_t id, const void* value, void* scratch);
int32_t ZphEngineSetParamSized(ZphEngine* engine, uint32_t id, const void* value,
                               uint64_t valueBytes, void* scratch);
int32_t ZphEngineGetParam(const ZphEngine* engine, uint32_t id, void* value);

// Settings record: checked and stored field by field in the order
// bypassHeadphoneEq, superStereoMode, superStereoCoef, downmixMode, gain,
// bypassConv, bypassReverb, limiter; the first refused field ends with
// -10006, the fields before it keep their new values.
int32_t ZphEngineSetSettings(ZphEngine* engine, const ZphEngineSettings* settings);
int32_t ZphEngineGetSettings(const ZphEngine* engine, ZphEngineSettings* settings);

// One setter per switch (range as in the table above; -10006 otherwise).
int32_t ZphEngineSetDownmixMode(ZphEngine* engine, int32_t value);
int32_t ZphEngineSetSuperStereoMode(ZphEngine* engine, int32_t value);
int32_t ZphEngineSetBypassReverb(ZphEngine* engine, int32_t value);
int32_t ZphEngineSetBypassConv(ZphEngine* engine, int32_t value);
int32_t ZphEngineSetBypassHeadphoneEq(ZphEngine* engine, int32_t value);
int32_t ZphEngineSetLimiter(ZphEngine* engine, int32_t value);
int32_t ZphEngineSetDelayedModeParam(ZphEngine* engine, int32_t value);

// gain = v (-144000..0), linear gain = powf(10, v / 20000).
int32_t ZphEngineSetGain(ZphEngine* engine, int32_t milliDecibels);
// Four coefficients, each 0..10000 (unsigned), else nothing changes;
// gains = c * 0.0001 * 0.5.
int32_t ZphEngineSetSuperStereoCoefs(ZphEngine* engine, const int32_t coefs[4]);
// 1..48000 Hz: stores the rate and re-tunes the reverberator (its
// unsupported-rate answer is not an error here). 0, negative or above 48000: -10006.
int32_t ZphEngineSetSampleRate(ZphEngine* engine, int32_t rate);

// Defaults: rate 48000 (through ZphEngineSetSampleRate), super stereo off
// with coefficients 3000, 9540, 5000, 5000, bypassHeadphoneEq 1, downmix 0,
// gain 0, bypassReverb 0, bypassConv 0, limiter 1. Leaves the budget, the
// installed room and equaliser, the limiter and the signal state alone.
int32_t ZphEngineSetDefaults(ZphEngine* engine);

// Clears the convolution overlaps and delay lines, the equaliser's, and the
// reverberator's state; the limiter keeps its state.
int32_t ZphEngineFlush(ZphEngine* engine);

// 0 while downmixing (the block then uses neither room nor equaliser);
// otherwise -10006 when convolution is not bypassed and the room's rate
// differs from the processing rate, or when the equaliser is not bypassed,
// is installed and its rate differs; else 0.
int32_t ZphEngineCheckRates(const ZphEngine* engine);

// Installs a room record of `bytes` readable bytes. Validate, load, commit:
// a refused record leaves the installed room whole.
//   null engine or record: -10006;
//   numPairs or brirLength 0 or less: -10006;
//   numPairs above the configured pairs (or no room filters configured): -10002;
//   a non-zero channelMask whose set-bit count is not numPairs, reverbGain
//   outside 0..4 x 65536, bytes < 40 or below the header's extent
//   40 + 4P + 4P * brirLength, a shift outside -30..30: -10006;
//   null scratch -10006, scratch not 8-aligned -10003.
// Taps become floats times 2^-shift, truncated or zero-padded to the
// configured brirLength; with delayed budget 0 every partition is
// transformed now, otherwise left pending for ZphEngineProcess. The
// reverberator takes the record's level and cut-off (clamped by the
// reverberator into its stable range).
int32_t ZphEngineSetRoomModel(ZphEngine* engine, const ZphRoomModelData* record, uint64_t bytes,
                              void* scratch);

// Installs a headphone-equaliser record of `bytes` readable bytes, or with
// a null record withdraws the equaliser (0). -10006: null engine, no
// equaliser configured, bytes < 28 or below 28 + 4 * length, a negative
// length, a shift outside -30..30, a null scratch (not 8-aligned: -10003).
// Taps are truncated or zero-padded to
// min(hpeqLength, blockSize) and transformed at once.
int32_t ZphEngineSetHeadphoneEq(ZphEngine* engine, const ZphHeadphoneEqData* record,
                                uint64_t bytes, void* scratch);

// Processes one block. inputs: n channel pointers (2..12, no null) in
// ascending bit order of mask (bits 0..29 count; mask 0 = channels in
// order); outputs: two pointers (left, right), always completely written
// on success and zeroed on a refusal after the rate check; blockLength must
// equal blockSize; scratch: ZphEngineGetScratchSize bytes, 8-aligned.
// Inputs are modified in place (non-finite samples zeroed, finite ones
// limited to +-ZPH_ENGINE_INPUT_BOUND, gain, super stereo). Super stereo is
// not applied to a block rendered through a room without a centre channel
// (room mask bit 0 clear): that block renders as plain stereo. Codes:
// -10006 for bad arguments, a rate mismatch (outputs left untouched), a
// mask whose bit count is not n, super stereo driven by a centre with
// fewer than 3 inputs, a layout the room cannot route; -10003 for a
// misaligned scratch.
int32_t ZphEngineProcess(ZphEngine* engine, float* const* inputs, float* const* outputs, int32_t n,
                         ZphChannelMask mask, int32_t blockLength, void* scratch);

// Steps of the block, usable on their own:
// 1 when every filter of the installed pairs holds only spectra (also with
// no room installed); 0 otherwise or for null.
int32_t ZphEngineFiltersReady(const ZphEngine* engine);
// Transforms at most `budget` pending room partitions, filters in order.
int32_t ZphEngineTransformPending(ZphEngine* engine, int32_t budget, void* scratch);
// outputs = sum of inputs by the downmix gain table (mask 0: inputs 0 and 1
// as left and right). n inputs of blockLength samples.
int32_t ZphEngineDownmix(const float* const* inputs, int32_t n, float* const* outputs,
                         int32_t blockLength, ZphChannelMask mask);
// Left and right copied through (mask 0: inputs 0 and 1); an output without
// its channel is zeroed.
int32_t ZphEngineCopyThrough(const float* const* inputs, int32_t n, float* const* outputs,
                             ZphChannelMask mask, int32_t blockLength);
// Forward transform of room channel k's block into its spectrum in the
// engine record (`work`: the scratch's transform work area). The block
// step skips channels fed silence, whose spectrum would be zero.
int32_t ZphEngineConvolveChannel(ZphEngine* engine, int32_t channel, const float* block,
                                 void* scratch);
// centre = (L + R) * c; L' = (L + R) * g + (L - R) / 2;
// R' = (L + R) * g - (L - R) / 2, from L and R as they were.
void ZphSuperStereo(float* centre, float* left, float* right, float centreGain, float commonGain,
                    int32_t frames);
