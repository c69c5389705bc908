// The cost and the accuracy of intro detection, in one run: a season of four ten-minute
// episodes made here with FFmpeg (support/sound_episodes.h: a 45 s opening at a different
// offset in each, a 30 s ending, a recap in the second), then round after round, the
// order swapped every round:
//  - one detection pass over the season from an empty fingerprint cache and intros.json;
//  - the bare FFmpeg decoding of the same four files' sound (-f null), one after another.
// Then the comparisons alone on the cached fingerprints, and each range found beside the
// truth. Prints a markdown report.
//
//   build/bench/bench/intros_bench [ROUNDS]      (5 by default)
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.h"
#include "media/library.h"
#include "media/probe.h"
#include "safefile/safefile.h"
#include "server/intros/fingerprint_match.h"
#include "server/intros/intros.h"
#include "stream/convert.h"
#include "support/sound_episodes.h"

using namespace vimbrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// What one episode was built from and what detection ought to find in it. Times are seconds from
// the episode's start. introAt must equal the summed lengths of the stretches before the theme,
// since nothing derives it from sound; a change to one needs a change to the other.
struct Truth {
  std::vector<testing::SoundStretch> sound;
  double introAt;
  std::optional<server::Range> recap;
};

// The theme and the credits share their first argument across the four episodes, while the filler
// differs, so that only those two stretches recur everywhere. The second episode also opens with
// two 10 s pieces under 21, the first argument of episode one's long middle part: that is its
// recap, 0 to 20, and puts its theme at 10 + 10 = 20. The lengths add up to 7 + 45 + 518 + 30 =
// 600 s for the first and 10 + 10 + 45 + 508 + 30 = 603 s for the second.
std::vector<Truth> season() {
  using testing::noise;
  using testing::tones;
  constexpr int kTheme = 500, kCredits = 900;
  return {
      {{noise(11, 7), tones(kTheme, 45), tones(21, 518), tones(kCredits, 30)}, 7, std::nullopt},
      {{tones(21, 10, 20), tones(21, 10, 60), tones(kTheme, 45), noise(22, 508), tones(kCredits, 30)},
       20,
       server::Range{0, 20}},
      {{noise(77, 20), tones(kTheme, 45), tones(23, 505), tones(kCredits, 30)}, 20, std::nullopt},
      {{tones(14, 12), tones(kTheme, 45), noise(24, 513), tones(kCredits, 30)}, 12, std::nullopt},
  };
}

// The first three fields of /proc/loadavg are the averages over 1, 5 and 15 minutes.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes a copy, so sorting leaves the caller's rounds in order. An even count gives the upper of
// the two middle values: 1, 2, 3, 4 yields 3. An empty list yields 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The path stands between single quotes in a shell command, so it must not contain one itself.
// True only if the shell and FFmpeg exit with 0.
bool bareDecode(const std::string& file) {
  const std::string cmd = "ffmpeg -v error -nostdin -i '" + file + "' -map 0:a:0 -ac 1 -ar 11025 -f null - </dev/null";
  return std::system(cmd.c_str()) == 0;
}

