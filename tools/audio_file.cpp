#include "audio_file.h"

#include <sndfile.h>

#include <cctype>
#include <cstdio>

namespace audiofile {

std::string Read(const std::string& path, Audio* out) {
  Reader reader;
  std::string e = reader.Open(path);
  if (!e.empty()) return e;
  // 2^31 samples of float would already be 8 GiB; refuse anything larger.
  const uint64_t frames = reader.frames();
  const uint64_t channels = static_cast<uint64_t>(reader.channels());
  if (frames > (uint64_t{1} << 31) / channels) return "cannot read " + path + ": file too long";
  std::vector<float> interleaved(static_cast<size_t>(frames * channels));
  size_t got = 0;
  e = reader.Read(interleaved.data(), static_cast<size_t>(frames), &got);
  if (!e.empty()) return e;
  if (got != frames) return "cannot read " + path + ": file ends early";
  out->sampleRate = reader.sampleRate();
  out->channels.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < channels; ++c) out->channels[c][i] = interleaved[i * channels + c];
  return "";
}

Reader::~Reader() {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
}

std::string Reader::Open(const std::string& path) {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
  file_ = nullptr;
  path_ = path;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return "cannot read " + path + ": " + sf_strerror(nullptr);
  if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
    sf_close(f);
    return "cannot read " + path + ": no audio in it";
  }
  file_ = f;
  sampleRate_ = info.samplerate;
  channels_ = info.channels;
  frames_ = static_cast<uint64_t>(info.frames);
  map_.assign(static_cast<size_t>(info.channels), 0);
  if (sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map_.data(), static_cast<int>(map_.size() * sizeof(int))) != SF_TRUE)
    map_.clear();
  return "";
}

std::string Reader::Read(float* to, size_t frames, size_t* got) {
  *got = 0;
  if (file_ == nullptr) return "no file open";
  const sf_count_t n = sf_readf_float(static_cast<SNDFILE*>(file_), to, static_cast<sf_count_t>(frames));
  if (n < 0) return "cannot read " + path_ + ": " + sf_strerror(static_cast<SNDFILE*>(file_));
  if (n == 0 && sf_error(static_cast<SNDFILE*>(file_)) != SF_ERR_NO_ERROR)
    return "cannot read " + path_ + ": " + sf_strerror(static_cast<SNDFILE*>(file_));
  *got = static_cast<size_t>(n);
  return "";
}

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The file name's extension, lower case; empty when it has none.
std::string Extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == base.size()) return "";
  return Lower(base.substr(dot + 1));
}

bool Writable(int format, int32_t sampleRate, int32_t channels) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = format;
  return sf_format_check(&info) == SF_TRUE;
}

std::string SubtypeName(int subtype) {
  switch (subtype) {
    case SF_FORMAT_FLOAT: return "float";
    case SF_FORMAT_PCM_16: return "pcm16";
    case SF_FORMAT_PCM_24: return "pcm24";
    default: break;
  }
  SF_FORMAT_INFO fi{};
  fi.format = subtype;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name != nullptr) return fi.name;
  return "encoding 0x" + std::to_string(subtype);
}

}  // namespace

