// Headphone engine core: sizing, creation and release, parameters and
// settings, the two installers, defaults, sample rate and flush.
#include "headphone/engine/zph_engine.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "headphone/engine/fdn_vector.h"

namespace {

// Object sizes pass through this rounding before they are summed and carved, so from an 8-aligned
// start each carve ends where the next may begin: 20 bytes take 24.
constexpr uint64_t R8(uint64_t v) { return (v + 7) & ~uint64_t{7}; }

// Sizes of every object of one configuration, computed once for the size
// function and for creation so that the two cannot disagree.
struct EngineGeometry {
  uint32_t pairs;        // configured channel pairs
  uint32_t filters;      // room filters (0 without room)
  uint32_t block;        // blockSize
  uint32_t hpeq;         // hpeqLength
  uint32_t hpeqBlock;    // d (0 without equaliser)
  uint64_t record;
  uint64_t filterPtrs;
  uint64_t filter;       // one room filter
  uint64_t linePtrs;
  uint64_t line;         // one ear delay line
  uint64_t hpeqFilter;   // one equaliser filter
  uint64_t hpeqLine;
  uint64_t roomFft;
  uint64_t overlap;      // one room overlap buffer
  uint64_t hpeqFft;
  // May be smaller than the share ArenaBytes reserves for it, which is based on the full equaliser
  // length.
  uint64_t hpeqOverlap;  // one equaliser overlap buffer as carved
  uint64_t reverb;
  uint64_t spectra;      // all room-channel input spectra
};

// Both values are needed. With pairs but a zero filter length no room objects exist, and
// ZphEngineSetRoomModel then reports that the buffer is too small.
bool HasRoom(const ZphEngineConfig* c) { return c->channelPairs > 0 && c->brirLength > 0; }

// Geometry of a configuration already accepted by ZphEngineCheckConfig.
EngineGeometry Geometry(const ZphEngineConfig* c) {
  // Starts from zeros, so the objects of an absent room or equaliser add nothing to the sums in
  // ArenaBytes.
  EngineGeometry g{};
  g.block = static_cast<uint32_t>(c->blockSize);
  g.pairs = static_cast<uint32_t>(c->channelPairs);
  g.hpeq = static_cast<uint32_t>(c->hpeqLength);
  // The equaliser uses one partition of at most a block. With 512-frame blocks, a configured
  // length of 1024 gives 512, and a shorter length is kept as it is.
  g.hpeqBlock = g.hpeq < g.block ? g.hpeq : g.block;
  const uint32_t length = static_cast<uint32_t>(c->brirLength);
  g.record = R8(sizeof(ZphEngine));
  if (HasRoom(c)) {
    g.filters = 2 * g.pairs;
    g.filterPtrs = R8(8ull * g.filters);
    g.filter = R8(FdnPartitionedFilterGetSize(length, g.block, FDN_STORE_SPECTRA));
    g.linePtrs = R8(8ull * 2);
    g.line = R8(FdnFreqDelayLineGetSize(length, g.block));
    // A real transform of two blocks has block + 1 bins of two floats: 513 bins or 4104 bytes per
    // pair for a block of 512.
    g.spectra = R8(8ull * (g.block + 1) * g.pairs);
  }
  if (g.hpeqBlock > 0) {
    g.hpeqFilter = R8(FdnPartitionedFilterGetSize(g.hpeqBlock, g.hpeqBlock, FDN_STORE_SPECTRA));
    g.hpeqLine = R8(FdnFreqDelayLineGetSize(g.hpeqBlock, g.hpeqBlock));
    g.hpeqFft = R8(FdnFftGetSize(2 * g.hpeqBlock));
    g.hpeqOverlap = R8(4ull * 2 * g.hpeqBlock);
  }
  // Twice the block length, because convolving a block with a partition of equal size gives 2 x
  // block - 1 samples: 1023 for 512, which fits 1024 without wrapping around.
  g.roomFft = R8(FdnFftGetSize(2 * g.block));
  g.overlap = R8(4ull * 2 * g.block);
  g.reverb = R8(ZphReverbGetSize());
  return g;
}

uint64_t ArenaBytes(const EngineGeometry& g) {
  // The equaliser overlap buffers are reserved at 2 x hpeqLength floats
  // each, at least what is carved for them (2 x d).
  const uint64_t hpeqOverlapReserve = g.hpeqBlock > 0 ? R8(4ull * 2 * g.hpeq) : 0;
  // The final 8 bytes cover a start address that is not 8-aligned: the bump allocator then skips
  // up to 7 bytes once, and the rounded sizes keep later carves aligned.
  return g.record + g.filterPtrs + g.filters * g.filter + g.linePtrs + 2 * g.line +
         (g.hpeqBlock > 0 ? 2 * g.hpeqFilter + g.hpeqLine : 0) + g.roomFft + 2 * g.overlap +
         g.hpeqFft + 2 * hpeqOverlapReserve + g.reverb + g.spectra + 8;
}

// The cast folds two comparisons into one: a negative value such as -1 becomes 4294967295 and
// fails the upper bound.
bool InRange(int32_t value, uint32_t max) { return static_cast<uint32_t>(value) <= max; }

bool ShiftOk(int32_t shift) { return shift >= ZPH_ENGINE_MIN_SHIFT && shift <= ZPH_ENGINE_MAX_SHIFT; }

// Every block carved at creation, in carve order, so that a failed creation
// can give back what it took.
struct Carver {
  const ZphAllocCallback* allocator;  // null: bump arena
  ZphBumpArena arena;
  // Holds two filters per possible pair plus the sixteen other carves of a full configuration, the
  // engine record among them. Take does not test the bound, so further carves have to be counted
  // in here.
  void* taken[2 * ZPH_MAX_CHANNEL_PAIRS + 32];
  uint32_t count = 0;

