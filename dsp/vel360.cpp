#include "dsp/vel360.h"

#include <cstring>

#include "dsp/kernels.h"

constexpr AXOVel360Tables axo_vel360_tables[AXO_RATE_COUNT] = {
    {
        32000,
        17,
        {0.11696703f, 0.0f, -0.11696703f, 1.2026898f, -0.66817862f},
        {0.6238749f, -1.2161342f, 0.6238749f, 1.9303716f, -0.9805553f},
        {0.057482753f, 0.0f, -0.057482753f, 1.5102092f, -0.74165052f},
        {0.61114419f, 1.2150296f, 0.61114419f, -1.5380121f, -0.5472005f},
    },
    {
        44100,
        24,
        {0.088443652f, 0.0f, -0.088443652f, 1.4877312f, -0.74909604f},
        {0.62554365f, -1.234363f, 0.62554365f, 1.9593062f, -0.98585296f},
        {0.043109026f, 0.0f, -0.043109026f, 1.6789501f, -0.80625159f},
        {0.65311921f, 0.62572539f, 0.65311921f, -0.79205745f, -0.65346634f},
    },
    {
        48000,
        26,
        {0.082017235f, 0.0f, -0.082017235f, 1.5437571f, -0.76732701f},
        {0.62590343f, -1.2376767f, 0.62590343f, 1.9645662f, -0.98699498f},
        {0.039898969f, 0.0f, -0.039898969f, 1.7122289f, -0.82067877f},
        {0.66268653f, 0.42544445f, 0.66268653f, -0.53853726f, -0.67768741f},
    },
};
static_assert(axo_rate_rows_ordered(axo_vel360_tables), "one row per rate, in rate order");

namespace {

constexpr bool delays_fit_storage() {
  for (const AXOVel360Tables& t : axo_vel360_tables) {
    if (t.delay < 0 || t.delay > AXO_VEL360_MAX_DELAY) return false;
  }
  return true;
}
static_assert(delays_fit_storage(), "every per-rate delay must fit the delay storage");

int32_t init_rate(AXOVel360Obj* obj, const AXOVel360Tables& t) {
  if (obj == nullptr || obj->storage == nullptr) return AXO_DSP_OUT_OF_RANGE;
  AXOVel360Storage* s = obj->storage;
  obj->delay = t.delay;
  obj->front_a = t.front_a;
  obj->front_b = t.front_b;
  obj->surround_a = t.surround_a;
  obj->surround_b = t.surround_b;
  std::memset(s->biquad_state, 0, sizeof(s->biquad_state));
  std::memset(s->line_data, 0, sizeof(s->line_data));
  for (int32_t k = 0; k < 4; ++k) s->lines[k] = s->line_data + static_cast<size_t>(k) * t.delay;
  return AXO_DSP_OK;
}

// Writes 0.5 * x delayed by d samples into dst (the first min(n, d) samples
// come from the delay line), then brings the line forward so that it holds
// the last d inputs.
void delayed_half(const float* x, float* line, int32_t d, float* dst, int32_t n) {
  const int32_t head = n < d ? n : d;
  for (int32_t i = 0; i < head; ++i) dst[i] = 0.5f * line[i];
  for (int32_t i = d; i < n; ++i) dst[i] = 0.5f * x[i - d];
  axo_delay_line_push(line, d, x, n);
}

// Four independent transposed direct form II biquads, one per buffer, run
// side by side so that their recursions overlap. Each performs exactly the
// operations of axo_biquad, so the results are those of four axo_biquad
// calls; states are flushed below 1e-15 at the end.
// Four float lanes, one filter each: lane-wise + and * are the scalar IEEE
// operations (no contraction), so each lane computes what axo_biquad does.
typedef float Vec4 __attribute__((vector_size(16)));

void biquad_x4(float* const* x, int32_t n, const float* const* sections, float* const* states) {
  Vec4 b0, b1, b2, a1, a2, s1, s2;
  for (int k = 0; k < 4; ++k) {
    b0[k] = sections[k][0];
    b1[k] = sections[k][1];
    b2[k] = sections[k][2];
    a1[k] = sections[k][3];
    a2[k] = sections[k][4];
    s1[k] = states[k][0];
    s2[k] = states[k][1];
  }
  float* __restrict x0 = x[0];
  float* __restrict x1 = x[1];
  float* __restrict x2 = x[2];
  float* __restrict x3 = x[3];
  for (int32_t i = 0; i < n; ++i) {
    const Vec4 in = {x0[i], x1[i], x2[i], x3[i]};
    const Vec4 y = b0 * in + s1;
    s1 = b1 * in + a1 * y + s2;
    s2 = b2 * in + a2 * y;
    x0[i] = y[0];
    x1[i] = y[1];
    x2[i] = y[2];
    x3[i] = y[3];
  }
  for (int k = 0; k < 4; ++k) {
    states[k][0] = axo_flush_state(s1[k]);
    states[k][1] = axo_flush_state(s2[k]);
  }
}

// Adds 0.5 * x delayed by d samples into acc (the first min(n, d) samples
// come from the delay line), then brings the line forward. The delayed
// sample is formed exactly as by delayed_half.
void add_delayed_half(const float* x, float* line, int32_t d, float* acc, int32_t n) {
  const int32_t head = n < d ? n : d;
  for (int32_t i = 0; i < head; ++i) acc[i] += 0.5f * line[i];
  for (int32_t i = d; i < n; ++i) acc[i] += 0.5f * x[i - d];
  axo_delay_line_push(line, d, x, n);
}

// Lines may have been laid out for another delay than the one in use (a
// caller changed `delay`); keep every line inside the storage.
float* line_for(AXOVel360Storage* s, int32_t k, int32_t d) {
  float* line = s->lines[k];
  float* begin = s->line_data;
  float* end = s->line_data + 4 * AXO_VEL360_MAX_DELAY;
  if (line == nullptr || line < begin || line + d > end) line = begin + static_cast<size_t>(k) * d;
  return line;
}

}  // namespace

