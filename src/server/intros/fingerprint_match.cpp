#include "server/intros/fingerprint_match.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace vimbrel::server {

namespace {

bool sameSound(std::uint32_t x, std::uint32_t y) { return std::popcount(x ^ y) <= kSameSoundBits; }

// A list beside the places of it that may be compared.
struct Places {
  explicit Places(const Fingerprint& f) : values(f), usable(usablePlaces(f)) {}
  int size() const { return static_cast<int>(values.size()); }
  // Place i of this list and place j of the other hold the same sound, and neither stands still.
  bool same(int i, const Places& other, int j) const {
    return usable[i] && other.usable[j] && sameSound(values[i], other.values[j]);
  }
  const Fingerprint& values;
  std::vector<bool> usable;
};

// One vote for the offset i - j for every usable place i of `indexed` and usable place j
// among the first `probed` places of `probe` that hold exactly the same value.
std::unordered_map<int, int> votesOf(const Places& indexed, const Places& probe, int probed) {
  std::unordered_map<std::uint32_t, std::vector<int>> places;
  for (int i = 0; i < indexed.size(); ++i) {
    if (indexed.usable[i]) places[indexed.values[i]].push_back(i);
  }
  std::unordered_map<int, int> votes;
  for (int j = 0; j < probed; ++j) {
    if (!probe.usable[j]) continue;
    auto it = places.find(probe.values[j]);
    if (it == places.end()) continue;
    for (int i : it->second) ++votes[i - j];
  }
  return votes;
}

// A span of sound a comparison can work with: above 0 and finite.
bool spanUsable(double span) { return span > 0 && std::isfinite(span); }

// So many seconds in values of `step` seconds, cut to an integer and to at most `most`.
int valuesIn(double seconds, double step, int most) {
  return static_cast<int>(std::min(seconds / step, static_cast<double>(most)));
}

// The offsets with at least `minVotes` votes, most votes first and among equal votes
// the smaller offset first, at most `keep` of them.
std::vector<int> bestOffsets(const std::unordered_map<int, int>& votes, int minVotes, std::size_t keep) {
  std::vector<std::pair<int, int>> ranked;  // (offset, votes)
  for (const auto& [offset, n] : votes) {
    if (n >= minVotes) ranked.emplace_back(offset, n);
  }
  std::sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
    return x.second != y.second ? x.second > y.second : x.first < y.first;
  });
  if (ranked.size() > keep) ranked.resize(keep);
  std::vector<int> offsets;
  offsets.reserve(ranked.size());
  for (const auto& r : ranked) offsets.push_back(r.first);
  return offsets;
}

// Walks the places [from, to): a match opens a run (or extends the open one), each value
// that does not match while a run is open is a miss, and more than `gap` misses in a row
// close it. Calls `onRun(first, last)` with the first and last match of every run that
// closes or is still open at the end.
template <class Matches, class OnRun>
void walkRuns(int from, int to, int gap, const Matches& matches, const OnRun& onRun) {
  bool open = false;
  int first = 0, last = 0, misses = 0;
  for (int j = from; j < to; ++j) {
    if (matches(j)) {
      if (!open) {
        open = true;
        first = j;
      }
      last = j;
      misses = 0;
    } else if (open && ++misses > gap) {
      open = false;
      onRun(first, last);
    }
  }
  if (open) onRun(first, last);
}

}  // namespace

std::vector<bool> usablePlaces(const Fingerprint& f) {
  const int n = static_cast<int>(f.size());
  std::vector<bool> usable(f.size(), true);
  for (int i = 0; i < n; ++i) {
    int near = 0, same = 0;
    for (int k = std::max(i - kSteadyReach, 0); k <= std::min(i + kSteadyReach, n - 1); ++k) {
      if (k == i) continue;
      ++near;
      same += sameSound(f[i], f[k]);
    }
    if (near > 0 && same >= kSteadyShare * near) usable[i] = false;
  }
  return usable;
}

double stepOf(double span, std::size_t values) { return span / static_cast<double>(values + kValuesShort); }

Range timesOf(int first, int last, std::size_t values, double span) {
  const double step = stepOf(span, values);
  const double middle = kValuesShort * step / 2;
  return Range{first == 0 ? 0 : first * step + middle,
               last + 1 >= static_cast<int>(values) ? span : last * step + middle};
}

Fingerprint valuesOf(std::string_view bytes) {
  Fingerprint out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * i);
    out[i] = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  return out;
}

std::optional<SharedRun> common(const Fingerprint& a, const Fingerprint& b, double spanA, double spanB,
                                double shortest) {
  if (a.empty() || b.empty() || !spanUsable(spanA) || !spanUsable(spanB)) return std::nullopt;
  const Places pa(a), pb(b);
  const int lenA = pa.size(), lenB = pb.size();
  const auto votes = votesOf(pa, pb, lenB);
  const double step = stepOf(spanA, a.size());
  const int gap = valuesIn(kRunGapSeconds, step, lenA);
  int bestFirst = 0, bestLast = 0, bestOffset = 0;
  for (int d : bestOffsets(votes, 1, kRunOffsets)) {
    walkRuns(
        std::max(d, 0), std::min(lenA, lenB + d), gap, [&](int j) { return pa.same(j, pb, j - d); },
        [&](int first, int last) {
          if (last - first > bestLast - bestFirst) {
            bestFirst = first;
            bestLast = last;
            bestOffset = d;
          }
        });
  }
  const double seconds = (bestLast - bestFirst) * step;
  if (seconds < shortest || seconds > kLongestRunSeconds) return std::nullopt;
  return SharedRun{.inA = timesOf(bestFirst, bestLast, a.size(), spanA),
                   .inB = timesOf(bestFirst - bestOffset, bestLast - bestOffset, b.size(), spanB)};
}

std::optional<Range> clips(const Fingerprint& head, double span, const Fingerprint& whole) {
  if (head.empty() || whole.empty() || !spanUsable(span)) return std::nullopt;
  const Places ph(head), pw(whole);
  const double step = stepOf(span, head.size());
  const int n = valuesIn(kRecapLookSeconds, step, ph.size());
  const int lenW = pw.size();
  const auto votes = votesOf(pw, ph, n);
  const int shortestClip = valuesIn(kShortestClipSeconds, step, n);
  const int gap = valuesIn(kClipGapSeconds, step, n);
  std::vector<bool> marked(std::max(n, 0));
  for (int d : bestOffsets(votes, kRecapMinVotes, kRecapOffsets)) {
    walkRuns(
        std::max(-d, 0), std::min(n, lenW - d), gap, [&](int i) { return ph.same(i, pw, i + d); },
        [&](int first, int last) {
          if (last - first < shortestClip) return;
          for (int i = first; i <= last; ++i) marked[i] = true;
        });
  }
  int first = -1, last = -1, count = 0;
  for (int i = 0; i < n; ++i) {
    if (!marked[i]) continue;
    if (first < 0) first = i;
    last = i;
    ++count;
  }
  if (count == 0) return std::nullopt;
  const double markedSeconds = count * step;
  if (markedSeconds < kRecapMinSeconds || first * step > kRecapLatestStart ||
      markedSeconds < kRecapDensity * ((last + 1 - first) * step)) {
    return std::nullopt;
  }
  return timesOf(first, last, head.size(), span);
}

std::optional<Range> recapBefore(const Range& recap, const std::optional<Range>& intro) {
  if (!intro) return recap;
  if (recap.start >= intro->start) return std::nullopt;
  return Range{recap.start, std::min(recap.end, intro->start)};
}

}  // namespace vimbrel::server
