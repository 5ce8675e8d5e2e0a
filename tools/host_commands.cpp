#include "host_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "audio_file.h"
#include "command_line.h"

namespace axohost {

namespace {

// What this host knows of the technologies it drives beyond the interface:
// the channel counts they render, their output channel count, and how
// their latency follows from their parameters (the interface reports no
// latency). An unknown technology is driven with its input channel count
// and no latency; --latency overrides any rule.
struct TechRules {
  const char* id;
  int32_t minChannels, maxChannels;  // 0: any
  int32_t outputChannels;            // 0: as many as the input
  int32_t (*latency)(const Tech& tech, int32_t sampleRate);
};

int32_t ReadInt(const Tech& tech, const char* id, int32_t fallback) {
  int32_t v = fallback;
  if (!tech->GetParameterInt(id, &v)) return fallback;
  return v;
}

// The speaker chain delays by the leveller's 40-sample look-ahead and by the
// hard limiter's look-ahead, enabled or not; the RQ3D technology's adaptive
// stage adds one analysis window (64, 88 or 96 samples at 32, 44.1 and
// 48 kHz).
int32_t SpeakerLatency(const Tech& tech, int32_t sampleRate) {
  int32_t latency = 40 + ReadInt(tech, "TX3D-Hard Limiter Delay Length", 150);
  const char* mainTech = nullptr;
  if (tech->GetParameterText("TX3D-Main Tech", &mainTech) && mainTech != nullptr &&
      std::strcmp(mainTech, "TX3D-RQ3D") == 0)
    latency += sampleRate == 32000 ? 64 : sampleRate == 44100 ? 88 : 96;
  return latency;
}

// The headphone engine answers every frame with one of the block before
// (512 frames); its output limiter, on unless switched off, adds 32.
int32_t HeadphoneLatency(const Tech& tech, int32_t) { return 512 + (ReadInt(tech, "ZPH-Limiter", -1) == 0 ? 0 : 32); }

const TechRules kRules[] = {
    {"AXO Tessaro", 2, 2, 2, SpeakerLatency},
    {"QEL ZPH", 2, 8, 2, HeadphoneLatency},
};

const TechRules* RulesFor(const std::string& id) {
  for (const TechRules& r : kRules)
    if (id == r.id) return &r;
  return nullptr;
}

const int32_t kProbeRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

bool ParseInt(const std::string& s, int64_t lo, int64_t hi, int64_t* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool KnownTechnology(const DspLibrary& lib, const std::string& id) {
  std::vector<std::string> ids;
  lib.enumerate([](const char* t, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(t); }, &ids);
  for (const std::string& t : ids)
    if (t == id) return true;
  return false;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "axohost: %s\n", why.c_str());
  return kExitFailed;
}

int UsageError(const std::string& why) {
  std::fprintf(stderr, "axohost: %s (see axohost --help)\n", why.c_str());
  return kExitUsage;
}

std::string Range(const AXODSPParamInfo& p) {
  return std::to_string(p.minimum) + ".." + std::to_string(p.maximum);
}

// Sets one parameter as its kind requires: an option parameter by option
// identifier (or by index), any other by integer when the value is one,
// else as text (file paths). Empty text on success, else the reason.
std::string SetParameter(const Tech& tech, const std::string& techId, const std::string& id,
                         const std::string& value) {
  const AXODSPParamInfo* p = tech.info(id.c_str());
  if (p == nullptr)
    return "\"" + techId + "\" has no parameter \"" + id + "\" (axohost list \"" + techId + "\" lists them)";
  int64_t v = 0;
  if (p->displayKind == AXODSP_DISPLAY_OPTIONS) {
    std::string option;
    for (int32_t k = 0; k < p->optionCount && p->options != nullptr; ++k)
      if (value == p->options[k]) option = value;
    if (option.empty() && ParseInt(value, 0, p->optionCount - 1, &v) && p->options != nullptr)
      option = p->options[v];
    if (option.empty()) {
      std::string list;
      for (int32_t k = 0; k < p->optionCount && p->options != nullptr; ++k)
        list += std::string(k ? ", " : "") + "\"" + p->options[k] + "\"";
      return "\"" + value + "\" is not an option of \"" + id + "\"; its options are " + list;
    }
    if (!tech->SetParameterText(id.c_str(), option.c_str()))
      return "the library refused \"" + id + "\" = \"" + option + "\"";
    return "";
  }
  if (ParseInt(value, INT32_MIN, INT32_MAX, &v)) {
    if (!tech->SetParameterInt(id.c_str(), static_cast<int32_t>(v)))
      return "the library refused \"" + id + "\" = " + value + " (declared range " + Range(*p) + ")";
    return "";
  }
  if (!tech->SetParameterText(id.c_str(), value.c_str()))
    return "the library refused \"" + id + "\" = \"" + value + "\" (declared range " + Range(*p) + ")";
  return "";
}

class Progress {
 public:
  Progress(bool show, size_t total) : show_(show), total_(total) {}
  void Update(size_t done) {
    if (!show_ || total_ == 0) return;
    const int pct = static_cast<int>(std::min<size_t>(100, done * 100 / total_));
    if (pct == last_) return;
    last_ = pct;
    char bar[41];
    for (int i = 0; i < 40; ++i) bar[i] = i < pct * 40 / 100 ? '#' : '.';
    bar[40] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, pct);
    if (pct == 100) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool show_;
  size_t total_;
  int last_ = -1;
};

double Db(double x) { return x > 0.0 ? 20.0 * std::log10(x) : -INFINITY; }

void PrintLevels(FILE* to, const char* label, const audiofile::Audio& a) {
  std::fprintf(to, "%s: %zu frames, %zu channels, %d Hz\n", label, a.frames(), a.channels.size(), a.sampleRate);
  for (size_t c = 0; c < a.channels.size(); ++c) {
    double peak = 0.0, sum = 0.0;
    for (float x : a.channels[c]) {
      peak = std::max(peak, std::fabs(static_cast<double>(x)));
      sum += static_cast<double>(x) * static_cast<double>(x);
    }
    const double rms = a.frames() > 0 ? std::sqrt(sum / static_cast<double>(a.frames())) : 0.0;
    std::fprintf(to, "  channel %zu: peak %7.2f dBFS, RMS %7.2f dBFS\n", c, Db(peak), Db(rms));
  }
}

bool AllSilent(const audiofile::Audio& a) {
  for (const auto& ch : a.channels)
    for (float x : ch)
      if (x != 0.0f) return false;
  return true;
}

const char* kProcessUsage =
    "usage: axohost process ID IN -o OUT [options]\n"
    "\n"
    "Runs the audio file IN (any format libsndfile reads) through technology\n"
    "ID at the file's rate and channel count and writes OUT, aligned with the\n"
    "input: the technology's latency (known for the built-in technologies, or\n"
    "--latency N frames) is taken off its start and the tail is flushed with\n"
    "silence.\n"
    "\n"
    "  -o, --output OUT      the output file; its extension picks the container\n"
    "                        (wav, flac, aiff, caf, ogg, w64, rf64, ... as\n"
    "                        libsndfile writes them; WAV without extension);\n"
    "                        - writes WAV to standard output and the report\n"
    "                        to standard error. OUT must not be an input; an\n"
    "                        existing file is replaced only with --force, and\n"
    "                        never anything but a regular file.\n"
    "  -f, --force           replace an existing output file\n"
    "  --set PARAM=VALUE     applied after Init, in order: an option parameter\n"
    "                        takes an option identifier or its index, any other\n"
    "                        an integer in the host units that list shows, or a\n"
    "                        text (a file path)\n"
    "  --format ENCODING     float, pcm16 or pcm24 (default: float, or the\n"
    "                        container's best when it holds no float)\n"
    "  --latency N           frames to take off the start (default: the\n"
    "                        technology's latency)\n"
    "  -q, --quiet           print only errors and warnings\n"
    "  --library PATH        the library to load\n"
    "  -h, --help            show this text\n"
    "\n"
    "The output is written to a temporary file beside it and put in place at\n"
    "the end; a failed or interrupted run (Ctrl-C) leaves no file behind.\n";

const char* kGenerateUsage =
    "usage: axohost generate -o OUT [--rate HZ] [--channels N] [--seconds S] [--force]\n"
    "\n"
    "Writes a test signal: per channel a logarithmic sine sweep with a burst\n"
    "of noise every second (default 48000 Hz, 2 channels, 3 seconds). OUT as\n"
    "for process (its extension picks the container, - is standard output).\n";

const char* kLevelsUsage =
    "usage: axohost levels FILE...\n"
    "\n"
    "Prints each file's peak and RMS level per channel.\n";

}  // namespace

std::string DefaultLibraryPath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string dir(self);
    dir.resize(dir.rfind('/') + 1);
    for (const char* rel : {"libaxotech.so", "../libaxotech.so"}) {
      const std::string candidate = dir + rel;
      if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
  }
  return "libaxotech.so";
}

