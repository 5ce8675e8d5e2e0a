// The host program as a user runs it: real files in a temporary folder, the
// library loaded by path, exit codes and output files checked.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audio_file.h"
#include "room_writer.h"

namespace fs = std::filesystem;

namespace {

struct HostRun {
  int status = -1;
  std::string output;  // standard output and standard error
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class HostProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("axohost_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  HostRun Host(const std::vector<std::string>& args) const {
    return Run(Quote(AXOHOST_PATH) + " --library " + Quote(AXOTECH_LIBRARY_PATH), args);
  }
  HostRun Zpcwrite(const std::vector<std::string>& args) const { return Run(Quote(ZPCWRITE_PATH), args); }

  HostRun Run(std::string cmd, const std::vector<std::string>& args) const {
    for (const std::string& a : args) cmd += " " + Quote(a);
    cmd += " 2>&1";
    HostRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return r;
  }

  // Noise at -20 dBFS on every channel, each channel its own seed.
  std::string Noise(const std::string& name, int32_t rate, int32_t channels, size_t frames) const {
    audiofile::Audio a;
    a.sampleRate = rate;
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, 0.1f);
    a.channels.assign(static_cast<size_t>(channels), std::vector<float>(frames));
    for (auto& ch : a.channels)
      for (float& x : ch) x = std::clamp(g(rng), -0.9f, 0.9f);
    const std::string path = Path(name);
    EXPECT_EQ(audiofile::WriteAll(path, a, audiofile::Encoding::Float32), "");
    return path;
  }

  static audiofile::Audio Load(const std::string& path) {
    audiofile::Audio a;
    EXPECT_EQ(audiofile::Read(path, &a), "") << path;
    return a;
  }

  // Nothing but the named input files is left in the folder.
  void ExpectOnly(const std::vector<std::string>& names) const {
    std::vector<std::string> have;
    for (const auto& e : fs::directory_iterator(dir_)) have.push_back(e.path().filename().string());
    std::sort(have.begin(), have.end());
    std::vector<std::string> want = names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(have, want);
  }

  fs::path dir_;
};

