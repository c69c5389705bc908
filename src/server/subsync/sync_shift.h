// How far a subtitle file runs out of step with its film: the film's speech-band loudness,
// ten levels a second, is set against where the subtitle shows text, over every lag of
// up to a minute either way; the lag where the two agree best is the shift, and how far
// that agreement stands out from the others says whether it can be trusted.
//
// Pure functions over numbers and text: no state, safe from any thread.
#pragma once

#include <string_view>
#include <vector>

namespace vimbrel::server::subsync {

// The time one level stands for, and the lags tried each way (in levels: ±60 s).
inline constexpr double kLevelSeconds = 0.1;
inline constexpr int kMaxLag = 600;
// One level's share of FFmpeg's output: 800 signed 16-bit little-endian samples at 8 kHz.
inline constexpr int kLevelSamples = 800;
inline constexpr int kLevelBytes = kLevelSamples * 2;
// Below a minute of sound or 20 cues there is too little to compare.
inline constexpr int kMinLevels = 600;
inline constexpr int kMinSpans = 20;
// A shift is applied only when its peak stands this many deviations above the mean
// score, it is at least this large, and the score with no shift is clearly lower.
inline constexpr double kMinSure = 4.5;
inline constexpr double kMinShift = 0.3;
inline constexpr double kUnshiftedShare = 0.85;

// Where one cue shows its text, in seconds.
struct Span {
  double from = 0;
  double to = 0;
};

// One measured track: seconds to show its cues later (negative: earlier), the peak's
// strength as a z-score, and whether the shift is applied.
struct SubShift {
  double shift = 0;
  double sure = 0;
  bool use = false;

  bool operator==(const SubShift&) const = default;
};

// Its form in subsync.json.
template <class F>
void fields(F& f, SubShift& x) {
  f("shift", x.shift);
  f("sure", x.sure);
  f("use", x.use);
}

// The level of one block of kLevelBytes: 10 × log10(mean square of its samples + 1).
double levelOf(std::string_view block);

// The spans of the timing lines of a WebVTT text (every line parseTiming accepts).
std::vector<Span> spansOf(std::string_view vtt);

// The shift that best puts the spans over the loud stretches of the levels; no result
// (use false, shift 0, sure 0) with fewer than kMinLevels levels or kMinSpans spans, or
// when every lag scores the same.
SubShift shift(const std::vector<double>& levels, const std::vector<Span>& spans);

}  // namespace vimbrel::server::subsync