std::vector<struct option> OptionTable(std::initializer_list<struct option> own) {
  std::vector<struct option> t(own);
  t.push_back({"library", required_argument, nullptr, kOptLibrary});
  t.push_back({"quiet", no_argument, nullptr, 'q'});
  t.push_back({"help", no_argument, nullptr, 'h'});
  t.push_back({"version", no_argument, nullptr, kOptVersion});
  t.push_back({nullptr, 0, nullptr, 0});
  return t;
}

void PrintVersion() { std::printf("axohost %s\n", AXO_TOOL_VERSION); }

bool SharedOptionSeen(int opt, const char* arg, const char* usage, Globals* globals, bool* exitNow) {
  switch (opt) {
    case kOptLibrary: globals->libPath = arg; return true;
    case 'q': globals->quiet = true; return true;
    case 'h': std::fputs(usage, stdout); *exitNow = true; return true;
    case kOptVersion: PrintVersion(); *exitNow = true; return true;
    default: return false;
  }
}

namespace {

// Parses a command's arguments with its table; shared options are handled
// here. Returns -1 to go on, else the exit status (help shown, or a usage
// error reported).
int ParseCommand(Globals* globals, int argc, char** argv, const char* shortopts,
                 const std::vector<struct option>& table, const char* usage,
                 const std::function<std::string(int, const char*)>& own, std::vector<std::string>* operands) {
  bool exitNow = false;
  const std::string e = cmdline::Parse(
      argc, argv, std::string(shortopts) + "qh", table.data(),
      [&](int opt, const char* arg) -> std::string {
        if (SharedOptionSeen(opt, arg, usage, globals, &exitNow)) return exitNow ? "-" : "";
        return own(opt, arg);
      },
      operands, argv[0]);
  if (exitNow) return kExitOk;
  if (!e.empty()) return UsageError(e);
  return -1;
}

}  // namespace