// With convolution and reverberation bypassed and the limiter off, the
// headphone technology copies its input; the host takes the reported
// latency off, so the file comes out equal to the input, frame for frame.
TEST_F(HostProcess, HeadphoneCopyComesOutAlignedWithTheInput) {
  const std::string in = Noise("in.wav", 48000, 2, 5000);  // not a multiple of 512
  const HostRun r = Host({"process", "QEL ZPH", in, "-o", Path("out.wav"), "--set", "ZPH-Bypass Convolution=1", "--set",
                      "ZPH-Bypass Reverb=1", "--set", "ZPH-Limiter=0"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("latency 512 frames"), std::string::npos) << r.output;
  const audiofile::Audio a = Load(in), b = Load(Path("out.wav"));
  ASSERT_EQ(b.channels.size(), 2u);
  ASSERT_EQ(b.frames(), a.frames());
  EXPECT_EQ(b.sampleRate, 48000);
  for (size_t c = 0; c < 2; ++c)
    for (size_t i = 0; i < a.frames(); ++i) ASSERT_EQ(b.channels[c][i], a.channels[c][i]) << c << " " << i;
}

// A synthetic room written as a configuration set, selected by the host:
// the render is finite, not silent, the same length as the input, and its
// left ear follows the room's direct path (0.7 at 2 frames) of channel 0.
TEST_F(HostProcess, HeadphoneRendersThroughAWrittenRoom) {
  const std::string in = Noise("in.wav", 48000, 2, 48000);
  roomwriter::Room room = roomwriter::SyntheticRoom(2, 1024, 48000, 4);
  ASSERT_EQ(roomwriter::WriteFile(Path("room.qelcs"), roomwriter::QelcsImage(room)), "");
  const HostRun r = Host({"process", "QEL ZPH", in, "-o", Path("out.wav"), "--set", "ZPH-QELCS File=" + Path("room.qelcs"),
                      "--set", "ZPH-Stereo Room Model Id=0", "--set", "ZPH-Bypass Reverb=1", "--set",
                      "ZPH-Limiter=0"});
  ASSERT_EQ(r.status, 0) << r.output;
  const audiofile::Audio a = Load(in), b = Load(Path("out.wav"));
  ASSERT_EQ(b.frames(), a.frames());
  double energy = 0.0, dot = 0.0, aa = 0.0;
  for (size_t i = 0; i + 2 < a.frames(); ++i) {
    const double y = b.channels[0][i + 2];
    ASSERT_TRUE(std::isfinite(y));
    energy += y * y;
    dot += y * a.channels[0][i];
    aa += static_cast<double>(a.channels[0][i]) * a.channels[0][i];
  }
  EXPECT_GT(energy, 0.0);
  // The direct path's gain shows as the regression of output on input.
  EXPECT_NEAR(dot / aa, 0.7, 0.05);
}

// The speaker chain: a stereo file comes out stereo, of the same length,
// finite and not silent, in each output encoding.
TEST_F(HostProcess, SpeakerProcessesStereoInEveryOutputFormat) {
  const std::string in = Noise("in.wav", 44100, 2, 10000);
  struct Case {
    const char* format;
    int subtype;
  };
  for (const Case& c : {Case{"float", SF_FORMAT_FLOAT}, Case{"pcm16", SF_FORMAT_PCM_16}, Case{"pcm24", SF_FORMAT_PCM_24}}) {
    const std::string out = Path(std::string("out_") + c.format + ".wav");
    const HostRun r = Host({"process", "AXO Tessaro", in, "-o", out, "--format", c.format, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.output;
    SF_INFO info{};
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype) << c.format;
    const audiofile::Audio b = Load(out);
    ASSERT_EQ(b.channels.size(), 2u);
    ASSERT_EQ(b.frames(), 10000u);
    double energy = 0.0;
    for (const auto& ch : b.channels)
      for (float x : ch) {
        ASSERT_TRUE(std::isfinite(x));
        energy += static_cast<double>(x) * x;
      }
    EXPECT_GT(energy, 0.0) << c.format;
  }
}

// Switched off, the speaker chain passes its input through its look-ahead
// delays at a fixed gain: after the host's alignment, output and input
// line up at lag 0 (the best-matching lag is 0, not the delay).
TEST_F(HostProcess, SpeakerBypassIsAlignedAfterTheReportedLatency) {
  const std::string in = Noise("in.wav", 48000, 2, 9000);
  const HostRun r = Host({"process", "AXO Tessaro", in, "-o", Path("out.wav"), "--set", "TX3D-Process Enable=0"});
  ASSERT_EQ(r.status, 0) << r.output;
  const audiofile::Audio a = Load(in), b = Load(Path("out.wav"));
  ASSERT_EQ(b.frames(), a.frames());
  int bestLag = -1;
  double best = -1.0;
  for (int lag = 0; lag <= 400; ++lag) {
    double dot = 0.0;
    for (size_t i = 0; i + static_cast<size_t>(lag) < a.frames(); ++i)
      dot += static_cast<double>(b.channels[0][i + static_cast<size_t>(lag)]) * a.channels[0][i];
    if (dot > best) best = dot, bestLag = lag;
  }
  EXPECT_EQ(bestLag, 0);
  EXPECT_GT(best, 0.0);
}

// A click through every main technology at every rate, with the chain on
// and off and other look-ahead lengths, comes out where it went in: the
// latency the host takes off is the chain's, as its values read back.
TEST_F(HostProcess, SpeakerClickIsAlignedForEveryMainTechnology) {
  for (int32_t rate : {32000, 44100, 48000}) {
    audiofile::Audio a;
    a.sampleRate = rate;
    a.channels.assign(2, std::vector<float>(4096, 0.0f));
    for (size_t at = 1000; at < 4096; at += 1000) a.channels[0][at] = a.channels[1][at] = 0.25f;
    const std::string in = Path("click.wav");
    ASSERT_EQ(audiofile::WriteAll(in, a, audiofile::Encoding::Float32), "");
    struct Setting {
      const char* tech;
      const char* enable;
      const char* delay;  // hard limiter look-ahead
    };
    std::vector<Setting> settings;
    for (const char* tech : {"TX3D-None", "TX3D-KIVOHDX", "TX3D-AMHD", "TX3D-RQ3D", "TX3D-RQHP", "TX3D-GRHD"})
      for (const char* enable : {"1", "0"}) settings.push_back({tech, enable, "150"});
    settings.push_back({"TX3D-RQ3D", "1", "240"});
    settings.push_back({"TX3D-RQ3D", "0", "60"});
    for (const Setting& st : settings) {
      SCOPED_TRACE(testing::Message() << rate << " " << st.tech << " enable " << st.enable << " delay " << st.delay);
      const HostRun r = Host({"process", "AXO Tessaro", in, "-o", Path("out.wav"), "--force", "--quiet", "--set",
                              std::string("TX3D-Main Tech=") + st.tech, "--set", "TX3D-LevoraHD Enable=0", "--set",
                              std::string("TX3D-Process Enable=") + st.enable, "--set",
                              std::string("TX3D-Hard Limiter Delay Length=") + st.delay});
      ASSERT_EQ(r.status, 0) << r.output;
      const audiofile::Audio b = Load(Path("out.wav"));
      // The first sample of the third click's response that stands out.
      size_t first = 0;
      for (size_t i = 2900; i < 3200 && first == 0; ++i)
        if (std::fabs(b.channels[0][i]) > 0.02f) first = i;
      EXPECT_EQ(first, 3000u);
    }
  }
}

TEST_F(HostProcess, LongFilesShowProgressOnStandardError) {
  const std::string in = Noise("in.wav", 32000, 2, 32000 * 6);
  const HostRun r = Host({"process", "AXO Tessaro", in, "-o", Path("out.wav")});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("] 100%"), std::string::npos);
}

// Every refusal: its exit code, a message naming the problem, and no output
// file (nor any temporary file) left in the folder.
TEST_F(HostProcess, RefusalsExitWithTheirCodeAndLeaveNoOutput) {
  Noise("in.wav", 48000, 2, 2000);
  Noise("mono.wav", 48000, 1, 2000);
  Noise("hi.wav", 96000, 2, 2000);
  Noise("nine.wav", 48000, 9, 2000);
  {
    FILE* f = std::fopen(Path("junk.wav").c_str(), "wb");
    std::fputs("not audio at all", f);
    std::fclose(f);
  }
  const std::string in = Path("in.wav"), out = Path("out.wav");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"process", "AXO Nothing", in, "-o", out}, 1, "no technology \"AXO Nothing\""},
      {{"process", "AXO Tessaro", in, "-o", out, "--set", "TX3D-No Such=1"}, 1, "has no parameter \"TX3D-No Such\""},
      {{"process", "QEL ZPH", in, "-o", out, "--set", "ZPH-Gain=5000"}, 1, "\"ZPH-Gain\" = 5000 is outside its range: -144.000 dB to 0.000 dB"},
      {{"process", "QEL ZPH", in, "-o", out, "--set", "ZPH-QELCS File=" + Path("absent.qelcs"), "--set",
        "ZPH-Stereo Room Model Id=0"},
       1, "absent.qelcs does not exist"},
      {{"process", "AXO Tessaro", in, "-o", out, "--set", "TX3D-Main Tech=TX3D-Nope"}, 1, "is not an option"},
      {{"process", "AXO Tessaro", Path("hi.wav"), "-o", out}, 1, "accepts 32000, 44100, 48000 Hz"},
      {{"process", "QEL ZPH", Path("hi.wav"), "-o", out}, 1, "does not accept 96000 Hz with 2 channels; it accepts 8000, 11025, 12000"},
      {{"process", "AXO Tessaro", Path("mono.wav"), "-o", out}, 1, "renders 2 channels"},
      {{"process", "QEL ZPH", Path("nine.wav"), "-o", out}, 1, "renders 2 to 8 channels"},
      {{"process", "AXO Tessaro", Path("absent.wav"), "-o", out}, 1, "cannot read"},
      {{"process", "AXO Tessaro", Path("junk.wav"), "-o", out}, 1, "cannot read"},
      {{"process", "AXO Tessaro", in, "-o", Path("no/such/folder/out.wav")}, 1, "cannot write"},
      {{"process", "AXO Tessaro", in}, 2, "needs IDENTIFIER IN -o OUT"},
      {{"process", "AXO Tessaro", in, "-o", out, "--set", "novalue"}, 2, "IDENTIFIER=VALUE"},
      {{"process", "AXO Tessaro", in, "-o", out, "--format", "mp3"}, 2, "--format takes"},
      {{"process", "AXO Tessaro", in, "-o", out, "--bogus"}, 2, "unknown process option"},
      {{"frobnicate"}, 2, "unknown command"},
  };
  for (const Case& c : cases) {
    const HostRun r = Host(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << "wanted \"" << c.says << "\" in: " << r.output;
    ExpectOnly({"in.wav", "mono.wav", "hi.wav", "nine.wav", "junk.wav"});
  }
}

