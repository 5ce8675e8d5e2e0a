// The two programs' command lines and output files, as a user meets them:
// each run in a temporary folder, every refusal checked for its exit
// status, its message and a folder left exactly as it was.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "audio_file.h"
#include "qelcs/qelcsPB.pb.h"
#include "room_writer.h"
#include "tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = fs::temp_directory_path() / ("axotools_" + std::to_string(getpid()) + "_" + name);
    io_ = fs::temp_directory_path() / ("axotools_io_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::remove_all(io_);
    fs::create_directories(dir_);
    fs::create_directories(io_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove_all(io_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs in the test's folder, so relative names are the folder's files.
  toolrun::Result Host(const std::vector<std::string>& args, toolrun::Options o = {}) const {
    std::vector<std::string> all = {"--library", AXOTECH_LIBRARY_PATH};
    all.insert(all.end(), args.begin(), args.end());
    if (o.cwd.empty()) o.cwd = dir_.string();
    return toolrun::Run(AXOHOST_PATH, all, o, io_.string());
  }
  toolrun::Result Zpc(const std::vector<std::string>& args, toolrun::Options o = {}) const {
    if (o.cwd.empty()) o.cwd = dir_.string();
    return toolrun::Run(ZPCWRITE_PATH, args, o, io_.string());
  }

  // Noise at about -20 dBFS, its own seed per channel.
  void Noise(const std::string& name, int32_t rate, int32_t channels, size_t frames) const {
    audiofile::Audio a;
    a.sampleRate = rate;
    a.channels.assign(static_cast<size_t>(channels), std::vector<float>(frames));
    uint32_t s = 12345;
    for (auto& ch : a.channels)
      for (float& x : ch) {
        s = s * 1664525u + 1013904223u;
        x = (static_cast<float>(s >> 8) / 16777216.0f - 0.5f) * 0.2f;
      }
    ASSERT_EQ(audiofile::WriteAll(Path(name), a, audiofile::Encoding::Float32), "");
  }

  // A two-channel impulse response (left ear, right ear).
  void Response(const std::string& name, int32_t rate) const {
    audiofile::Audio a;
    a.sampleRate = rate;
    a.channels.assign(2, std::vector<float>(300, 0.0f));
    a.channels[0][3] = 0.8f;
    a.channels[1][9] = 0.4f;
    ASSERT_EQ(audiofile::WriteAll(Path(name), a, audiofile::Encoding::Float32), "");
  }

  void Text(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }

  static int SndFormat(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return 0;
    sf_close(f);
    return info.format;
  }

  static com::qel::pb::kro::Qelcs ReadSet(const std::string& path) {
    const std::string bytes = toolrun::ReadAll(path);
    com::qel::pb::kro::Qelcs set;
    EXPECT_TRUE(set.ParseFromString(bytes)) << path;
    return set;
  }

  fs::path dir_, io_;
};

// Matches text against a pattern in which '#' stands for a decimal digit,
// 'x' for a lower-case hexadecimal digit, '~' for one of "89ab" and every
// other character for itself.
bool Matches(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i], p = pattern[i];
    const bool ok = p == '#'   ? std::isdigit(static_cast<unsigned char>(c)) != 0
                    : p == 'x' ? std::strchr("0123456789abcdef", c) != nullptr && c != '\0'
                    : p == '~' ? std::strchr("89ab", c) != nullptr && c != '\0'
                               : c == p;
    if (!ok) return false;
  }
  return true;
}

// "NAME 1.2.3\n" with any number of digits per part.
bool IsVersionLine(const std::string& text, const std::string& name) {
  if (text.rfind(name + " ", 0) != 0 || text.empty() || text.back() != '\n') return false;
  const std::string v = text.substr(name.size() + 1, text.size() - name.size() - 2);
  int dots = 0;
  bool digit = false;
  for (char c : v) {
    if (c == '.') {
      if (!digit) return false;
      ++dots;
      digit = false;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      digit = true;
    } else {
      return false;
    }
  }
  return dots == 2 && digit;
}

