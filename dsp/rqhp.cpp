#include "dsp/rqhp.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dsp/rq3d_core.h"

// Columns: 32000, 48000, 44100 Hz.
const AXORqhpRateTables axo_rqhp_tables_32k = {
    32000,
    {6.100618e-05f, 0.00012201236f, 6.100618e-05f, 1.9777865f, -0.9780305f},
    3.5977957e-06f,
};
const AXORqhpRateTables axo_rqhp_tables_48k = {
    48000,
    {2.7213808e-05f, 5.4427615e-05f, 2.7213808e-05f, 1.9851906f, -0.98529953f},
    2.3985303e-06f,
};
const AXORqhpRateTables axo_rqhp_tables_44k = {
    44100,
    {3.2218974e-05f, 6.4437947e-05f, 3.2218974e-05f, 1.983881f, -0.98400992f},
    2.6106454e-06f,
};

namespace {

// Own blocks of the module, in create order around the two sub-creates.
enum Block : int32_t {
  kObject = 0,
  kPassive,
  kVoxline,
  kVel360,
  kVel360Storage,
  kLucenLeft,
  kLucenRight,
  kAntiClip,
  kBlockCount,
};

constexpr size_t kSizes[kBlockCount] = {
    sizeof(AXORqhpObj),       sizeof(AXORqhpPassiveMatrix), sizeof(AXOAddBackFilter),
    sizeof(AXOVel360Obj),     sizeof(AXOVel360Storage),     sizeof(AXOAddBackFilter),
    sizeof(AXOAddBackFilter), sizeof(AXORqhpAntiClip),
};

// Where the blocks come from: the allocator, or consecutive pieces of an
// 8-aligned caller workspace (the sub-objects carve from the same cursor).
struct BlockSource {
  bool carve;
  unsigned char* cursor;
  size_t left;
  AXOAllocFn alloc;
  void* context;
  AXOWorkspace piece;

  // Acquires `count` consecutive own blocks.
  int32_t take(void** blocks, const size_t* sizes, int32_t count) {
    if (!carve) return axo_acquire_blocks(blocks, sizes, count, nullptr, alloc, context);
    piece = AXOWorkspace{cursor, left};
    const int32_t rc = axo_acquire_blocks(blocks, sizes, count, &piece, nullptr, nullptr);
    if (rc != AXO_DSP_OK) return rc;
    size_t used = 0;
    for (int32_t i = 0; i < count; ++i) used += axo_round8(sizes[i]);
    advance(used);
    return AXO_DSP_OK;
  }
  // The workspace a sub-create gets (null when allocating).
  const AXOWorkspace* sub() {
    if (!carve) return nullptr;
    piece = AXOWorkspace{cursor, left};
    return &piece;
  }
  void advance(size_t bytes) {
    if (!carve) return;
    cursor += bytes;
    left -= bytes;
  }
};

const AXORq3dCoreRateTables& core_tables(int32_t rate) {
  return rate == 32000 ? axo_rq3d_core_tables_32k : rate == 44100 ? axo_rq3d_core_tables_44k
                                                                  : axo_rq3d_core_tables_48k;
}

int32_t init_rate(AXORqhpObj* obj, const AXORqhpRateTables& t) {
  if (obj == nullptr || obj->decoder == nullptr || obj->passive == nullptr || obj->voxline == nullptr ||
      obj->vel360 == nullptr || obj->lucen_left == nullptr || obj->lucen_right == nullptr ||
      obj->grhd == nullptr || obj->anticlip == nullptr) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  const AXORq3dCoreRateTables& core = core_tables(t.rate);
  switch (t.rate) {
    case 32000: axo_rqdecoder_init_32k(obj->decoder); break;
    case 44100: axo_rqdecoder_init_44k(obj->decoder); break;
    default: axo_rqdecoder_init_48k(obj->decoder); break;
  }
  obj->passive->lfe_filter = t.lfe_filter;
  obj->passive->state[0] = 0.0f;
  obj->passive->state[1] = 0.0f;
  obj->voxline->section = core.voxline;
  obj->voxline->state[0] = 0.0f;
  obj->voxline->state[1] = 0.0f;
  switch (t.rate) {
    case 32000: axo_vel360_init_32k(obj->vel360); break;
    case 44100: axo_vel360_init_44k(obj->vel360); break;
    default: axo_vel360_init_48k(obj->vel360); break;
  }
  for (AXOAddBackFilter* lucen : {obj->lucen_left, obj->lucen_right}) {
    lucen->section = core.lucen;
    lucen->state[0] = 0.0f;
    lucen->state[1] = 0.0f;
  }
  // A refused size re-selection keeps GRHD's previous filters; RQHP's own
  // set-up carries on regardless.
  axo_grhd_init_rate(obj->grhd, t.rate);
  obj->anticlip->recovery = t.recovery;
  obj->anticlip->gain = 1.0f;
  return AXO_DSP_OK;
}

}  // namespace

