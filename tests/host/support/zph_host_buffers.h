// What a host test of "QEL ZPH" needs around the object: a directory for
// the room files it writes, host channel rings, noise, and a runner that
// feeds a whole programme through Process in host buffers of varying sizes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "axo_host_library.h"
#include "host/support/zph_room_files.h"

namespace zphhost {

// A directory of its own for the files one test writes.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/axo-zph-XXXXXX";
    const char* p = mkdtemp(tmpl);
    if (p == nullptr) throw std::runtime_error("mkdtemp");
    path = p;
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string f = path + "/" + name;
    zphroom::WriteFile(f, bytes.data(), bytes.size());
    return f;
  }
};

// n host channels with ids 0..n-1 on each side, closed rings.
struct HostBuffers {
  std::vector<std::vector<float>> in, out;
  std::vector<AXODSPChannelBuffer> inNodes, outNodes;
  HostBuffers(int32_t inChannels, int32_t outChannels, size_t frames)
      : in(inChannels, std::vector<float>(frames)), out(outChannels, std::vector<float>(frames)) {
    inNodes.resize(in.size());
    outNodes.resize(out.size());
    Link(inNodes, in);
    Link(outNodes, out);
  }
  static void Link(std::vector<AXODSPChannelBuffer>& nodes, std::vector<std::vector<float>>& data) {
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].samples = data[i].data();
      nodes[i].channelId = static_cast<int32_t>(i);
      nodes[i].next = &nodes[(i + 1) % nodes.size()];
    }
  }
  const AXODSPChannelBuffer* inHead() const { return inNodes.empty() ? nullptr : &inNodes[0]; }
  const AXODSPChannelBuffer* outHead() const { return outNodes.empty() ? nullptr : &outNodes[0]; }
};

inline std::vector<std::vector<float>> Noise(size_t channels, size_t frames, uint32_t seed, float scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-scale, scale);
  std::vector<std::vector<float>> v(channels, std::vector<float>(frames));
  for (auto& ch : v)
    for (float& s : ch) s = u(rng);
  return v;
}

// Runs a whole programme through the object in host buffers of varying
// sizes (as many output channels as inputs); returns output channels 0 and 1.
inline std::vector<std::vector<float>> RunProgramme(IAXODSP* obj, const std::vector<std::vector<float>>& programme) {
  const size_t frames = programme[0].size();
  const int32_t n = static_cast<int32_t>(programme.size());
  std::vector<std::vector<float>> result(2, std::vector<float>(frames, 0.0f));
  const size_t sizes[] = {333, 512, 1, 700, 64};
  size_t at = 0;
  for (size_t i = 0; at < frames; ++i) {
    const size_t len = std::min(sizes[i % 5], frames - at);
    HostBuffers b(n, n, len);
    for (int32_t c = 0; c < n; ++c) std::copy_n(programme[c].begin() + at, len, b.in[c].begin());
    EXPECT_TRUE(obj->Process(b.inHead(), b.outHead(), static_cast<uint32_t>(len)));
    for (int c = 0; c < 2; ++c) std::copy_n(b.out[c].begin(), len, result[c].begin() + at);
    at += len;
  }
  return result;
}

// Init at the rate, the room file and index selected, reverb bypassed and
// limiter off: the output is the room's convolution alone.
inline bool Configure(IAXODSP* obj, int32_t channels, int32_t rate, const std::string& file) {
  bool ok = obj->Init(channels, rate);
  ok &= obj->SetParameterInt("ZPH-Bypass Reverb", 1);
  ok &= obj->SetParameterInt("ZPH-Limiter", 0);
  ok &= obj->SetParameterText("ZPH-QELCS File", file.c_str());
  ok &= obj->SetParameterInt(channels > 2 ? "ZPH-Multi-Ch Room Model Id" : "ZPH-Stereo Room Model Id", 0);
  return ok;
}

inline double Peak(const std::vector<float>& v) {
  double m = 0.0;
  for (float s : v) m = std::max(m, std::fabs(static_cast<double>(s)));
  return m;
}

}  // namespace zphhost
