// zpcwrite: makes a room-model file for the headphone virtualiser from
// measured impulse responses (one audio file per room channel, its two
// channels the left and right ear) or from a synthetic room.
#include <bit>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_file.h"
#include "channel_layout.h"
#include "command_line.h"
#include "output_file.h"
#include "room_writer.h"

namespace {

// Taps per filter that the headphone technology renders from a room (the
// room loader's default sizing, which no host parameter changes).
constexpr size_t kRenderedTaps = 1024;

const char* kUsage =
    "usage: zpcwrite [options] -o OUT [IR.wav ...]\n"
    "\n"
    "Writes one room model to OUT, as a QELCS configuration set (what\n"
    "\"ZPH-QELCS File\" reads), or as a ZPC file when OUT ends in .zpc (or\n"
    "with --format).\n"
    "\n"
    "Room channels come from the impulse-response files, one per channel in\n"
    "WAV channel order: L, R, C, LFE, then the surround pair of 5.x (Ls Rs),\n"
    "or the back pair (Lb Rb) and the side pair (Ls Rs) of 7.1; so 5.1 is\n"
    "L R C LFE Ls Rs and 7.1 is L R C LFE Lb Rb Ls Rs. With --mask, channels\n"
    "the names above do not cover follow in the mask's bit order. Each file\n"
    "has two channels: left ear, right ear. Responses are zero-padded to a\n"
    "power of two (at least 1024 taps); \"QEL ZPH\" renders the first 1024\n"
    "taps of each (a warning says so for longer ones). The room's rate\n"
    "is the files' rate; files of different rates are refused (nothing is\n"
    "resampled).\n"
    "\n"
    "  -o, --output OUT  the room-model file (- for standard output). OUT\n"
    "                    must not be one of the response files; an existing\n"
    "                    file is replaced only with --force, and never\n"
    "                    anything but a regular file\n"
    "  -f, --force       replace an existing output file\n"
    "  --synthetic N     no files: N channels of decaying-noise responses\n"
    "  --taps N          synthetic response length, a power of two (1024)\n"
    "  --seed N          synthetic noise seed (1)\n"
    "  --rate HZ         sample rate of a synthetic room (48000); with\n"
    "                    response files it must equal their rate\n"
    "  --mask HEX        channel mask (default: 2.0 0x6, 5.0 0x1F, 5.1 0x3F,\n"
    "                    7.1 0x7A7, 11.1 0x180A7A7; other counts need it)\n"
    "  --name TEXT       room name\n"
    "  --uuid TEXT       36-character UUID (default: a fresh random one)\n"
    "  --reverb-cut HZ   reverberator input cut-off (8000)\n"
    "  --reverb-gain G   reverberator level, 0 to 1 (0)\n"
    "  --format zpc|qelcs\n"
    "  -q, --quiet       print only errors and warnings\n"
    "  -h, --help        show this text\n"
    "  --version         show the program's version\n"
    "Options take their value as --opt VALUE or --opt=VALUE; -- ends the\n"
    "options.\n"
    "\n"
    "The file is written to a temporary file beside OUT and put in place at\n"
    "the end; a failed or interrupted run leaves no file behind.\n"
    "\n"
    "Exit status: 0 written, 1 an input file or the output could not be\n"
    "read or written (or the output would replace an input or an existing\n"
    "file), 2 bad command line or room description.\n";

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

int Main(int argc, char** argv) {
  std::vector<std::string> irs;
  uint64_t synthetic = 0, taps = 1024, seed = 1, rate = 0, mask = 0, cut = 8000;
  bool haveMask = false, haveGain = false, force = false, quiet = false, exitNow = false;
  double gain = 0.0;
  std::string name, uuidText, format, out;
  enum { kSynthetic = 1000, kTaps, kSeed, kRate, kMask, kName, kUuid, kReverbCut, kReverbGain, kFormat, kVersion };
  const struct option table[] = {
      {"output", required_argument, nullptr, 'o'},      {"force", no_argument, nullptr, 'f'},
      {"quiet", no_argument, nullptr, 'q'},             {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},      {"synthetic", required_argument, nullptr, kSynthetic},
      {"taps", required_argument, nullptr, kTaps},      {"seed", required_argument, nullptr, kSeed},
      {"rate", required_argument, nullptr, kRate},      {"mask", required_argument, nullptr, kMask},
      {"name", required_argument, nullptr, kName},      {"uuid", required_argument, nullptr, kUuid},
      {"reverb-cut", required_argument, nullptr, kReverbCut},
      {"reverb-gain", required_argument, nullptr, kReverbGain},
      {"format", required_argument, nullptr, kFormat},  {nullptr, 0, nullptr, 0},
  };
  const std::string parseError = cmdline::Parse(
      argc, argv, "o:fqh", table,
      [&](int opt, const char* arg) -> std::string {
        switch (opt) {
          case 'o': out = arg; return "";
          case 'f': force = true; return "";
          case 'q': quiet = true; return "";
          case 'h': std::fputs(kUsage, stdout); exitNow = true; return "-";
          case kVersion: std::printf("zpcwrite %s\n", AXO_TOOL_VERSION); exitNow = true; return "-";
          case kSynthetic:
            return ParseUint(arg, 32, &synthetic) && synthetic != 0 ? "" : "--synthetic takes 1 to 32 channels";
          case kTaps: return ParseUint(arg, 65536, &taps) ? "" : "--taps takes a power of two up to 65536";
          case kSeed: return ParseUint(arg, UINT32_MAX, &seed) ? "" : "--seed takes a whole number";
          case kRate: return ParseUint(arg, 384000, &rate) && rate != 0 ? "" : "--rate takes 1 to 384000 Hz";
          case kMask: {
            const char* v = arg;
            if (std::strncmp(v, "0x", 2) == 0 || std::strncmp(v, "0X", 2) == 0) v += 2;
            haveMask = true;
            return ParseUint(v, UINT32_MAX, &mask, 16) ? "" : "--mask takes a hexadecimal mask";
          }
          case kName: name = arg; return name.empty() ? "--name needs a text" : "";
          case kUuid: uuidText = arg; return "";
          case kReverbCut: return ParseUint(arg, 192000, &cut) ? "" : "--reverb-cut takes a frequency in Hz";
          case kReverbGain: {
            char* end = nullptr;
            gain = std::strtod(arg, &end);
            haveGain = true;
            return *arg != '\0' && *end == '\0' && gain >= 0.0 && gain <= 1.0 ? "" : "--reverb-gain takes 0 to 1";
          }
          case kFormat:
            format = arg;
            return format == "zpc" || format == "qelcs" ? "" : "--format takes zpc or qelcs";
          default: return "unknown option";
        }
      },
      &irs, "zpcwrite");
  if (exitNow) return 0;
  if (!parseError.empty()) return Usage(parseError);
  if (out.empty())
    return Usage(irs.empty() ? "no output file named: give -o OUT"
                             : "no output file named: give -o OUT (every other argument is a response file)");
  if (synthetic != 0 && !irs.empty()) return Usage("--synthetic takes no impulse-response files");
  if (synthetic == 0 && irs.empty()) return Usage("name impulse-response files or --synthetic N");
  // Claimed first: a refused output costs no reading, and nothing is
  // written unless the whole room is.
  outputfile::OutputFile output;
  {
    std::vector<std::string> inputs = irs;
    const std::string e = output.Open(out, inputs, force);
    if (!e.empty()) {
      std::fprintf(stderr, "zpcwrite: %s\n", e.c_str());
      return 1;
    }
  }
  FILE* report = out == "-" ? stderr : stdout;
  // "ZPH-QELCS File" reads configuration sets only, so that is the
  // default; the extension .zpc asks for a ZPC file.
  if (format.empty()) format = EndsWith(out, ".zpc") || EndsWith(out, ".ZPC") ? "zpc" : "qelcs";

  roomwriter::Room room;
  bool measured = false;
  if (synthetic != 0) {
    if (taps < 16 || (taps & (taps - 1)) != 0) return Usage("--taps takes a power of two from 16 to 65536");
    room = roomwriter::SyntheticRoom(static_cast<uint32_t>(synthetic), static_cast<uint32_t>(taps),
                                     rate != 0 ? static_cast<uint32_t>(rate) : 48000, static_cast<uint32_t>(seed));
  } else {
    if (irs.size() > 32) return Usage("a room has at most 32 channels");
    size_t longest = 0;
    int32_t fileRate = 0;
    std::vector<audiofile::Audio> audio(irs.size());
    for (size_t k = 0; k < irs.size(); ++k) {
      {
        // Looked at before it is read: a response is at most 65536 taps,
        // however long the file claims to be.
        audiofile::Reader probe;
        const std::string pe = probe.Open(irs[k]);
        if (pe.empty() && probe.frames() > 65536) {
          std::fprintf(stderr, "zpcwrite: %s has %llu frames; responses are limited to 65536 taps\n", irs[k].c_str(),
                       static_cast<unsigned long long>(probe.frames()));
          return 2;
        }
      }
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
      if (k > 0 && audio[k].sampleRate != fileRate) {
        std::fprintf(stderr, "zpcwrite: %s is at %d Hz, %s at %d Hz; all responses need one rate\n",
                     irs[k].c_str(), audio[k].sampleRate, irs[0].c_str(), fileRate);
        return 2;
      }
      fileRate = audio[k].sampleRate;
      longest = std::max(longest, audio[k].frames());
    }
    if (longest > 65536) {
      std::fprintf(stderr, "zpcwrite: responses are limited to 65536 taps (longest has %zu)\n", longest);
      return 2;
    }
    size_t n = 1024;
    while (n < longest) n *= 2;
    for (const auto& a : audio)
      for (int ear = 0; ear < 2; ++ear) {
        std::vector<float> f = a.channels[static_cast<size_t>(ear)];
        f.resize(n, 0.0f);
        room.filters.push_back(std::move(f));
      }
    measured = true;
    // The responses' own rate: a room labelled with another would play
    // them at the wrong speed.
    if (rate != 0 && rate != static_cast<uint64_t>(fileRate)) {
      std::fprintf(stderr,
                   "zpcwrite: --rate %llu differs from the responses' rate, %d Hz; zpcwrite does not resample "
                   "(resample the responses, or leave --rate out)\n",
                   static_cast<unsigned long long>(rate), fileRate);
      return 2;
    }
    room.sampleRate = static_cast<uint32_t>(fileRate);
    room.channelMask = roomwriter::DefaultMask(static_cast<uint32_t>(irs.size()));
    room.name = "measured " + std::to_string(irs.size()) + "-channel room";
    room.reverbGain = 0.0;
  }
  if (haveMask) room.channelMask = static_cast<uint32_t>(mask);
  if (!name.empty()) room.name = name;
  room.uuid = roomwriter::RandomUuid();
  if (!uuidText.empty() && !roomwriter::ParseUuid(uuidText, &room.uuid))
    return Usage("--uuid takes 36 characters: 8-4-4-4-12 hexadecimal digits");
  if (room.channelMask == 0 && !haveMask)
    return Usage("no default channel mask for " + std::to_string(room.filters.size() / 2) +
                 " channels; give --mask");
  if (measured && std::popcount(room.channelMask) == static_cast<int>(irs.size())) {
    // The files come in WAV order; the room holds its channels in the
    // ascending bit order of its mask.
    const std::vector<uint32_t> bits = channels::BitsInFileOrder(room.channelMask);
    std::vector<std::vector<float>> filters(room.filters.size());
    for (size_t k = 0; k < irs.size(); ++k) {
      const uint32_t below = room.channelMask & ((1u << bits[k]) - 1u);
      const size_t channel = static_cast<size_t>(std::popcount(below));
      filters[2 * channel] = std::move(room.filters[2 * k]);
      filters[2 * channel + 1] = std::move(room.filters[2 * k + 1]);
      if (!quiet)
        std::fprintf(report, "  %s -> room channel %zu (%s, mask bit %u)\n", irs[k].c_str(), channel,
                     channels::BitName(bits[k]).c_str(), bits[k]);
    }
    room.filters = std::move(filters);
  }
  if (!room.filters.empty() && room.filters[0].size() > kRenderedTaps)
    std::fprintf(stderr,
                 "zpcwrite: warning: the responses have %zu taps; \"QEL ZPH\" renders the first %zu taps of each "
                 "through its host parameters, and its reverberator stands in for the rest\n",
                 room.filters[0].size(), kRenderedTaps);
  if (synthetic == 0 || haveGain) room.reverbGain = gain;
  room.reverbCut = static_cast<uint32_t>(cut);
  const std::string problem = roomwriter::Check(room);
  if (!problem.empty()) return Usage(problem);

  const std::vector<uint8_t> image = format == "qelcs" ? roomwriter::QelcsImage(room) : roomwriter::ZpcImage(room);
  const std::string e = roomwriter::WriteFile(output, image);
  if (!e.empty()) {
    std::fprintf(stderr, "zpcwrite: %s\n", e.c_str());
    return 1;
  }
  if (!quiet)
    std::fprintf(report, "wrote %s (%s, %zu bytes): room \"%s\" UUID %s, %zu channels, mask 0x%X, %zu taps, %u Hz\n",
                 out == "-" ? "standard output" : out.c_str(), format.c_str(), image.size(), room.name.c_str(),
                 roomwriter::UuidText(room.uuid).c_str(), room.filters.size() / 2, room.channelMask,
                 room.filters[0].size(), room.sampleRate);
  return 0;
}

// No exception (an allocation that fails, a library error) ends the program
// without a message: it is reported and the exit status is 1.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", "zpcwrite");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", "zpcwrite", e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected error\n", "zpcwrite");
  }
  return 1;
}
