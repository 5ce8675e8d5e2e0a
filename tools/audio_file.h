// Whole audio files in and out through libsndfile, as planar float
// channels. Used by the host program and the room-model writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiofile {

struct Audio {
  int32_t sampleRate = 0;
  std::vector<std::vector<float>> channels;  // all of one length
  size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

enum class Encoding { Float32, Pcm16, Pcm24 };

// Reads a whole file in any format libsndfile knows. Empty text on
// success, else the reason.
std::string Read(const std::string& path, Audio* out);

// A file being written: frames go to a temporary file next to the target,
// which Commit renames into place; a writer destroyed without Commit
// removes it, so a failed run leaves no partial output behind.
class Writer {
 public:
  Writer() = default;
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  std::string Open(const std::string& path, int32_t sampleRate, int32_t channels, Encoding encoding);
  // Interleaved frames.
  std::string Write(const float* interleaved, size_t frames);
  std::string Commit();

 private:
  void Discard();
  void* file_ = nullptr;  // SNDFILE*
  std::string path_, tmp_;
  int32_t channels_ = 0;
};

// Writes a whole file at once through a Writer.
std::string WriteAll(const std::string& path, const Audio& audio, Encoding encoding);

}  // namespace audiofile
