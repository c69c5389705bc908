// The detection pass: which episodes it examines and when again, intros.json and the
// fingerprint cache, one pass at a time and a pass ended half-way, over a stand-in FFmpeg
// that hands out made-up fingerprints; and the accuracy over episodes made here with
// FFmpeg, through the tool runner's FFmpeg.
#include "server/intros/intros.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <boost/json.hpp>

#include "base/format.h"
#include "json/json.h"
#include "safefile/safefile.h"
#include "server/server.h"
#include "support/http_testing.h"
#include "support/make_server.h"
#include "server/intros/fingerprints_testing.h"
#include "support/clips.h"
#include "support/files.h"
#include "support/eventually.h"
#include "support/held_queue.h"
#include "support/held_run.h"
#include "support/log_capture.h"
#include "support/probed_item.h"
#include "support/temp_dir.h"
#include "support/sound_episodes.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;

using synthetic::kMiddle;
using synthetic::kStep;
using synthetic::noise;
using synthetic::own;

Fingerprint join(std::initializer_list<Fingerprint> parts) {
  Fingerprint out;
  for (const Fingerprint& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string bytesOf(const Fingerprint& f) {
  std::string out;
  for (std::uint32_t v : f) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k) & 0xff));
  }
  return out;
}

// FFmpeg as the tests make it: the whole fingerprint of each file, cut to the head or the
// tail as the arguments ask. Remembers each run; a file it does not know fails.
class FakeFingerprints final : public FingerprintTool {
 public:
  Result<std::string> run(std::stop_token stop, const std::vector<std::string>& args,
                          std::chrono::seconds) override {
    if (gated) gate.hold();
    if (stop.stop_requested()) return fail("signal: killed");
    auto after = [&](const std::string& option) {
      auto it = std::find(args.begin(), args.end(), option);
      return it == args.end() ? std::string() : *(it + 1);
    };
    const std::string path = after("-i");
    std::string part = !after("-t").empty() ? "head" : !after("-sseof").empty() ? "tail" : "whole";
    {
      std::lock_guard lock(mu_);
      runs.push_back(fs::path(path).filename().string() + " " + part);
      // Each run holds a place of the conversion queue, and only one runs at a time.
      if (queue != nullptr) placesHeld.push_back(queue->taken());
    }
    auto it = files.find(path);
    if (it == files.end()) return fail("exit status 1: Stream map '0:a:0' matches no streams.");
    Fingerprint f = it->second;
    const auto head = static_cast<std::size_t>(kHeadSeconds / kStep) - kValuesShort;
    const auto tail = static_cast<std::size_t>(kTailSeconds / kStep) - kValuesShort;
    if (part == "head" && f.size() > head) f.resize(head);
    if (part == "tail" && f.size() > tail) f.erase(f.begin(), f.end() - static_cast<std::ptrdiff_t>(tail));
    return bytesOf(f);
  }
  std::vector<std::string> takeRuns() {
    std::lock_guard lock(mu_);
    return std::exchange(runs, {});
  }

  std::map<std::string, Fingerprint> files;
  const stream::Conversions* queue = nullptr;
  std::vector<int> placesHeld;
  bool gated = false;
  testing::Gate gate;

 private:
  std::mutex mu_;
  std::vector<std::string> runs;
};

class IntroPass : public ::testing::Test {
 protected:
  std::string jsonPath() const { return (fs::path(data.path()) / "intros.json").string(); }
  std::string fpDir() const { return (fs::path(data.path()) / "fp").string(); }

  std::unique_ptr<Intros> open() {
    fs::create_directories(fpDir());
    tool.queue = &conversions;
    return std::make_unique<Intros>(Intros::Needs{
        .path = jsonPath(), .fpDir = fpDir(), .library = library, .conversions = conversions, .tool = tool});
  }

  // An episode of the show whose sound is `sound` (as its fingerprint).
  media::Item episode(const std::string& name, int season, int number, const Fingerprint& sound,
                      std::string show = "Show") {
    auto info = std::make_shared<media::Info>();
    info->Path = "/media/" + name + ".mkv";
    info->ID = media::idFor(info->Path);
    info->Title = name;
    info->Show = std::move(show);
    info->Season = season;
    info->Episode = number;
    info->ModTime = 1700000000;
    info->Duration = static_cast<double>(sound.size() + kValuesShort) * kStep;
    info->Audio.push_back(media::Stream{.Codec = "aac"});
    tool.files[info->Path] = sound;
    return info;
  }

