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
#include "channel_layout.h"
#include "room_file.h"
#include "command_line.h"

namespace axohost {

namespace {

// What this host knows of the technologies it drives beyond the interface:
// the channel counts they render, their output channel count, how their
// latency follows from their parameters (the interface reports no
// latency), and which parameters take a text. An unknown technology is
// driven with its input channel count and no latency; --latency overrides
// any rule.
struct TechRules {
  const char* id;
  int32_t minChannels, maxChannels;  // 0: any
  int32_t outputChannels;            // 0: as many as the input
  // From the values the object reads back once every --set is applied.
  int32_t (*latency)(const Tech& tech, int32_t sampleRate);
  std::vector<std::string> textParameters;
};

// On refusal the fallback is returned and not v, so a value written by a failed call is not used.
int32_t ReadInt(const Tech& tech, const char* id, int32_t fallback) {
  int32_t v = fallback;
  if (!tech->GetParameterInt(id, &v)) return fallback;
  return v;
}

// The speaker chain delays by the leveller's 40-sample look-ahead and by the
// hard limiter's look-ahead, enabled or not. While the chain processes, the
// RQ3D technology's adaptive stage adds one analysis window (64, 88 or 96
// samples at 32, 44.1 and 48 kHz); switched off, the chain bypasses it.
int32_t SpeakerLatency(const Tech& tech, int32_t sampleRate) {
  int32_t latency = 40 + ReadInt(tech, "TX3D-Hard Limiter Delay Length", 150);
  const char* mainTech = nullptr;
  if (ReadInt(tech, "TX3D-Process Enable", 1) != 0 && tech->GetParameterText("TX3D-Main Tech", &mainTech) &&
      mainTech != nullptr && std::strcmp(mainTech, "TX3D-RQ3D") == 0)
    latency += sampleRate == 32000 ? 64 : sampleRate == 44100 ? 88 : 96;
  return latency;
}

// The headphone engine answers every frame with one of the block before
// (512 frames); its output limiter, on unless switched off, adds 32.
int32_t HeadphoneLatency(const Tech& tech, int32_t) { return 512 + (ReadInt(tech, "ZPH-Limiter", -1) == 0 ? 0 : 32); }

const TechRules kRules[] = {
    {"AXO Tessaro", 2, 2, 2, SpeakerLatency, {}},
    {"QEL ZPH", 2, 8, 2, HeadphoneLatency, {"ZPH-QELCS File"}},
};

// Null means no rules, which callers must test for; a found entry is static and stays valid.
const TechRules* RulesFor(const std::string& id) {
  for (const TechRules& r : kRules)
    if (id == r.id) return &r;
  return nullptr;
}

// Tried only to word the message after Init has refused the file's rate; they do not limit what
// may be processed.
const int32_t kProbeRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

// Accepts a decimal integer that fills the whole string and lies in lo..hi. On failure *out keeps
// its old value: "12x" fails because end stops at the x.
bool ParseInt(const std::string& s, int64_t lo, int64_t hi, int64_t* out) {
  // Without this test an empty string would pass as 0, since strtoll would leave end at the
  // terminator.
  if (s.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would be
  // mistaken for one here.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Asked before creation, so that an unknown identifier and a technology that cannot be created get
// different messages.
bool KnownTechnology(const DspLibrary& lib, const std::string& id) {
  std::vector<std::string> ids;
  lib.enumerate([](const char* t, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(t); }, &ids);
  for (const std::string& t : ids)
    if (t == id) return true;
  return false;
}

// Returns the exit code so that callers can report and leave in one statement; LevelsCommand keeps
// the code and goes on.
int Fail(const std::string& why) {
  std::fprintf(stderr, "axohost: %s\n", why.c_str());
  return kExitFailed;
}

void Warn(const std::string& why) { std::fprintf(stderr, "axohost: warning: %s\n", why.c_str()); }

int UsageError(const std::string& why) {
  std::fprintf(stderr, "axohost: %s (see axohost --help)\n", why.c_str());
  return kExitUsage;
}

// One set request, and what the object reads back afterwards.
struct Setting {
  std::string id, value;
  std::string readBack;  // empty when the value cannot be read back
};

// Sets one parameter as its kind requires: an option parameter by option
// identifier (or by index), a text parameter by text, any other by an
// integer inside its declared range. Then reads it back into
// setting->readBack. Empty text on success, else the reason.
std::string SetParameter(const Tech& tech, const std::string& techId, Setting* setting, bool checkOnly = false) {
  const std::string& id = setting->id;
  const std::string& value = setting->value;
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
    if (option.empty())
      return "\"" + value + "\" is not an option of \"" + id + "\"; its options are " + OptionList(*p);
    if (checkOnly) return "";
    if (!tech->SetParameterText(id.c_str(), option.c_str()))
      return "the library refused \"" + id + "\" = \"" + option + "\"";
    const char* back = nullptr;
    if (tech->GetParameterText(id.c_str(), &back) && back != nullptr) setting->readBack = back;
    if (setting->readBack != option)
      Warn("\"" + id + "\" was set to \"" + option + "\" but reads back \"" + setting->readBack + "\"");
    return "";
  }
  if (IsTextParameter(techId, id)) {
    if (checkOnly) return "";
    if (!tech->SetParameterText(id.c_str(), value.c_str()))
      return "the library refused \"" + id + "\" = \"" + value + "\"";
    return "";  // the interface reads text parameters back as no text
  }
  if (!ParseInt(value, INT32_MIN, INT32_MAX, &v))
    return "\"" + id + "\" takes a whole number in host units: " + DescribeRange(*p) + "; \"" + value +
           "\" is none";
  if (v < p->minimum || v > p->maximum)
    return "\"" + id + "\" = " + value + " is outside its range: " + DescribeRange(*p);
  if (checkOnly) return "";
  if (!tech->SetParameterInt(id.c_str(), static_cast<int32_t>(v)))
    return "the library refused \"" + id + "\" = " + value;
  int32_t back = 0;
  if (tech->GetParameterInt(id.c_str(), &back)) setting->readBack = std::to_string(back);
  if (setting->readBack != std::to_string(v))
    Warn("\"" + id + "\" was set to " + std::to_string(v) + " but reads back " +
         (setting->readBack.empty() ? std::string("nothing") : setting->readBack));
  return "";
}

// Reads a parameter back as the object holds it: an option's identifier,
// an integer's host value; nothing for text parameters, which the
// interface does not read back.
void ReadBack(const Tech& tech, const std::string& techId, Setting* s) {
  s->readBack.clear();
  const AXODSPParamInfo* p = tech.info(s->id.c_str());
  if (p == nullptr || IsTextParameter(techId, s->id)) return;
  if (p->displayKind == AXODSP_DISPLAY_OPTIONS) {
    const char* back = nullptr;
    if (tech->GetParameterText(s->id.c_str(), &back) && back != nullptr) s->readBack = back;
    return;
  }
  int32_t v = 0;
  if (tech->GetParameterInt(s->id.c_str(), &v)) s->readBack = std::to_string(v);
}

// Peak and energy per channel of interleaved blocks.
class Levels {
 public:
  explicit Levels(size_t channels) : peak_(channels, 0.0), sum_(channels, 0.0) {}
  void Add(const float* x, size_t frames) {
    const size_t n = peak_.size();
    for (size_t i = 0; i < frames; ++i)
      for (size_t c = 0; c < n; ++c) {
        const double v = static_cast<double>(x[i * n + c]);
        peak_[c] = std::max(peak_[c], std::fabs(v));
        sum_[c] += v * v;
      }
  }
  bool Silent() const {
    for (double p : peak_)
      if (p != 0.0) return false;
    return true;
  }
  void Print(FILE* to, const char* label, uint64_t frames, int32_t rate) const {
    std::fprintf(to, "%s: %llu frames, %zu channels, %d Hz\n", label, static_cast<unsigned long long>(frames),
                 peak_.size(), rate);
    for (size_t c = 0; c < peak_.size(); ++c) {
      const double rms = frames > 0 ? std::sqrt(sum_[c] / static_cast<double>(frames)) : 0.0;
      std::fprintf(to, "  channel %zu: peak %7.2f dBFS, RMS %7.2f dBFS\n", c, Db(peak_[c]), Db(rms));
    }
  }

 private:
  static double Db(double x) { return x > 0.0 ? 20.0 * std::log10(x) : -INFINITY; }
  std::vector<double> peak_, sum_;
};

// Taps per room filter that the headphone technology renders: its engine
// is sized by the room loader's defaults, which no host parameter changes.
constexpr uint32_t kHeadphoneRenderedTaps = 1024;

// The room a headphone render goes through, as the command line selects it.
struct HeadphoneRoom {
  std::string path;
  int32_t id = -1;
  uint32_t mask = 0, pairs = 0, taps = 0;  // pairs 0: no room is used
  bool superStereo = false, remap = true;
  bool convolves = false;  // the channels go through the room, not a downmix
};

// The last value the command line gives a parameter, or `fallback`.
std::string LastValue(const std::vector<Setting>& sets, const char* id, const std::string& fallback) {
  std::string v = fallback;
  bool seen = false;
  for (const Setting& s : sets)
    if (s.id == id) v = s.value, seen = true;
  return seen ? v : fallback;
}

bool Given(const std::vector<Setting>& sets, const char* id) {
  for (const Setting& s : sets)
    if (s.id == id) return true;
  return false;
}

// Before anything is rendered: while the engine convolves, the room
// must be selected in a way that can work: a configuration set
// that exists, the room id parameter of the file's channel count, a room
// of that id with coefficients at the file's rate. Empty text when it
// can, else the cause.
std::string CheckHeadphoneRoom(const std::vector<Setting>& sets, int32_t fileChannels, int32_t rate,
                               HeadphoneRoom* room) {
  room->superStereo = LastValue(sets, "ZPH-Super Stereo", "0") == "1";
  room->remap = LastValue(sets, "ZPH-Remap Channels", "1") != "0";
  // Copy-through and the downmix (processing off, or "ZPH-Downmix") render
  // without a room; a room file given all the same is still checked.
  if (LastValue(sets, "ZPH-Bypass Convolution", "0") == "1") return "";
  room->convolves = LastValue(sets, "ZPH-Process Enable", "1") != "0" && LastValue(sets, "ZPH-Downmix", "0") != "1";
  if (!room->convolves && !Given(sets, "ZPH-QELCS File")) return "";
  const char* want = fileChannels > 2 ? "ZPH-Multi-Ch Room Model Id" : "ZPH-Stereo Room Model Id";
  const char* other = fileChannels > 2 ? "ZPH-Stereo Room Model Id" : "ZPH-Multi-Ch Room Model Id";
  room->path = LastValue(sets, "ZPH-QELCS File", "");
  if (room->path.empty())
    return "no room selected: \"QEL ZPH\" renders through a room model; give --set \"ZPH-QELCS File=ROOM.qelcs\" "
           "and --set \"" + std::string(want) + "=N\" (or --set \"ZPH-Bypass Convolution=1\")";
  const roomfile::Info info = roomfile::Inspect(room->path);
  switch (info.kind) {
    case roomfile::Kind::Missing: return "the room file " + room->path + " does not exist";
    case roomfile::Kind::Unreadable: return "cannot read the room file " + room->path + ": " + info.error;
    case roomfile::Kind::Zpc:
      return room->path + " is a ZPC file; \"ZPH-QELCS File\" reads configuration sets (QELCS) only "
             "(zpcwrite writes one by default)";
    case roomfile::Kind::NotQelcs: return room->path + " is not a configuration set (QELCS file)";
    case roomfile::Kind::Qelcs: break;
  }
  if (!Given(sets, want)) {
    if (Given(sets, other))
      return "a " + std::to_string(fileChannels) + "-channel file selects its room with \"" + want + "\", not \"" +
             other + "\"";
    return "no room id given: add --set \"" + std::string(want) + "=N\" to pick a room of " + room->path;
  }
  int64_t id = -1;
  const std::string idText = LastValue(sets, want, "");
  if (info.rooms.empty()) return room->path + " holds no rooms";
  if (!ParseInt(idText, 0, static_cast<int64_t>(info.rooms.size()) - 1, &id))
    return room->path + " has " + std::to_string(info.rooms.size()) + " room" +
           (info.rooms.size() == 1 ? " (id 0)" : "s (ids 0 to " + std::to_string(info.rooms.size() - 1) + ")") +
           "; there is no room " + idText;
  const roomfile::Room& r = info.rooms[static_cast<size_t>(id)];
  bool hasRate = false;
  std::string rates;
  for (int32_t x : r.rates) {
    hasRate = hasRate || x == rate;
    rates += (rates.empty() ? "" : ", ") + std::to_string(x);
  }
  if (!hasRate)
    return "room " + idText + " of " + room->path + " has no coefficients for " + std::to_string(rate) +
           " Hz, the input's rate (it has " + (rates.empty() ? std::string("none") : rates + " Hz") + ")";
  room->id = static_cast<int32_t>(id);
  room->mask = r.channelMask;
  room->pairs = r.pairs;
  room->taps = r.taps;
  if (room->pairs == 0) return "room " + idText + " of " + room->path + " has no channels";
  return "";
}

// The likely reason for a silent render of a non-silent input.
std::string SilenceCause(const Tech& tech, const std::string& techId, const HeadphoneRoom& room) {
  if (techId == "QEL ZPH") {
    if (ReadInt(tech, "ZPH-Gain", 0) <= -144000) return "likely cause: \"ZPH-Gain\" is at its minimum";
    if (room.pairs > 0)
      return "likely cause: room " + std::to_string(room.id) + " of " + room.path +
             " renders nothing for these channels (silent responses, or blocks the engine refused)";
    return "likely cause: the settings given mute the technology";
  }
  if (techId == "AXO Tessaro") return "likely cause: a gain setting at its minimum";
  return "likely cause: the settings given mute the technology";
}

// Draws a bar on stderr, apart from the report on stdout, and only when the whole percentage
// changes, however many blocks there are.
class Progress {
 public:
  Progress(bool show, size_t total) : show_(show), total_(total) {}
  void Update(size_t done) {
    // A total of zero would divide by zero below.
    if (!show_ || total_ == 0) return;
    // 30 of 120 blocks give 25 percent, and 25 * 40 / 100 fills 10 of the 40 places.
    const int pct = static_cast<int>(std::min<size_t>(100, done * 100 / total_));
    if (pct == last_) return;
    last_ = pct;
    char bar[41];
    for (int i = 0; i < 40; ++i) bar[i] = i < pct * 40 / 100 ? '#' : '.';
    bar[40] = '\0';
    // The carriage return makes each drawing overwrite the last; the line is ended only at 100
    // percent.
    std::fprintf(stderr, "\r[%s] %3d%%", bar, pct);
    if (pct == 100) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool show_;
  size_t total_;
  // Starts at a value no percentage has, so that 0 percent is drawn too.
  int last_ = -1;
};

// Zero gives minus infinity without taking a logarithm; 0.25 gives about -12.04 dB.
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

const char* kProcessUsage =
    "usage: axohost process ID IN -o OUT [options]\n"
    "\n"
    "Runs the audio file IN (any format libsndfile reads) through technology\n"
    "ID at the file's rate and channel count and writes OUT, aligned with the\n"
    "input: the technology's latency (known for the built-in technologies, or\n"
    "--latency N frames) is taken off its start and the tail is flushed with\n"
    "silence.\n"
    "\n"
    "Channels are taken in WAV order: L, R, C, LFE, then the surround pair of\n"
    "5.x (Ls Rs), or the back pair (Lb Rb) and the side pair (Ls Rs) of 7.1;\n"
    "a file's channel map (WAVE_FORMAT_EXTENSIBLE) names them where it has\n"
    "one. \"QEL ZPH\" takes 2 to 8 channels and renders each through the room\n"
    "channel of its name; a layout that cannot be mapped is refused. Before\n"
    "rendering through a room, the selection is checked (file, room id\n"
    "parameter, room, rate, channels) and refused with its cause; a silent\n"
    "render of a non-silent input fails. Values outside a parameter's range\n"
    "are refused; every value is read back and shown as the object holds it.\n"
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

namespace {

struct Unit {
  std::string name;     // appended to a real value
  double perHost = 1.0; // real value of one host unit
  int decimals = 0;
  std::string hostNote; // how host values relate to it
};

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

Unit UnitOf(const AXODSPParamInfo& p) {
  const std::string id = p.identifier != nullptr ? p.identifier : "";
  const double scale = p.scale > 0.0f ? static_cast<double>(p.scale) : 1.0;
  switch (p.displayKind) {
    case AXODSP_DISPLAY_HUNDREDTHS: return {"", 1.0 / scale, 2, "hundredths"};
    case AXODSP_DISPLAY_SCALED: {
      const int decimals = std::max(0, static_cast<int>(std::lround(std::log10(scale))));
      const std::string step = decimals == 1 ? "tenths" : decimals == 2 ? "hundredths" : "1/" + std::to_string(std::lround(scale)) + "ths";
      return {" dB", 1.0 / scale, decimals, step + " of a dB"};
    }
    case AXODSP_DISPLAY_DECIBELS: return {" dB", 0.001, 3, "thousandths of a dB"};
    default: break;
  }
  if (Contains(id, "Freq") || Contains(id, "Custom Size") || Contains(id, "Sample Rate")) return {" Hz", 1.0, 0, ""};
  if (Contains(id, "Delay Length")) return {" samples", 1.0, 0, ""};
  return {"", 1.0, 0, ""};
}

std::string Real(const Unit& u, int64_t host) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f%s", u.decimals, static_cast<double>(host) * u.perHost, u.name.c_str());
  return b;
}

}  // namespace

std::string FormatValue(const AXODSPParamInfo& p, int64_t hostValue) { return Real(UnitOf(p), hostValue); }

std::string DescribeRange(const AXODSPParamInfo& p) {
  const Unit u = UnitOf(p);
  std::string s = Real(u, p.minimum) + " to " + Real(u, p.maximum);
  if (!u.hostNote.empty())
    s += " (host values " + std::to_string(p.minimum) + " to " + std::to_string(p.maximum) + ", " + u.hostNote + ")";
  return s;
}

std::string OptionList(const AXODSPParamInfo& p) {
  std::string list;
  for (int32_t k = 0; k < p.optionCount && p.options != nullptr; ++k)
    list += std::string(k ? ", " : "") + "\"" + p.options[k] + "\"";
  return list;
}

bool IsTextParameter(const std::string& techId, const std::string& id) {
  const TechRules* r = RulesFor(techId);
  if (r == nullptr) return false;
  for (const std::string& t : r->textParameters)
    if (t == id) return true;
  return false;
}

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
  std::vector<Setting> sets;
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
            sets.push_back({v.substr(0, eq), v.substr(eq + 1), ""});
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

  audiofile::Reader in;
  std::string e = in.Open(inPath);
  if (!e.empty()) return Fail(e);
  const int32_t fileChannels = in.channels();
  const int32_t rate = in.sampleRate();
  const TechRules* rules = RulesFor(techId);
  if (rules != nullptr && rules->minChannels > 0 &&
      (fileChannels < rules->minChannels || fileChannels > rules->maxChannels)) {
    return Fail("\"" + techId + "\" renders " + std::to_string(rules->minChannels) +
                (rules->maxChannels != rules->minChannels ? " to " + std::to_string(rules->maxChannels) : "") +
                " channels; " + inPath + " has " + std::to_string(fileChannels));
  }
  std::vector<channels::Speaker> layout;
  if (rules != nullptr) {
    e = channels::FileLayout(fileChannels, in.channelMap(), &layout);
    if (!e.empty()) return Fail("cannot map the channels of " + inPath + ": " + e);
  }

  Tech tech(lib, techId.c_str());
  if (!tech) return Fail("technology \"" + techId + "\" cannot be created");
  if (!tech->Init(fileChannels, rate)) {
    std::string accepted;
    for (int32_t r : kProbeRates) {
      Tech probe(lib, techId.c_str());
      if (probe && probe->Init(fileChannels, r)) accepted += std::string(accepted.empty() ? "" : ", ") + std::to_string(r);
    }
    return Fail("\"" + techId + "\" does not accept " + std::to_string(rate) + " Hz with " +
                std::to_string(fileChannels) + " channels" +
                (accepted.empty() ? std::string(" (it accepted none of the common rates)")
                                  : "; it accepts " + accepted + " Hz"));
  }
  // Every value is checked before anything is set up for it.
  for (Setting& s : sets) {
    e = SetParameter(tech, techId, &s, true);
    if (!e.empty()) return Fail(e);
  }

  // The technology's channel count and, per host channel, the file channel
  // it carries (-1 silence). The headphone technology is set up with the
  // engine layout that holds the file's channels where the room has them.
  int32_t channels = fileChannels;
  std::vector<int> hostSource(static_cast<size_t>(fileChannels));
  for (size_t k = 0; k < hostSource.size(); ++k) hostSource[k] = static_cast<int>(k);
  const bool headphone = techId == "QEL ZPH";
  HeadphoneRoom room;
  if (techId == "AXO Tessaro" && channels::Describe(layout) != "L R")
    return Fail("\"" + techId + "\" renders stereo (L R); " + inPath + " has " + channels::Describe(layout));
  if (headphone) {
    e = CheckHeadphoneRoom(sets, fileChannels, rate, &room);
    if (!e.empty()) return Fail(e);
    channels::HeadphonePlan plan;
    e = channels::PlanHeadphone(layout, room.mask, room.convolves ? room.pairs : 0, room.superStereo, &plan);
    if (!e.empty())
      return Fail("cannot render " + inPath + " (" + channels::Describe(layout) + ")" +
                  (room.pairs > 0 ? " through room " + std::to_string(room.id) + " of " + room.path : "") + ": " + e);
    channels = plan.engineChannels;
    const std::vector<int> order = channels::HostOrderForEngine(channels, room.remap);
    hostSource.assign(order.size(), -1);
    for (size_t k = 0; k < order.size(); ++k) hostSource[k] = plan.source[static_cast<size_t>(order[k])];
  }

  if (channels != fileChannels && !tech->Init(channels, rate))
    return Fail("\"" + techId + "\" does not accept " + std::to_string(rate) + " Hz with " + std::to_string(channels) +
                " channels");
  for (size_t k = 0; k < sets.size(); ++k) {
    e = SetParameter(tech, techId, &sets[k]);
    if (e.empty()) continue;
    // A room id selects from the file set before it.
    if (headphone && (sets[k].id == "ZPH-Stereo Room Model Id" || sets[k].id == "ZPH-Multi-Ch Room Model Id"))
      for (size_t j = k + 1; j < sets.size(); ++j)
        if (sets[j].id == "ZPH-QELCS File")
          return Fail(e + ": the room id picks a room of the \"ZPH-QELCS File\" set before it; set the file first");
    return Fail(e);
  }
  // Every value as the object now holds it: a later --set of the same
  // parameter, or the technology itself, may have changed an earlier one.
  for (size_t k = 0; k < sets.size(); ++k) {
    Setting& s = sets[k];
    const std::string asSet = s.readBack;  // read back right after its set
    ReadBack(tech, techId, &s);
    bool last = true;
    for (size_t j = k + 1; j < sets.size(); ++j) last = last && sets[j].id != s.id;
    if (last && s.readBack != asSet)
      Warn("\"" + s.id + "\" read back " + asSet + " after it was set, and " + s.readBack + " once every value was set");
  }
  if (headphone && room.pairs > 0) {
    // The room selection must have reached the object: the id reads back.
    const char* idParam = fileChannels > 2 ? "ZPH-Multi-Ch Room Model Id" : "ZPH-Stereo Room Model Id";
    int32_t back = -1;
    if (!tech->GetParameterInt(idParam, &back) || back != room.id)
      return Fail("the room selection did not reach \"" + techId + "\": \"" + idParam + "\" reads back " +
                  std::to_string(back) + ", not " + std::to_string(room.id));
    if (room.taps > kHeadphoneRenderedTaps)
      Warn("room " + std::to_string(room.id) + " of " + room.path + " has " + std::to_string(room.taps) +
           "-tap responses; \"" + techId + "\" renders the first " + std::to_string(kHeadphoneRenderedTaps) +
           " taps of each and its reverberator stands in for the rest");
  }

  const int32_t outChannels = rules != nullptr && rules->outputChannels > 0 ? rules->outputChannels : channels;
  // The output is claimed before the render, so a refused output costs no
  // rendering time; it appears only once every frame is written.
  audiofile::WriteOptions writeOptions;
  writeOptions.encoding = encoding;
  writeOptions.force = force;
  writeOptions.inputs.push_back(inPath);
  for (const Setting& s : sets) writeOptions.inputs.push_back(s.value);  // room files and the like
  audiofile::Writer writer;
  e = writer.Open(outPath, rate, outChannels, writeOptions);
  if (!e.empty()) return Fail(e);
  const int64_t latency = latencyOverride >= 0 ? latencyOverride : rules != nullptr ? rules->latency(tech, rate) : 0;
  int32_t block = tech->GetBlockSize();
  if (block <= 0 || block > 65536) block = 512;
  const uint64_t frames = in.frames();
  const uint64_t total = frames + static_cast<uint64_t>(latency);
  const uint64_t blocks = (total + static_cast<uint64_t>(block) - 1) / static_cast<uint64_t>(block);

  // One ring node per channel on both sides, with channel ids 0..n-1;
  // output buffers start at zero for every block. The file is read and
  // the output written one block at a time.
  const size_t nb = static_cast<size_t>(block);
  const size_t nIn = static_cast<size_t>(channels), nOut = static_cast<size_t>(outChannels);
  const size_t nFile = static_cast<size_t>(fileChannels);
  std::vector<std::vector<float>> inBuf(nIn, std::vector<float>(nb));
  std::vector<std::vector<float>> outBuf(std::max(nIn, nOut), std::vector<float>(nb));
  std::vector<AXODSPChannelBuffer> inRing(nIn), outRing(outBuf.size());
  for (size_t k = 0; k < nIn; ++k)
    inRing[k] = {inBuf[k].data(), static_cast<int32_t>(k), k + 1 < nIn ? &inRing[k + 1] : nullptr};
  for (size_t k = 0; k < outRing.size(); ++k)
    outRing[k] = {outBuf[k].data(), static_cast<int32_t>(k), k + 1 < outRing.size() ? &outRing[k + 1] : nullptr};
  std::vector<float> fileBlock(nb * nFile), outBlock(nb * nOut);
  Levels inLevels(nFile), outLevels(nOut);
  // PCM output saturates; the samples that do are counted and reported.
  const std::string& format = writer.formatName();
  const bool pcm16 = format.size() >= 5 && format.compare(format.size() - 5, 5, "pcm16") == 0;
  const bool pcm24 = format.size() >= 5 && format.compare(format.size() - 5, 5, "pcm24") == 0;
  const bool pcm = pcm16 || pcm24;
  const double clipHigh = pcm16 ? 32767.0 / 32768.0 : 8388607.0 / 8388608.0;
  uint64_t clipped = 0, written = 0, read = 0;
  Progress progress(!quiet && frames > static_cast<uint64_t>(rate) * 5, static_cast<size_t>(blocks));
  size_t nonFinite = 0;
  for (uint64_t b = 0; b < blocks; ++b) {
    size_t got = 0;
    if (read < frames) {
      e = in.Read(fileBlock.data(), static_cast<size_t>(std::min<uint64_t>(nb, frames - read)), &got);
      if (!e.empty()) return Fail(e + "; no output written");
      read += got;
      inLevels.Add(fileBlock.data(), got);
    }
    for (size_t c = 0; c < nIn; ++c) {
      const int src = hostSource[c];
      for (size_t i = 0; i < nb; ++i)
        inBuf[c][i] = src >= 0 && i < got ? fileBlock[i * nFile + static_cast<size_t>(src)] : 0.0f;
    }
    for (auto& o : outBuf) std::fill(o.begin(), o.end(), 0.0f);
    if (!tech->Process(inRing.data(), outRing.data(), static_cast<uint32_t>(block)))
      return Fail("\"" + techId + "\" refused block " + std::to_string(b) + "; no output written");
    // Frames of this block that belong to the output: from `latency` on,
    // up to the input's length.
    const uint64_t start = b * nb;
    size_t first = 0, count = 0;
    for (size_t i = 0; i < nb; ++i) {
      const uint64_t at = start + i;
      if (at < static_cast<uint64_t>(latency) || at - static_cast<uint64_t>(latency) >= frames) continue;
      if (count == 0) first = i;
      ++count;
    }
    for (size_t i = 0; i < count; ++i)
      for (size_t c = 0; c < nOut; ++c) {
        const float x = outBuf[c][first + i];
        if (!std::isfinite(x)) ++nonFinite;
        if (pcm && (x > clipHigh || x < -1.0)) ++clipped;
        outBlock[i * nOut + c] = x;
      }
    if (count > 0) {
      outLevels.Add(outBlock.data(), count);
      e = writer.Write(outBlock.data(), count);
      if (!e.empty()) return Fail(e);
      written += count;
    }
    progress.Update(static_cast<size_t>(b + 1));
  }
  if (read != frames) return Fail("cannot read " + inPath + ": the file ends early; no output written");
  if (nonFinite != 0)
    return Fail("\"" + techId + "\" produced " + std::to_string(nonFinite) + " non-finite samples; no output written");
  if (outLevels.Silent() && !inLevels.Silent()) {
    writer.Abort();
    return Fail("the output is silent although " + inPath + " is not; no output written (" +
                SilenceCause(tech, techId, room) + ")");
  }

  e = writer.Commit();
  if (!e.empty()) return Fail(e);

  if (!quiet) {
    std::fprintf(report, "processed %s through \"%s\" into %s\n", inPath.c_str(), techId.c_str(),
                 outPath == "-" ? "standard output" : outPath.c_str());
    std::fprintf(report,
                 "  %llu frames at %d Hz, %d channels in (%s), %d out (%s), blocks of %d frames, latency %lld frames%s\n",
                 static_cast<unsigned long long>(frames), rate, fileChannels, channels::Describe(layout).c_str(),
                 outChannels, writer.formatName().c_str(), block, static_cast<long long>(latency),
                 latencyOverride >= 0 ? " (given)" : "");
    for (const Setting& s : sets) {
      const AXODSPParamInfo* p = tech.info(s.id.c_str());
      int64_t v = 0;
      std::string shown = s.readBack.empty() ? s.value : s.readBack;
      if (p != nullptr && p->displayKind != AXODSP_DISPLAY_OPTIONS && !s.readBack.empty() &&
          ParseInt(s.readBack, INT32_MIN, INT32_MAX, &v) && p->displayKind != AXODSP_DISPLAY_PLAIN)
        shown += " (" + FormatValue(*p, v) + ")";
      std::fprintf(report, "  set \"%s\" = %s\n", s.id.c_str(), shown.c_str());
    }
    inLevels.Print(report, "  input", frames, rate);
    outLevels.Print(report, "  output", written, rate);
  }
  if (clipped != 0)
    Warn((outPath == "-" ? std::string("standard output") : outPath) + ": clipped " + std::to_string(clipped) +
         " samples (PCM saturates at full scale); lower the gain or write float");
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