size_t axo_rqhp_create_bytes() {
  size_t total = axo_rqdecoder_create_bytes() + axo_grhd_create_bytes();
  for (size_t s : kSizes) total += axo_round8(s);
  return total;
}

int32_t axo_rqhp_create(AXORqhpObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;

  BlockSource src{false, nullptr, 0, alloc, context, AXOWorkspace{nullptr, 0}};
  if (workspace != nullptr) {
    if (workspace->base == nullptr) return AXO_DSP_NO_MEMORY;
    auto* base = static_cast<unsigned char*>(workspace->base);
    auto* aligned = static_cast<unsigned char*>(axo_align8(workspace->base));
    const size_t skip = static_cast<size_t>(aligned - base);
    // The whole layout is checked before anything is carved.
    if (skip > workspace->bytes || workspace->bytes - skip < axo_rqhp_create_bytes()) return AXO_DSP_NO_MEMORY;
    src = BlockSource{true, aligned, workspace->bytes - skip, nullptr, nullptr, AXOWorkspace{nullptr, 0}};
  }

  void* blocks[kBlockCount] = {};
  int32_t rc = src.take(&blocks[kObject], &kSizes[kObject], 1);
  if (rc != AXO_DSP_OK) return rc;

  AXORqDecoderObj* decoder = nullptr;
  rc = axo_rqdecoder_create(&decoder, src.sub(), alloc, context);
  if (rc != AXO_DSP_OK) return rc;
  src.advance(axo_rqdecoder_create_bytes());

  rc = src.take(&blocks[kPassive], &kSizes[kPassive], kLucenRight - kPassive + 1);
  if (rc != AXO_DSP_OK) return rc;

  AXOGrhdObj* grhd = nullptr;
  unsigned char* const grhd_start = src.cursor;
  rc = axo_grhd_create(&grhd, src.sub(), alloc, context);
  if (rc != AXO_DSP_OK) return rc;
  if (src.carve) {
    // The carved layout relies on GRHD taking its object and state from the
    // start of the piece it was given.
    const auto* end = reinterpret_cast<const unsigned char*>(grhd->state) + sizeof(AXOGrhdState);
    if (reinterpret_cast<unsigned char*>(grhd) != grhd_start || end > grhd_start + axo_grhd_create_bytes()) {
      return AXO_DSP_NO_MEMORY;
    }
  }
  src.advance(axo_grhd_create_bytes());

  rc = src.take(&blocks[kAntiClip], &kSizes[kAntiClip], 1);
  if (rc != AXO_DSP_OK) return rc;

  auto* obj = static_cast<AXORqhpObj*>(blocks[kObject]);
  obj->decoder = decoder;
  obj->passive = static_cast<AXORqhpPassiveMatrix*>(blocks[kPassive]);
  obj->voxline = static_cast<AXOAddBackFilter*>(blocks[kVoxline]);
  obj->vel360 = static_cast<AXOVel360Obj*>(blocks[kVel360]);
  obj->lucen_left = static_cast<AXOAddBackFilter*>(blocks[kLucenLeft]);
  obj->lucen_right = static_cast<AXOAddBackFilter*>(blocks[kLucenRight]);
  obj->grhd = grhd;
  obj->anticlip = static_cast<AXORqhpAntiClip*>(blocks[kAntiClip]);

  axo_addback_filter_setup(obj->voxline, 0.707f, 0.4f);
  axo_vel360_setup(obj->vel360, static_cast<AXOVel360Storage*>(blocks[kVel360Storage]));
  axo_addback_filter_setup(obj->lucen_left, 0.71f, 0.4f);
  axo_addback_filter_setup(obj->lucen_right, 0.71f, 0.4f);
  obj->passive->lfe_filter = nullptr;
  obj->anticlip->enable = 1;
  obj->anticlip->floor = AXO_RQHP_RIDER_FLOOR_CREATE;
  obj->anticlip->recovery = 0.0f;
  obj->anticlip->gain = 1.0f;

  axo_rqhp_set_defaults(obj);
  // Every table valid before the first per-rate init (the 48000 Hz set-up).
  init_rate(obj, axo_rqhp_tables_48k);
  *out = obj;
  return AXO_DSP_OK;
}