  testing::TempDir data;
  media::Library library{std::vector<std::string>{}, "", media::linuxLibraryFiles()};
  stream::Conversions conversions;
  FakeFingerprints tool;
};

// An episode of about twelve minutes: a cold open, the theme, its own middle and the
// credits; its own sound from `seed`, on the side of its place in the season.
Fingerprint withTheme(double coldOpen, unsigned seed, int side) {
  static const Fingerprint theme = noise(45, 1000);
  static const Fingerprint credits = noise(40, 2000);
  return join({own(coldOpen, seed, side), theme, own(600, seed + 1, side), credits});
}

TEST_F(IntroPass, EachEpisodeGetsItsRangesAndTheLastIsComparedWithTheFirst) {
  auto intros = open();
  std::vector<media::Item> season = {episode("e1", 1, 1, withTheme(10, 10, 0)), episode("e4", 1, 4, withTheme(5, 40, 1)),
                                     episode("e3", 1, 3, withTheme(30, 30, 0)), episode("e2", 1, 2, withTheme(20, 20, 1))};
  testing::LogCapture log;
  intros->detect(season, {});
  for (const auto& [item, open] :
       {std::pair{season[0], 10.0}, {season[3], 20.0}, {season[2], 30.0}, {season[1], 5.0}}) {
    SCOPED_TRACE(item->Title);
    auto intro = intros->intro(item->ID);
    ASSERT_TRUE(intro);
    EXPECT_NEAR(intro->start, open + kMiddle, 0.5);
    EXPECT_NEAR(intro->end, open + 45 + kMiddle, 0.5);
    // The credits' 40 s of values stand for the sound to the file's end.
    auto credits = intros->credits(item->ID);
    ASSERT_TRUE(credits);
    EXPECT_NEAR(credits->start, item->Duration - 40 - kMiddle, 0.5);
    EXPECT_NEAR(credits->end, item->Duration, 0.5);
    EXPECT_EQ(intros->rangesOf(item->ID).intro, intro);
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{"intros and credits: found 8 new"});
  EXPECT_EQ(tool.placesHeld, std::vector<int>(11, 1));
  EXPECT_EQ(conversions.taken(), 0);

  // intros.json holds the same, and a detector made anew reads it.
  auto again = open();
  auto stored = again->entry(season[1]->ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->peers, 4);
  EXPECT_TRUE(stored->tail);
  EXPECT_TRUE(stored->recapped);
  EXPECT_EQ(stored->intro, intros->intro(season[1]->ID));
  EXPECT_EQ(fs::status(jsonPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(IntroPass, LooksAgainOnlyWhenTheFileOrTheSeasonChanges) {
  auto intros = open();
  const Fingerprint a = noise(300, 1), b = noise(300, 2), c = noise(300, 3);
  std::vector<media::Item> season = {episode("a", 1, 1, a), episode("b", 1, 2, b)};
  intros->detect(season, {});
  EXPECT_EQ(tool.takeRuns(), (std::vector<std::string>{"a.mkv head", "b.mkv head", "a.mkv tail", "b.mkv tail",
                                                       "a.mkv whole"}));
  // Every fingerprint is kept in fp/ under the file's ID and modification time.
  EXPECT_EQ(testing::TempDir::namesIn(fpDir()),
            (std::set<std::string>{season[0]->ID + "_1700000000.fp", season[0]->ID + "_1700000000_tail.fp",
                                   season[1]->ID + "_1700000000.fp", season[1]->ID + "_1700000000_tail.fp",
                                   season[0]->ID + "_1700000000_whole.fp"}));
  EXPECT_FALSE(intros->entry(season[0]->ID)->intro);

  // Nothing is due, and the cache serves what a changed file does not need again.
  intros->detect(season, {});
  EXPECT_TRUE(tool.takeRuns().empty());

  // A third episode: the intros and credits not found are looked for once more.
  fs::remove_all(fpDir());
  fs::create_directories(fpDir());
  season.push_back(episode("c", 1, 3, c));
  intros->detect(season, {});
  auto runs = tool.takeRuns();
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<std::string>{"a.mkv head", "a.mkv tail", "b.mkv head", "b.mkv tail", "b.mkv whole",
                                            "c.mkv head", "c.mkv tail"}));
  intros->detect(season, {});
  EXPECT_TRUE(tool.takeRuns().empty());

  // A changed file is examined again, with fingerprints of its new version.
  auto changed = std::make_shared<media::Info>(*season[1]);
  changed->ModTime += 60;
  season[1] = changed;
  intros->detect(season, {});
  runs = tool.takeRuns();
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<std::string>{"a.mkv whole", "b.mkv head", "b.mkv tail"}));
  EXPECT_EQ(intros->entry(changed->ID)->modTime, changed->ModTime);
}

