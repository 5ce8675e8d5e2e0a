/*
 * Moves audio between files and float samples through libsndfile. Reading loads a whole file and
 * splits its interleaved frames into one vector per channel. Writing goes through an object used
 * in the order open, write as often as needed, commit: samples collect in a temporary file beside
 * the target, which takes the final name only on commit, and an abandoned one is removed. Errors
 * are returned as text, and an empty string means success.
 */
#include "audio_file.h"

#include <sndfile.h>

#include <cstdio>

namespace audiofile {

std::string Read(const std::string& path, Audio* out) {
  // Assigns to out only after the last check, so a failed read leaves it as it was. In a stereo
  // file, frame 3 of channel 1 comes from interleaved index 3 x 2 + 1 = 7.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return "cannot read " + path + ": " + sf_strerror(nullptr);
  if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
    sf_close(f);
    return "cannot read " + path + ": no audio in it";
  }
  // 2^31 samples of float would already be 8 GiB; refuse anything larger.
  const uint64_t samples = static_cast<uint64_t>(info.frames) * static_cast<uint64_t>(info.channels);
  if (samples > (uint64_t{1} << 31)) {
    sf_close(f);
    return "cannot read " + path + ": file too long";
  }
  std::vector<float> interleaved(static_cast<size_t>(samples));
  const sf_count_t got = sf_readf_float(f, interleaved.data(), info.frames);
  sf_close(f);
  if (got != info.frames) return "cannot read " + path + ": file ends early";
  out->sampleRate = info.samplerate;
  out->channels.assign(static_cast<size_t>(info.channels), std::vector<float>(static_cast<size_t>(info.frames)));
  for (sf_count_t i = 0; i < info.frames; ++i)
    for (int c = 0; c < info.channels; ++c)
      out->channels[static_cast<size_t>(c)][static_cast<size_t>(i)] =
          interleaved[static_cast<size_t>(i) * static_cast<size_t>(info.channels) + static_cast<size_t>(c)];
  return "";
}

Writer::~Writer() { Discard(); }

// Closes before removing, and clears both members so that calling it again, or after a successful
// commit, does nothing.
void Writer::Discard() {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
  file_ = nullptr;
  if (!tmp_.empty()) std::remove(tmp_.c_str());
  tmp_.clear();
}

std::string Writer::Open(const std::string& path, int32_t sampleRate, int32_t channels, Encoding encoding) {
  Discard();
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | (encoding == Encoding::Float32 ? SF_FORMAT_FLOAT
                                 : encoding == Encoding::Pcm16 ? SF_FORMAT_PCM_16
                                                               : SF_FORMAT_PCM_24);
  path_ = path;
  tmp_ = path + ".partial";
  SNDFILE* f = sf_open(tmp_.c_str(), SFM_WRITE, &info);
  if (f == nullptr) {
    const std::string why = sf_strerror(nullptr);
    tmp_.clear();
    return "cannot write " + path + ": " + why;
  }
  // PCM output saturates instead of wrapping.
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  file_ = f;
  channels_ = channels;
  return "";
}

// Counts frames, not samples: for stereo, 100 frames take 200 floats from the buffer.
std::string Writer::Write(const float* interleaved, size_t frames) {
  if (file_ == nullptr) return "no file open";
  const sf_count_t n = static_cast<sf_count_t>(frames);
  if (sf_writef_float(static_cast<SNDFILE*>(file_), interleaved, n) != n)
    return "cannot write " + path_ + ": " + sf_strerror(static_cast<SNDFILE*>(file_));
  return "";
}

std::string Writer::Commit() {
  if (file_ == nullptr) return "no file open";
  const int rc = sf_close(static_cast<SNDFILE*>(file_));
  // Cleared at once, since the handle must not be used after sf_close whatever it returned;
  // Discard below would otherwise close it twice.
  file_ = nullptr;
  if (rc != 0 || std::rename(tmp_.c_str(), path_.c_str()) != 0) {
    Discard();
    return "cannot write " + path_;
  }
  tmp_.clear();
  return "";
}

std::string WriteAll(const std::string& path, const Audio& audio, Encoding encoding) {
  Writer w;
  const int32_t nch = static_cast<int32_t>(audio.channels.size());
  std::string e = w.Open(path, audio.sampleRate, nch, encoding);
  if (!e.empty()) return e;
  std::vector<float> inter(audio.frames() * audio.channels.size());
  for (size_t i = 0; i < audio.frames(); ++i)
    for (size_t c = 0; c < audio.channels.size(); ++c) inter[i * audio.channels.size() + c] = audio.channels[c][i];
  e = w.Write(inter.data(), audio.frames());
  // An early return leaves the cleanup to the Writer's destructor, which removes the temporary
  // file.
  if (!e.empty()) return e;
  return w.Commit();
}

}  // namespace audiofile