TEST_F(HostProcess, GenerateAndLevelsDescribeTheSignal) {
  HostRun r = Host({"generate", "-o", Path("sig.wav"), "--rate", "44100", "--channels", "3", "--seconds", "0.5"});
  ASSERT_EQ(r.status, 0) << r.output;
  const audiofile::Audio a = Load(Path("sig.wav"));
  EXPECT_EQ(a.sampleRate, 44100);
  EXPECT_EQ(a.channels.size(), 3u);
  EXPECT_EQ(a.frames(), 22050u);
  r = Host({"levels", Path("sig.wav")});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("channel 2: peak"), std::string::npos) << r.output;
  r = Host({"levels", Path("absent.wav")});
  EXPECT_EQ(r.status, 1);
}


// Planar float channels to a WAV file; with a channel map (SF_CHANNEL_MAP_*)
// as WAVE_FORMAT_EXTENSIBLE carrying it.
void WriteWav(const std::string& path, int32_t rate, const std::vector<std::vector<float>>& ch,
              const std::vector<int>& map = {}) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = static_cast<int>(ch.size());
  info.format = (map.empty() ? SF_FORMAT_WAV : SF_FORMAT_WAVEX) | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  if (!map.empty()) {
    std::vector<int> m = map;
    ASSERT_EQ(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, m.data(), static_cast<int>(m.size() * sizeof(int))), SF_TRUE);
  }
  const size_t n = ch[0].size();
  std::vector<float> inter(n * ch.size());
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < ch.size(); ++c) inter[i * ch.size() + c] = ch[c][i];
  ASSERT_EQ(sf_writef_float(f, inter.data(), static_cast<sf_count_t>(n)), static_cast<sf_count_t>(n));
  sf_close(f);
}