int ProcessCommand(Globals globals, int argc, char** argv) {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> sets;
  audiofile::Encoding encoding = audiofile::Encoding::Default;
  int64_t latencyOverride = -1;
  std::string outPath;
  bool force = false;
  enum { kSet = 1, kFormat, kLatency };
  const auto table = OptionTable({{"output", required_argument, nullptr, 'o'},
                                  {"force", no_argument, nullptr, 'f'},
                                  {"set", required_argument, nullptr, kSet},
                                  {"format", required_argument, nullptr, kFormat},
                                  {"latency", required_argument, nullptr, kLatency}});
  const int parsed = ParseCommand(
      &globals, argc, argv, "o:f", table, kProcessUsage,
      [&](int opt, const char* arg) -> std::string {
        const std::string v = arg != nullptr ? arg : "";
        switch (opt) {
          case 'o': outPath = v; return "";
          case 'f': force = true; return "";
          case kSet: {
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return "--set needs IDENTIFIER=VALUE, got \"" + v + "\"";
            sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
            return "";
          }
          case kFormat:
            if (v == "float") encoding = audiofile::Encoding::Float32;
            else if (v == "pcm16") encoding = audiofile::Encoding::Pcm16;
            else if (v == "pcm24") encoding = audiofile::Encoding::Pcm24;
            else return "--format takes float, pcm16 or pcm24, not \"" + v + "\"";
            return "";
          case kLatency:
            if (!ParseInt(v, 0, 1 << 20, &latencyOverride)) return "--latency needs a frame count from 0 to 1048576";
            return "";
          default: return "unknown process option";
        }
      },
      &positional);
  if (parsed >= 0) return parsed;
  if (positional.size() == 3 && outPath.empty())
    return UsageError("process takes IDENTIFIER IN; name the output with -o OUT");
  if (positional.size() != 2) return UsageError("process needs IDENTIFIER IN -o OUT");
  if (outPath.empty()) return UsageError("process needs IDENTIFIER IN -o OUT (no output named; - is standard output)");
  const bool quiet = globals.quiet;
  const std::string& libPath = globals.libPath;
  const std::string& techId = positional[0];
  const std::string& inPath = positional[1];
  // With the audio on standard output, the report goes to standard error.
  FILE* report = outPath == "-" ? stderr : stdout;

  DspLibrary lib(libPath);
  if (!lib.ok()) return Fail("cannot load " + libPath + ": " + lib.error());
  if (!KnownTechnology(lib, techId)) return Fail("the library has no technology \"" + techId + "\"");

  audiofile::Audio in;
  std::string e = audiofile::Read(inPath, &in);
  if (!e.empty()) return Fail(e);
  const int32_t channels = static_cast<int32_t>(in.channels.size());
  const TechRules* rules = RulesFor(techId);
  if (rules != nullptr && rules->minChannels > 0 && (channels < rules->minChannels || channels > rules->maxChannels)) {
    return Fail("\"" + techId + "\" renders " + std::to_string(rules->minChannels) +
                (rules->maxChannels != rules->minChannels ? " to " + std::to_string(rules->maxChannels) : "") +
                " channels; " + inPath + " has " + std::to_string(channels));
  }

  Tech tech(lib, techId.c_str());
  if (!tech) return Fail("technology \"" + techId + "\" cannot be created");
  if (!tech->Init(channels, in.sampleRate)) {
    std::string accepted;
    for (int32_t r : kProbeRates) {
      Tech probe(lib, techId.c_str());
      if (probe && probe->Init(channels, r)) accepted += std::string(accepted.empty() ? "" : ", ") + std::to_string(r);
    }
    return Fail("\"" + techId + "\" does not accept " + std::to_string(in.sampleRate) + " Hz with " +
                std::to_string(channels) + " channels" +
                (accepted.empty() ? std::string(" (it accepted none of the common rates)")
                                  : "; it accepts " + accepted + " Hz"));
  }
  for (const auto& [id, value] : sets) {
    e = SetParameter(tech, techId, id, value);
    if (!e.empty()) return Fail(e);
  }

  const int32_t outChannels = rules != nullptr && rules->outputChannels > 0 ? rules->outputChannels : channels;
  // The output is claimed before the render, so a refused output costs no
  // rendering time; it appears only once every frame is written.
  audiofile::WriteOptions writeOptions;
  writeOptions.encoding = encoding;
  writeOptions.force = force;
  writeOptions.inputs.push_back(inPath);
  for (const auto& kv : sets) writeOptions.inputs.push_back(kv.second);  // room files and the like
  audiofile::Writer writer;
  e = writer.Open(outPath, in.sampleRate, outChannels, writeOptions);
  if (!e.empty()) return Fail(e);
  const int64_t latency = latencyOverride >= 0 ? latencyOverride : rules != nullptr ? rules->latency(tech, in.sampleRate) : 0;
  int32_t block = tech->GetBlockSize();
  if (block <= 0 || block > 65536) block = 512;
  const size_t frames = in.frames();
  const size_t total = frames + static_cast<size_t>(latency);
  const size_t blocks = (total + static_cast<size_t>(block) - 1) / static_cast<size_t>(block);

  // One ring node per channel on both sides, with channel ids 0..n-1;
  // output buffers start at zero for every block.
  const size_t nb = static_cast<size_t>(block);
  std::vector<std::vector<float>> inBuf(static_cast<size_t>(channels), std::vector<float>(nb));
  std::vector<std::vector<float>> outBuf(static_cast<size_t>(channels), std::vector<float>(nb));
  std::vector<AXODSPChannelBuffer> inRing(static_cast<size_t>(channels)), outRing(static_cast<size_t>(channels));
  for (int32_t c = 0; c < channels; ++c) {
    const size_t k = static_cast<size_t>(c);
    inRing[k] = {inBuf[k].data(), c, k + 1 < inRing.size() ? &inRing[k + 1] : nullptr};
    outRing[k] = {outBuf[k].data(), c, k + 1 < outRing.size() ? &outRing[k + 1] : nullptr};
  }

  audiofile::Audio out;
  out.sampleRate = in.sampleRate;
  out.channels.assign(static_cast<size_t>(outChannels), std::vector<float>(frames, 0.0f));
  Progress progress(!quiet && frames > static_cast<size_t>(in.sampleRate) * 5, blocks);
  size_t nonFinite = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t start = b * nb;
    for (size_t c = 0; c < inBuf.size(); ++c) {
      for (size_t i = 0; i < nb; ++i) inBuf[c][i] = start + i < frames ? in.channels[c][start + i] : 0.0f;
      std::fill(outBuf[c].begin(), outBuf[c].end(), 0.0f);
    }
    if (!tech->Process(inRing.data(), outRing.data(), static_cast<uint32_t>(block)))
      return Fail("\"" + techId + "\" refused block " + std::to_string(b) + "; no output written");
    for (size_t c = 0; c < out.channels.size(); ++c) {
      for (size_t i = 0; i < nb; ++i) {
        const int64_t at = static_cast<int64_t>(start + i) - latency;
        if (at < 0 || at >= static_cast<int64_t>(frames)) continue;
        const float x = outBuf[c][i];
        if (!std::isfinite(x)) ++nonFinite;
        out.channels[c][static_cast<size_t>(at)] = x;
      }
    }
    progress.Update(b + 1);
  }
  if (nonFinite != 0)
    return Fail("\"" + techId + "\" produced " + std::to_string(nonFinite) + " non-finite samples; no output written");

  {
    std::vector<float> inter(frames * out.channels.size());
    for (size_t i = 0; i < frames; ++i)
      for (size_t c = 0; c < out.channels.size(); ++c) inter[i * out.channels.size() + c] = out.channels[c][i];
    e = writer.Write(inter.data(), frames);
  }
  if (e.empty()) e = writer.Commit();
  if (!e.empty()) return Fail(e);

  if (!quiet) {
    std::fprintf(report, "processed %s through \"%s\" into %s\n", inPath.c_str(), techId.c_str(),
                 outPath == "-" ? "standard output" : outPath.c_str());
    std::fprintf(report,
                 "  %zu frames at %d Hz, %d channels in, %d out (%s), blocks of %d frames, latency %lld frames%s\n",
                 frames, in.sampleRate, channels, outChannels, writer.formatName().c_str(), block,
                 static_cast<long long>(latency), latencyOverride >= 0 ? " (given)" : "");
    for (const auto& [id, value] : sets) std::fprintf(report, "  set \"%s\" = %s\n", id.c_str(), value.c_str());
    PrintLevels(report, "  input", in);
    PrintLevels(report, "  output", out);
  }
  if (AllSilent(out) && !AllSilent(in))
    std::fprintf(stderr, "axohost: warning: the output is silent%s\n",
                 techId == "QEL ZPH" ? " (select a room model of the file's rate, or bypass convolution)" : "");
  return kExitOk;
}

