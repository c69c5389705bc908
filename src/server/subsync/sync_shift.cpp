#include "server/subsync/sync_shift.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "stream/vtt.h"

namespace vimbrel::server::subsync {

namespace {

// A cue time as a place of the text curve: seconds cut to whole levels, plus `plus`,
// within [0, size]. Times far outside any film (or not numbers) land on an edge.
std::int64_t placeOf(double seconds, std::int64_t plus, std::int64_t size) {
  const double levels = seconds / kLevelSeconds;
  if (std::isnan(levels)) return 0;
  const double bound = static_cast<double>(size) + 2.0 * kMaxLag;
  const auto cut = static_cast<std::int64_t>(std::clamp(levels, -bound, bound));
  return std::clamp<std::int64_t>(cut + plus, 0, size);
}

}  // namespace

double levelOf(std::string_view block) {
  double sum = 0;
  const std::size_t samples = block.size() / 2;
  for (std::size_t i = 0; i < samples; ++i) {
    const auto lo = static_cast<unsigned char>(block[2 * i]);
    const auto hi = static_cast<unsigned char>(block[2 * i + 1]);
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    sum += static_cast<double>(sample) * sample;
  }
  const double meanSquare = samples == 0 ? 0 : sum / static_cast<double>(samples);
  return 10 * std::log10(meanSquare + 1);
}

std::vector<Span> spansOf(std::string_view vtt) {
  std::vector<Span> spans;
  while (!vtt.empty()) {
    const std::size_t end = vtt.find('\n');
    std::string_view line = vtt.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto timing = stream::parseTiming(line)) spans.push_back({timing->first, timing->second});
    if (end == std::string_view::npos) break;
    vtt.remove_prefix(end + 1);
  }
  return spans;
}

SubShift shift(const std::vector<double>& levels, const std::vector<Span>& spans) {
  const auto n = static_cast<std::int64_t>(levels.size());
  if (n < kMinLevels || spans.size() < static_cast<std::size_t>(kMinSpans)) return {};

  // The loudness curve: each level against the film's mean.
  double mean = 0;
  for (double l : levels) mean += l;
  mean /= static_cast<double>(n);
  std::vector<double> loud(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) loud[i] = levels[i] - mean;

  // The text curve: place k stands for (k - kMaxLag) levels, 1 where a cue shows text.
  // The spans are marked as starts and ends and summed once, so overlapping or very long
  // cues cost no more than short ones.
  const std::int64_t size = n + 2 * kMaxLag;
  std::vector<std::int64_t> edges(static_cast<std::size_t>(size) + 1, 0);
  for (const Span& s : spans) {
    const std::int64_t from = placeOf(s.from, kMaxLag, size);
    const std::int64_t to = placeOf(s.to, kMaxLag + 1, size);
    if (from >= to) continue;
    ++edges[static_cast<std::size_t>(from)];
    --edges[static_cast<std::size_t>(to)];
  }
  std::vector<double> text(static_cast<std::size_t>(size));
  std::int64_t set = 0;
  std::int64_t open = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    open += edges[k];
    if (open > 0) {
      text[k] = 1;
      ++set;
    }
  }
  const double share = static_cast<double>(set) / static_cast<double>(size);
  for (double& t : text) t -= share;

  // The score of each lag: the loudness at i against the text at i - lag.
  constexpr int kLags = 2 * kMaxLag + 1;
  std::vector<double> scores(kLags);
  for (int p = 0; p < kLags; ++p) {
    const int lag = p - kMaxLag;
    const double* t = text.data() + (kMaxLag - lag);
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i) sum += loud[static_cast<std::size_t>(i)] * t[i];
    scores[static_cast<std::size_t>(p)] = sum;
  }

  int best = 0;
  double scoreMean = 0;
  for (int p = 0; p < kLags; ++p) {
    if (scores[static_cast<std::size_t>(p)] > scores[static_cast<std::size_t>(best)]) best = p;
    scoreMean += scores[static_cast<std::size_t>(p)];
  }
  scoreMean /= kLags;
  double spread = 0;
  for (double s : scores) spread += (s - scoreMean) * (s - scoreMean);
  const double deviation = std::sqrt(spread / kLags);
  if (deviation == 0) return {};

  const auto at = [&](int p) { return scores[static_cast<std::size_t>(p)]; };
  SubShift out;
  out.shift = (best - kMaxLag) * kLevelSeconds;
  if (best > 0 && best < kLags - 1) {
    // The top of the parabola through the best score and its two neighbours.
    const double curve = at(best - 1) - 2 * at(best) + at(best + 1);
    if (curve < 0) out.shift += (at(best - 1) - at(best + 1)) * 0.5 / curve * kLevelSeconds;
  }
  out.sure = (at(best) - scoreMean) / deviation;
  out.use = out.sure >= kMinSure && std::abs(out.shift) >= kMinShift && at(kMaxLag) < kUnshiftedShare * at(best);
  return out;
}

}  // namespace vimbrel::server::subsync