  void* Take(uint64_t bytes) {
    // Callers take the null result as an allocation failure, so they must ask only for objects the
    // configuration really has.
    if (bytes == 0) return nullptr;
    void* p = allocator ? allocator->alloc(bytes, 0, allocator->userData)
                        : ZphBumpAlloc(bytes, 0, &arena);
    if (p) {
      // Noted before the alignment is looked at, so that GiveBack also returns a misaligned block
      // the caller is about to reject. Bump memory belongs to the caller and is not noted.
      if (allocator) taken[count++] = p;
      if ((reinterpret_cast<uintptr_t>(p) & 7u) == 0) std::memset(p, 0, bytes);
    }
    return p;
  }
  // Frees the newest block first, so the engine record, taken first, goes last. The engine pointer
  // is dead after this call.
  void GiveBack() {
    if (!allocator || !allocator->free) return;
    while (count > 0) allocator->free(taken[--count], allocator->userData);
  }
};

int32_t Misaligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7u) != 0; }

// Carves and lays out every object of the engine; the record itself is
// already in `e`.
int32_t CarveObjects(ZphEngine* e, Carver& carver, const EngineGeometry& g,
                     const ZphEngineConfig* c) {
  // Carving comes first and initialising second. A failure in either phase just returns its code,
  // and ZphEngineCreate gives the memory back.
  const uint32_t length = static_cast<uint32_t>(c->brirLength);
  const uint32_t d = g.hpeqBlock;
  int32_t rc = QEL_OK;
  auto take = [&](uint64_t bytes, void** out) -> int32_t {
    void* p = carver.Take(bytes);
    if (!p) return QEL_ERR_OUT_OF_MEMORY;
    if (Misaligned(p)) return QEL_ERR_MISALIGNED;
    *out = p;
    return QEL_OK;
  };
// Returns from the enclosing function on failure and casts the raw memory to the type of the
// destination, so a carve is one line for each object.
#define ZPH_TAKE(bytes, dst)                                                  \
  do {                                                                        \
    void* p_ = nullptr;                                                       \
    if ((rc = take((bytes), &p_)) != QEL_OK) return rc;                       \
    (dst) = static_cast<std::remove_reference_t<decltype(dst)>>(p_);          \
  } while (0)

  if (g.filters > 0) {
    // The pointer array has to exist before the loop, which stores each filter's address in it.
    ZPH_TAKE(g.filterPtrs, e->roomFilters);
    for (uint32_t f = 0; f < g.filters; ++f) ZPH_TAKE(g.filter, e->roomFilters[f]);
    ZPH_TAKE(g.linePtrs, e->earLines);
    for (int ear = 0; ear < 2; ++ear) ZPH_TAKE(g.line, e->earLines[ear]);
  }
  if (d > 0) {
    for (int ear = 0; ear < 2; ++ear) ZPH_TAKE(g.hpeqFilter, e->hpeqFilters[ear]);
    ZPH_TAKE(g.hpeqLine, e->hpeqLine);
  }
  ZPH_TAKE(g.roomFft, e->roomFft);
  for (int ear = 0; ear < 2; ++ear) ZPH_TAKE(g.overlap, e->overlap[ear]);
  if (d > 0) {
    ZPH_TAKE(g.hpeqFft, e->hpeqFft);
    for (int ear = 0; ear < 2; ++ear) ZPH_TAKE(g.hpeqOverlap, e->hpeqOverlap[ear]);
  }
  // Stays a raw block here; ZphReverbInit builds the reverberator in it and sets e->reverb at the
  // end of this function.
  void* reverbMemory = nullptr;
  ZPH_TAKE(g.reverb, reverbMemory);
  if (g.filters > 0) ZPH_TAKE(g.spectra, e->channelSpectra);
#undef ZPH_TAKE

  for (uint32_t f = 0; f < g.filters; ++f)
    if ((rc = FdnPartitionedFilterInit(e->roomFilters[f], length, g.block, FDN_STORE_SPECTRA)) != QEL_OK)
      return rc;
  for (uint32_t ear = 0; g.filters > 0 && ear < 2; ++ear)
    if ((rc = FdnFreqDelayLineInit(e->earLines[ear], length, g.block)) != QEL_OK) return rc;
  if (d > 0) {
    // Length and block are both d, matching the sizes Geometry computed. The filters below use the
    // same pair, so line and filters have the same partitioning.
    if ((rc = FdnFreqDelayLineInit(e->hpeqLine, d, d)) != QEL_OK) return rc;
    for (int ear = 0; ear < 2; ++ear)
      if ((rc = FdnPartitionedFilterInit(e->hpeqFilters[ear], d, d, FDN_STORE_SPECTRA)) != QEL_OK)
        return rc;
  }
  if ((rc = FdnFftInit(e->roomFft, 2 * g.block)) != QEL_OK) return rc;
  if (d > 0 && (rc = FdnFftInit(e->hpeqFft, 2 * d)) != QEL_OK) return rc;
  return ZphReverbInit(&e->reverb, reverbMemory);
}