int GenerateCommand(Globals globals, int argc, char** argv) {
  std::vector<std::string> positional;
  int64_t rate = 48000, channels = 2;
  double seconds = 3.0;
  std::string outPath;
  bool force = false;
  enum { kRate = 1, kChannels, kSeconds };
  const auto table = OptionTable({{"output", required_argument, nullptr, 'o'},
                                  {"force", no_argument, nullptr, 'f'},
                                  {"rate", required_argument, nullptr, kRate},
                                  {"channels", required_argument, nullptr, kChannels},
                                  {"seconds", required_argument, nullptr, kSeconds}});
  const int parsed = ParseCommand(
      &globals, argc, argv, "o:f", table, kGenerateUsage,
      [&](int opt, const char* arg) -> std::string {
        const std::string v = arg != nullptr ? arg : "";
        switch (opt) {
          case 'o': outPath = v; return "";
          case 'f': force = true; return "";
          case kRate: return ParseInt(v, 8000, 384000, &rate) ? "" : "--rate takes 8000 to 384000";
          case kChannels: return ParseInt(v, 1, 32, &channels) ? "" : "--channels takes 1 to 32";
          case kSeconds: {
            char* end = nullptr;
            seconds = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != '\0' || !(seconds > 0.0 && seconds <= 3600.0))
              return "--seconds takes a duration above 0 and up to 3600";
            return "";
          }
          default: return "unknown generate option";
        }
      },
      &positional);
  if (parsed >= 0) return parsed;
  if (positional.size() == 1 && outPath.empty()) return UsageError("generate names its output with -o OUT");
  if (!positional.empty()) return UsageError("generate takes no operand; name the output with -o OUT");
  if (outPath.empty()) return UsageError("generate needs the output named with -o OUT");
  // Per channel: a logarithmic sine sweep from 40 Hz to 12 kHz at -12 dBFS,
  // the channels a quarter of the sweep apart, with a burst of noise at
  // -20 dBFS every second, so both tonal and broadband processing show.
  audiofile::Audio a;
  a.sampleRate = static_cast<int32_t>(rate);
  const size_t frames = static_cast<size_t>(seconds * static_cast<double>(rate));
  a.channels.assign(static_cast<size_t>(channels), std::vector<float>(frames));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  const double f0 = 40.0, f1 = 12000.0, T = static_cast<double>(frames) / static_cast<double>(rate);
  const double k = std::log(f1 / f0);
  for (size_t c = 0; c < a.channels.size(); ++c) {
    for (size_t i = 0; i < frames; ++i) {
      double t = static_cast<double>(i) / static_cast<double>(rate) + T * 0.25 * static_cast<double>(c);
      t = std::fmod(t, T);
      const double phase = 2.0 * M_PI * f0 * T / k * (std::exp(t / T * k) - 1.0);
      double x = 0.25 * std::sin(phase);
      const double inSecond = std::fmod(static_cast<double>(i) / static_cast<double>(rate), 1.0);
      if (inSecond < 0.05) x += 0.1 * static_cast<double>(noise(rng));
      a.channels[c][i] = static_cast<float>(x);
    }
  }
  audiofile::WriteOptions options;
  options.force = force;
  const std::string e = audiofile::WriteAll(outPath, a, options);
  if (!e.empty()) return Fail(e);
  if (!globals.quiet)
    std::fprintf(outPath == "-" ? stderr : stdout, "generated %s: %zu frames, %lld channels, %lld Hz\n",
                 outPath == "-" ? "standard output" : outPath.c_str(), frames, static_cast<long long>(channels),
                 static_cast<long long>(rate));
  return kExitOk;
}

int LevelsCommand(Globals globals, int argc, char** argv) {
  std::vector<std::string> files;
  const auto table = OptionTable({});
  const int parsed = ParseCommand(
      &globals, argc, argv, "", table, kLevelsUsage,
      [](int, const char*) -> std::string { return "unknown levels option"; }, &files);
  if (parsed >= 0) return parsed;
  if (files.empty()) return UsageError("levels needs at least one FILE");
  int status = kExitOk;
  for (const std::string& file : files) {
    audiofile::Audio a;
    const std::string e = audiofile::Read(file, &a);
    if (!e.empty()) {
      status = Fail(e);
      continue;
    }
    PrintLevels(stdout, file.c_str(), a);
  }
  return status;
}

}  // namespace axohost