TEST_F(IntroPass, SeasonsOfOneShowlessFilesAndSilentFilesAreNeverExamined) {
  auto intros = open();
  const Fingerprint sound = withTheme(10, 1, 0);
  media::Item silent = episode("silent", 2, 2, sound);
  auto noAudio = std::make_shared<media::Info>(*silent);
  noAudio->Audio.clear();
  std::vector<media::Item> items = {
      episode("alone", 1, 1, sound),                       // the only one of season 1
      episode("film", 0, 0, sound, ""),                    // no show
      episode("other", 0, 0, withTheme(20, 2, 1), ""),        // no show either
      episode("s2e1", 2, 1, withTheme(20, 3, 1)), noAudio,    // season 2 has one with sound
  };
  intros->detect(items, {});
  EXPECT_TRUE(tool.takeRuns().empty());
  for (const auto& item : items) EXPECT_FALSE(intros->entry(item->ID)) << item->Title;
  EXPECT_FALSE(fs::exists(jsonPath()));
}

TEST_F(IntroPass, AFingerprintThatCannotBeMadeIsLoggedAndTheEntryStillStored) {
  auto intros = open();
  std::vector<media::Item> season = {episode("Pilot", 1, 1, withTheme(10, 1, 0)), episode("Second", 1, 2, withTheme(10, 2, 1)),
                                     episode("Short", 1, 3, noise(10, 3))};
  tool.files.erase(season[1]->Path);  // its sound cannot be read
  testing::LogCapture log;
  intros->detect(season, {});
  const std::string noStream = "exit status 1: Stream map '0:a:0' matches no streams.";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "fingerprint Pilot: ok " + noStream,
                             "fingerprint Pilot: ok " + noStream,
                             "fingerprint Second: " + noStream + " fingerprint too short",
                             "fingerprint Second: " + noStream + " fingerprint too short",
                             "fingerprint Short: fingerprint too short ok",
                             "fingerprint Short: fingerprint too short ok",
                         }));
  for (const auto& item : season) {
    auto e = intros->entry(item->ID);
    ASSERT_TRUE(e) << item->Title;
    EXPECT_FALSE(e->intro || e->credits || e->recap) << item->Title;
  }
  // The too-short one is kept and not made again; the failed ones left nothing.
  EXPECT_TRUE(fs::exists(fs::path(fpDir()) / (season[2]->ID + "_1700000000.fp")));
  EXPECT_FALSE(fs::exists(fs::path(fpDir()) / (season[1]->ID + "_1700000000.fp")));
}

// Every range lies inside its episode, start before end.
void expectInside(const Intros& intros, const media::Info& item) {
  const ItemRanges r = intros.rangesOf(item.ID);
  for (const auto& range : {intros.entry(item.ID)->intro, r.credits, r.recap}) {
    if (!range) continue;
    EXPECT_GE(range->start, 0) << item.Title;
    EXPECT_LT(range->start, range->end) << item.Title;
    EXPECT_LE(range->end, item.Duration + 1e-9) << item.Title;
  }
}

