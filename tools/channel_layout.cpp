#include "channel_layout.h"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cstdio>

namespace channels {

namespace {

using S = Speaker;

Speaker FromMap(int m) {
  switch (m) {
    case SF_CHANNEL_MAP_MONO: return S::Mono;
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT: return S::L;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT: return S::R;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: return S::C;
    case SF_CHANNEL_MAP_LFE: return S::LFE;
    case SF_CHANNEL_MAP_REAR_LEFT: return S::Lb;
    case SF_CHANNEL_MAP_REAR_RIGHT: return S::Rb;
    case SF_CHANNEL_MAP_SIDE_LEFT: return S::Ls;
    case SF_CHANNEL_MAP_SIDE_RIGHT: return S::Rs;
    default: return S::Other;
  }
}

const char* MapName(int m) {
  switch (m) {
    case SF_CHANNEL_MAP_REAR_CENTER: return "back centre";
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: return "front left of centre";
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: return "front right of centre";
    case SF_CHANNEL_MAP_TOP_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_CENTER: return "height";
    case SF_CHANNEL_MAP_AMBISONIC_B_W:
    case SF_CHANNEL_MAP_AMBISONIC_B_X:
    case SF_CHANNEL_MAP_AMBISONIC_B_Y:
    case SF_CHANNEL_MAP_AMBISONIC_B_Z: return "ambisonic";
    default: return "unnamed";
  }
}

// The engine's input layouts by channel count, in engine (ascending bit)
// order. In the 5.x layouts the surround pair (bits 3, 4) takes a file's
// back or side pair.
struct EngineLayout {
  int32_t count;
  uint32_t mask;
  std::vector<uint32_t> bits;
};
const EngineLayout kLayouts[] = {
    {2, 0x6, {1, 2}},
    {5, 0x1F, {0, 1, 2, 3, 4}},
    {6, 0x3F, {0, 1, 2, 3, 4, 5}},
    {8, 0x7A7, {0, 1, 2, 5, 7, 8, 9, 10}},
};

bool Has(uint32_t mask, uint32_t bit) { return bit < 32 && (mask >> bit & 1u) != 0; }

// Whether a file channel of this name belongs on a room bit.
bool NameFits(Speaker s, uint32_t bit) {
  switch (s) {
    case S::C: return bit == 0;
    case S::L: return bit == 1;
    case S::R: return bit == 2;
    case S::LFE: return bit == 5;
    case S::Lb: return bit == 3 || bit == 7;
    case S::Rb: return bit == 4 || bit == 8;
    case S::Ls: return bit == 3 || bit == 9;
    case S::Rs: return bit == 4 || bit == 10;
    default: return false;
  }
}

// The engine's bit of an engine input position for a file channel name, in
// a layout; -1 when the layout has no place for it.
int BitFor(const EngineLayout& l, Speaker s, bool sidePairIsSurround) {
  switch (s) {
    case S::C: return l.count >= 5 ? 0 : -1;
    case S::L: return 1;
    case S::R: return 2;
    case S::LFE: return l.count >= 6 ? 5 : -1;
    case S::Lb: return l.count == 8 ? 7 : sidePairIsSurround || l.count < 5 ? -1 : 3;
    case S::Rb: return l.count == 8 ? 8 : sidePairIsSurround || l.count < 5 ? -1 : 4;
    case S::Ls: return l.count == 8 ? 9 : !sidePairIsSurround || l.count < 5 ? -1 : 3;
    case S::Rs: return l.count == 8 ? 10 : !sidePairIsSurround || l.count < 5 ? -1 : 4;
    default: return -1;
  }
}

// Where the engine's inputs land in a room: for each input bit (ascending),
// the room bit, -1 for an input the engine drops (an LFE bit the room has
// no channel for). Empty text when the engine renders the block.
std::string Route(uint32_t inMask, uint32_t roomMask, uint32_t pairs, std::vector<std::pair<uint32_t, int>>* out) {
  const uint32_t n = static_cast<uint32_t>(std::popcount(inMask));
  if (n > pairs)
    return "the room has " + std::to_string(pairs) + " channels, fewer than the " + std::to_string(n) +
           " the engine is given";
  // The engine moves a 5.x surround pair to the 7.1 room's back pair.
  std::vector<std::pair<uint32_t, uint32_t>> inputs;  // (original bit, bit used for routing)
  for (uint32_t b = 0; b < 32; ++b)
    if (Has(inMask, b)) inputs.push_back({b, b});
  if (inMask <= 63 && roomMask == 0x7A7 && Has(inMask, 3) && Has(inMask, 4))
    for (auto& in : inputs) in.second = in.second == 3 ? 7 : in.second == 4 ? 8 : in.second;
  std::sort(inputs.begin(), inputs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  uint32_t routed = 0;
  for (const auto& in : inputs) routed |= 1u << in.second;
  uint32_t assigned = 0;
  size_t next = 0;
  out->clear();
  for (uint32_t b = 0; b < 32; ++b) {
    const bool inIn = Has(routed, b), inRoom = Has(roomMask, b);
    if (!inIn && !inRoom) continue;
    if (inIn && inRoom) {
      out->push_back({inputs[next++].first, static_cast<int>(b)});
      ++assigned;
    } else if (inRoom) {
      ++assigned;
    } else if (b == 5 || b == 16) {
      out->push_back({inputs[next++].first, -1});
    } else {
      return "the room has no " + BitName(b) + " channel";
    }
    if (assigned > pairs) return "the room's mask names more channels than it has";
  }
  return "";
}

}  // namespace

const char* Name(Speaker s) {
  switch (s) {
    case S::L: return "L";
    case S::R: return "R";
    case S::C: return "C";
    case S::LFE: return "LFE";
    case S::Lb: return "Lb";
    case S::Rb: return "Rb";
    case S::Ls: return "Ls";
    case S::Rs: return "Rs";
    case S::Mono: return "mono";
    default: return "other";
  }
}

std::string Describe(const std::vector<Speaker>& layout) {
  std::string s;
  for (Speaker x : layout) s += std::string(s.empty() ? "" : " ") + Name(x);
  return s;
}

std::string FileLayout(int32_t count, const std::vector<int>& map, std::vector<Speaker>* out) {
  out->clear();
  if (!map.empty()) {
    if (map.size() != static_cast<size_t>(count)) return "its channel map does not match its channel count";
    for (int m : map) {
      const Speaker s = FromMap(m);
      if (s == S::Other) return std::string("it has a ") + MapName(m) + " channel, which has no place in these layouts";
      if (std::find(out->begin(), out->end(), s) != out->end())
        return std::string("its channel map names ") + Name(s) + " twice";
      out->push_back(s);
    }
    return "";
  }
  switch (count) {
    case 1: *out = {S::Mono}; return "";
    case 2: *out = {S::L, S::R}; return "";
    case 3: *out = {S::L, S::R, S::C}; return "";
    case 4: *out = {S::L, S::R, S::Lb, S::Rb}; return "";
    case 5: *out = {S::L, S::R, S::C, S::Lb, S::Rb}; return "";
    case 6: *out = {S::L, S::R, S::C, S::LFE, S::Lb, S::Rb}; return "";
    case 8: *out = {S::L, S::R, S::C, S::LFE, S::Lb, S::Rb, S::Ls, S::Rs}; return "";
    case 7: return "7 channels without a channel map may be 6.1 or 7.0; write the file as WAVE_FORMAT_EXTENSIBLE with its channel mask";
    default: return std::to_string(count) + " channels have no WAV layout these tools know";
  }
}

std::string BitName(uint32_t bit) {
  switch (bit) {
    case 0: return "C";
    case 1: return "L";
    case 2: return "R";
    case 3: return "Ls";
    case 4: return "Rs";
    case 5: return "LFE";
    case 7: return "Lb";
    case 8: return "Rb";
    case 9: return "Ls";
    case 10: return "Rs";
    default: return "bit " + std::to_string(bit);
  }
}

std::vector<uint32_t> BitsInFileOrder(uint32_t mask) {
  static const uint32_t kNamed[] = {1, 2, 0, 5, 3, 4, 7, 8, 9, 10};
  std::vector<uint32_t> order;
  for (uint32_t b : kNamed)
    if (Has(mask, b)) order.push_back(b);
  for (uint32_t b = 0; b < 32; ++b)
    if (Has(mask, b) && std::find(order.begin(), order.end(), b) == order.end()) order.push_back(b);
  return order;
}

std::string PlanHeadphone(const std::vector<Speaker>& file, uint32_t roomMask, uint32_t roomPairs, bool superStereo,
                          HeadphonePlan* plan) {
  auto has = [&](Speaker s) { return std::find(file.begin(), file.end(), s) != file.end(); };
  if (has(S::Mono)) return "a mono file has no left and right channel to render";
  if (!has(S::L) || !has(S::R)) return "the file has no left and right pair (" + Describe(file) + ")";
  const bool backs = has(S::Lb) || has(S::Rb), sides = has(S::Ls) || has(S::Rs);
  std::string why = "no headphone layout holds " + Describe(file);
  bool routeFailed = false;
  for (const EngineLayout& l : kLayouts) {
    // A 5.x layout takes one surround pair, back or side.
    if (l.count < 8 && backs && sides) continue;
    HeadphonePlan p;
    p.engineChannels = l.count;
    p.engineMask = l.mask;
    p.source.assign(l.bits.size(), -1);
    p.roomBit.assign(file.size(), -1);
    bool fits = true;
    for (size_t f = 0; f < file.size() && fits; ++f) {
      const int bit = BitFor(l, file[f], sides);
      const auto at = std::find(l.bits.begin(), l.bits.end(), static_cast<uint32_t>(std::max(bit, 0)));
      if (bit < 0 || at == l.bits.end()) fits = false;
      else p.source[static_cast<size_t>(at - l.bits.begin())] = static_cast<int>(f);
    }
    if (!fits) continue;
    if (roomPairs > 0) {
      // Super stereo renders centre, left and right (mask 0x7) from the
      // left and right inputs and ignores the others.
      if (superStereo && file.size() > 2) {
        why = "super stereo renders only the left and right channels of a stereo file";
        break;
      }
      const uint32_t inMask = superStereo ? 0x7u : l.mask;
      std::vector<std::pair<uint32_t, int>> routes;
      const std::string e = Route(inMask, roomMask, roomPairs, &routes);
      if (!e.empty()) {
        // The smallest layout's reason tells the most.
        if (!routeFailed) why = superStereo ? "super stereo needs a room with C, L and R channels: " + e : e;
        routeFailed = true;
        continue;
      }
      bool named = true;
      for (size_t f = 0; f < file.size() && named; ++f) {
        const uint32_t inBit = l.bits[static_cast<size_t>(
            std::find(p.source.begin(), p.source.end(), static_cast<int>(f)) - p.source.begin())];
        for (const auto& [from, to] : routes)
          if (from == inBit) {
            p.roomBit[f] = to;
            if (to >= 0 && !NameFits(file[f], static_cast<uint32_t>(to))) named = false;
            if (to < 0 && file[f] != S::LFE) named = false;
          }
      }
      if (!named) {
        why = "the room's channels (mask 0x" + [&] {
          char b[16];
          std::snprintf(b, sizeof b, "%X", roomMask);
          return std::string(b);
        }() + ") do not match the file's " + Describe(file);
        continue;
      }
    }
    *plan = p;
    return "";
  }
  return why;
}

std::vector<int> HostOrderForEngine(int32_t engineChannels, bool remap) {
  // The technology's remap: engine position p reads host channel table[p].
  static const int kRemap6[] = {2, 0, 1, 4, 5, 3};
  static const int kRemap8[] = {2, 0, 1, 3, 4, 5, 6, 7};
  std::vector<int> order(static_cast<size_t>(std::max(engineChannels, 0)));
  for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
  const int* table = !remap ? nullptr : engineChannels == 6 ? kRemap6 : engineChannels == 8 ? kRemap8 : nullptr;
  if (table != nullptr)
    for (size_t p = 0; p < order.size(); ++p) order[static_cast<size_t>(table[p])] = static_cast<int>(p);
  return order;
}

}  // namespace channels