void axo_rqhp_set_defaults(AXORqhpObj* obj) {
  if (obj == nullptr) return;
  obj->enable = 1;
  obj->input_gain = 0.5f;
  obj->output_gain = 1.0f;
  obj->bypass_gain = 0.5f;
  obj->decoder_enable = 1;
  for (AXOAddBackFilter* f : {obj->voxline, obj->lucen_left, obj->lucen_right}) {
    if (f == nullptr) continue;
    f->enable = 1;
    f->level = 0.0f;
  }
  if (AXORqDecoderObj* d = obj->decoder) {
    d->input_gain = 1.0f;
    d->mode = AXO_RQ_MODE_CINEMA;
    d->phantom_center = 0;
    d->center_hpf_off = 1;
    d->lfe_enable = 0;
  }
  if (AXOGrhdObj* g = obj->grhd) {
    g->enable = 1;
    g->input_gain = 1.0f;
    g->output_gain = 1.0f;
    g->bypass_gain = 1.0f;
    axo_grhd_set_speaker_sizes(g, 1, 1);
    g->bass_only = 0;
    g->grhd_level = 0.6f;
    g->stereo_mode = 0;
    g->level_independent = 1;
    g->split_analysis = 0;
    g->reference_gain = 1.0f;
    axo_grhd_set_bass_clarity_level(g, 0.5f);
  }
  if (AXORqhpAntiClip* a = obj->anticlip) {
    a->enable = 0;
    a->floor = AXO_RQHP_RIDER_FLOOR_DEFAULT;
  }
}

int32_t axo_rqhp_init_32k(AXORqhpObj* obj) { return init_rate(obj, axo_rqhp_tables_32k); }
int32_t axo_rqhp_init_48k(AXORqhpObj* obj) { return init_rate(obj, axo_rqhp_tables_48k); }
int32_t axo_rqhp_init_44k(AXORqhpObj* obj) { return init_rate(obj, axo_rqhp_tables_44k); }

int32_t axo_rqhp_set_lucen_level(AXORqhpObj* obj, float x) {
  if (obj == nullptr || obj->lucen_left == nullptr || obj->lucen_right == nullptr || !(x >= 0.0f && x <= 1.0f)) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  obj->lucen_left->level = x;
  obj->lucen_right->level = x;
  return AXO_DSP_OK;
}

int32_t axo_rqhp_set_bass_clarity_level(AXORqhpObj* obj, float x) {
  if (obj == nullptr || obj->grhd == nullptr) return AXO_DSP_OUT_OF_RANGE;
  // Range check and the companion (1 - x)^2 0.4 + 0.1 in double precision.
  return axo_grhd_set_bass_clarity_level(obj->grhd, x);
}

size_t axo_rqhp_workspace_bytes(int32_t frames) {
  if (frames <= 0) return 0;
  return static_cast<size_t>(AXO_RQHP_WORKSPACE_CHANNELS) * static_cast<size_t>(frames) * sizeof(float) + 8u;
}

void axo_rqhp_passive_process(AXORqhpPassiveMatrix* passive, const AXOStereoBuffers* stereo,
                              const AXOSixChannelBuffers* six, int32_t frames) {
  if (passive == nullptr || stereo == nullptr || six == nullptr || frames <= 0) return;
  const float* in_l = stereo->left;
  const float* in_r = stereo->right;
  const size_t n = static_cast<size_t>(frames);
  for (size_t i = 0; i < n; ++i) {
    const float l = 0.5f * in_l[i];
    const float r = 0.5f * in_r[i];
    const float c = 0.71f * l + 0.71f * r;
    const float s = 0.71f * l - 0.71f * r;
    six->left[i] = l;
    six->right[i] = r;
    six->center[i] = c;
    six->lfe[i] = c;
    six->left_surround[i] = s;
    six->right_surround[i] = -s;
  }
  axo_biquad(six->lfe, frames, passive->lfe_filter, passive->state);
}