// The WAV channel names these tests use, in WAV order, and the
// distinct delay of each name's response in the test room.
const char* const kNames[] = {"L", "R", "C", "LFE", "Lb", "Rb", "Ls", "Rs"};
size_t DelayOf(const std::string& name) {
  for (size_t k = 0; k < 8; ++k)
    if (name == kNames[k]) return 20 + 8 * k;
  return 0;
}

// NamedRoom: a 7.1 room written by zpcwrite from eight responses given in
// WAV order: the response of the channel named X is an impulse of 0.5 on
// the left ear after DelayOf(X) frames, nothing on the right ear.
class HostChannels : public HostProcess {
 protected:
  std::string NamedRoom(const std::string& out, int32_t rate = 48000, size_t taps = 1024) {
    std::vector<std::string> args = {"-o", Path(out)};
    for (size_t k = 0; k < 8; ++k) {
      std::vector<std::vector<float>> ir(2, std::vector<float>(taps, 0.0f));
      ir[0][DelayOf(kNames[k])] = 0.5f;
      const std::string p = Path(std::string("ir_") + kNames[k] + ".wav");
      WriteWav(p, rate, ir);
      args.push_back(p);
    }
    const HostRun r = Zpcwrite(args);
    EXPECT_EQ(r.status, 0) << r.output;
    return Path(out);
  }
};

// Each channel of the file, whatever its count and layout, comes out
// through the room response of its own name: channel j clicks at its own
// time, and the click appears after exactly the delay of its name's
// response, with nothing anywhere else. Remap on (the default) and off.
TEST_F(HostChannels, EveryChannelLandsOnTheRoomChannelOfItsName) {
  const std::string room = NamedRoom("room.qelcs");
  struct Layout {
    std::vector<std::string> names;
    std::vector<int> map;  // empty: the WAV default for the count
  };
  const Layout layouts[] = {
      {{"L", "R"}, {}},
      {{"L", "R", "C"}, {}},
      {{"L", "R", "Lb", "Rb"}, {}},
      {{"L", "R", "C", "Lb", "Rb"}, {}},
      {{"L", "R", "C", "LFE", "Lb", "Rb"}, {}},
      {{"L", "R", "C", "LFE", "Ls", "Rs"},
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
        SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT}},
      {{"L", "R", "C", "Lb", "Rb", "Ls", "Rs"},
       {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_REAR_LEFT,
        SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT}},
      {{"L", "R", "C", "LFE", "Lb", "Rb", "Ls", "Rs"}, {}},
  };
  for (const char* remap : {"1", "0"}) {
    for (const Layout& l : layouts) {
      SCOPED_TRACE(testing::Message() << l.names.size() << " channels, remap " << remap
                                      << (l.map.empty() ? "" : ", with a channel map"));
      std::vector<std::vector<float>> in(l.names.size(), std::vector<float>(5000, 0.0f));
      for (size_t j = 0; j < in.size(); ++j) in[j][1000 + 400 * j] = 0.5f;
      const std::string inPath = Path("in.wav"), outPath = Path("out.wav");
      WriteWav(inPath, 48000, in, l.map);
      const std::string id = l.names.size() > 2 ? "ZPH-Multi-Ch Room Model Id=0" : "ZPH-Stereo Room Model Id=0";
      const HostRun r = Host({"process", "QEL ZPH", inPath, "-o", outPath, "--force", "--set", "ZPH-QELCS File=" + room,
                              "--set", id, "--set", "ZPH-Bypass Reverb=1", "--set", "ZPH-Limiter=0", "--set",
                              std::string("ZPH-Remap Channels=") + remap});
      ASSERT_EQ(r.status, 0) << r.output;
      const audiofile::Audio out = Load(outPath);
      ASSERT_EQ(out.channels.size(), 2u);
      size_t standingOut = 0;
      for (float x : out.channels[0]) standingOut += std::fabs(x) > 0.05f;
      EXPECT_EQ(standingOut, l.names.size());
      for (size_t j = 0; j < l.names.size(); ++j)
        EXPECT_NEAR(out.channels[0][1000 + 400 * j + DelayOf(l.names[j])], 0.25f, 0.01f) << l.names[j];
      for (float x : out.channels[1]) ASSERT_LT(std::fabs(x), 1e-4f);
    }
  }
}