std::string range(const std::optional<server::Range>& r) {
  if (!r) return "none";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f-%.2f", r->start, r->end);
  return buf;
}
// Found minus true, with the sign kept: a range found at 7.12-51.90 against a true 7-52 prints
// "+0.12 / -0.10", so a plus means too late.
std::string off(const std::optional<server::Range>& r, double start, double end) {
  if (!r) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.2f / %+.2f", r->start - start, r->end - end);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  log::setStandardError(false);
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/vimbrel-introsbench.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir(tmpl);
  const auto truths = season();
  std::vector<media::Item> items;
  std::vector<std::string> files;
  const std::string loadBefore = loadAverage();
  for (std::size_t i = 0; i < truths.size(); ++i) {
    const std::string file = (dir / ("Tones S01E0" + std::to_string(i + 1) + ".mkv")).string();
    if (!testing::makeSoundEpisode(file, truths[i].sound)) return 1;
    auto probed = media::Probe(file);
    if (!probed) return 1;
    probed->Path = file;
    probed->ID = media::idFor(file);
    probed->Title = fs::path(file).stem().string();
    probed->Show = "Tones";
    probed->Season = 1;
    probed->Episode = static_cast<int>(i) + 1;
    // The cached fingerprints carry this number in their file names, and read below spells it out
    // again, so the two must stay equal.
    probed->ModTime = 1700000000;
    items.push_back(std::make_shared<media::Info>(std::move(*probed)));
    files.push_back(file);
  }

  media::Library library(std::vector<std::string>{}, "", media::linuxLibraryFiles());
  stream::Conversions conversions;
  std::vector<double> passMs, bareMs;
  // Keeps the latest pass's results for the accuracy table. Declared after library and
  // conversions, so it is destroyed before them.
  std::unique_ptr<server::Intros> last;
  const std::string loadBetween = loadAverage();
  for (int round = 0; round < rounds; ++round) {
    auto pass = [&] {
      fs::remove_all(dir / "fp");
      fs::remove(dir / "intros.json");
      fs::create_directories(dir / "fp");
      auto intros = std::make_unique<server::Intros>(server::Intros::Needs{.path = (dir / "intros.json").string(),
                                                                            .fpDir = (dir / "fp").string(),
                                                                            .library = library,
                                                                            .conversions = conversions,
                                                                            .tool = server::ffmpegFingerprints()});
      // The clock starts after the clean-up and the construction, and stops before the previous
      // Intros is replaced, so only detect is timed.
      auto t = Clock::now();
      intros->detect(items, {});
      passMs.push_back(msSince(t));
      last = std::move(intros);
    };
    auto bare = [&] {
      auto t = Clock::now();
      for (const auto& f : files) {
        // A failed decode ends the run, as a shortened time would spoil the comparison.
        if (!bareDecode(f)) std::exit(1);
      }
      bareMs.push_back(msSince(t));
    };
    // Drift in the machine's load then falls on both sides. With five rounds the pass goes first
    // in rounds 0, 2 and 4.
    if (round % 2 == 0) {
      pass();
      bare();
    } else {
      bare();
      pass();
    }
  }
  const std::string loadAfter = loadAverage();

  // The comparisons alone, on the fingerprints the last pass cached.
  auto read = [&](const media::Info& item, const char* suffix) {
    std::ifstream in(dir / "fp" / (item.ID + "_1700000000" + suffix + ".fp"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return server::valuesOf(s.str());
  };
  std::vector<double> matchMs;
  for (int round = 0; round < rounds; ++round) {
    // Reading and parsing the cached files happens inside this span too.
    auto t = Clock::now();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& a = *items[i];
      // Each episode meets the next and the last wraps round to the first: pairs 0-1, 1-2, 2-3 and
      // 3-0, not all six. The lengths are capped at 600, which matters for the 603 s episode.
      const auto& b = *items[(i + 1) % items.size()];
      (void)server::common(read(a, ""), read(b, ""), std::min(a.Duration, 600.0), std::min(b.Duration, 600.0), 20);
      (void)server::common(read(a, "_tail"), read(b, "_tail"), 420, 420, 15);
      // A recap replays the episode before, so the first has nothing to be searched against. The
      // round thus reads 4 plain, 4 "_tail" and 3 "_whole" fingerprints, 11 different files.
      if (i > 0) (void)server::clips(read(a, ""), std::min(a.Duration, 600.0), read(*items[i - 1], "_whole"));
    }
    matchMs.push_back(msSince(t));
  }

  double audio = 0;
  for (const auto& it : items) audio += it->Duration;
  std::printf("One pass over %zu episodes (%.0f s of sound in all), %d rounds interleaved;\n", items.size(), audio,
              rounds);
  std::printf("load average before %s, between %s, after %s.\n\n", loadBefore.c_str(), loadBetween.c_str(),
              loadAfter.c_str());
  std::printf("| run | median | min | max |\n|---|---:|---:|---:|\n");
  auto row = [](const char* name, const std::vector<double>& v) {
    std::printf("| %s | %.0f ms | %.0f ms | %.0f ms |\n", name, median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  };
  // The 11 and the 4 in these labels are fixed text and must follow any change to the season.
  row("detection pass (11 FFmpeg runs, the comparisons, intros.json)", passMs);
  row("bare FFmpeg decoding of the 4 files' sound", bareMs);
  row("the comparisons alone, on cached fingerprints", matchMs);
  // A ratio of the medians: 3000 ms against 2000 ms prints 1.50 x.
  std::printf("\npass / bare decoding: %.2f x\n\n", median(passMs) / median(bareMs));
  std::printf("| episode | length | intro found | intro off (start / end) | credits found | credits off | recap found |\n");
  std::printf("|---|---:|---|---|---|---|---|\n");
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Taken from the stretches, not the probed duration, so the true credits are exact: 573 to 603
    // in the second episode.
    const double length = testing::lengthOf(truths[i].sound);
    auto r = last->rangesOf(items[i]->ID);
    std::printf("| %zu | %.0f s | %s | %s | %s | %s | %s (true %s) |\n", i + 1, length, range(r.intro).c_str(),
                off(r.intro, truths[i].introAt, truths[i].introAt + 45).c_str(), range(r.credits).c_str(),
                off(r.credits, length - 30, length).c_str(), range(r.recap).c_str(), range(truths[i].recap).c_str());
  }
  fs::remove_all(dir);
  return 0;
}