TEST_F(IntroPass, EpisodesOfVeryDifferentLengthsShareTheirOpening) {
  static const Fingerprint theme = noise(45, 1000);
  auto intros = open();
  // Three minutes beside twelve, five beside twelve, all with the same opening (the own
  // sounds of neighbours on other sides, fingerprints_testing.h).
  std::vector<media::Item> season = {
      episode("short", 1, 1, join({own(10, 1, 0), theme, own(125, 2, 0)})),
      episode("long", 1, 2, join({own(30, 3, 1), theme, own(645, 4, 1)})),
      episode("middle", 1, 3, join({theme, own(255, 5, 0)})),
      episode("longer", 1, 4, join({own(5, 6, 1), theme, own(670, 7, 1)})),
  };
  intros->detect(season, {});
  for (const auto& [item, at] :
       {std::pair{season[0], 10.0}, {season[1], 30.0}, {season[2], 0.0}, {season[3], 5.0}}) {
    SCOPED_TRACE(item->Title);
    auto intro = intros->intro(item->ID);
    ASSERT_TRUE(intro);
    EXPECT_NEAR(intro->start, at == 0 ? 0 : at + kMiddle, 0.5);
    EXPECT_NEAR(intro->end, at + 45 + kMiddle, 0.5);
    // The short ones' tails hold their openings, which are no credits.
    EXPECT_FALSE(intros->credits(item->ID));
    expectInside(*intros, *item);
  }
}

TEST_F(IntroPass, AnEpisodeOfNoDurationGetsNoRanges) {
  auto intros = open();
  std::vector<media::Item> season = {episode("a", 1, 1, withTheme(10, 1, 0)), episode("b", 1, 2, withTheme(20, 2, 1)),
                                     episode("c", 1, 3, withTheme(30, 3, 0)), episode("d", 1, 4, withTheme(5, 4, 1))};
  // Its record says no length (a probe that found none), its sound is the same as ever.
  auto unknown = std::make_shared<media::Info>(*season[1]);
  unknown->Duration = 0;
  season[1] = unknown;
  intros->detect(season, {});
  const auto stored = intros->entry(unknown->ID);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->intro || stored->credits || stored->recap);
  // Nor does the one compared with it; the others, compared with each other, get theirs.
  EXPECT_FALSE(intros->entry(season[0]->ID)->intro);
  EXPECT_TRUE(intros->intro(season[2]->ID));
  EXPECT_TRUE(intros->intro(season[3]->ID));
  for (const auto& item : season) expectInside(*intros, *item);
}

TEST_F(IntroPass, ShortIntrosAreNotGivenOut) {
  ASSERT_TRUE(testing::writeFile(jsonPath(),
                     R"({"a":{"modTime":1,"peers":2,"intro":{"start":3,"end":22.5},"tail":true,"recapped":true},)"
                     R"("b":{"modTime":1,"peers":2,"intro":{"start":3,"end":23},"credits":{"start":1300,"end":1340},)"
                     R"("tail":true,"recap":{"start":0,"end":2},"recapped":true}})"));
  auto intros = open();
  EXPECT_FALSE(intros->intro("a"));
  EXPECT_TRUE(intros->entry("a")->intro);
  ItemRanges b = intros->rangesOf("b");
  EXPECT_EQ(b.intro, (Range{3, 23}));
  EXPECT_EQ(b.credits, (Range{1300, 1340}));
  EXPECT_EQ(b.recap, (Range{0, 2}));
  EXPECT_FALSE(intros->rangesOf("c").intro);
}

TEST_F(IntroPass, ACorruptFileIsKeptAsideAndNotEmptiedByTheNextSave) {
  const std::string bad = R"({"a":{"modTime":1,"peers":)";
  ASSERT_TRUE(testing::writeFile(jsonPath(), bad));
  testing::LogCapture log;
  auto intros = open();
  EXPECT_EQ(testing::fileText(jsonPath() + ".unreadable"), bad);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"intros.json cannot be read; a copy was kept as intros.json.unreadable"});
  std::vector<media::Item> season = {episode("e1", 1, 1, withTheme(10, 1, 0)), episode("e2", 1, 2, withTheme(10, 2, 1))};
  intros->detect(season, {});
  EXPECT_EQ(testing::fileText(jsonPath() + ".unreadable"), bad);
  std::map<std::string, IntroEntry> saved;
  ASSERT_TRUE(json::decode(testing::fileText(jsonPath()), saved));
  EXPECT_EQ(saved.size(), 2u);
}