// Extent of a record as its own header describes it (for callers that
// cannot say how many bytes they hand over).
uint64_t RoomExtentFromHeader(const void* record) {
  // The record must really be as long as its counts imply, since the size returned here becomes
  // the byte count that the installer checks against. The copy allows any alignment for the
  // header.
  ZphRoomModelData h;
  std::memcpy(&h, record, sizeof h);
  if (h.numPairs < 0 || h.brirLength < 0) return sizeof h;  // refused on the counts
  return ZphRoomModelDataSize(static_cast<uint64_t>(h.numPairs), static_cast<uint64_t>(h.brirLength));
}

uint64_t HpeqExtentFromHeader(const void* record) {
  ZphHeadphoneEqData h;
  std::memcpy(&h, record, sizeof h);
  if (h.length < 0) return sizeof h;
  return ZphHeadphoneEqDataSize(static_cast<uint64_t>(h.length));
}

// Bytes of the value of each plain parameter (install parameters: 0).
uint64_t ValueBytes(uint32_t id) {
  switch (id) {
    case QEL_PARAM_ZPH_SUPER_STEREO_COEF_I32: return 4 * sizeof(int32_t);
    case QEL_PARAM_ZPH_ROOM_MODEL_UUID:
    case QEL_PARAM_ZPH_HEADPHONE_EQ_UUID: return 16;
    case QEL_PARAM_ZPH_SETTINGS: return sizeof(ZphEngineSettings);
    case QEL_PARAM_ZPH_ROOM_MODEL_PTR:
    // Their size depends on the record, so the general length test lets them through and the
    // installers check it themselves.
    case QEL_PARAM_ZPH_HEADPHONE_EQ_PTR: return 0;
    default: return sizeof(int32_t);
  }
}

int32_t ReadInt(const void* value) {
  int32_t v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// Converts `count` record taps into `dst` and zero-pads to `length`.
void ConvertTaps(const int16_t* taps, uint64_t count, int32_t shift, float* dst, uint32_t length) {
  // A record longer than the filter is cut, a shorter one padded: 300 taps in a filter of 512
  // leave 212 zeros. The padding matters because the same buffer is reused for successive filters
  // and would still hold earlier taps.
  const uint32_t n = static_cast<uint32_t>(count < length ? count : length);
  FdnInt16ToFloat(taps, dst, shift, n);
  FdnZeroFloats(dst + n, length - n);
}

}  // namespace

void* ZphBumpAlloc(uint64_t size, uint64_t /*flags*/, void* arenaPtr) {
  ZphBumpArena* arena = static_cast<ZphBumpArena*>(arenaPtr);
  if (!arena || !arena->current) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(arena->current);
  // Bytes up to the next multiple of 8: an address ending in 5 skips 3, an aligned one skips none.
  const uint64_t skip = (8 - (at & 7u)) & 7u;
  // The size is compared first, so the subtraction cannot wrap below zero, and size plus skip is
  // never formed before it is known to fit. A refusal leaves the arena unchanged.
  if (size > arena->left || skip > arena->left - size) return nullptr;
  uint8_t* p = arena->current + skip;
  arena->current = p + size;
  arena->left -= size + skip;
  return p;
}

int32_t ZphEngineCheckConfig(const ZphEngineConfig* config) {
  if (!config) return QEL_ERR_INVALID_ARG;
  if (!InRange(config->channelPairs, ZPH_MAX_CHANNEL_PAIRS)) return QEL_ERR_INVALID_ARG;
  if (!InRange(config->brirLength, ZPH_MAX_FILTER_LENGTH)) return QEL_ERR_INVALID_ARG;
  if (config->blockSize != ZPH_ENGINE_BLOCK) return QEL_ERR_INVALID_ARG;
  // Zero means no equaliser. Otherwise a power of two is required, which keeps the equaliser's
  // block, and so its transform of twice that length, a power of two.
  const int32_t h = config->hpeqLength;
  if (h != 0 && (!InRange(h, ZPH_MAX_FILTER_LENGTH) || h < ZPH_ENGINE_MIN_HPEQ ||
                 !std::has_single_bit(static_cast<uint32_t>(h))))
    return QEL_ERR_INVALID_ARG;
  return QEL_OK;
}