struct Refusal {
  bool zpcwrite;  // else axohost
  std::vector<std::string> args;
  int status;
  const char* says;
};

void ExpectRefusals(const Tools& t, const fs::path& dir, const std::vector<Refusal>& cases,
                    const std::function<toolrun::Result(const Refusal&)>& run) {
  for (const Refusal& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE((c.zpcwrite ? "zpcwrite" : "axohost") + shown);
    const auto before = toolrun::Snapshot(dir);
    const toolrun::Result r = run(c);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << "wanted \"" << c.says << "\" in: " << r.err;
    // Nothing left behind, nothing changed: no temporary file, no output,
    // every input byte for byte as it was.
    EXPECT_EQ(toolrun::Snapshot(dir), before);
  }
  (void)t;
}

// Outputs that would lose a file are refused, --force or not where the
// target is an input or not a regular file.
TEST_F(Tools, OutputsThatWouldLoseAFileAreRefused) {
  Noise("in.wav", 48000, 2, 2000);
  Noise("old.wav", 48000, 2, 100);
  fs::create_hard_link(Path("in.wav"), Path("alias.wav"));
  fs::create_symlink("old.wav", Path("link.wav"));
  fs::create_directory(Path("sub"));
  for (const char* n : {"C.wav", "L.wav", "R.wav", "Ls.wav", "Rs.wav", "LFE.wav"}) Response(n, 48000);
  ASSERT_EQ(roomwriter::WriteFile(Path("room.qelcs"), roomwriter::QelcsImage(roomwriter::SyntheticRoom(2, 1024, 48000, 1))), "");
  const std::string T = "AXO Tessaro";
  const std::vector<Refusal> cases = {
      {false, {"process", T, "in.wav", "-o", "in.wav"}, 1, "is also the input in.wav"},
      {false, {"process", T, "in.wav", "-o", "./in.wav", "--force"}, 1, "is also the input"},
      {false, {"process", T, Path("in.wav"), "-o", "in.wav", "--force"}, 1, "is also the input"},
      {false, {"process", T, "in.wav", "-o", "alias.wav", "--force"}, 1, "is also the input"},
      {false,
       {"process", "QEL ZPH", "in.wav", "--set", "ZPH-QELCS File=room.qelcs", "--set", "ZPH-Stereo Room Model Id=0",
        "-o", "room.qelcs", "--force"},
       1,
       "is also the input room.qelcs"},
      {false, {"process", T, "in.wav", "-o", "old.wav"}, 1, "old.wav exists; give --force to replace it"},
      {false, {"process", T, "in.wav", "-o", "link.wav", "--force"}, 1, "is a symbolic link"},
      {false, {"process", T, "in.wav", "-o", "sub", "--force"}, 1, "is a folder"},
      {false, {"process", T, "in.wav", "-o", "/dev/null", "--force"}, 1, "/dev/null is not a regular file"},
      {false, {"process", T, "in.wav", "old.wav"}, 2, "name the output with -o OUT"},
      {false, {"generate", "-o", "old.wav"}, 1, "old.wav exists"},
      {false, {"generate", "old.wav"}, 2, "-o OUT"},
      // The forgotten output name: six 5.1 responses, no -o.
      {true, {"C.wav", "L.wav", "R.wav", "Ls.wav", "Rs.wav", "LFE.wav"}, 2, "no output file named"},
      {true, {"-o", "C.wav", "L.wav", "R.wav", "C.wav"}, 1, "is also the input C.wav"},
      {true, {"-o", "old.wav", "L.wav", "R.wav"}, 1, "old.wav exists"},
      {true, {"--synthetic", "2", "-o", "link.wav", "--force"}, 1, "is a symbolic link"},
      {true, {"--synthetic", "2", "-o", "/dev/null", "--force"}, 1, "not a regular file"},
      // Refused once the output is claimed: its temporary file goes too.
      {true, {"--synthetic", "2", "--uuid", "not-a-uuid", "-o", "new.qelcs"}, 2, "--uuid takes 36 characters"},
      {true, {"--synthetic", "2", "--mask", "7", "-o", "new.qelcs"}, 2, "one bit per room channel"},
  };
  ExpectRefusals(*this, dir_, cases, [&](const Refusal& c) { return c.zpcwrite ? Zpc(c.args) : Host(c.args); });
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// --force replaces a regular file; a file of the user's that happens to
// carry the output's name and a suffix is never touched, and the new file
// gets the usual permissions, not the temporary file's private ones.
TEST_F(Tools, ForceReplacesARegularFileAndTouchesNothingElse) {
  Noise("in.wav", 48000, 2, 2000);
  Text("out.wav", "old contents");
  Text("out.wav.partial", "the user's own");
  Text(".out.wav.tmp", "the user's own too");
  const toolrun::Result r = Host({"process", "AXO Tessaro", "in.wav", "-o", "out.wav", "--force", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(toolrun::ReadAll(Path("out.wav")), "old contents");
  EXPECT_EQ(SndFormat(Path("out.wav")), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(toolrun::ReadAll(Path("out.wav.partial")), "the user's own");
  EXPECT_EQ(toolrun::ReadAll(Path(".out.wav.tmp")), "the user's own too");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".out.wav.tmp", "in.wav", "out.wav", "out.wav.partial"}));
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(Path("out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // The room writer alike.
  Text("room.qelcs", "old room");
  ASSERT_EQ(Zpc({"--synthetic", "2", "-o", "room.qelcs", "--force", "-q"}).status, 0);
  EXPECT_EQ(ReadSet(Path("room.qelcs")).model_size(), 1);
}

// Interrupted while it renders, the program dies of the signal and leaves
// no temporary file; a file it was to replace stays as it was.
TEST_F(Tools, InterruptedRunLeavesNoFileBehind) {
  Noise("in.wav", 48000, 2, 48000 * 120);
  Text("keep.wav", "kept");
  for (int sig : {SIGINT, SIGTERM}) {
    for (const char* target : {"new.wav", "keep.wav"}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " " + target);
      toolrun::Options o;
      o.cwd = dir_.string();
      int outPipe = -1;
      const pid_t pid = toolrun::Start(AXOHOST_PATH,
                                       {"--library", AXOTECH_LIBRARY_PATH, "process", "AXO Tessaro", "in.wav", "-o",
                                        target, "--force", "--quiet"},
                                       o, (io_ / "stdout").string(), (io_ / "stderr").string(), &outPipe);
      ASSERT_GT(pid, 0);
      // Wait for the temporary file to appear, then interrupt.
      const std::string prefix = std::string(".") + target + ".";
      bool seen = false;
      for (int k = 0; k < 20000 && !seen; ++k) {
        for (const auto& e : fs::directory_iterator(dir_))
          if (e.path().filename().string().rfind(prefix, 0) == 0) seen = true;
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      ASSERT_TRUE(seen);
      kill(pid, sig);
      const toolrun::Result r = toolrun::Finish(pid, outPipe, (io_ / "stdout").string(), (io_ / "stderr").string());
      EXPECT_EQ(r.signal, sig) << "status " << r.status << ": " << r.err;
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"in.wav", "keep.wav"}));
      EXPECT_EQ(toolrun::ReadAll(Path("keep.wav")), "kept");
    }
  }
}

