// The host program as a user runs it: real files in a temporary folder, the
// library loaded by path, exit codes and output files checked.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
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
    std::string cmd = Quote(AXOHOST_PATH) + " --library " + Quote(AXOTECH_LIBRARY_PATH);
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

// A click through every main technology at every rate comes out where it
// went in: the latency the host takes off is the chain's.
TEST_F(HostProcess, SpeakerClickIsAlignedForEveryMainTechnology) {
  for (int32_t rate : {32000, 44100, 48000}) {
    audiofile::Audio a;
    a.sampleRate = rate;
    a.channels.assign(2, std::vector<float>(4096, 0.0f));
    for (size_t at = 1000; at < 4096; at += 1000) a.channels[0][at] = a.channels[1][at] = 0.25f;
    const std::string in = Path("click.wav");
    ASSERT_EQ(audiofile::WriteAll(in, a, audiofile::Encoding::Float32), "");
    for (const char* tech : {"TX3D-None", "TX3D-KIVOHDX", "TX3D-AMHD", "TX3D-RQ3D", "TX3D-RQHP", "TX3D-GRHD"}) {
      SCOPED_TRACE(testing::Message() << rate << " " << tech);
      const HostRun r = Host({"process", "AXO Tessaro", in, "-o", Path("out.wav"), "--force", "--quiet", "--set",
                              std::string("TX3D-Main Tech=") + tech, "--set", "TX3D-LevoraHD Enable=0"});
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

}  // namespace