TEST_F(IntroPass, OnePassAtATimeAndAPassEndedHalfWayStoresNothingHalfDone) {
  auto intros = open();
  std::vector<media::Item> first = {episode("a", 1, 1, withTheme(10, 1, 0)), episode("b", 1, 2, withTheme(10, 2, 1))};
  intros->detect(first, {});
  const std::string before = testing::fileText(jsonPath());
  tool.takeRuns();

  std::vector<media::Item> season = {episode("c", 2, 1, withTheme(10, 3, 0)), episode("d", 2, 2, withTheme(10, 4, 1))};
  tool.gated = true;
  std::stop_source quit;
  testing::LogCapture log;
  std::thread pass([&] { intros->detect(season, quit.get_token()); });
  tool.gate.waitEntered();
  // A second pass while the first runs returns at once and runs nothing.
  intros->detect(season, {});
  quit.request_stop();
  tool.gate.release();
  pass.join();
  EXPECT_TRUE(tool.takeRuns().empty());
  EXPECT_FALSE(intros->entry(season[0]->ID));
  EXPECT_EQ(testing::fileText(jsonPath()), before);
  EXPECT_TRUE(log.lines().empty());

  // The flag is down again: the next pass runs.
  tool.gated = false;
  intros->detect(season, {});
  EXPECT_TRUE(intros->entry(season[0]->ID));
}

TEST_F(IntroPass, EveryRunWaitsForAPlaceOfTheConversionQueue) {
  auto intros = open();
  std::vector<media::Item> season = {episode("a", 1, 1, withTheme(10, 1, 0)), episode("b", 1, 2, withTheme(10, 2, 1))};
  {
    // Other conversions hold every place: the pass waits and runs nothing meanwhile.
    testing::HeldQueue busy(conversions);
    // The thread's own stop ends the pass only on the way out of a failed check.
    std::jthread pass([&](std::stop_token stop) { intros->detect(season, stop); });
    ASSERT_TRUE(testing::eventually([&] { return conversions.waiting() == 1; })) << "the pass never waited";
    EXPECT_TRUE(tool.takeRuns().empty());
    busy.release();
    pass.join();
  }
  EXPECT_EQ(tool.takeRuns().size(), 5u);
  // Each run held a place. The count may still include a held place on its way out when
  // the first run began (the pass takes the first place let go); that only one runs at a
  // time is the test over a free queue's.
  ASSERT_EQ(tool.placesHeld.size(), 5u);
  EXPECT_TRUE(std::all_of(tool.placesHeld.begin(), tool.placesHeld.end(), [](int n) { return n >= 1; }))
      << ::testing::PrintToString(tool.placesHeld);
  EXPECT_TRUE(intros->intro(season[0]->ID));

  // The server going away while a run waits for a place stores nothing and logs nothing.
  std::vector<media::Item> next = {episode("c", 2, 1, withTheme(10, 3, 0)), episode("d", 2, 2, withTheme(10, 4, 1))};
  testing::HeldQueue busy(conversions);
  testing::LogCapture log;
  std::jthread pass([&](std::stop_token stop) { intros->detect(next, stop); });
  ASSERT_TRUE(testing::eventually([&] { return conversions.waiting() == 1; })) << "the pass never waited";
  pass.request_stop();
  pass.join();
  EXPECT_TRUE(tool.takeRuns().empty());
  EXPECT_FALSE(intros->entry(next[0]->ID));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(IntroPass, FrozenSavingKeepsNoFingerprints) {
  auto intros = open();
  std::vector<media::Item> season = {episode("a", 1, 1, withTheme(10, 1, 0)), episode("b", 1, 2, withTheme(10, 2, 1))};
  // The freeze lasts for the rest of the process, so it runs in a fresh run of this program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        safefile::Freeze();
        intros->detect(season, {});
        // With no cache kept, every comparison makes the fingerprints it needs again.
        const bool ok = tool.takeRuns().size() == 10 && testing::TempDir::namesIn(fpDir()).empty() &&
                        !fs::exists(jsonPath()) && intros->intro(season[0]->ID).has_value();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- The accuracy on real sound, through the tool runner's FFmpeg ----

class IntroAccuracy : public IntroPass {
 protected:
  void SetUp() override {
    if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    fs::create_directories(media);
  }
  media::Item realEpisode(const std::string& name, int number, const std::vector<testing::SoundStretch>& sound) {
    const std::string path = media + "/" + name + ".mkv";
    EXPECT_TRUE(testing::makeSoundEpisode(path, sound));
    media::Info info = testing::probedItem(path);
    info.Show = "Tones";
    info.Season = 1;
    info.Episode = number;
    info.ModTime = 1700000000 + number;
    return std::make_shared<media::Info>(std::move(info));
  }
  std::unique_ptr<Intros> openReal() {
    fs::create_directories(fpDir());
    return std::make_unique<Intros>(Intros::Needs{
        .path = jsonPath(), .fpDir = fpDir(), .library = library, .conversions = conversions,
        .tool = ffmpegFingerprints()});
  }
  testing::TempDir dir;
  const std::string media = dir.path() + "/media";
};

TEST_F(IntroAccuracy, ASeasonSharingAnOpeningAndAnEnding) {
  using testing::noise;
  using testing::tones;
  constexpr int kTheme = 500, kCredits = 900;
  struct Truth {
    std::vector<testing::SoundStretch> sound;
    double introAt;
    std::optional<Range> recap;
  };
  // Long enough that the last 420 s hold the credits and not the intro. Each episode's own
  // sound is of the other kind than its neighbours' (see sound_episodes.h); a single chance
  // match within the 3.5 s a run may skip would still move an edge, and these seeds give
  // none. The second opens with clips of the first's middle (its recap) and no cold open.
  const Truth truths[] = {
      {{noise(11, 7), tones(kTheme, 45), tones(21, 400), tones(kCredits, 30)}, 7, std::nullopt},
      {{tones(21, 10, 20), tones(21, 10, 60), tones(kTheme, 45), noise(22, 400), tones(kCredits, 30)},
       20,
       Range{0, 20}},
      {{noise(77, 20), tones(kTheme, 45), tones(23, 400), tones(kCredits, 30)}, 20, std::nullopt},
      {{tones(14, 12), tones(kTheme, 45), noise(24, 420), tones(kCredits, 30)}, 12, std::nullopt},
  };
  std::vector<media::Item> season(4);
  {
    std::vector<std::thread> makers;
    for (int i = 0; i < 4; ++i) {
      makers.emplace_back([&, i] {
        season[i] = realEpisode("Tones S01E0" + std::to_string(i + 1), i + 1, truths[i].sound);
      });
    }
    for (auto& t : makers) t.join();
  }
  auto intros = openReal();
  testing::LogCapture log;
  intros->detect(season, {});
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(season[i]->Title);
    const double length = testing::lengthOf(truths[i].sound);
    auto r = intros->rangesOf(season[i]->ID);
    ASSERT_TRUE(r.intro);
    EXPECT_NEAR(r.intro->start, truths[i].introAt, 1.0);
    EXPECT_NEAR(r.intro->end, truths[i].introAt + 45, 1.0);
    ASSERT_TRUE(r.credits);
    EXPECT_NEAR(r.credits->start, length - 30, 1.0);
    EXPECT_NEAR(r.credits->end, length, 1.0);
    if (truths[i].recap) {
      ASSERT_TRUE(r.recap);
      EXPECT_NEAR(r.recap->start, truths[i].recap->start, 1.0);
      EXPECT_NEAR(r.recap->end, truths[i].recap->end, 1.0);
    } else if (r.recap) {
      // The intro is in the episode before too; what may lie before this one's is a sliver.
      EXPECT_LT(r.recap->end - r.recap->start, 1.0);
    }
  }
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("intros and credits: found "); }),
            1);
}