// "-" writes WAV to standard output, a pipe or a file, the same bytes as a
// named output; the report then goes to standard error.
TEST_F(Tools, DashWritesWavToStandardOutput) {
  Noise("in.wav", 44100, 2, 3000);
  ASSERT_EQ(Host({"process", "AXO Tessaro", "in.wav", "-o", "named.wav", "-q"}).status, 0);
  const std::string named = toolrun::ReadAll(Path("named.wav"));
  for (bool toFile : {false, true}) {
    SCOPED_TRACE(toFile ? "file" : "pipe");
    toolrun::Options o;
    o.stdoutToFile = toFile;
    const toolrun::Result r = Host({"process", "AXO Tessaro", "in.wav", "-o", "-"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, named);
    EXPECT_NE(r.err.find("processed in.wav through \"AXO Tessaro\" into standard output"), std::string::npos) << r.err;
  }
  // Nothing but the two files: no file named "-".
  EXPECT_FALSE(fs::exists(Path("-")));
  const toolrun::Result g = Host({"generate", "-o", "-", "--seconds", "0.1"});
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(g.out.substr(0, 4), "RIFF");
  EXPECT_NE(g.err.find("generated standard output"), std::string::npos) << g.err;
}

// The extension picks the container, --format the encoding; an extension
// libsndfile cannot write, or an encoding the container cannot hold, is
// refused.
TEST_F(Tools, ExtensionPicksTheContainer) {
  Noise("in.wav", 48000, 2, 3000);
  struct Case {
    const char* name;
    const char* format;  // null: the default
    int want;
  };
  const Case cases[] = {
      {"o.wav", nullptr, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"o.WAV", "pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"o", nullptr, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"o.flac", nullptr, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"o16.flac", "pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"o.aiff", nullptr, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
      {"o.aif", "pcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"o.caf", nullptr, SF_FORMAT_CAF | SF_FORMAT_FLOAT},
      {"o.w64", nullptr, SF_FORMAT_W64 | SF_FORMAT_FLOAT},
      {"o.au", "pcm16", SF_FORMAT_AU | SF_FORMAT_PCM_16},
      {"o.ogg", nullptr, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"process", "AXO Tessaro", "in.wav", "-o", c.name, "-q"};
    if (c.format != nullptr) args.insert(args.end(), {"--format", c.format});
    const toolrun::Result r = Host(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SndFormat(Path(c.name)), c.want);
  }
  const std::vector<Refusal> refusals = {
      {false, {"process", "AXO Tessaro", "in.wav", "-o", "o.xyz"}, 1, "no format with the extension \".xyz\""},
      {false, {"process", "AXO Tessaro", "in.wav", "-o", "f.flac", "--format", "float"}, 1, "cannot hold float"},
      {false, {"generate", "-o", "g.xyz"}, 1, "no format with the extension"},
  };
  ExpectRefusals(*this, dir_, refusals, [&](const Refusal& c) { return Host(c.args); });
}

// One option syntax: --opt value and --opt=value, options anywhere, "--"
// ends them, --help per command, --version, --quiet.
TEST_F(Tools, OptionsFollowTheUsualRules) {
  Noise("in.wav", 48000, 2, 2000);
  Noise("-dash.wav", 48000, 2, 2000);
  // The same render, however the options are spelled.
  struct Spelling {
    const char* out;
    std::vector<std::string> args;
  };
  const Spelling spellings[] = {
      {"a.wav", {"process", "AXO Tessaro", "in.wav", "-o", "a.wav", "--format", "pcm16", "--set", "TX3D-Process Enable=0"}},
      {"b.wav", {"process", "--format=pcm16", "AXO Tessaro", "--set=TX3D-Process Enable=0", "in.wav", "--output=b.wav"}},
      {"c.wav", {"process", "-oc.wav", "AXO Tessaro", "in.wav", "--format", "pcm16", "--set", "TX3D-Process Enable=0"}},
      {"d.wav", {"process", "-q", "AXO Tessaro", "-o", "d.wav", "--format=pcm16", "--set", "TX3D-Process Enable=0", "--", "in.wav"}},
  };
  std::string first;
  for (const Spelling& sp : spellings) {
    const toolrun::Result r = Host(sp.args);
    ASSERT_EQ(r.status, 0) << sp.out << ": " << r.err;
    const std::string bytes = toolrun::ReadAll(Path(sp.out));
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first) << sp.out;
    EXPECT_EQ(SndFormat(Path(sp.out)), SF_FORMAT_WAV | SF_FORMAT_PCM_16) << sp.out;
  }
  // "--" lets a file name begin with "-"; --library works after the command.
  toolrun::Result r = toolrun::Run(
      AXOHOST_PATH, {"process", "AXO Tessaro", "-o", "e.wav", "--library", AXOTECH_LIBRARY_PATH, "--", "-dash.wav"},
      {dir_.string()}, io_.string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(Path("e.wav")));

  // --quiet: nothing at all on a clean run; without it, the report.
  r = Host({"process", "AXO Tessaro", "in.wav", "-o", "q.wav", "--quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  r = Host({"--quiet", "generate", "-o", "g.wav"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  r = Zpc({"--synthetic", "2", "-o", "r.qelcs", "--quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  r = Host({"process", "AXO Tessaro", "in.wav", "-o", "loud.wav"});
  EXPECT_NE(r.out.find("processed in.wav"), std::string::npos) << r.out;
  r = Zpc({"--synthetic", "2", "-o", "loud.qelcs"});
  EXPECT_NE(r.out.find("wrote loud.qelcs"), std::string::npos) << r.out;

  // --help per command, --version: exit 0, the text on standard output.
  struct Help {
    bool zpcwrite;
    std::vector<std::string> args;
    const char* says;
  };
  const Help helps[] = {
      {false, {"--help"}, "Commands (axohost COMMAND --help"},
      {false, {"process", "--help"}, "usage: axohost process ID IN -o OUT"},
      {false, {"process", "AXO Tessaro", "-h"}, "usage: axohost process ID IN -o OUT"},
      {false, {"generate", "--help"}, "usage: axohost generate -o OUT"},
      {false, {"levels", "--help"}, "usage: axohost levels FILE"},
      {false, {"list", "--help"}, "usage: axohost list [ID]"},
      {true, {"--help"}, "usage: zpcwrite [options] -o OUT"},
  };
  for (const Help& h : helps) {
    r = h.zpcwrite ? Zpc(h.args) : Host(h.args);
    EXPECT_EQ(r.status, 0) << h.says;
    EXPECT_NE(r.out.find(h.says), std::string::npos) << r.out;
  }
  r = Host({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(IsVersionLine(r.out, "axohost")) << r.out;
  r = Zpc({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(IsVersionLine(r.out, "zpcwrite")) << r.out;

  const std::vector<Refusal> refusals = {
      {false, {"process", "AXO Tessaro", "in.wav", "-o", "x.wav", "--bogus"}, 2, "unknown process option '--bogus'"},
      {false, {"process", "AXO Tessaro", "in.wav", "-o", "x.wav", "-z"}, 2, "unknown process option '-z'"},
      {false, {"process", "AXO Tessaro", "in.wav", "-o"}, 2, "-o needs a value"},
      {false, {"process", "AXO Tessaro", "in.wav", "-o", "x.wav", "--format"}, 2, "--format needs a value"},
      {false, {"process", "AXO Tessaro", "in.wav", "-o", "x.wav", "--format=mp3"}, 2, "--format takes float"},
      {false, {"process", "AXO Tessaro", "in.wav", "-o", "x.wav", "--latency=-1"}, 2, "--latency needs"},
      {false, {"--bogus", "list"}, 2, "unknown axohost option '--bogus'"},
      {false, {"list", "--bogus"}, 2, "unknown list option"},
      {false, {"generate", "-o", "x.wav", "--rate=7"}, 2, "--rate takes"},
      {false, {"levels"}, 2, "levels needs at least one FILE"},
      {false, {}, 2, "no command given"},
      {true, {"--synthetic", "2", "-o", "x.qelcs", "--taps=1000"}, 2, "--taps takes a power of two"},
      {true, {"--synthetic=0", "-o", "x.qelcs"}, 2, "--synthetic takes 1 to 32"},
      {true, {"--synthetic", "2", "-o", "x.qelcs", "--frob"}, 2, "unknown zpcwrite option '--frob'"},
      {true, {"--synthetic", "2", "--output"}, 2, "--output needs a value"},
  };
  ExpectRefusals(*this, dir_, refusals, [&](const Refusal& c) { return c.zpcwrite ? Zpc(c.args) : Host(c.args); });
}

// The room's rate is its responses' rate; a --rate that differs, or
// responses of two rates, are refused naming both (nothing is resampled).
TEST_F(Tools, RoomRateComesFromTheResponses) {
  Response("a44.wav", 44100);
  Response("b44.wav", 44100);
  Response("c48.wav", 48000);
  ASSERT_EQ(Zpc({"-o", "r44.qelcs", "a44.wav", "b44.wav"}).status, 0);
  EXPECT_EQ(ReadSet(Path("r44.qelcs")).model(0).rooms(0).coefftables(0).samplerate(), 44100);
  ASSERT_EQ(Zpc({"--rate", "44100", "-o", "same.qelcs", "a44.wav", "b44.wav"}).status, 0);
  EXPECT_EQ(ReadSet(Path("same.qelcs")).model(0).rooms(0).coefftables(0).samplerate(), 44100);
  ASSERT_EQ(Zpc({"--synthetic", "2", "--rate", "32000", "-o", "syn.qelcs"}).status, 0);
  EXPECT_EQ(ReadSet(Path("syn.qelcs")).model(0).rooms(0).coefftables(0).samplerate(), 32000);
  const std::vector<Refusal> refusals = {
      {true, {"--rate", "48000", "-o", "r.qelcs", "a44.wav", "b44.wav"}, 2, "--rate 48000 differs from the responses' rate, 44100 Hz"},
      {true, {"-o", "r.qelcs", "a44.wav", "c48.wav"}, 2, "c48.wav is at 48000 Hz, a44.wav at 44100 Hz"},
  };
  ExpectRefusals(*this, dir_, refusals, [&](const Refusal& c) { return Zpc(c.args); });
}

// Without --uuid every room gets a fresh random version-4 UUID, the same
// name or not; --uuid is written as given.
TEST_F(Tools, RoomUuidsAreRandomUnlessGiven) {
  std::set<std::string> seen;
  for (const char* out : {"a.qelcs", "b.qelcs", "c.qelcs"}) {
    ASSERT_EQ(Zpc({"--synthetic", "2", "--name", "hall", "-o", out}).status, 0);
    const std::string u = ReadSet(Path(out)).model(0).rooms(0).uuid();
    EXPECT_TRUE(Matches(u, "xxxxxxxx-xxxx-4xxx-~xxx-xxxxxxxxxxxx")) << u;
    EXPECT_TRUE(seen.insert(u).second) << u;
  }
  const std::string given = "0123abcd-4567-89ab-cdef-0123456789ab";
  ASSERT_EQ(Zpc({"--synthetic", "2", "--name", "hall", "--uuid", given, "-o", "d.qelcs"}).status, 0);
  EXPECT_EQ(ReadSet(Path("d.qelcs")).model(0).rooms(0).uuid(), given);
}

// Run straight from the build folder, with no --library and no library
// path in the environment, the host finds the library it was built with.
TEST_F(Tools, HostFindsItsOwnLibrary) {
  toolrun::Options o;
  o.cwd = io_.string();
  o.withoutLibraryPath = true;
  const toolrun::Result r = toolrun::Run(AXOHOST_PATH, {"list", "AXO Tessaro"}, o, io_.string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("technology \"AXO Tessaro\""), std::string::npos) << r.out;
}

}  // namespace