uint32_t ZphEngineGetSize(const ZphEngineConfig* config) {
  if (ZphEngineCheckConfig(config) != QEL_OK) return 0;
  const uint64_t bytes = ArenaBytes(Geometry(config));
  // Zero stands both for an invalid configuration and for a size that does not fit 32 bits, so
  // callers must not read it as a valid empty engine.
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

// Processing and installing share one scratch: a work area in front, and behind it either the
// pointers, silence and spectrum of a process call or the taps of an install. Only the larger of
// the two is reserved, so one use overwrites the other's data.
int32_t ZphEngineGetScratchLayout(const ZphEngineConfig* config, ZphEngineScratchLayout* layout) {
  if (!layout || ZphEngineCheckConfig(config) != QEL_OK) return QEL_ERR_INVALID_ARG;
  const uint64_t b = static_cast<uint32_t>(config->blockSize);
  const uint64_t c = static_cast<uint32_t>(config->channelPairs);
  const uint64_t l = static_cast<uint32_t>(config->brirLength);
  const uint64_t n = FdnNextPow2(static_cast<uint32_t>(2 * b));
  // For a block of 512, n is 1024 and the work area takes 16 + 8192 = 8208 bytes.
  const uint64_t workArea = R8(16 + 8 * n);
  // With a block of 512 and 2 pairs this gives 4112 + 4096 + 8 = 8216 bytes. Filters longer than
  // 2054 taps need more than that for their floats, and then the install part decides the total.
  const uint64_t processPart = R8(8 * b + 4 * c + 8) + 8 * b + 8;
  const uint64_t total = workArea + (processPart > 4 * l ? processPart : 4 * l);
  ZphEngineScratchLayout s{};
  s.fftWork = 0;
  s.fftWorkBytes = FdnFftWorkSize(static_cast<uint32_t>(n));
  // Starts at the same offset as the transform's work, so the reverberator and a transform cannot
  // hold data there at the same time.
  s.reverbWork = 0;
  s.pointers = static_cast<uint32_t>(workArea);
  s.silence = static_cast<uint32_t>(workArea + 8 * c);
  // Continuing the example with 2 pairs, the pointers start at 8208, the silence at 8224 and the
  // spectrum at 10272. It ends at 14376, within the total of at least 16424.
  s.spectrum = static_cast<uint32_t>(R8(s.silence + 4 * b));
  s.processEnd = static_cast<uint32_t>(s.spectrum + 8 * (b + 1));
  s.taps = static_cast<uint32_t>(workArea);
  s.installEnd = static_cast<uint32_t>(workArea + 4 * l);
  s.total = static_cast<uint32_t>(total);
  *layout = s;
  return QEL_OK;
}

uint32_t ZphEngineGetScratchSize(const ZphEngineConfig* config) {
  ZphEngineScratchLayout s;
  return ZphEngineGetScratchLayout(config, &s) == QEL_OK ? s.total : 0;
}

// Carves the record first, then its objects, and publishes the engine only when every step has
// succeeded. If both memory and an allocator are given, the allocator is used.
int32_t ZphEngineCreate(ZphEngine** out, void* memory, const ZphAllocCallback* allocator,
                        const ZphEngineConfig* config) {
  if (!out) return QEL_ERR_INVALID_ARG;
  *out = nullptr;
  int32_t rc = ZphEngineCheckConfig(config);
  if (rc != QEL_OK) return rc;
  if (!memory && !allocator) return QEL_ERR_OUT_OF_MEMORY;
  if (allocator && !allocator->alloc) return QEL_ERR_INVALID_ARG;
  const EngineGeometry g = Geometry(config);

  Carver carver{};
  carver.allocator = allocator;
  // No size is passed in, so the memory is taken to hold at least what ZphEngineGetSize returned
  // for this configuration.
  carver.arena = {static_cast<uint8_t*>(memory), ArenaBytes(g)};
  ZphEngine* e = static_cast<ZphEngine*>(carver.Take(g.record));
  if (!e) return QEL_ERR_OUT_OF_MEMORY;
  if (Misaligned(e)) {
    carver.GiveBack();
    return QEL_ERR_MISALIGNED;
  }
  rc = CarveObjects(e, carver, g, config);
  if (rc != QEL_OK) {
    carver.GiveBack();
    return rc;
  }
  // The dimensions must be in place before the flush below, which takes the lengths of the overlap
  // buffers from blockSize and hpeqBlock.
  e->channelPairs = config->channelPairs;
  e->brirLength = config->brirLength;
  e->hpeqLength = config->hpeqLength;
  e->blockSize = config->blockSize;
  e->hpeqBlock = static_cast<int32_t>(g.hpeqBlock);
  e->roomFilterCount = static_cast<int32_t>(g.filters);
  ZphLimiterReset(&e->limiterState);
  // Sets the sample rate too and so reaches into the reverberator, which is why it cannot run
  // before CarveObjects.
  ZphEngineSetDefaults(e);
  rc = ZphEngineFlush(e);
  if (rc != QEL_OK) {
    carver.GiveBack();
    return rc;
  }
  // With a budget of 0, ZphEngineSetRoomModel hands the room transform to the filter load; any
  // other value makes it pass none.
  e->delayedBudget = 0;
  e->storageMode = FDN_STORE_SPECTRA;
  *out = e;
  return QEL_OK;
}

int32_t ZphEngineFree(ZphEngine* e, const ZphAllocCallback* allocator) {
  if (!e) return QEL_ERR_INVALID_ARG;
  int32_t rc = QEL_OK;
  // Keeps the first failure and lets the release go on, so one bad object does not leave the
  // others unreleased.
  auto keep = [&rc](int32_t r) {
    if (rc == QEL_OK) rc = r;
  };
  for (int ear = 0; e->earLines && ear < 2; ++ear)
    if (e->earLines[ear]) keep(FdnFreqDelayLineRelease(e->earLines[ear]));
  if (e->hpeqLine) keep(FdnFreqDelayLineRelease(e->hpeqLine));
  if (e->roomFft) keep(FdnFftClear(e->roomFft));
  if (e->hpeqFft) keep(FdnFftClear(e->hpeqFft));
  for (int32_t f = 0; e->roomFilters && f < e->roomFilterCount; ++f)
    if (e->roomFilters[f]) keep(FdnPartitionedFilterRelease(e->roomFilters[f]));
  for (int ear = 0; ear < 2; ++ear)
    if (e->hpeqFilters[ear]) keep(FdnPartitionedFilterRelease(e->hpeqFilters[ear]));

  // Memory is returned only here, after the objects have been released. The allocator must be the
  // one used at creation; a null one leaves the memory to its owner.
  if (allocator && allocator->free) {
    auto give = [allocator](void* p) {
      if (p) allocator->free(p, allocator->userData);
    };
    give(e->channelSpectra);
    give(e->reverb);
    give(e->overlap[0]);
    give(e->overlap[1]);
    give(e->hpeqOverlap[0]);
    give(e->hpeqOverlap[1]);
    give(e->hpeqFft);
    give(e->roomFft);
    give(e->hpeqLine);
    for (int ear = 0; ear < 2; ++ear) {
      give(e->hpeqFilters[ear]);
      if (e->earLines) give(e->earLines[ear]);
    }
    // Follows its elements, because their addresses are read from this array. The filter array
    // below is handled the same way, and the record goes last since the other pointers live in it.
    give(e->earLines);
    for (int32_t f = 0; e->roomFilters && f < e->roomFilterCount; ++f) give(e->roomFilters[f]);
    give(e->roomFilters);
    give(e);
  }
  return rc;
}

int32_t ZphEngineSetGain(ZphEngine* e, int32_t v) {
  if (!e) return QEL_ERR_INVALID_ARG;
  if (v < -144000 || v > 0) return QEL_ERR_INVALID_ARG;
  e->gain = v;
  // The value is in thousandths of a decibel, so dividing by 20000 gives the exponent for
  // amplitude: 0 yields 1.0 and -6000 yields 10^-0.3, about 0.501.
  e->linearGain = std::pow(10.0f, static_cast<float>(v) / 20000.0f);
  return QEL_OK;
}

int32_t ZphEngineSetSuperStereoCoefs(ZphEngine* e, const int32_t coefs[4]) {
  if (!e || !coefs) return QEL_ERR_INVALID_ARG;
  // All four are tested before the first is stored, so a refused set leaves the old coefficients
  // whole.
  for (int i = 0; i < 4; ++i)
    if (!InRange(coefs[i], 10000)) return QEL_ERR_INVALID_ARG;
  for (int i = 0; i < 4; ++i) {
    e->superStereoCoef[i] = coefs[i];
    // Scales the 0..10000 range to a fraction and halves it: 3000 becomes 0.15 and 10000 becomes
    // 0.5.
    e->superStereoGain[i] = static_cast<float>(coefs[i]) * 0.0001f * 0.5f;
  }
  return QEL_OK;
}

int32_t ZphEngineSetSampleRate(ZphEngine* e, int32_t rate) {
  if (!e) return QEL_ERR_INVALID_ARG;
  if (rate <= 0 || rate > 48000) return QEL_ERR_INVALID_ARG;
  e->sampleRate = rate;
  // At a rate the reverberator has no stage table for it keeps the last
  // one (and says so); that is not an engine error.
  ZphReverbChangeRate(e->reverb, rate);
  return QEL_OK;
}

namespace {

// Tests the engine before touching `field`, because the setters below pass a null field along with
// a null engine instead of forming a member address from it.
int32_t SetSwitch(ZphEngine* e, int32_t* field, int32_t value, uint32_t max) {
  if (!e) return QEL_ERR_INVALID_ARG;
  if (!InRange(value, max)) return QEL_ERR_INVALID_ARG;
  *field = value;
  return QEL_OK;
}

}  // namespace

int32_t ZphEngineSetDownmixMode(ZphEngine* e, int32_t v) {
  return SetSwitch(e, e ? &e->downmixMode : nullptr, v, 1);
}
int32_t ZphEngineSetSuperStereoMode(ZphEngine* e, int32_t v) {
  return SetSwitch(e, e ? &e->superStereoMode : nullptr, v, 2);
}
int32_t ZphEngineSetBypassReverb(ZphEngine* e, int32_t v) {
  return SetSwitch(e, e ? &e->bypassReverb : nullptr, v, 1);
}
int32_t ZphEngineSetBypassConv(ZphEngine* e, int32_t v) {
  return SetSwitch(e, e ? &e->bypassConv : nullptr, v, 1);
}
int32_t ZphEngineSetBypassHeadphoneEq(ZphEngine* e, int32_t v) {
  return SetSwitch(e, e ? &e->bypassHeadphoneEq : nullptr, v, 1);
}
int32_t ZphEngineSetLimiter(ZphEngine* e, int32_t v) {
  return SetSwitch(e, e ? &e->limiter : nullptr, v, 1);
}
// Affects how a room model installed afterwards is loaded; filters loaded earlier are not
// converted by this call.
int32_t ZphEngineSetDelayedModeParam(ZphEngine* e, int32_t v) {
  return SetSwitch(e, e ? &e->delayedBudget : nullptr, v, ZPH_ENGINE_MAX_BUDGET);
}

// Applies the fields one at a time and stops at the first refusal, so earlier ones stay changed:
// an invalid gain comes after the equaliser bypass, stereo mode, coefficients and downmix mode
// have been stored.
int32_t ZphEngineSetSettings(ZphEngine* e, const ZphEngineSettings* s) {
  if (!e || !s) return QEL_ERR_INVALID_ARG;
  int32_t rc;
  if ((rc = ZphEngineSetBypassHeadphoneEq(e, s->bypassHeadphoneEq)) != QEL_OK) return rc;
  if ((rc = ZphEngineSetSuperStereoMode(e, s->superStereoMode)) != QEL_OK) return rc;
  if ((rc = ZphEngineSetSuperStereoCoefs(e, s->superStereoCoef)) != QEL_OK) return rc;
  if ((rc = ZphEngineSetDownmixMode(e, s->downmixMode)) != QEL_OK) return rc;
  if ((rc = ZphEngineSetGain(e, s->gain)) != QEL_OK) return rc;
  if ((rc = ZphEngineSetBypassConv(e, s->bypassConv)) != QEL_OK) return rc;
  if ((rc = ZphEngineSetBypassReverb(e, s->bypassReverb)) != QEL_OK) return rc;
  return ZphEngineSetLimiter(e, s->limiter);
}

int32_t ZphEngineGetSettings(const ZphEngine* e, ZphEngineSettings* s) {
  if (!e || !s) return QEL_ERR_INVALID_ARG;
  s->downmixMode = e->downmixMode;
  s->superStereoMode = e->superStereoMode;
  s->gain = e->gain;
  s->bypassReverb = e->bypassReverb;
  s->bypassConv = e->bypassConv;
  s->bypassHeadphoneEq = e->bypassHeadphoneEq;
  s->limiter = e->limiter;
  for (int i = 0; i < 4; ++i) s->superStereoCoef[i] = e->superStereoCoef[i];
  return QEL_OK;
}

// Resets switches, gain and rate only. The installed room, the equaliser and the signal history
// stay, as does the delayed-mode value.
int32_t ZphEngineSetDefaults(ZphEngine* e) {
  if (!e) return QEL_ERR_INVALID_ARG;
  static constexpr int32_t kCoefs[4] = {3000, 9540, 5000, 5000};
  ZphEngineSetSampleRate(e, 48000);
  e->superStereoMode = 0;
  ZphEngineSetSuperStereoCoefs(e, kCoefs);
  // The equaliser starts bypassed, and installing a record does not clear this switch; it has to
  // be turned on separately.
  e->bypassHeadphoneEq = 1;
  e->downmixMode = 0;
  ZphEngineSetGain(e, 0);
  e->bypassReverb = 0;
  e->bypassConv = 0;
  e->limiter = 1;
  return QEL_OK;
}

// Clears signal history only: overlaps, delay lines and the reverberator. Loaded filters and
// settings survive, so processing can go on without a new install.
int32_t ZphEngineFlush(ZphEngine* e) {
  if (!e) return QEL_ERR_INVALID_ARG;
  const uint32_t b = static_cast<uint32_t>(e->blockSize);
  const uint32_t d = static_cast<uint32_t>(e->hpeqBlock);
  for (int ear = 0; ear < 2; ++ear) {
    FdnZeroFloats(e->overlap[ear], 2 * b);
    // Without an equaliser d is 0 and these buffers were never carved; likewise earLines and
    // hpeqLine are null when their part is not configured.
    if (d > 0) FdnZeroFloats(e->hpeqOverlap[ear], 2 * d);
    if (e->earLines) FdnFreqDelayLineClear(e->earLines[ear]);
  }
  if (e->hpeqLine) FdnFreqDelayLineClear(e->hpeqLine);
  return ZphReverbClear(e->reverb);
}

int32_t ZphEngineCheckRates(const ZphEngine* e) {
  if (!e) return QEL_ERR_INVALID_ARG;
  // A downmixed block reads neither the room nor the equaliser.
  if (e->downmixMode == 1) return QEL_OK;
  if (e->bypassConv == 0 && e->roomRate != e->sampleRate) return QEL_ERR_INVALID_ARG;
  if (e->bypassHeadphoneEq == 0 && e->hpeqInstalled > 0 && e->hpeqRate != e->sampleRate)
    return QEL_ERR_INVALID_ARG;
  return QEL_OK;
}

int32_t ZphEngineSetRoomModel(ZphEngine* e, const ZphRoomModelData* record, uint64_t bytes,
                              void* scratch) {
  if (!e || !record) return QEL_ERR_INVALID_ARG;
  // Validate the whole record before anything of the installed room changes.
  if (bytes < sizeof(ZphRoomModelData)) return QEL_ERR_INVALID_ARG;
  ZphRoomModelData h;
  std::memcpy(&h, record, sizeof h);
  // A room without filters, or whose mask names another number of
  // channels than it carries filters for, cannot render: refused, and the
  // installed room keeps rendering. Mask 0 (channels taken in order) is a
  // layout of its own.
  if (h.numPairs <= 0 || h.brirLength <= 0) return QEL_ERR_INVALID_ARG;
  const uint32_t maskBits = static_cast<uint32_t>(std::popcount(static_cast<uint32_t>(h.channelMask)));
  if (e->roomFilterCount == 0 || h.numPairs > e->channelPairs) return QEL_ERR_BUFFER_TOO_SMALL;
  if (h.channelMask != 0 && maskBits != static_cast<uint32_t>(h.numPairs)) return QEL_ERR_INVALID_ARG;
  // A file's reverberator level is bounded (+12 dB), so no file can drive
  // the tail far above the signal.
  if (h.reverbGain < 0 || h.reverbGain > ZPH_ENGINE_MAX_REVERB_GAIN) return QEL_ERR_INVALID_ARG;
  const uint64_t pairs = static_cast<uint64_t>(h.numPairs);
  const uint64_t recordLength = static_cast<uint64_t>(h.brirLength);
  if (bytes < ZphRoomModelDataSize(pairs, recordLength)) return QEL_ERR_INVALID_ARG;
  const int16_t* shifts = ZphRoomModelShifts(record);
  for (uint64_t f = 0; f < 2 * pairs; ++f)
    if (!ShiftOk(shifts[f])) return QEL_ERR_INVALID_ARG;
  if (!scratch) return QEL_ERR_INVALID_ARG;
  if (Misaligned(scratch)) return QEL_ERR_MISALIGNED;

  ZphEngineConfig config{e->channelPairs, e->brirLength, e->hpeqLength, e->blockSize};
  ZphEngineScratchLayout layout;
  // The engine's own configuration was accepted when it was created.
  if (ZphEngineGetScratchLayout(&config, &layout) != QEL_OK) return QEL_ERR_INVALID_ARG;
  uint8_t* base = static_cast<uint8_t*>(scratch);
  float* taps = reinterpret_cast<float*>(base + layout.taps);
  float* work = reinterpret_cast<float*>(base + layout.fftWork);
  const uint32_t length = static_cast<uint32_t>(e->brirLength);
  const uint32_t b = static_cast<uint32_t>(e->blockSize);
  const uint64_t used = recordLength < length ? recordLength : length;
  const uint32_t active = FdnCeilDiv(static_cast<uint32_t>(used), b);
  const FdnFft* fft = e->delayedBudget == 0 ? e->roomFft : nullptr;

  // Load: the filters of the installed pairs are rewritten from here on.
  int32_t rc = QEL_OK;
  for (uint64_t f = 0; f < 2 * pairs && rc == QEL_OK; ++f) {
    const int16_t* src = ZphRoomModelShifts(record) + 2 * pairs + f * recordLength;
    ConvertTaps(src, recordLength, shifts[f], taps, length);
    rc = FdnPartitionedFilterLoad(e->roomFilters[f], taps, shifts[f], fft, work);
    e->activePartitions[f] = active;
  }
  if (rc != QEL_OK) {
    // Half-loaded filters must not render: no room is installed any more.
    e->roomPairs = 0;
    e->roomRate = 0;
    std::memset(e->roomUuid, 0, sizeof e->roomUuid);
    return rc;
  }
  // Commit.
  std::memcpy(e->roomUuid, h.uuid, sizeof e->roomUuid);
  e->roomPairs = h.numPairs;
  e->roomMask = h.channelMask;
  e->roomRate = h.sampleRate;
  // Both take any value of a checked record at the engine's rate (>= 1):
  // they cannot fail here.
  (void)ZphReverbSetCutoff(e->reverb, h.reverbCut, e->sampleRate);
  (void)ZphReverbSetLevel(e->reverb, h.reverbGain);
  return QEL_OK;
}

int32_t ZphEngineSetHeadphoneEq(ZphEngine* e, const ZphHeadphoneEqData* record, uint64_t bytes,
                                void* scratch) {
  if (!e) return QEL_ERR_INVALID_ARG;
  if (!record) {
    e->hpeqInstalled = 0;
    return QEL_OK;
  }
  if (e->hpeqBlock == 0) return QEL_ERR_INVALID_ARG;
  if (bytes < sizeof(ZphHeadphoneEqData)) return QEL_ERR_INVALID_ARG;
  ZphHeadphoneEqData h;
  std::memcpy(&h, record, sizeof h);
  if (h.length < 0) return QEL_ERR_INVALID_ARG;
  if (bytes < ZphHeadphoneEqDataSize(static_cast<uint64_t>(h.length))) return QEL_ERR_INVALID_ARG;
  if (!ShiftOk(h.shiftLeft) || !ShiftOk(h.shiftRight)) return QEL_ERR_INVALID_ARG;
  if (!scratch) return QEL_ERR_INVALID_ARG;
  if (Misaligned(scratch)) return QEL_ERR_MISALIGNED;

  ZphEngineConfig config{e->channelPairs, e->brirLength, e->hpeqLength, e->blockSize};
  ZphEngineScratchLayout layout;
  if (ZphEngineGetScratchLayout(&config, &layout) != QEL_OK) return QEL_ERR_INVALID_ARG;
  uint8_t* base = static_cast<uint8_t*>(scratch);
  float* taps = reinterpret_cast<float*>(base + layout.taps);
  float* work = reinterpret_cast<float*>(base + layout.fftWork);
  const uint32_t d = static_cast<uint32_t>(e->hpeqBlock);
  const int16_t* src[2] = {ZphHeadphoneEqTapsLeft(record), ZphHeadphoneEqTapsLeft(record) + h.length};
  const int16_t shift[2] = {h.shiftLeft, h.shiftRight};
  for (int ear = 0; ear < 2; ++ear) {
    ConvertTaps(src[ear], static_cast<uint64_t>(h.length), shift[ear], taps, d);
    const int32_t rc = FdnPartitionedFilterLoad(e->hpeqFilters[ear], taps, shift[ear], e->hpeqFft, work);
    if (rc != QEL_OK) {
      e->hpeqInstalled = 0;
      return rc;
    }
  }
  std::memcpy(e->hpeqUuid, h.uuid, sizeof e->hpeqUuid);
  e->hpeqInstalled = h.length;
  e->hpeqRate = h.sampleRate;
  return QEL_OK;
}

int32_t ZphEngineSetParamSized(ZphEngine* e, uint32_t id, const void* value, uint64_t valueBytes,
                               void* scratch) {
  if (!e) return QEL_ERR_INVALID_ARG;
  // Numbers outside the engine's range are accepted without effect, and this comes before the null
  // test, so they pass even without a value.
  if (id < ZPH_ENGINE_PARAM_FIRST || id > ZPH_ENGINE_PARAM_LAST) return QEL_OK;
  if (!value || valueBytes < ValueBytes(id)) return QEL_ERR_INVALID_ARG;
  switch (id) {
    case QEL_PARAM_ZPH_DOWNMIX_MODE_I32: return ZphEngineSetDownmixMode(e, ReadInt(value));
    case QEL_PARAM_ZPH_SUPER_STEREO_MODE_I32: return ZphEngineSetSuperStereoMode(e, ReadInt(value));
    case QEL_PARAM_ZPH_SUPER_STEREO_COEF_I32: {
      int32_t c[4];
      std::memcpy(c, value, sizeof c);
      return ZphEngineSetSuperStereoCoefs(e, c);
    }
    case QEL_PARAM_ZPH_GAIN_I32: return ZphEngineSetGain(e, ReadInt(value));
    case QEL_PARAM_ZPH_BYPASS_REVERB_I32: return ZphEngineSetBypassReverb(e, ReadInt(value));
    case QEL_PARAM_ZPH_BYPASS_CONV_I32: return ZphEngineSetBypassConv(e, ReadInt(value));
    case QEL_PARAM_ZPH_BYPASS_HEADPHONE_EQ_I32: return ZphEngineSetBypassHeadphoneEq(e, ReadInt(value));
    case QEL_PARAM_ZPH_ROOM_MODEL_PTR:
      return ZphEngineSetRoomModel(e, static_cast<const ZphRoomModelData*>(value), valueBytes, scratch);
    // A null value was refused above, so an equaliser cannot be removed through this path, only by
    // calling ZphEngineSetHeadphoneEq directly.
    case QEL_PARAM_ZPH_HEADPHONE_EQ_PTR:
      return ZphEngineSetHeadphoneEq(e, static_cast<const ZphHeadphoneEqData*>(value), valueBytes,
                                     scratch);
    // The identifiers come from the installed records; writing them is accepted and ignored.
    case QEL_PARAM_ZPH_ROOM_MODEL_UUID:
    case QEL_PARAM_ZPH_HEADPHONE_EQ_UUID: return QEL_OK;
    case QEL_PARAM_ZPH_DELAYEDMODE_PARAM_I32: return ZphEngineSetDelayedModeParam(e, ReadInt(value));
    case QEL_PARAM_ZPH_LIMITER_I32: return ZphEngineSetLimiter(e, ReadInt(value));
    case QEL_PARAM_ZPH_SETTINGS: {
      ZphEngineSettings s;
      std::memcpy(&s, value, sizeof s);
      return ZphEngineSetSettings(e, &s);
    }
    default: return QEL_OK;
  }
}

int32_t ZphEngineSetParam(ZphEngine* e, uint32_t id, const void* value, void* scratch) {
  if (!e) return QEL_ERR_INVALID_ARG;
  if (id < ZPH_ENGINE_PARAM_FIRST || id > ZPH_ENGINE_PARAM_LAST) return QEL_OK;
  // Tested here as well as in the sized version, because the extent functions below read the
  // record's header through this pointer.
  if (!value) return QEL_ERR_INVALID_ARG;
  uint64_t bytes = ValueBytes(id);
  if (id == QEL_PARAM_ZPH_ROOM_MODEL_PTR) bytes = RoomExtentFromHeader(value);
  if (id == QEL_PARAM_ZPH_HEADPHONE_EQ_PTR) bytes = HpeqExtentFromHeader(value);
  return ZphEngineSetParamSized(e, id, value, bytes, scratch);
}

int32_t ZphEngineGetParam(const ZphEngine* e, uint32_t id, void* value) {
  if (!e || !value) return QEL_ERR_INVALID_ARG;
  int32_t v = 0;
  switch (id) {
    case QEL_PARAM_ZPH_DOWNMIX_MODE_I32: v = e->downmixMode; break;
    case QEL_PARAM_ZPH_SUPER_STEREO_MODE_I32: v = e->superStereoMode; break;
    case QEL_PARAM_ZPH_SUPER_STEREO_COEF_I32:
      std::memcpy(value, e->superStereoCoef, sizeof e->superStereoCoef);
      return QEL_OK;
    case QEL_PARAM_ZPH_GAIN_I32: v = e->gain; break;
    case QEL_PARAM_ZPH_BYPASS_REVERB_I32: v = e->bypassReverb; break;
    case QEL_PARAM_ZPH_BYPASS_CONV_I32: v = e->bypassConv; break;
    case QEL_PARAM_ZPH_BYPASS_HEADPHONE_EQ_I32: v = e->bypassHeadphoneEq; break;
    case QEL_PARAM_ZPH_ROOM_MODEL_PTR:
    // Install records are not kept in their original form, so they cannot be read back; the
    // identifiers can.
    case QEL_PARAM_ZPH_HEADPHONE_EQ_PTR: return QEL_ERR_INVALID_ARG;
    case QEL_PARAM_ZPH_ROOM_MODEL_UUID:
      std::memcpy(value, e->roomUuid, sizeof e->roomUuid);
      return QEL_OK;
    case QEL_PARAM_ZPH_HEADPHONE_EQ_UUID:
      std::memcpy(value, e->hpeqUuid, sizeof e->hpeqUuid);
      return QEL_OK;
    case QEL_PARAM_ZPH_DELAYEDMODE_PARAM_I32: v = e->delayedBudget; break;
    case QEL_PARAM_ZPH_LIMITER_I32: v = e->limiter; break;
    case QEL_PARAM_ZPH_SETTINGS: {
      ZphEngineSettings s;
      ZphEngineGetSettings(e, &s);
      std::memcpy(value, &s, sizeof s);
      return QEL_OK;
    }
    default: return QEL_OK;  // not an engine parameter: nothing written
  }
  // Shared exit of the single-integer parameters. Copying the bytes allows an unaligned
  // destination with room for 4 bytes.
  std::memcpy(value, &v, sizeof v);
  return QEL_OK;
}
