/*
 * Scales a stereo pair in place, one block at a time, by a volume gain, a balance attenuation and,
 * when muting changes, a linear ramp. The process function chooses the path from enable, mute and
 * faded_in; the ramps apply the volume themselves, and balance follows on unmuted blocks. faded_in
 * carries the fade position from one block to the next, so blocks must be processed in stream
 * order.
 */
#include "dsp/mvol.h"

#include <cassert>

#include "dsp/kernels.h"

const float axo_mvol_step_gain_table[AXO_MVOL_STEP_COUNT] = {
    0.0f,      0.000352f, 0.000443f, 0.000562f, 0.000717f, 0.000916f, 0.001168f, 0.001482f, 0.001862f, 0.00231f,
    0.002819f, 0.003355f, 0.003956f, 0.004629f, 0.005383f, 0.006228f, 0.007181f, 0.008262f, 0.009497f, 0.010924f,
    0.012589f, 0.014556f, 0.016872f, 0.019574f, 0.022693f, 0.026247f, 0.030238f, 0.03464f,  0.039399f, 0.044416f,
    0.049551f, 0.054672f, 0.059743f, 0.064739f, 0.069655f, 0.07451f,  0.079342f, 0.084211f, 0.089201f, 0.094419f,
    0.1f,      0.105743f, 0.111357f, 0.116873f, 0.122337f, 0.127808f, 0.133364f, 0.139093f, 0.145104f, 0.151521f,
    0.158489f, 0.166045f, 0.174101f, 0.182631f, 0.191602f, 0.200967f, 0.210669f, 0.220635f, 0.230781f, 0.241004f,
    0.251189f, 0.26123f,  0.271141f, 0.280975f, 0.290796f, 0.300683f, 0.310729f, 0.321038f, 0.331729f, 0.342937f,
    0.354813f, 0.367296f, 0.380223f, 0.393609f, 0.407468f, 0.421818f, 0.436673f, 0.452049f, 0.467964f, 0.484433f,
    0.501476f, 0.519112f, 0.537366f, 0.556258f, 0.575811f, 0.596048f, 0.616993f, 0.63867f,  0.661104f, 0.684323f,
    0.708353f, 0.733791f, 0.761051f, 0.789863f, 0.819902f, 0.850786f, 0.88207f,  0.913243f, 0.943726f, 0.972878f,
    1.0f,
};

const float axo_mvol_balance_gain_table[AXO_MVOL_BALANCE_COUNT] = {
    1.0f, 0.9877f, 0.9511f, 0.891f, 0.809f, 0.7071f, 0.5878f, 0.454f, 0.309f, 0.1564f, 0.0f,
};

namespace {

// Each public stage repeats this check because it can be called on its own. Requiring n > 0 also
// keeps the ramps from dividing by zero.
bool pair_ok(const AXOMvolObj* obj, const AXOStereoBuffers* pair, int32_t n) {
  return obj != nullptr && pair != nullptr && pair->left != nullptr && pair->right != nullptr && n > 0;
}

void gain_both(const AXOStereoBuffers* pair, int32_t n, float g) {
  axo_apply_gain_unless_unity(pair->left, n, g);
  axo_apply_gain_unless_unity(pair->right, n, g);
}

// The step index, asserted in range; clamped when assertions are compiled
// out so the table is never read outside its bounds.
// The boost as used: held to 1 .. 32, NaN as 1 (a boost of 0 would divide
// by zero below).
float used_boost(float boost) {
  // The negated test also catches NaN, which fails every ordered comparison; boost < 1.0f would
  // let it through.
  if (!(boost >= 1.0f)) return 1.0f;
  return boost <= 32.0f ? boost : 32.0f;
}

int32_t checked_step(const AXOMvolObj* obj) {
  assert(obj->step >= 0 && obj->step <= obj->top_step);
  int32_t s = obj->step;
  if (s < 0) s = 0;
  if (s > obj->top_step) s = obj->top_step;
  return s;
}

// Holding the value to twice the centre keeps the offset on either side inside the table: with
// centre 10, a balance of 25 becomes 20, whose offset 10 is the last entry.
int32_t checked_balance(const AXOMvolObj* obj) {
  assert(obj->balance >= 0 && obj->balance <= 2 * obj->balance_center);
  int32_t b = obj->balance;
  if (b < 0) b = 0;
  if (b > 2 * obj->balance_center) b = 2 * obj->balance_center;
  return b;
}

void plain_step_gain(AXOMvolObj* obj, const AXOStereoBuffers* pair, int32_t n) {
  gain_both(pair, n, obj->step_gains[checked_step(obj)]);
}

}  // namespace

// Writes every field, so the object does not depend on what the acquired block contained. Step 20
// selects a gain of 0.012589.
void axo_mvol_set_defaults(AXOMvolObj* obj) {
  if (obj == nullptr) return;
  obj->enable = 1;
  obj->step = 20;
  obj->balance = 10;
  obj->mute = 0;
  obj->bypass_gain = 1.0f;
  obj->chain_enabled = 1;
  obj->boost = 1.0f;
  obj->handoff = 1.0f;
  obj->handoff_active = 1;
  obj->faded_in = 0;
  obj->top_step = AXO_MVOL_STEP_COUNT - 1;
  obj->balance_center = AXO_MVOL_BALANCE_COUNT - 1;
  // The object only points at these static tables and does not own them. Other tables would have
  // to match top_step and balance_center in length.
  obj->step_gains = axo_mvol_step_gain_table;
  obj->balance_gains = axo_mvol_balance_gain_table;
}