void axo_vel360_place(AXOVel360Obj* obj, AXOVel360Storage* storage) {
  if (obj == nullptr) return;
  obj->enable = 1;
  obj->input_gain = 1.0f;
  obj->output_gain = 1.0f;
  obj->bypass_gain = 0.71f;
  obj->delay = 0;
  obj->front_a = nullptr;
  obj->front_b = nullptr;
  obj->surround_a = nullptr;
  obj->surround_b = nullptr;
  obj->storage = storage;
  if (storage != nullptr) {
    std::memset(storage->biquad_state, 0, sizeof(storage->biquad_state));
    std::memset(storage->line_data, 0, sizeof(storage->line_data));
    for (int32_t k = 0; k < 4; ++k) storage->lines[k] = storage->line_data;
  }
}

size_t axo_vel360_create_bytes() { return axo_round8(sizeof(AXOVel360Obj)) + axo_round8(sizeof(AXOVel360Storage)); }

int32_t axo_vel360_create(AXOVel360Obj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  const size_t sizes[2] = {sizeof(AXOVel360Obj), sizeof(AXOVel360Storage)};
  void* blocks[2];
  const int32_t rc = axo_acquire_blocks(blocks, sizes, 2, workspace, alloc, context);
  if (rc != AXO_DSP_OK) return rc;
  AXOVel360Obj* obj = static_cast<AXOVel360Obj*>(blocks[0]);
  axo_vel360_place(obj, static_cast<AXOVel360Storage*>(blocks[1]));
  *out = obj;
  return AXO_DSP_OK;
}

size_t axo_vel360_workspace_bytes(int32_t frames) {
  return axo_channels_workspace_bytes(AXO_VEL360_SCRATCH_CHANNELS, frames);
}

int32_t axo_vel360_init_rate(AXOVel360Obj* obj, int32_t hz) {
  return axo_init_from_rows(obj, axo_vel360_tables, hz, init_rate);
}
int32_t axo_vel360_init_32k(AXOVel360Obj* obj) { return axo_vel360_init_rate(obj, 32000); }
int32_t axo_vel360_init_48k(AXOVel360Obj* obj) { return axo_vel360_init_rate(obj, 48000); }
int32_t axo_vel360_init_44k(AXOVel360Obj* obj) { return axo_vel360_init_rate(obj, 44100); }