TEST_F(IntroAccuracy, ASeasonSharingNothingGetsNoRanges) {
  using testing::noise;
  using testing::tones;
  const std::vector<testing::SoundStretch> sounds[] = {
      {tones(40, 150)}, {noise(41, 150)}, {tones(42, 90), noise(43, 60)}};
  std::vector<media::Item> season;
  for (int i = 0; i < 3; ++i) season.push_back(realEpisode("Apart S01E0" + std::to_string(i + 1), i + 1, sounds[i]));
  auto intros = openReal();
  intros->detect(season, {});
  for (const auto& item : season) {
    auto r = intros->rangesOf(item->ID);
    EXPECT_FALSE(r.intro || r.credits || r.recap) << item->Title;
    EXPECT_TRUE(intros->entry(item->ID)) << item->Title;
  }
}

TEST_F(IntroAccuracy, SilenceAndHissAreSharedByAllAndMakeNoRange) {
  using testing::hiss;
  using testing::silence;
  using testing::tones;
  struct Season {
    const char* name;
    std::vector<std::vector<testing::SoundStretch>> episodes;
  };
  const Season seasons[] = {
      {"silent", {{silence(50)}, {silence(50)}, {silence(50)}}},
      {"hiss", {{hiss(1, 50)}, {hiss(2, 50)}}},
      // Their own sound is apart; silence around it is not shared sound.
      {"silence around", {{silence(30), tones(61, 20), silence(30)}, {silence(30), tones(62, 20), silence(30)}}},
  };
  for (const Season& s : seasons) {
    SCOPED_TRACE(s.name);
    std::vector<media::Item> season;
    for (std::size_t i = 0; i < s.episodes.size(); ++i) {
      media::Item e = realEpisode(strf("%s S01E0%d", s.name, static_cast<int>(i) + 1), static_cast<int>(i) + 1,
                                  s.episodes[i]);
      auto named = std::make_shared<media::Info>(*e);
      named->Show = s.name;
      season.push_back(named);
    }
    auto intros = openReal();
    intros->detect(season, {});
    for (const auto& item : season) {
      const auto stored = intros->entry(item->ID);
      ASSERT_TRUE(stored) << item->Title;
      EXPECT_FALSE(stored->intro || stored->credits || stored->recap) << item->Title;
    }
  }
}