int32_t axo_mvol_create(AXOMvolObj** out, const AXOWorkspace* workspace, AXOAllocFn alloc, void* context) {
  if (out == nullptr) return AXO_DSP_OUT_OF_RANGE;
  *out = nullptr;
  const size_t sizes[1] = {sizeof(AXOMvolObj)};
  void* blocks[1] = {nullptr};
  const int32_t rc = axo_acquire_blocks(blocks, sizes, 1, workspace, alloc, context);
  if (rc != AXO_DSP_OK) return rc;
  AXOMvolObj* obj = static_cast<AXOMvolObj*>(blocks[0]);
  axo_mvol_set_defaults(obj);
  *out = obj;
  return AXO_DSP_OK;
}

void axo_mvol_reset(AXOMvolObj* obj) {
  if (obj == nullptr) return;
  obj->handoff_active = 1;
  obj->faded_in = 0;
}

void axo_mvol_step_gain(AXOMvolObj* obj, const AXOStereoBuffers* pair, int32_t n) {
  if (!pair_ok(obj, pair, n)) return;
  const float g = obj->step_gains[checked_step(obj)];
  const float boost = used_boost(obj->boost);
  // With boost 4 the limit is 0.25. Step 60 (0.251189) lies above it, so the block keeps unity
  // gain and 1.004756 is handed off; step 59 (0.241004) lies below, so the block is scaled by
  // 0.964016 and nothing is handed off.
  if (boost != 1.0f && g > 1.0f / boost) {
    gain_both(pair, n, obj->step_gains[obj->top_step]);
    obj->handoff = boost * g;
    obj->handoff_active = 1;
  } else {
    gain_both(pair, n, boost != 1.0f ? boost * g : g);
    obj->handoff = 1.0f;
    obj->handoff_active = 0;
  }
}

void axo_mvol_balance(AXOMvolObj* obj, const AXOStereoBuffers* pair, int32_t n) {
  if (!pair_ok(obj, pair, n)) return;
  const int32_t b = checked_balance(obj);
  const int32_t c = obj->balance_center;
  // Only the channel on the far side is attenuated: balance 13 scales left by entry 3 (0.891),
  // balance 7 scales right by the same entry.
  if (b > c) {
    axo_apply_gain_unless_unity(pair->left, n, obj->balance_gains[b - c]);
  } else if (b < c) {
    axo_apply_gain_unless_unity(pair->right, n, obj->balance_gains[c - b]);
  }
}

void axo_mvol_mute_ramp(AXOMvolObj* obj, const AXOStereoBuffers* pair, int32_t n) {
  if (!pair_ok(obj, pair, n)) return;
  // Runs even when the block is about to be zeroed, because it also refreshes handoff and
  // handoff_active.
  axo_mvol_step_gain(obj, pair, n);
  float* l = pair->left;
  float* r = pair->right;
  if (obj->faded_in == 1) {
    const float fn = static_cast<float>(n);
    // For n = 4 the weights are 1, 0.75, 0.5, 0.25. Zero is not reached here; the next muted block
    // finds faded_in at 0 and writes silence.
    for (int32_t k = 0; k < n; ++k) {
      const float w = 1.0f - static_cast<float>(k) / fn;
      l[k] *= w;
      r[k] *= w;
    }
    obj->faded_in = 0;
  } else {
    for (int32_t k = 0; k < n; ++k) {
      l[k] = 0.0f;
      r[k] = 0.0f;
    }
  }
}

void axo_mvol_unmute_ramp(AXOMvolObj* obj, const AXOStereoBuffers* pair, int32_t n) {
  if (!pair_ok(obj, pair, n)) return;
  axo_mvol_step_gain(obj, pair, n);
  float* l = pair->left;
  float* r = pair->right;
  const float fn = static_cast<float>(n);
  // For n = 4 the weights are 0, 0.25, 0.5, 0.75, and the following block continues at full
  // weight.
  for (int32_t k = 0; k < n; ++k) {
    const float w = static_cast<float>(k) / fn;
    l[k] *= w;
    r[k] *= w;
  }
  obj->faded_in = 1;
}

void axo_mvol_process(AXOMvolObj* obj, const AXOStereoBuffers* pair, int32_t n) {
  if (!pair_ok(obj, pair, n)) return;
  // The bypass leaves faded_in and the hand-off fields alone, so enabling again resumes from the
  // earlier fade state.
  if (obj->enable == 0) {
    gain_both(pair, n, obj->bypass_gain);
    return;
  }
  if (obj->faded_in == 1) {
    if (obj->mute != 0) {
      axo_mvol_mute_ramp(obj, pair, n);
    } else {
      if (obj->chain_enabled != 0) {
        axo_mvol_step_gain(obj, pair, n);
      } else {
        plain_step_gain(obj, pair, n);
      }
      axo_mvol_balance(obj, pair, n);
    }
  } else {
    if (obj->mute != 0) {
      axo_mvol_mute_ramp(obj, pair, n);
    } else {
      // The ramp already includes the step gain. Calling that here as well would apply the volume
      // twice, turning step 40 from 0.1 into 0.01.
      axo_mvol_unmute_ramp(obj, pair, n);
      axo_mvol_balance(obj, pair, n);
    }
  }
}
