// Whole audio files in and out through libsndfile, as planar float
// channels. Used by the host program and the room-model writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"

namespace audiofile {

struct Audio {
  int32_t sampleRate = 0;
  std::vector<std::vector<float>> channels;  // all of one length
  size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// The sample encoding of an output file. Default: float where the
// container holds it, else the container's best (24-bit, then 16-bit PCM,
// then its compressed encoding).
enum class Encoding { Default, Float32, Pcm16, Pcm24 };

// Reads a whole file in any format libsndfile knows. Empty text on
// success, else the reason.
std::string Read(const std::string& path, Audio* out);

// A file read in blocks, so that a long file costs no more memory than a
// short one.
class Reader {
 public:
  Reader() = default;
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Empty text on success, else the reason.
  std::string Open(const std::string& path);
  int32_t sampleRate() const { return sampleRate_; }
  int32_t channels() const { return channels_; }
  uint64_t frames() const { return frames_; }
  // libsndfile's channel map of the file (SF_CHANNEL_MAP_* values), empty
  // when the file carries none.
  const std::vector<int>& channelMap() const { return map_; }
  // Reads the next frames, interleaved, into `to` (room for frames x
  // channels); *got receives the count read, 0 at the end. Empty text on
  // success, else the reason.
  std::string Read(float* to, size_t frames, size_t* got);

 private:
  void* file_ = nullptr;  // SNDFILE*
  std::string path_;
  int32_t sampleRate_ = 0, channels_ = 0;
  uint64_t frames_ = 0;
  std::vector<int> map_;
};

// The libsndfile format (container | encoding) for an output path: the
// container from the file name's extension through libsndfile's table of
// major formats (a few common spellings too: aif, ogg, opus, mp3), WAV
// for "-" and for a name without extension. Empty text on success, else
// the reason (an extension libsndfile cannot write, or an encoding the
// container cannot hold). `name` receives a description such as
// "FLAC, pcm24".
std::string ChooseFormat(const std::string& path, int32_t sampleRate, int32_t channels, Encoding encoding,
                         int* format, std::string* name);

struct WriteOptions {
  Encoding encoding = Encoding::Default;
  bool force = false;               // replace an existing regular file
  std::vector<std::string> inputs;  // files the output must not be
};

// A file being written through an OutputFile (output_file.h): frames go to
// its temporary file, Commit puts it in place; a writer destroyed without
// Commit removes it, so a failed run leaves no partial output behind.
class Writer {
 public:
  Writer() = default;
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  std::string Open(const std::string& path, int32_t sampleRate, int32_t channels, const WriteOptions& options);
  // Interleaved frames.
  std::string Write(const float* interleaved, size_t frames);
  std::string Commit();
  void Abort();
  bool toStdout() const { return out_.toStdout(); }
  // The chosen container and encoding, as ChooseFormat describes them.
  const std::string& formatName() const { return formatName_; }

 private:
  void* file_ = nullptr;  // SNDFILE*
  outputfile::OutputFile out_;
  std::string path_, formatName_;
};

// Writes a whole file at once through a Writer.
std::string WriteAll(const std::string& path, const Audio& audio, const WriteOptions& options);
// For test fixtures and scratch files: replaces an existing regular file.
std::string WriteAll(const std::string& path, const Audio& audio, Encoding encoding);

}  // namespace audiofile
