#include "dsp/aeq.h"

namespace {

// Identity section and gain, one table per rate so that the engine's
// per-rate set-up can point each rate at its own defaults.
const float kIdentity32k[6] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
const float kIdentity44k[6] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
const float kIdentity48k[6] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

struct DefaultSet {
  int32_t rate;  // Hz
  AXOAeqCoefSet set;
};
// Order 2 gives (2 + 1) / 2 = 1 section, so a set's table holds 5 * 1 + 1 = 6 floats.
constexpr DefaultSet kDefaults[AXO_RATE_COUNT] = {
    {32000, {2, 0, kIdentity32k, nullptr}},
    {44100, {2, 0, kIdentity44k, nullptr}},
    {48000, {2, 0, kIdentity48k, nullptr}},
};
static_assert(axo_rate_rows_ordered(kDefaults), "one row per rate, in rate order");

// Input chunk for an FIR run in place: the chunk's inputs are saved here and
// the kernel writes the outputs over them; the history carries the earlier
// inputs from chunk to chunk, so the result equals one run over the block.
constexpr int32_t kInPlaceChunk = 256;

// A block of 600 samples runs as chunks of 256, 256 and 88, so the stack buffer stays at 256
// floats however long the block is.
void fir_in_place(float* x, int32_t n, const float* h, int32_t taps, float* history) {
  float saved[kInPlaceChunk];
  for (int32_t start = 0; start < n; start += kInPlaceChunk) {
    const int32_t len = n - start < kInPlaceChunk ? n - start : kInPlaceChunk;
    axo_copy(x + start, saved, len);
    axo_fir(saved, len, h, taps, x + start, history);
  }
}

// Both ranges are half-open: buffers that merely touch do not overlap, while equal pointers do for
// n above 0.
bool overlaps(const float* a, const float* b, int32_t n) {
  const uintptr_t pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  const uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(float);
  return pa < pb + bytes && pb < pa + bytes;
}

}  // namespace

int32_t axo_aeq_create(AXOAeqObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context,
                       const AXOAeqConfig* config) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  if (config == nullptr || config->max_fir_taps < 0) return AXO_DSP_OUT_OF_RANGE;
  const int32_t max_order = config->max_iir_order;
  const size_t history_floats = static_cast<size_t>(config->max_fir_taps) + 2u;
  const size_t sizes[3] = {sizeof(AXOAeqObj), history_floats * sizeof(float),
                           max_order > 0 ? axo_iir_cascade_size(max_order) : 0u};
  void* blocks[3] = {nullptr, nullptr, nullptr};
  // With no positive order only the object and the history are requested. The checks below then
  // report a failure of those two first, the bad order second and a missing cascade block last.
  const int32_t count = max_order > 0 ? 3 : 2;
  const int32_t rc = axo_acquire_blocks(blocks, sizes, count, workspace, alloc, context);
  if (blocks[0] == nullptr || blocks[1] == nullptr) return AXO_DSP_NO_MEMORY;
  if (max_order <= 0) return AXO_DSP_OUT_OF_RANGE;
  if (rc != AXO_DSP_OK) return AXO_DSP_NO_MEMORY;
  AXOIirCascade* cascade = axo_iir_cascade_place(blocks[2], max_order);
  if (cascade == nullptr) return AXO_DSP_NO_MEMORY;

  AXOAeqObj* obj = static_cast<AXOAeqObj*>(blocks[0]);
  obj->enable = 1;
  obj->input_gain = 1.0f;
  obj->output_gain = 1.0f;
  obj->bypass_gain = 1.0f;
  obj->fir_coefs = nullptr;
  // Length 0 differs from every length a load can set (at least 1), so the first load takes the
  // clearing branch.
  obj->fir_length = 0;
  obj->max_iir_order = max_order;
  obj->max_fir_taps = config->max_fir_taps;
  obj->fir_history = static_cast<float*>(blocks[1]);
  for (size_t i = 0; i < history_floats; ++i) obj->fir_history[i] = 0.0f;
  obj->cascade = cascade;
  *out = obj;
  return AXO_DSP_OK;
}

void axo_aeq_reset(AXOAeqObj* obj) {
  if (obj == nullptr) return;
  const size_t history_floats = static_cast<size_t>(obj->max_fir_taps) + 2u;
  for (size_t i = 0; i < history_floats; ++i) obj->fir_history[i] = 0.0f;
  axo_iir_cascade_reset(obj->cascade);
}

