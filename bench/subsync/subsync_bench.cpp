// The subtitle timing check, measured: four 10-minute episodes with speech (espeak-ng
// under a tiny ffmpeg picture, made here), each with a subtitle file that runs early or
// late by a known amount and one whose cues match nothing. Prints, as markdown, the shift
// each pass stored beside the truth, and the time of one pass over the four (a fresh
// timing check each round, the subtitles read through the server's subtitle delivery)
// beside the same FFmpeg decoding run bare to /dev/null, interleaved round after round
// with the order swapped every round.
//
//   subsync_bench [ROUNDS]      (5 by default)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/measure.h"
#include "media/library.h"
#include "media/probe.h"
#include "proc/proc.h"
#include "server/server.h"
#include "server/subsync/loudness.h"
#include "server/subsync/subsync.h"
#include "server/subtitles/subtitles.h"
#include "support/clips.h"
#include "support/files.h"
#include "support/library_index.h"
#include "support/listed_subtitles.h"
#include "support/speech.h"

using namespace vimbrel;
namespace fs = std::filesystem;

namespace {

// Used both for the speech films and for the unmatched cues, so the two subtitle files of an
// episode cover the same stretch; the report divides it by 60 and prints 10.
constexpr int kEpisodeSeconds = 600;
// One truth per episode, indexed by the same e when the files are written and when the table is
// printed, so the list needs an entry for each of the four episodes. A positive value is a file
// that runs early, a negative one a file that runs late, and the 0 covers a file already in time.
constexpr double kShifts[] = {-7.3, 2.0, 41, 0};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (!vimbrel::testing::haveFFmpeg() || !vimbrel::testing::haveEspeak()) {
    std::fprintf(stderr, "subsync_bench: ffmpeg and espeak-ng are needed\n");
    return 1;
  }
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/vimbrel-subsyncbench.XXXXXX";
  if (::mkdtemp(name) == nullptr) return 1;
  const fs::path tmp(name);
  fs::create_directories(tmp / "media");
  fs::create_directories(tmp / "data");
  fs::create_directories(tmp / "scratch");

