// Every speaker module behind one table of its shared entry points, for the
// tests that check all modules alike (per-rate set-up, workspace sizes,
// recovery from non-finite input, silence).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "dsp/support/test_alloc.h"

namespace axo_test {

struct ModuleCase {
  const char* name;
  // Creates the module from `alloc` and writes the settings under test (every
  // optional stage on); null on failure.
  std::function<void*(TestAlloc& alloc)> create;
  // Bytes of the module's own record (compared around a refused set-up).
  size_t object_bytes;
  // axo_<m>_init_rate; empty for a module without per-rate data.
  std::function<int32_t(void* obj, int32_t hz)> init_rate;
  // axo_<m>_workspace_bytes; null when process takes no workspace.
  size_t (*workspace_bytes)(int32_t frames);
  // One block of n frames on six channels: ch[0] and ch[1] are the stereo
  // input and output, ch[2..5] further outputs, or further inputs when
  // `six_inputs`.
  std::function<int32_t(void* obj, float* const* ch, int32_t n, void* workspace)> process;
  bool six_inputs;
  // Longest pure delay, in frames, that an input sample crosses before it
  // stops reaching the output (0 for none).
  int32_t delay_frames;
};

std::vector<ModuleCase> module_cases();

}  // namespace axo_test
