// Channel names and the mapping between the WAV channel order that both
// tools take and the orders of the headphone engine and its rooms.
//
// Files come in WAV order: L, R, C, LFE, then the back pair (Lb, Rb), then
// the side pair (Ls, Rs), as WAVE_FORMAT_EXTENSIBLE orders its speaker
// bits; where libsndfile gives a file's channel map, that map names the
// channels instead. A 5.x file has one surround pair, back or side.
//
// The headphone engine and its rooms order channels by the bits of a
// channel mask: 0 C, 1 L, 2 R, 3 and 4 the surround pair of a 5.x layout,
// 5 LFE, 7 and 8 the back pair and 9 and 10 the side pair of a 7.1 layout.
// Other bits have no name here; channels of such bits follow the named
// ones in bit order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace channels {

enum class Speaker { L, R, C, LFE, Lb, Rb, Ls, Rs, Mono, Other };

// "L", "R", "C", "LFE", "Lb", "Rb", "Ls", "Rs", "mono", "other".
const char* Name(Speaker s);

// A file's channels by name. `map` holds libsndfile's channel map
// (SF_CHANNEL_MAP_* values), empty when the file has none; without one the
// WAV defaults for the count are used: 1 mono, 2 L R, 3 L R C, 4 L R Lb Rb,
// 5 L R C Lb Rb, 6 L R C LFE Lb Rb, 8 L R C LFE Lb Rb Ls Rs (7 channels
// have no default: 6.1 and 7.0 both use that count). Empty text on
// success, else the reason.
std::string FileLayout(int32_t count, const std::vector<int>& map, std::vector<Speaker>* out);
// "L R C LFE Lb Rb" for a layout.
std::string Describe(const std::vector<Speaker>& layout);

// The name of a room or engine mask bit: "C", "L", "R", "Ls", "Rs" (bits 3
// and 4, the 5.x surround pair), "LFE", "Lb", "Rb", "Ls", "Rs" (bits 9 and
// 10), or "bit N".
std::string BitName(uint32_t bit);

// The bits of a room mask in the order their responses are given in WAV
// order: for each position k, the mask bit whose response is the k-th
// file. Named bits first (L R C LFE, the 5.x surrounds, Lb Rb, Ls Rs), the
// others after them in bit order.
std::vector<uint32_t> BitsInFileOrder(uint32_t mask);

// How a file's channels feed the headphone technology.
struct HeadphonePlan {
  int32_t engineChannels = 0;  // the channel count the technology is set up with
  uint32_t engineMask = 0;     // the engine's mask for that count
  // For each engine input position (ascending bits of engineMask), the
  // file channel that feeds it, -1 for silence.
  std::vector<int> source;
  // For each file channel, the room bit it lands on (filled when a room
  // mask was given).
  std::vector<int> roomBit;
};

// Chooses the smallest engine layout (2.0, 5.0, 5.1, 7.1) that holds every
// channel of the file, and, when a room is given (roomPairs > 0), that puts
// each channel on the room channel of its name, following the engine's
// routing from its mask to the room's. `superStereo`: the engine renders
// centre, left and right from the left and right inputs. Empty text on
// success, else the reason.
std::string PlanHeadphone(const std::vector<Speaker>& file, uint32_t roomMask, uint32_t roomPairs, bool superStereo,
                          HeadphonePlan* plan);

// The host channel ring the headphone technology reads: with its remap
// switch on it takes 5.1 and 7.1 in WAV order (L R C LFE ...) and reorders
// them itself; otherwise, and for other counts, in engine order. For each
// host channel id, the engine position whose signal it must carry.
std::vector<int> HostOrderForEngine(int32_t engineChannels, bool remap);

}  // namespace channels