  std::vector<media::Info> items;
  // Handed on by pointer and by reference below, so it is declared before the server and outlives
  // it.
  vimbrel::testing::ListedSubtitles listed;
  for (int e = 0; e < 4; ++e) {
    const std::string video = (tmp / "media" / ("episode" + std::to_string(e + 1) + ".mkv")).string();
    auto heard = vimbrel::testing::makeSpeechFilm(video, kEpisodeSeconds, 100 + static_cast<unsigned>(e), tmp / "scratch");
    if (!heard) {
      std::fprintf(stderr, "subsync_bench: the episodes could not be made\n");
      return 1;
    }
    auto probed = media::Probe(video);
    if (!probed) {
      std::fprintf(stderr, "subsync_bench: %s\n", probed.error().message().c_str());
      return 1;
    }
    media::Info item = *probed;
    item.Path = video;
    item.ID = media::idFor(video);
    item.Title = fs::path(video).stem().string();
    // Drops the four characters of ".mkv": episode1.mkv gives episode1.shifted.srt and
    // episode1.other.srt.
    const std::string shifted = video.substr(0, video.size() - 4) + ".shifted.srt";
    const std::string other = video.substr(0, video.size() - 4) + ".other.srt";
    if (!vimbrel::testing::writeFile(shifted, vimbrel::testing::srtOf(*heard, kShifts[e])) ||
        !vimbrel::testing::writeFile(other, vimbrel::testing::srtOf(vimbrel::testing::unmatchedCues(7 + static_cast<unsigned>(e), kEpisodeSeconds), 0))) {
      return 1;
    }
    // The order is relied on later: index 0 is the shifted file and index 1 the unmatched one,
    // both in the results table and when rawText is asked for a track by number.
    for (const std::string& sub : {shifted, other}) {
      media::Stream s;
      s.Codec = "srt";
      s.Text = true;
      s.External = true;
      s.Path = sub;
      item.Subs.push_back(s);
    }
    listed.lists[item.ID] = item.Subs;
    items.push_back(item);
  }
  // Has to be on disk before the server is created over the same data folder.
  if (!vimbrel::testing::writeLibraryIndex((tmp / "data" / "library.v2.json").string(), items)) return 1;
  server::Config cfg;
  cfg.MediaDirs = std::vector<std::string>{(tmp / "media").string()};
  server::ServerParts parts;
  parts.library.subtitles = &listed;
  auto made = server::Server::create((tmp / "data").string(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
  if (!made) return 1;
  std::unique_ptr<server::Server> s = std::move(*made);
  std::vector<media::Item> shared;
  for (const media::Info& i : items) shared.push_back(std::make_shared<const media::Info>(i));

  // One pass by a fresh timing check (no data folder: nothing is stored between rounds).
  std::vector<std::vector<server::subsync::SubShift>> found;
  // Only syncSubtitles is timed; building the queue and the checker, and reading the results back,
  // stay outside the clock. Each call replaces found, so the table shows the last pass.
  auto pass = [&] {
    stream::Conversions queue;
    server::SubtitleSync sync(server::SubtitleSync::Needs{
        .dataDir = "", .main = s->library(), .subtitles = listed, .text = s->subtitles(), .conversions = queue});
    const auto t0 = bench::Clock::now();
    sync.syncSubtitles(shared, {});
    const double took = bench::ms(bench::Clock::now() - t0);
    found.clear();
    for (const media::Info& i : items) {
      std::vector<server::subsync::SubShift> of;
      // A file with nothing stored gets a default SubShift, which keeps two entries per episode
      // and the fixed indexes of the table valid.
      for (const media::Stream& sub : i.Subs) of.push_back(sync.stored(server::subShiftKey(i, sub.Path)).value_or(server::subsync::SubShift{}));
      found.push_back(of);
    }
    return took;
  };
  // The same FFmpeg decoding, its output thrown away.
  auto bare = [&] {
    const auto t0 = bench::Clock::now();
    for (const media::Info& i : items) {
      std::vector<std::string> args = server::subsync::loudnessArgs(i.Path, 0);
      // The last argument is where the output goes. Since /dev/null already exists, -y is needed
      // to keep FFmpeg from asking whether to overwrite it.
      args.back() = "/dev/null";
      args.insert(args.begin(), "-y");
      proc::Cmd cmd = proc::CommandOpen({}, "ffmpeg", args);
      auto [out, ran] = cmd.CombinedOutput();
      if (!ran) std::fprintf(stderr, "subsync_bench: the bare decoding failed: %s\n", out.c_str());
    }
    return bench::ms(bench::Clock::now() - t0);
  };

  const std::string loadStart = bench::loadAverage();
  // One unrecorded run of each, so that first-run costs such as a cold file cache stay out of the
  // medians.
  pass();
  bare();
  std::vector<double> passes, bares;
  for (int r = 1; r <= rounds; ++r) {
    // With 5 rounds the pass goes first in rounds 1, 3 and 5 and the bare decoding in 2 and 4, so
    // a drift in machine load does not fall on one side alone.
    if (r % 2) {
      passes.push_back(pass());
      bares.push_back(bare());
    } else {
      bares.push_back(bare());
      passes.push_back(pass());
    }
  }
  const std::string loadEnd = bench::loadAverage();

  // The measurement's own work: the 8 shift searches alone, on levels and spans read once.
  std::vector<std::vector<double>> levels;
  std::vector<std::vector<std::vector<server::subsync::Span>>> spans;
  for (const media::Info& i : items) {
    // A failed reading leaves an empty list in its place, so levels[e] and spans[e] still belong
    // to items[e].
    levels.push_back(server::subsync::loudness({}, i.Path, 0).value_or(std::vector<double>{}));
    spans.emplace_back();
    for (std::size_t n = 0; n < i.Subs.size(); ++n) {
      auto text = s->subtitles().rawText({}, i, static_cast<int>(n));
      spans.back().push_back(server::subsync::spansOf(text ? *text : ""));
    }
  }
  std::vector<double> searches;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = bench::Clock::now();
    for (std::size_t e = 0; e < items.size(); ++e) {
      // The result is dropped because only the time counts: 4 episodes with 2 files each make the
      // 8 searches of a round.
      for (const auto& sp : spans[e]) (void)server::subsync::shift(levels[e], sp);
    }
    searches.push_back(bench::ms(bench::Clock::now() - t0));
  }

  std::printf("Subtitle timing: four %d-minute episodes (64x48 at 5 frames/s, FLAC speech by espeak-ng at irregular "
              "gaps), each with one subtitle file shifted by a known amount and one of another film's timings\n",
              kEpisodeSeconds / 60);
  std::printf("%u processors; %d rounds, interleaved, the order swapped every round; medians\n",
              std::thread::hardware_concurrency(), rounds);
  std::printf("load average %s at the start, %s at the end\n\n", loadStart.c_str(), loadEnd.c_str());
  std::printf("| episode | runs early by (s) | stored shift (s) | error (s) | sure | use | other film's file: use |\n");
  std::printf("|---|---:|---:|---:|---:|---|---|\n");
  for (std::size_t e = 0; e < items.size(); ++e) {
    const auto& got = found[e][0];
    // The error is the distance from the truth without its sign: a stored -7.250 against -7.3
    // prints 0.050.
    std::printf("| %zu | %+.1f | %+.3f | %.3f | %.1f | %s | %s |\n", e + 1, kShifts[e], got.shift,
                std::abs(got.shift - kShifts[e]), got.sure, got.use ? "yes" : "no", found[e][1].use ? "yes" : "no");
  }
  const double p = bench::quantile(passes, 0.5);
  const double b = bench::quantile(bares, 0.5);
  std::printf("\n| run over the four episodes | ms |\n|---|---:|\n");
  std::printf("| one pass (8 subtitle reads, 4 loudness runs in the sandbox, 8 shift searches) | %.0f |\n", p);
  std::printf("| the same 4 FFmpeg decodings to /dev/null, bare | %.0f |\n", b);
  // A pass of 1200 ms over a bare run of 1000 ms prints 1.20; a bare median of zero prints 0.00
  // instead of dividing by it.
  std::printf("| pass / bare | %.2f |\n", b > 0 ? p / b : 0.0);
  std::printf("| of the pass: the 8 shift searches alone (%zu levels an episode) | %.0f |\n", levels[0].size(),
              bench::quantile(searches, 0.5));
  // The server goes first, while its data folder and the subtitle list it points to still exist.
  // The error code keeps a failed removal from throwing, so the finished report still ends with
  // exit status 0.
  s.reset();
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