int32_t axo_aeq_init(AXOAeqObj* obj, const AXOAeqCoefSet* set) {
  if (obj == nullptr || set == nullptr) return AXO_DSP_OUT_OF_RANGE;
  const int32_t taps = set->fir_taps;
  const int32_t order = set->iir_order;
  // Every check that refuses a set stays above the first write, so that the set loaded before
  // keeps running.
  if (taps < 0 || order < 0) return AXO_DSP_OUT_OF_RANGE;
  if ((taps > 0 && set->fir_table == nullptr) || (order > 0 && set->iir_table == nullptr)) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  if (taps > obj->max_fir_taps || order > obj->max_iir_order) return AXO_DSP_OUT_OF_RANGE;

  const int32_t length = taps + 1;
  obj->fir_coefs = set->fir_table;
  // Going from 8 taps to 4 changes the length from 9 to 5 and clears floats 0 to 3, the same
  // length - 1 floats that finish_block flushes.
  if (length != obj->fir_length) {
    for (int32_t i = 0; i < taps; ++i) obj->fir_history[i] = 0.0f;
  }
  obj->fir_length = length;

  if (order == 0) return AXO_DSP_OUT_OF_RANGE;
  return axo_iir_cascade_init(obj->cascade, order, set->iir_table);
}

namespace {

// A null cascade counts as not running, so callers may read its section count once this is true.
bool running_cascade(const AXOAeqObj* obj) { return obj->cascade != nullptr && obj->cascade->enable != 0; }

// Everything after the cascade: the FIR (or the copy), the output gain and
// the flush of the FIR history.
void finish_block(AXOAeqObj* obj, float* input, float* output, int32_t n) {
  const int32_t length = obj->fir_length;
  if (length < 2 || obj->fir_coefs == nullptr) {
    axo_copy(input, output, n);
  } else if (overlaps(input, output, n)) {
    // A partly overlapping input is first moved whole to the output, so the chunked run deals with
    // a single buffer.
    if (input != output) axo_copy(input, output, n);
    fir_in_place(output, n, obj->fir_coefs, length, obj->fir_history);
  } else {
    axo_fir(input, n, obj->fir_coefs, length, output, obj->fir_history);
  }
  axo_apply_gain_unless_unity(output, n, obj->output_gain);
  // The history holds past inputs: at block end tiny and non-finite ones
  // become 0, so a silent tail never runs the FIR on subnormal values.
  if (length >= 2 && obj->fir_coefs != nullptr) axo_flush_states(obj->fir_history, length - 1);
}

}  // namespace

int32_t axo_aeq_process(AXOAeqObj* obj, float* input, float* output, int32_t n) {
  if (obj == nullptr || input == nullptr || output == nullptr || n <= 0) return AXO_DSP_OUT_OF_RANGE;
  // Bypass leaves the cascade states and the FIR history alone; processing resumes from them when
  // enable is set again.
  if (obj->enable == 0) {
    axo_copy(input, output, n);
    axo_apply_gain_unless_unity(output, n, obj->bypass_gain);
    return AXO_DSP_OK;
  }
  axo_apply_gain_unless_unity(input, n, obj->input_gain);
  if (running_cascade(obj)) axo_iir_cascade_run(obj->cascade, input, n);
  finish_block(obj, input, output, n);
  return AXO_DSP_OK;
}

int32_t axo_aeq_process_stereo(AXOAeqObj* left, AXOAeqObj* right, float* input_l, float* input_r,
                               float* output_l, float* output_r, int32_t n) {
  if (left == nullptr || right == nullptr || input_l == nullptr || input_r == nullptr || output_l == nullptr ||
      output_r == nullptr || n <= 0) {
    return AXO_DSP_OUT_OF_RANGE;
  }
  // The joint run filters both inputs before it writes an output. If input_r overlapped output_l,
  // two calls in sequence would feed left results into the right channel, which the joint run
  // would miss. The outputs need no comparison with each other: left is finished before right
  // either way.
  const bool paired = left->enable != 0 && right->enable != 0 && running_cascade(left) && running_cascade(right) &&
                      left->cascade->section_count == right->cascade->section_count &&
                      !overlaps(input_l, input_r, n) && !overlaps(input_l, output_r, n) &&
                      !overlaps(input_r, output_l, n);
  if (!paired) {
    const int32_t rc = axo_aeq_process(left, input_l, output_l, n);
    const int32_t rc_r = axo_aeq_process(right, input_r, output_r, n);
    // The right channel is processed even if the left one failed; the left result is reported
    // first.
    return rc != AXO_DSP_OK ? rc : rc_r;
  }
  axo_apply_gain_unless_unity(input_l, n, left->input_gain);
  axo_apply_gain_unless_unity(input_r, n, right->input_gain);
  axo_iir_cascade_run_stereo(left->cascade, right->cascade, input_l, input_r, n);
  finish_block(left, input_l, output_l, n);
  finish_block(right, input_r, output_r, n);
  return AXO_DSP_OK;
}

const AXOAeqCoefSet* axo_aeq_default_set(int32_t rate) {
  const DefaultSet* d = axo_rate_row(kDefaults, rate);
  // The pointer leads into a static table: it stays valid for the whole program and is not to be
  // freed.
  return d != nullptr ? &d->set : nullptr;
}