int32_t axo_vel360_process(AXOVel360Obj* obj, const AXOSixChannelBuffers* six, const AXOStereoBuffers* stereo,
                           int32_t frames, void* scratch) {
  if (obj == nullptr || obj->storage == nullptr || six == nullptr || stereo == nullptr || scratch == nullptr ||
      six->left == nullptr || six->right == nullptr || six->center == nullptr || six->lfe == nullptr ||
      six->left_surround == nullptr || six->right_surround == nullptr || stereo->left == nullptr ||
      stereo->right == nullptr) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  if (frames <= 0) return AXO_DSP_OK;
  const int32_t n = frames;
  float* out_l = stereo->left;
  float* out_r = stereo->right;

  if (obj->enable == 0) {
    axo_copy(six->left, out_l, n);
    axo_copy(six->right, out_r, n);
    axo_apply_gain(out_l, n, obj->bypass_gain);
    axo_apply_gain(out_r, n, obj->bypass_gain);
    return AXO_DSP_OK;
  }

  float* in_l = six->left;
  float* in_r = six->right;
  const float* in_c = six->center;
  const float* in_lfe = six->lfe;
  const float* in_ls = six->left_surround;
  const float* in_rs = six->right_surround;
  axo_apply_gain_unless_unity(in_l, n, obj->input_gain);
  axo_apply_gain_unless_unity(in_r, n, obj->input_gain);

  AXOVel360Storage* s = obj->storage;
  int32_t d = obj->delay;
  if (d < 0) d = 0;
  if (d > AXO_VEL360_MAX_DELAY) d = AXO_VEL360_MAX_DELAY;
  float* base = axo_scratch_floats(scratch);
  const size_t len = static_cast<size_t>(n);
  float* cross_a = base;            // delayed opposite channel for the left output
  float* cross_b = base + len;      // ... for the right output
  float* copy_a = base + 2 * len;
  float* copy_b = base + 3 * len;

  // Front path. The delayed copies are taken first, so that the outputs may
  // overwrite the left and right inputs.
  delayed_half(in_r, line_for(s, AXO_VEL360_LINE_RIGHT, d), d, cross_a, n);
  delayed_half(in_l, line_for(s, AXO_VEL360_LINE_LEFT, d), d, cross_b, n);
  for (size_t i = 0; i < len; ++i) {
    out_l[i] = in_l[i] + in_c[i];
    out_r[i] = in_r[i] + in_c[i];
  }
  axo_copy(out_l, copy_a, n);
  axo_copy(out_r, copy_b, n);
  {
    float* const bufs[4] = {out_l, copy_a, out_r, copy_b};
    const float* const secs[4] = {obj->front_a, obj->front_b, obj->front_a, obj->front_b};
    float* const sts[4] = {s->biquad_state[AXO_VEL360_FRONT_A_LEFT], s->biquad_state[AXO_VEL360_FRONT_B_LEFT],
                           s->biquad_state[AXO_VEL360_FRONT_A_RIGHT], s->biquad_state[AXO_VEL360_FRONT_B_RIGHT]};
    biquad_x4(bufs, n, secs, sts);
  }
  for (size_t i = 0; i < len; ++i) {
    const float lfe = 0.71f * in_lfe[i];
    out_l[i] = out_l[i] + copy_a[i] + lfe + cross_a[i];
    out_r[i] = out_r[i] + copy_b[i] + lfe + cross_b[i];
  }

  // Surround path: the four filtered copies in scratch, the delayed
  // opposite channels added straight from the lines.
  axo_copy(in_ls, cross_a, n);
  axo_copy(in_ls, cross_b, n);
  axo_copy(in_rs, copy_a, n);
  axo_copy(in_rs, copy_b, n);
  {
    float* const bufs[4] = {cross_a, cross_b, copy_a, copy_b};
    const float* const secs[4] = {obj->surround_a, obj->surround_b, obj->surround_a, obj->surround_b};
    float* const sts[4] = {s->biquad_state[AXO_VEL360_SURROUND_A_LEFT], s->biquad_state[AXO_VEL360_SURROUND_B_LEFT],
                           s->biquad_state[AXO_VEL360_SURROUND_A_RIGHT],
                           s->biquad_state[AXO_VEL360_SURROUND_B_RIGHT]};
    biquad_x4(bufs, n, secs, sts);
  }
  for (size_t i = 0; i < len; ++i) {
    cross_a[i] = cross_a[i] + cross_b[i];  // left: surround_a(Ls) + surround_b(Ls)
    copy_a[i] = copy_a[i] + copy_b[i];     // right: surround_a(Rs) + surround_b(Rs)
  }
  add_delayed_half(in_rs, line_for(s, AXO_VEL360_LINE_RIGHT_SURROUND, d), d, cross_a, n);
  add_delayed_half(in_ls, line_for(s, AXO_VEL360_LINE_LEFT_SURROUND, d), d, copy_a, n);
  for (size_t i = 0; i < len; ++i) {
    out_l[i] += cross_a[i];
    out_r[i] += copy_a[i];
  }

  axo_apply_gain_unless_unity(out_l, n, obj->output_gain);
  axo_apply_gain_unless_unity(out_r, n, obj->output_gain);
  return AXO_DSP_OK;
}