TEST_F(IntroAccuracy, AFileWithoutSoundGivesAClearLogLine) {
  // Its record still lists a sound track: the file was replaced since the scan.
  media::Item first = realEpisode("Loud", 1, {testing::tones(11, 60)});
  const std::string quiet = media + "/Quiet.mkv";
  ASSERT_TRUE(testing::makeVideo(quiet, 20, "64x48"));
  auto second = std::make_shared<media::Info>(*first);
  second->Path = quiet;
  second->ID = media::idFor(quiet);
  second->Title = "Quiet";
  second->Episode = 2;
  auto intros = openReal();
  testing::LogCapture log;
  intros->detect({first, second}, {});
  ASSERT_FALSE(log.lines().empty());
  EXPECT_TRUE(log.lines()[0].starts_with("fingerprint Loud: ok ffmpeg: exit status")) << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("matches no streams"), std::string::npos) << log.lines()[0];
  EXPECT_TRUE(intros->entry(second->ID));
  EXPECT_FALSE(intros->rangesOf(first->ID).intro);
}

// The refresh's pass over a scanned library, and the item answer that carries its ranges.
TEST(IntroRefresh, TheItemAnswerCarriesTheIntroFoundAfterARefresh) {
  if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  using testing::noise;
  using testing::tones;
  testing::TempDir data, root;
  const std::string media = root.path() + "/media";
  fs::create_directories(media);
  ASSERT_TRUE(testing::makeSoundEpisode(media + "/Tones S01E01.mkv", {noise(1, 5), tones(500, 45), tones(2, 70)}));
  ASSERT_TRUE(testing::makeSoundEpisode(media + "/Tones S01E02.mkv", {tones(3, 10), tones(500, 45), noise(4, 60)}));
  Config cfg;
  cfg.MediaDirs = std::vector<std::string>{media};
  auto srv = testing::makeServer(data.path(), cfg, {}, 0);
  ASSERT_TRUE(srv);
  srv->refresher().refreshNow();
  ASSERT_EQ(srv->library().Size(), 2u);
  const http::Handler handler = srv->handler();
  for (const auto& [name, at] : {std::pair{"Tones S01E01.mkv", 5.0}, {"Tones S01E02.mkv", 10.0}}) {
    SCOPED_TRACE(name);
    testing::RequestSpec spec;
    spec.target = "/api/media/" + media::idFor(media + "/" + name);
    spec.headers = {{"Host", "127.0.0.1:8686"}};
    auto answer = testing::run(handler, spec);
    ASSERT_EQ(answer.status(), 200) << answer.body();
    auto v = json::parse(answer.body());
    ASSERT_TRUE(v && v->is_object()) << answer.body();
    const auto* intro = v->as_object().if_contains("intro");
    ASSERT_TRUE(intro && intro->is_object()) << answer.body();
    EXPECT_NEAR(intro->as_object().at("start").to_number<double>(), at, 1.0);
    EXPECT_NEAR(intro->as_object().at("end").to_number<double>(), at + 45, 1.0);
    EXPECT_FALSE(v->as_object().contains("credits")) << "the tails hold the intro, which is no credits";
  }
  EXPECT_TRUE(fs::exists(fs::path(data.path()) / "intros.json"));
}

}  // namespace
}  // namespace vimbrel::server
