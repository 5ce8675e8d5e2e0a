// zpcwrite: makes a room-model file for the headphone virtualiser from
// measured impulse responses (one audio file per room channel, its two
// channels the left and right ear) or from a synthetic room.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_file.h"
#include "room_writer.h"

namespace {

// Printed to stdout by --help and to stderr after every bad-argument message. The defaults quoted
// here (1024 taps, seed 1, cut-off 8000) are plain text repeated from the initial values in main,
// so a change to one must be made in both.
const char* kUsage =
    "usage: zpcwrite [options] OUT [IR.wav ...]\n"
    "\n"
    "Writes one room model to OUT, as a ZPC file, or as a QELCS\n"
    "configuration set when OUT ends in .qelcs (or with --format).\n"
    "\n"
    "Room channels come from the impulse-response files, one per channel in\n"
    "channel order, each with two channels: left ear, right ear. Responses\n"
    "are zero-padded to a power of two (at least 1024 taps).\n"
    "\n"
    "  --synthetic N    no files: N channels of decaying-noise responses\n"
    "  --taps N         synthetic response length, a power of two (1024)\n"
    "  --seed N         synthetic noise seed (1)\n"
    "  --rate HZ        sample rate of the room (default: the files' rate,\n"
    "                   48000 for a synthetic room)\n"
    "  --mask HEX       channel mask (default: 2.0 0x6, 5.0 0x1F, 5.1 0x3F,\n"
    "                   7.1 0x7A7, 11.1 0x180A7A7; other counts need it)\n"
    "  --name TEXT      room name\n"
    "  --uuid TEXT      36-character UUID (default: made from the name)\n"
    "  --reverb-cut HZ  reverberator input cut-off (8000)\n"
    "  --reverb-gain G  reverberator level, 0 to 1 (0)\n"
    "  --format zpc|qelcs\n"
    "  --help           show this text\n"
    "\n"
    "Exit status: 0 written, 1 an input file or the output could not be\n"
    "read or written, 2 bad command line or room description.\n";

// Accepts a whole string as an unsigned number no larger than max. Signs are refused up front
// because strtoull would take "-1" and wrap it to a huge value. A null pointer fails too, which
// lets callers pass a missing option argument straight in. On failure *out keeps its old value.
bool ParseUint(const char* s, uint64_t max, uint64_t* out, int base = 10) {
  if (s == nullptr || *s == '\0' || *s == '-' || *s == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s, &end, base);
  // errno catches values too big for 64 bits, and the end pointer catches trailing text, so "48k"
  // is rejected instead of being read as 48.
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// Returns the exit status for a bad command line, so main can report and leave in one statement.
int Usage(const std::string& why) {
  std::fprintf(stderr, "zpcwrite: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// The size test must come first: without it the unsigned subtraction would wrap for a string
// shorter than the tail.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Runs in three stages: parse all options, build a room from noise or from files, then apply the
// overrides and write the image. Options are only recorded while parsing, so their order on the
// command line does not matter, and the output is not touched until the room has passed Check.
int main(int argc, char** argv) {
  std::vector<std::string> positional;
  // Zero means "not given" for synthetic and rate, which is why the parser refuses an explicit 0
  // for both. A mask of 0 does parse, so it needs the separate haveMask flag.
  uint64_t synthetic = 0, taps = 1024, seed = 1, rate = 0, mask = 0, cut = 8000;
  bool haveMask = false, haveGain = false;
  double gain = 0.0;
  std::string name, uuidText, format;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument by advancing i, so the loop does not see it again as an option or
    // file name. Returns null when the option is the last argument.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--synthetic") {
      if (!ParseUint(value(), 32, &synthetic) || synthetic == 0) return Usage("--synthetic takes 1 to 32 channels");
    } else if (a == "--taps") {
      if (!ParseUint(value(), 65536, &taps)) return Usage("--taps takes a power of two up to 65536");
    } else if (a == "--seed") {
      if (!ParseUint(value(), UINT32_MAX, &seed)) return Usage("--seed takes a whole number");
    } else if (a == "--rate") {
      if (!ParseUint(value(), 384000, &rate) || rate == 0) return Usage("--rate takes 1 to 384000 Hz");
    } else if (a == "--mask") {
      const char* v = value();
      if (v != nullptr && (std::strncmp(v, "0x", 2) == 0 || std::strncmp(v, "0X", 2) == 0)) v += 2;
      if (!ParseUint(v, UINT32_MAX, &mask, 16)) return Usage("--mask takes a hexadecimal mask");
      haveMask = true;
    } else if (a == "--name") {
      const char* v = value();
      if (v == nullptr) return Usage("--name needs a text");
      name = v;
    } else if (a == "--uuid") {
      const char* v = value();
      if (v == nullptr) return Usage("--uuid needs a text");
      uuidText = v;
    } else if (a == "--reverb-cut") {
      if (!ParseUint(value(), 192000, &cut)) return Usage("--reverb-cut takes a frequency in Hz");
    } else if (a == "--reverb-gain") {
      const char* v = value();
      char* end = nullptr;
      gain = v != nullptr ? std::strtod(v, &end) : -1.0;
      // The null test has to precede *end, since end is still null when strtod was not called.
      // Writing the range as a negated "inside" test also rejects NaN, which fails every
      // comparison.
      if (v == nullptr || *end != '\0' || !(gain >= 0.0 && gain <= 1.0)) return Usage("--reverb-gain takes 0 to 1");
      haveGain = true;
    } else if (a == "--format") {
      const char* v = value();
      format = v != nullptr ? v : "";
      if (format != "zpc" && format != "qelcs") return Usage("--format takes zpc or qelcs");
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty()) return Usage("no output file named");
  const std::string out = positional[0];
  const std::vector<std::string> irs(positional.begin() + 1, positional.end());
  if (synthetic != 0 && !irs.empty()) return Usage("--synthetic takes no impulse-response files");
  if (synthetic == 0 && irs.empty()) return Usage("name impulse-response files or --synthetic N");
  // An explicit --format wins over the file extension.
  if (format.empty()) format = EndsWith(out, ".qelcs") ? "qelcs" : "zpc";

  roomwriter::Room room;
  if (synthetic != 0) {
    // Checked here and not during parsing because only synthetic rooms use the value. A power of
    // two shares no bits with the number below it: 1024 & 1023 is 0, while 1000 & 999 is 992.
    if (taps < 16 || (taps & (taps - 1)) != 0) return Usage("--taps takes a power of two from 16 to 65536");
    room = roomwriter::SyntheticRoom(static_cast<uint32_t>(synthetic), static_cast<uint32_t>(taps),
                                     rate != 0 ? static_cast<uint32_t>(rate) : 48000, static_cast<uint32_t>(seed));
  } else {
    if (irs.size() > 32) return Usage("a room has at most 32 channels");
    size_t longest = 0;
    int32_t fileRate = 0;
    // All responses stay in memory until the last is read, because the common filter length
    // depends on the longest one.
    std::vector<audiofile::Audio> audio(irs.size());
    for (size_t k = 0; k < irs.size(); ++k) {
      const std::string e = audiofile::Read(irs[k], &audio[k]);
      if (!e.empty()) {
        std::fprintf(stderr, "zpcwrite: %s\n", e.c_str());
        return 1;
      }
      if (audio[k].channels.size() != 2) {
        std::fprintf(stderr, "zpcwrite: %s has %zu channels; a room channel needs 2 (left ear, right ear)\n",
                     irs[k].c_str(), audio[k].channels.size());
        return 2;
      }
      // The first file sets the rate that the others must match, so it is exempt from the
      // comparison.
      if (k > 0 && audio[k].sampleRate != fileRate) {
        std::fprintf(stderr, "zpcwrite: %s is at %d Hz, %s at %d Hz; all responses need one rate\n",
                     irs[k].c_str(), audio[k].sampleRate, irs[0].c_str(), fileRate);
        return 2;
      }
      fileRate = audio[k].sampleRate;
      longest = std::max(longest, audio[k].frames());
    }
    // This limit also bounds the doubling below, which therefore stops at 65536 at the latest.
    if (longest > 65536) {
      std::fprintf(stderr, "zpcwrite: responses are limited to 65536 taps (longest has %zu)\n", longest);
      return 2;
    }
    // Rounds up to a power of two, starting at 1024: a longest response of 3000 frames gives 4096
    // taps, one of 500 gives 1024.
    size_t n = 1024;
    while (n < longest) n *= 2;
    // Appends left then right for each file, giving the order Room requires: file k fills filters
    // 2k and 2k + 1.
    for (const auto& a : audio)
      for (int ear = 0; ear < 2; ++ear) {
        std::vector<float> f = a.channels[static_cast<size_t>(ear)];
        f.resize(n, 0.0f);
        room.filters.push_back(std::move(f));
      }
    // --rate only changes the rate recorded in the room; the taps are not resampled.
    room.sampleRate = rate != 0 ? static_cast<uint32_t>(rate) : static_cast<uint32_t>(fileRate);
    room.channelMask = roomwriter::DefaultMask(static_cast<uint32_t>(irs.size()));
    room.name = "measured " + std::to_string(irs.size()) + "-channel room";
    room.uuid = roomwriter::UuidFromName(room.name);
    room.reverbGain = 0.0;
  }
  if (haveMask) room.channelMask = static_cast<uint32_t>(mask);
  // A new name also replaces the UUID derived from the old one. This must run before the --uuid
  // step, so that an explicit UUID wins.
  if (!name.empty()) {
    room.name = name;
    room.uuid = roomwriter::UuidFromName(name);
  }
  if (!uuidText.empty() && !roomwriter::ParseUuid(uuidText, &room.uuid))
    return Usage("--uuid takes 36 characters: 8-4-4-4-12 hexadecimal digits");
  // Catches only a missing default. An explicit mask of 0 goes on to Check, which requires one set
  // bit per channel.
  if (room.channelMask == 0 && !haveMask)
    return Usage("no default channel mask for " + std::to_string(room.filters.size() / 2) +
                 " channels; give --mask");
  // A synthetic room keeps the level SyntheticRoom gave it unless --reverb-gain was used. The
  // cut-off below is overwritten in both cases, with 8000 when no option was given.
  if (synthetic == 0 || haveGain) room.reverbGain = gain;
  room.reverbCut = static_cast<uint32_t>(cut);
  // Both image writers require a room that passes Check, so this must stay after the last change
  // to the room.
  const std::string problem = roomwriter::Check(room);
  if (!problem.empty()) return Usage(problem);

  const std::vector<uint8_t> image = format == "qelcs" ? roomwriter::QelcsImage(room) : roomwriter::ZpcImage(room);
  const std::string e = roomwriter::WriteFile(out, image);
  if (!e.empty()) {
    std::fprintf(stderr, "zpcwrite: %s\n", e.c_str());
    return 1;
  }
  // The first filter's size stands for all of them, since Check demands equal lengths.
  std::printf("wrote %s (%s, %zu bytes): room \"%s\" UUID %s, %zu channels, mask 0x%X, %zu taps, %u Hz\n",
              out.c_str(), format.c_str(), image.size(), room.name.c_str(), roomwriter::UuidText(room.uuid).c_str(),
              room.filters.size() / 2, room.channelMask, room.filters[0].size(), room.sampleRate);
  return 0;
}