std::string ChooseFormat(const std::string& path, int32_t sampleRate, int32_t channels, Encoding encoding,
                         int* format, std::string* name) {
  std::string ext = path == "-" ? "wav" : Extension(path);
  if (ext.empty()) ext = "wav";
  // Spellings in common use that libsndfile's table lists otherwise.
  if (ext == "aif" || ext == "aifc") ext = "aiff";
  if (ext == "ogg" || ext == "opus") ext = "oga";
  if (ext == "mp3") ext = "m1a";
  int major = 0;
  std::string majorName;
  if (ext == "wav") {
    major = SF_FORMAT_WAV;  // the table has three "wav" entries; this is the one users mean
    majorName = "WAV";
  } else {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int k = 0; k < count && major == 0; ++k) {
      SF_FORMAT_INFO fi{};
      fi.format = k;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &fi, sizeof fi) != 0 || fi.extension == nullptr) continue;
      if (ext == Lower(fi.extension)) {
        major = fi.format;
        majorName = fi.name != nullptr ? fi.name : ext;
      }
    }
  }
  if (major == 0) return "cannot write " + path + ": libsndfile writes no format with the extension \"." +
                          Extension(path) + "\"";

  std::vector<int> tries;
  switch (encoding) {
    case Encoding::Float32: tries = {SF_FORMAT_FLOAT}; break;
    case Encoding::Pcm16: tries = {SF_FORMAT_PCM_16}; break;
    case Encoding::Pcm24: tries = {SF_FORMAT_PCM_24}; break;
    case Encoding::Default: {
      tries = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
      if (Extension(path) == "opus") tries.push_back(SF_FORMAT_OPUS);
      int count = 0;
      sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
      for (int k = 0; k < count; ++k) {
        SF_FORMAT_INFO fi{};
        fi.format = k;
        if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &fi, sizeof fi) == 0) tries.push_back(fi.format);
      }
      break;
    }
  }
  for (int subtype : tries) {
    if (!Writable(major | subtype, sampleRate, channels)) continue;
    *format = major | subtype;
    *name = majorName + ", " + SubtypeName(subtype);
    return "";
  }
  if (encoding != Encoding::Default)
    return "cannot write " + path + ": " + majorName + " files cannot hold " + SubtypeName(tries[0]) + " samples" +
           " (with " + std::to_string(channels) + " channels at " + std::to_string(sampleRate) + " Hz)";
  return "cannot write " + path + ": " + majorName + " files cannot hold " + std::to_string(channels) +
         " channels at " + std::to_string(sampleRate) + " Hz";
}

Writer::~Writer() { Abort(); }

void Writer::Abort() {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
  file_ = nullptr;
  out_.Abort();
}

std::string Writer::Open(const std::string& path, int32_t sampleRate, int32_t channels,
                         const WriteOptions& options) {
  Abort();
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  // The output rules first: an output that would lose a file is refused as
  // such, whatever its extension.
  std::string e = out_.Open(path, options.inputs, options.force);
  if (!e.empty()) return e;
  e = ChooseFormat(path, sampleRate, channels, options.encoding, &info.format, &formatName_);
  if (!e.empty()) {
    out_.Abort();
    return e;
  }
  path_ = path == "-" ? "standard output" : path;
  SNDFILE* f = sf_open_fd(out_.fd(), SFM_WRITE, &info, SF_FALSE);
  if (f == nullptr) {
    const std::string why = sf_strerror(nullptr);
    out_.Abort();
    return "cannot write " + path_ + ": " + why;
  }
  // PCM output saturates instead of wrapping.
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  file_ = f;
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
  file_ = nullptr;
  if (rc != 0) {
    out_.Abort();
    return "cannot write " + path_ + ": " + sf_error_number(rc);
  }
  return out_.Commit();
}

std::string WriteAll(const std::string& path, const Audio& audio, const WriteOptions& options) {
  Writer w;
  const int32_t nch = static_cast<int32_t>(audio.channels.size());
  std::string e = w.Open(path, audio.sampleRate, nch, options);
  if (!e.empty()) return e;
  std::vector<float> inter(audio.frames() * audio.channels.size());
  for (size_t i = 0; i < audio.frames(); ++i)
    for (size_t c = 0; c < audio.channels.size(); ++c) inter[i * audio.channels.size() + c] = audio.channels[c][i];
  e = w.Write(inter.data(), audio.frames());
  if (!e.empty()) return e;
  return w.Commit();
}

std::string WriteAll(const std::string& path, const Audio& audio, Encoding encoding) {
  WriteOptions o;
  o.encoding = encoding;
  o.force = true;
  return WriteAll(path, audio, o);
}

}  // namespace audiofile