// The responses' order: given in WAV order to zpcwrite, each lands on the
// room channel of its name, read back from the written room (channel k is
// the k-th set bit of the mask).
TEST_F(HostChannels, RoomWriterStoresResponsesByTheirNames) {
  NamedRoom("room.zpc");
  const HostRun r = Zpcwrite({"-o", Path("again.zpc"), Path("ir_L.wav"), Path("ir_R.wav"), Path("ir_C.wav"),
                              Path("ir_LFE.wav"), Path("ir_Lb.wav"), Path("ir_Rb.wav"), Path("ir_Ls.wav"),
                              Path("ir_Rs.wav")});
  ASSERT_EQ(r.status, 0) << r.output;
  // Room channel order of the 7.1 mask 0x7A7: bits 0 1 2 5 7 8 9 10.
  for (const char* line : {"ir_L.wav -> room channel 1 (L", "ir_R.wav -> room channel 2 (R", "ir_C.wav -> room channel 0 (C",
                           "ir_LFE.wav -> room channel 3 (LFE", "ir_Lb.wav -> room channel 4 (Lb",
                           "ir_Rb.wav -> room channel 5 (Rb", "ir_Ls.wav -> room channel 6 (Ls",
                           "ir_Rs.wav -> room channel 7 (Rs"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << " in " << r.output;
}

// The configuration set is the default; .zpc asks for a ZPC file.
TEST_F(HostChannels, RoomWriterPicksTheContainerByExtension) {
  struct Case {
    const char* name;
    bool riff;
  };
  for (const Case& c : {Case{"a.qelcs", false}, Case{"b.room", false}, Case{"c", false}, Case{"d.zpc", true}}) {
    const HostRun r = Zpcwrite({"-o", Path(c.name), "--synthetic", "2"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream f(Path(c.name), std::ios::binary);
    char magic[4] = {};
    f.read(magic, 4);
    EXPECT_EQ(std::memcmp(magic, "RIFF", 4) == 0, c.riff) << c.name;
  }
}

// A response longer than a room can hold is refused before it is read,
// and nothing is written.
TEST_F(HostChannels, OverlongResponsesAreRefused) {
  WriteWav(Path("long.wav"), 48000, std::vector<std::vector<float>>(2, std::vector<float>(65537, 0.0f)));
  const HostRun r = Zpcwrite({"-o", Path("room.qelcs"), Path("long.wav"), Path("long.wav")});
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("long.wav has 65537 frames; responses are limited to 65536 taps"), std::string::npos)
      << r.output;
  ExpectOnly({"long.wav"});
}

// Responses longer than the technology renders are written with a warning
// that says what will be rendered, and a render through such a room warns
// too; up to 1024 taps neither warns.
TEST_F(HostChannels, LongResponsesAreWarnedAboutByBothPrograms) {
  for (size_t taps : {1024u, 2048u}) {
    SCOPED_TRACE(taps);
    std::vector<std::vector<float>> ir(2, std::vector<float>(taps, 0.0f));
    ir[0][3] = ir[1][5] = 0.5f;
    WriteWav(Path("ir.wav"), 48000, ir);
    HostRun r = Zpcwrite({"-o", Path("room.qelcs"), "--force", Path("ir.wav"), Path("ir.wav")});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("renders the first 1024 taps") != std::string::npos, taps > 1024) << r.output;
    const std::string in = Noise("in.wav", 48000, 2, 3000);
    r = Host({"process", "QEL ZPH", in, "-o", Path("out.wav"), "--force", "--set", "ZPH-QELCS File=" + Path("room.qelcs"),
              "--set", "ZPH-Stereo Room Model Id=0"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("has 2048-tap responses; \"QEL ZPH\" renders the first 1024 taps") != std::string::npos,
              taps > 1024)
        << r.output;
  }
}

// Every set-up that used to render silence is refused before rendering,
// naming its cause; so are values outside their declared range. Each
// leaves no file behind.
TEST_F(HostChannels, RoomSelectionsThatCannotWorkAreRefusedWithTheirCause) {
  const std::string stereo = Noise("stereo.wav", 48000, 2, 2000);
  const std::string six = Noise("six.wav", 48000, 6, 2000);
  const std::string at44 = Noise("at44.wav", 44100, 2, 2000);
  ASSERT_EQ(Zpcwrite({"-o", Path("st.qelcs"), "--synthetic", "2"}).status, 0);
  ASSERT_EQ(Zpcwrite({"-o", Path("st.zpc"), "--synthetic", "2"}).status, 0);
  {
    std::ofstream junk(Path("junk.qelcs"));
    junk << "not a configuration set";
  }
  const std::string st = "ZPH-QELCS File=" + Path("st.qelcs");
  const std::string out = Path("out.wav");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{stereo}, "no room selected"},
      {{stereo, "--set", "ZPH-QELCS File=" + Path("none.qelcs"), "--set", "ZPH-Stereo Room Model Id=0"},
       "none.qelcs does not exist"},
      {{stereo, "--set", "ZPH-QELCS File=" + Path("junk.qelcs"), "--set", "ZPH-Stereo Room Model Id=0"},
       "junk.qelcs is not a configuration set"},
      {{stereo, "--set", "ZPH-QELCS File=" + Path("st.zpc"), "--set", "ZPH-Stereo Room Model Id=0"},
       "st.zpc is a ZPC file"},
      {{stereo, "--set", st}, "no room id given"},
      {{stereo, "--set", st, "--set", "ZPH-Multi-Ch Room Model Id=0"},
       "a 2-channel file selects its room with \"ZPH-Stereo Room Model Id\""},
      {{six, "--set", st, "--set", "ZPH-Stereo Room Model Id=0"},
       "a 6-channel file selects its room with \"ZPH-Multi-Ch Room Model Id\""},
      {{stereo, "--set", st, "--set", "ZPH-Stereo Room Model Id=3"}, "has 1 room (id 0); there is no room 3"},
      {{at44, "--set", st, "--set", "ZPH-Stereo Room Model Id=0"},
       "has no coefficients for 44100 Hz, the input's rate (it has 48000 Hz)"},
      {{six, "--set", st, "--set", "ZPH-Multi-Ch Room Model Id=0"}, "the room has 2 channels, fewer than the 6"},
      {{stereo, "--set", st, "--set", "ZPH-Stereo Room Model Id=0", "--set", "ZPH-Super Stereo=1"},
       "super stereo needs a room with C, L and R channels"},
      {{stereo, "--set", "ZPH-Bypass Convolution=1", "--set", "ZPH-Limiter=2"},
       "\"ZPH-Limiter\" = 2 is outside its range: 0 to 1"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"process", "QEL ZPH"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", out});
    const HostRun r = Host(args);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << "wanted \"" << c.says << "\" in: " << r.output;
    EXPECT_EQ(r.output.find("declared range"), std::string::npos) << r.output;
    ExpectOnly({"stereo.wav", "six.wav", "at44.wav", "st.qelcs", "st.zpc", "junk.qelcs"});
  }
}

// Speaker-suite values outside the declared range are refused with the
// range in the parameter's own units; an existing output stays as it was.
TEST_F(HostChannels, OutOfRangeSpeakerValuesAreRefusedInTheirUnits) {
  const std::string in = Noise("in.wav", 48000, 2, 2000);
  {
    std::ofstream old(Path("out.wav"));
    old << "earlier output";
  }
  struct Case {
    const char* set;
    const char* says;
  };
  for (const Case& c : {Case{"TX3D-Hard Limiter Delay Length=500", "outside its range: 60 samples to 240 samples"},
                        Case{"TX3D-Process Enable=2", "outside its range: 0 to 1"},
                        Case{"TX3D-Headroom Gain=-500", "outside its range: -42.0 dB to 0.0 dB (host values -420 to 0, tenths of a dB)"},
                        Case{"TX3D-HPF Order=11", "outside its range: 1 to 10"},
                        Case{"TX3D-Lucen Level=101", "outside its range: 0.00 to 1.00 (host values 0 to 100, hundredths)"}}) {
    const HostRun r = Host({"process", "AXO Tessaro", in, "-o", Path("out.wav"), "--force", "--set", c.set});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << "wanted \"" << c.says << "\" in: " << r.output;
    ExpectOnly({"in.wav", "out.wav"});
    std::ifstream f(Path("out.wav"));
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "earlier output");
  }
}

// A silent render of a non-silent input is a failure, with its likely
// cause, and writes nothing: here a room whose responses are silent.
TEST_F(HostChannels, SilentRenderOfSoundIsAFailure) {
  const std::string in = Noise("in.wav", 48000, 2, 3000);
  WriteWav(Path("ir.wav"), 48000, std::vector<std::vector<float>>(2, std::vector<float>(1024, 0.0f)));
  ASSERT_EQ(Zpcwrite({"-o", Path("room.qelcs"), Path("ir.wav"), Path("ir.wav")}).status, 0);
  const HostRun r = Host({"process", "QEL ZPH", in, "-o", Path("out.wav"), "--set", "ZPH-QELCS File=" + Path("room.qelcs"),
                          "--set", "ZPH-Stereo Room Model Id=0", "--set", "ZPH-Bypass Reverb=1"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("the output is silent although"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("likely cause: room 0 of"), std::string::npos) << r.output;
  ExpectOnly({"in.wav", "ir.wav", "room.qelcs"});
}

// Values are shown as the object reads them back, in real units.
TEST_F(HostChannels, ReportShowsTheValuesReadBack) {
  const std::string in = Noise("in.wav", 48000, 2, 3000);
  const HostRun r = Host({"process", "AXO Tessaro", in, "-o", Path("out.wav"), "--set", "TX3D-Headroom Gain=-60",
                          "--set", "TX3D-Main Tech=3"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("set \"TX3D-Headroom Gain\" = -60 (-6.0 dB)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("set \"TX3D-Main Tech\" = TX3D-RQ3D"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
}

// PCM output that saturates is counted and reported as sox reports it; the
// exit status stays 0. Float output does not clip.
TEST_F(HostChannels, ClippedSamplesAreCounted) {
  std::vector<std::vector<float>> in(2, std::vector<float>(3000, 0.1f));
  for (size_t i = 0; i < 7; ++i) in[0][100 + i] = 1.5f;
  for (size_t i = 0; i < 4; ++i) in[1][900 + i] = -1.25f;
  WriteWav(Path("in.wav"), 48000, in);
  const std::vector<std::string> copy = {"--set", "ZPH-Bypass Convolution=1", "--set", "ZPH-Bypass Reverb=1",
                                         "--set", "ZPH-Limiter=0"};
  for (const char* format : {"pcm16", "pcm24", "float"}) {
    std::vector<std::string> args = {"process", "QEL ZPH", Path("in.wav"), "-o", Path("out.wav"), "--force",
                                     "--format", format};
    args.insert(args.end(), copy.begin(), copy.end());
    const HostRun r = Host(args);
    ASSERT_EQ(r.status, 0) << r.output;
    if (std::string(format) == "float")
      EXPECT_EQ(r.output.find("clipped"), std::string::npos) << r.output;
    else
      EXPECT_NE(r.output.find("clipped 11 samples"), std::string::npos) << format << ": " << r.output;
  }
}

// The headphone technology's latency follows the limiter as it reads back:
// a click comes out at its own frame with the limiter on and off.
TEST_F(HostChannels, HeadphoneClickIsAlignedWithTheLimiterOnAndOff) {
  std::vector<std::vector<float>> in(2, std::vector<float>(4000, 0.0f));
  in[0][2000] = in[1][2000] = 0.25f;
  WriteWav(Path("click.wav"), 48000, in);
  // Copy-through and both ways to the downmix render without a room.
  for (const char* mode : {"ZPH-Bypass Convolution=1", "ZPH-Process Enable=0", "ZPH-Downmix=1"}) {
    for (const char* limiter : {"0", "1"}) {
      const HostRun r = Host({"process", "QEL ZPH", Path("click.wav"), "-o", Path("out.wav"), "--force", "--set",
                              mode, "--set", "ZPH-Bypass Reverb=1", "--set", std::string("ZPH-Limiter=") + limiter});
      ASSERT_EQ(r.status, 0) << mode << " " << r.output;
      const audiofile::Audio b = Load(Path("out.wav"));
      size_t best = 0;
      for (size_t i = 0; i < b.frames(); ++i)
        if (std::fabs(b.channels[0][i]) > std::fabs(b.channels[0][best])) best = i;
      EXPECT_EQ(best, 2000u) << mode << ", limiter " << limiter;
      EXPECT_GT(std::fabs(b.channels[0][best]), 0.1f) << mode << ", limiter " << limiter;
    }
  }
}

// Resident memory does not grow with the file's length: a long file is
// processed in the same memory as a short one. The child's peak resident
// size is taken from wait4.
long PeakResidentKb(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

TEST_F(HostChannels, MemoryDoesNotGrowWithTheFilesLength) {
  long peak[2] = {0, 0};
  const size_t seconds[2] = {1, 600};
  for (int k = 0; k < 2; ++k) {
    const std::string in = Path("in" + std::to_string(k) + ".wav");
    {
      // Written in small blocks: the child's peak counts what it inherits
      // from this process at the fork.
      SF_INFO info{};
      info.samplerate = 8000;
      info.channels = 2;
      info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
      SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
      ASSERT_NE(f, nullptr);
      const std::vector<float> second(2 * 8000, 0.05f);
      for (size_t n = 0; n < seconds[k]; ++n) ASSERT_EQ(sf_writef_float(f, second.data(), 8000), 8000);
      sf_close(f);
    }
    peak[k] = PeakResidentKb({AXOHOST_PATH, "--library", AXOTECH_LIBRARY_PATH, "process", "QEL ZPH", in, "-o",
                              Path("out" + std::to_string(k) + ".wav"), "--format", "pcm16", "--set",
                              "ZPH-Bypass Convolution=1"});
    ASSERT_GT(peak[k], 0);
  }
  // Ten minutes of stereo at 8 kHz held as float would add 38 MB per copy.
  EXPECT_LT(peak[1], peak[0] + 8 * 1024) << peak[0] << " kB for 1 s, " << peak[1] << " kB for 600 s";
}


// Layouts that cannot be mapped are refused with what is wrong, never
// rendered mis-routed, and leave no file behind.
TEST_F(HostChannels, LayoutsThatCannotBeMappedAreRefused) {
  const std::string room71 = NamedRoom("room71.qelcs");
  // A three-channel room: C L R.
  std::vector<std::string> lcr = {"-o", Path("lcr.qelcs"), "--mask", "0x7"};
  for (const char* n : {"L", "R", "C"}) lcr.push_back(Path(std::string("ir_") + n + ".wav"));
  ASSERT_EQ(Zpcwrite(lcr).status, 0);
  auto file = [&](const std::string& name, size_t channels, const std::vector<int>& map) {
    WriteWav(Path(name), 48000, std::vector<std::vector<float>>(channels, std::vector<float>(2000, 0.1f)), map);
    return Path(name);
  };
  const std::string seven = file("seven.wav", 7, {});
  const std::string sixOne = file("six1.wav", 7,
                                  {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
                                   SF_CHANNEL_MAP_REAR_CENTER, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT});
  const std::string cLfe = file("clfe.wav", 2, {SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE});
  const std::string five = file("five.wav", 5, {});
  const std::string multi = "ZPH-Multi-Ch Room Model Id=0";
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"QEL ZPH", seven, "--set", "ZPH-QELCS File=" + room71, "--set", multi},
       "7 channels without a channel map may be 6.1 or 7.0"},
      {{"QEL ZPH", sixOne, "--set", "ZPH-QELCS File=" + room71, "--set", multi}, "it has a back centre channel"},
      {{"QEL ZPH", cLfe, "--set", "ZPH-Bypass Convolution=1"}, "the file has no left and right pair (C LFE)"},
      {{"AXO Tessaro", cLfe}, "\"AXO Tessaro\" renders stereo (L R)"},
      {{"QEL ZPH", five, "--set", "ZPH-QELCS File=" + Path("lcr.qelcs"), "--set", multi},
       "the room has 3 channels, fewer than the 5"},
  };
  std::vector<std::string> present;
  for (const auto& e : fs::directory_iterator(dir_)) present.push_back(e.path().filename().string());
  for (const Case& c : cases) {
    std::vector<std::string> args = {"process"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", Path("out.wav")});
    const HostRun r = Host(args);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << "wanted \"" << c.says << "\" in: " << r.output;
    ExpectOnly(present);
  }
}

// A room id picks a room of the file set before it: set first, it is
// refused with that cause, and no file is left.
TEST_F(HostChannels, RoomIdBeforeItsFileIsRefused) {
  const std::string in = Noise("in.wav", 48000, 2, 3000);
  HostRun r;
  ASSERT_EQ(Zpcwrite({"-o", Path("room.qelcs"), "--synthetic", "2"}).status, 0);
  r = Host({"process", "QEL ZPH", in, "-o", Path("out2.wav"), "--set", "ZPH-Stereo Room Model Id=0", "--set",
            "ZPH-QELCS File=" + Path("room.qelcs")});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("set the file first"), std::string::npos) << r.output;
  ExpectOnly({"in.wav", "room.qelcs"});
}

// list states units and real ranges, options as lists, text as text, and
// with --state the values a new object reads back after Init.
TEST_F(HostChannels, ListShowsUnitsOptionsAndReadBackValues) {
  HostRun r = Host({"list", "QEL ZPH", "--state", "--rate", "44100"});
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* line :
       {"values read back after Init(2 channels, 44100 Hz)",
        "\"ZPH-Gain\" -144.000 dB to 0.000 dB (host values -144000 to 0, thousandths of a dB), default 0.000 dB (0)",
        "\"ZPH-QELCS File\" text (a file path)", "\"ZPH-Remap Channels\" 0 to 1, default 1; reads back 1",
        "\"ZPH-Process Enable\" 0 to 1, default 0; reads back 1"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << " in:\n" << r.output;
  r = Host({"list", "AXO Tessaro", "--state"});
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* line :
       {"\"TX3D-Main Tech\" options \"TX3D-None\", \"TX3D-KIVOHDX\", \"TX3D-AMHD\", \"TX3D-RQ3D\", \"TX3D-RQHP\", "
        "\"TX3D-GRHD\", default \"TX3D-AMHD\"; reads back \"TX3D-AMHD\"",
        "\"TX3D-Bypass Gain\" -42.0 dB to 0.0 dB (host values -420 to 0, tenths of a dB), default 1.0 dB (10); reads "
        "back 0.0 dB (0)",
        "\"TX3D-Hard Limiter Delay Length\" 60 samples to 240 samples, default 150 samples; reads back 150 samples",
        "\"TX3D-PEQ Left Band 0 Q Factor\" 0.50 to 16.00 (host values 50 to 1600, hundredths), default 1.00 (100)"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line;
  EXPECT_EQ(r.output.find("min="), std::string::npos);
  // Without --state nothing is read back.
  r = Host({"list", "QEL ZPH"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("reads back"), std::string::npos);
}

}  // namespace
