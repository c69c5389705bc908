// The film's loudness in the speech band, as the timing check compares it with the
// subtitles: FFmpeg (through the tool runner, in the sandbox) decodes the first 20 minutes
// of one audio stream to mono 8 kHz, band-passed to 300-3000 Hz, and every tenth of a
// second of its samples becomes one level (levelOf).
//
// Thread-safety: the functions share nothing; a LevelReader belongs to one run.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vimbrel::server::subsync {

// How much of a film is decoded, in seconds.
inline constexpr int kLoudnessSeconds = 1200;

// FFmpeg's arguments for audio stream `audio` (its ordinal among the audio streams).
std::vector<std::string> loudnessArgs(const std::string& video, int audio);

// Turns FFmpeg's raw output, in pieces of any size, into levels: each full block of
// kLevelBytes gives one; a shorter block at the end gives none.
class LevelReader {
 public:
  void add(std::string_view bytes);
  const std::vector<double>& levels() const { return levels_; }
  std::vector<double> take() { return std::move(levels_); }

 private:
  std::string partial_;
  std::vector<double> levels_;
};

// The levels of the video's audio stream `audio`. What was read is the answer whenever it
// holds a level, even when FFmpeg then failed or was stopped; with none, FFmpeg's error
// (its error output attached), or no levels when it ended well.
Result<std::vector<double>> loudness(std::stop_token stop, const std::string& video, int audio);

}  // namespace vimbrel::server::subsync
