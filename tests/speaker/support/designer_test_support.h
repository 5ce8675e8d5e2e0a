// Test helpers for the filter designers: a client that records every
// callback, guard-filled output buffers, fixed-point cascades rebuilt as
// float tables, and pole radii.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "framework/axotech_interfaces.h"

namespace axo_test {

// Records the callbacks of the designers it serves; `rewrite`, when set,
// may change an attribute value the way a utility republishing it would.
class RecordingClient : public IAXOTechUtilityDesignerClient {
 public:
  struct Attr {
    IAXOTechUtilityDesigner* designer;
    int32_t local;
    int32_t attribute;
  };
  void OnAttribute(IAXOTechUtilityDesigner* d, int32_t local, int32_t attribute, AXOTechValue* value) override {
    attributes.push_back({d, local, attribute});
    if (rewrite) rewrite(local, attribute, value);
  }
  void OnControlChanged(IAXOTechUtilityDesigner* d) override {
    changed.push_back(d);
    if (onChanged) onChanged(d);
  }
  void Clear() {
    attributes.clear();
    changed.clear();
  }

  std::vector<Attr> attributes;
  std::vector<IAXOTechUtilityDesigner*> changed;
  std::function<void(int32_t, int32_t, AXOTechValue*)> rewrite;
  std::function<void(IAXOTechUtilityDesigner*)> onChanged;
};

// Bytes with a guard pattern on both sides of a `bytes`-long window.
class GuardedBuffer {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr unsigned char kFill = 0xA5;
  explicit GuardedBuffer(size_t bytes) : bytes_(bytes), store_(bytes + 2 * kGuard + 16, kFill) {}
  // 16-byte aligned start of the window.
  void* data() {
    auto p = reinterpret_cast<uintptr_t>(store_.data() + kGuard);
    return reinterpret_cast<void*>((p + 15) & ~uintptr_t{15});
  }
  template <typename T>
  T* as() {
    return static_cast<T*>(data());
  }
  size_t size() const { return bytes_; }
  // True when nothing outside the window was written.
  bool GuardsIntact() {
    const unsigned char* w = static_cast<unsigned char*>(data());
    for (const unsigned char* p = store_.data(); p < w; ++p)
      if (*p != kFill) return false;
    for (const unsigned char* p = w + bytes_; p < store_.data() + store_.size(); ++p)
      if (*p != kFill) return false;
    return true;
  }
  // True when the window itself is untouched as well.
  bool Untouched() {
    const unsigned char* w = static_cast<unsigned char*>(data());
    return GuardsIntact() && std::all_of(w, w + bytes_, [](unsigned char c) { return c == kFill; });
  }

 private:
  size_t bytes_;
  std::vector<unsigned char> store_;
};

// A fixed-point export of `sections` sections ({shift, b0, b1, b2, a1, a2}
// each, then {shift, gain}) rebuilt as a float cascade table: a word w with
// shift k stands for w * 2^(k - W).
template <typename Word>
std::vector<float> RebuildFixed(const Word* words, int32_t sections, int bits) {
  std::vector<float> table(5 * static_cast<size_t>(sections) + 1);
  for (int32_t s = 0; s < sections; ++s) {
    const int32_t k = words[6 * s];
    for (int j = 0; j < 5; ++j) table[5 * s + j] = static_cast<float>(std::ldexp(double(words[6 * s + 1 + j]), k - bits));
  }
  table[5 * sections] = static_cast<float>(std::ldexp(double(words[6 * sections + 1]), words[6 * sections] - bits));
  return table;
}

// Largest pole magnitude of a section {b0, b1, b2, a1, a2} (feedback added:
// poles are the roots of z^2 - a1 z - a2).
inline double PoleRadius(const float* s) {
  const std::complex<double> a1 = s[3], a2 = s[4];
  const std::complex<double> d = std::sqrt(a1 * a1 + 4.0 * a2);
  return std::max(std::abs((a1 + d) / 2.0), std::abs((a1 - d) / 2.0));
}

}  // namespace axo_test