void axo_rqhp_ride_gain(AXORqhpAntiClip* rider, const AXOStereoBuffers* stereo, int32_t frames) {
  if (rider == nullptr || stereo == nullptr || stereo->left == nullptr || stereo->right == nullptr) return;
  float* l = stereo->left;
  float* r = stereo->right;
  const float floor = rider->floor;
  const float recovery = rider->recovery;
  float g = rider->gain;
  for (int32_t i = 0; i < frames; ++i) {
    const float a = g * l[i];
    const float b = g * r[i];
    l[i] = a;
    r[i] = b;
    const float fa = std::fabs(a), fb = std::fabs(b);
    const float peak = fa > fb ? fa : fb;
    if (peak > AXO_RQHP_RIDER_THRESHOLD) {
      g = g * (1.05f - 0.2f * peak);
      if (g < floor) g = floor;
    } else if (g < 1.0f) {
      g = g + recovery * g;
      if (g > 1.0f) g = 1.0f;
    }
  }
  rider->gain = g;
}

int32_t axo_rqhp_process(AXORqhpObj* obj, const AXOStereoBuffers* buffers, int32_t frames, void* workspace) {
  if (obj == nullptr || buffers == nullptr || buffers->left == nullptr || buffers->right == nullptr ||
      obj->decoder == nullptr || obj->passive == nullptr || obj->voxline == nullptr || obj->vel360 == nullptr ||
      obj->lucen_left == nullptr || obj->lucen_right == nullptr || obj->grhd == nullptr ||
      obj->anticlip == nullptr) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  if (frames <= 0) return AXO_DSP_OK;
  float* left = buffers->left;
  float* right = buffers->right;

  if (obj->enable == 0) {
    axo_apply_gain_unless_unity(left, frames, obj->bypass_gain);
    axo_apply_gain_unless_unity(right, frames, obj->bypass_gain);
    return AXO_DSP_OK;
  }
  if (workspace == nullptr) return AXO_DSP_OUT_OF_RANGE;

  const size_t n = static_cast<size_t>(frames);
  float* ws = axo_scratch_floats(workspace);
  AXOSixChannelBuffers six{ws, ws + n, ws + 2 * n, ws + 3 * n, ws + 4 * n, ws + 5 * n};
  float* scratch = ws + static_cast<size_t>(AXO_RQHP_SIX_CHANNELS) * n;

  axo_apply_gain_unless_unity(left, frames, obj->input_gain);
  axo_apply_gain_unless_unity(right, frames, obj->input_gain);

  int32_t rc = AXO_DSP_OK;
  if (obj->decoder_enable == 1) {
    rc = axo_rqdecoder_process(obj->decoder, buffers, &six, frames, scratch);
  } else {
    axo_rqhp_passive_process(obj->passive, buffers, &six, frames);
  }
  if (rc != AXO_DSP_OK) return rc;

  // Voxline: centre + level x first-order(centre), the copy made in scratch.
  axo_addback_process(obj->voxline, six.center, frames, scratch, 0, 1.0f);

  AXORqhpAntiClip* rider = obj->anticlip;
  const bool riding = rider->enable != 0;
  if (riding) {
    for (float* c : {six.left, six.right, six.center, six.lfe, six.left_surround, six.right_surround}) {
      axo_apply_gain(c, frames, AXO_RQHP_RIDER_PRESCALE);
    }
  }

  rc = axo_vel360_process(obj->vel360, &six, buffers, frames, scratch);
  if (rc != AXO_DSP_OK) return rc;

  axo_addback_process(obj->lucen_left, left, frames, scratch, 1, 4.0f);
  axo_addback_process(obj->lucen_right, right, frames, scratch, 1, 4.0f);

  // The processed bass is always added back here.
  obj->grhd->bass_only = 0;
  rc = axo_grhd_process(obj->grhd, buffers, frames, workspace);
  if (rc != AXO_DSP_OK) return rc;

  if (riding) {
    axo_rqhp_ride_gain(rider, buffers, frames);
    axo_apply_gain(left, frames, AXO_RQHP_RIDER_POSTSCALE);
    axo_apply_gain(right, frames, AXO_RQHP_RIDER_POSTSCALE);
  }

  axo_apply_gain_unless_unity(left, frames, obj->output_gain);
  axo_apply_gain_unless_unity(right, frames, obj->output_gain);
  return AXO_DSP_OK;
}
