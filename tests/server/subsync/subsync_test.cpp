// The subtitle timing check end to end: a film with speech made here (espeak-ng under a
// tiny ffmpeg picture) and subtitle files for it that run early or late by known amounts,
// measured by the real pass over the server's library and served moved by the stored
// shift; and, over stand-ins, one pass at a time, a pass ended early, subsync.json that
// cannot be read, and items that cannot be measured.
#include "server/subsync/subsync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "json/json.h"
#include "media/library.h"
#include "server/server.h"
#include "server/subsync/sync_shift.h"
#include "support/clips.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/held_queue.h"
#include "support/http_testing.h"
#include "support/library_index.h"
#include "support/listed_subtitles.h"
#include "support/log_capture.h"
#include "support/probed_item.h"
#include "support/sound_episodes.h"
#include "support/speech.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

media::Stream sidecar(const std::string& path) {
  media::Stream s;
  s.Codec = "srt";
  s.Lang = "en";
  s.Text = true;
  s.External = true;
  s.Path = path;
  return s;
}

// The film with speech, made once for the tests that need it.
class SpokenFilm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::haveFFmpeg() || !testing::haveEspeak()) return;
    folder = new testing::TempDir();
    fs::create_directories(*folder / "media");
    fs::create_directories(*folder / "scratch");
    auto made = testing::makeSpeechFilm(*folder / "media/film.mkv", 180, 11, *folder / "scratch");
    if (made) heard = new std::vector<testing::Heard>(std::move(*made));
  }
  static void TearDownTestSuite() {
    delete heard;
    heard = nullptr;
    delete folder;
    folder = nullptr;
  }
  void SetUp() override {
    if (!testing::haveFFmpeg() || !testing::haveEspeak()) GTEST_SKIP() << "ffmpeg or espeak-ng is not installed";
    ASSERT_NE(heard, nullptr) << "the film with speech could not be made";
    ASSERT_GE(heard->size(), 30u);
  }
  static std::string media() { return *folder / "media"; }

  static testing::TempDir* folder;
  static std::vector<testing::Heard>* heard;
};
testing::TempDir* SpokenFilm::folder = nullptr;
std::vector<testing::Heard>* SpokenFilm::heard = nullptr;

// The whole server over a library of the one item, its subtitle list as the item has it
// (the library's index keeps no file paths); none when it cannot be made.
std::unique_ptr<Server> serverWith(const testing::TempDir& data, const std::string& media, const media::Info& item,
                                   testing::ListedSubtitles& listed) {
  if (!testing::writeLibraryIndex(data / "library.v2.json", {item})) return nullptr;
  listed.lists[item.ID] = item.Subs;
  Config cfg;
  cfg.MediaDirs = std::vector<std::string>{media};
  ServerParts parts;
  parts.library.subtitles = &listed;
  auto made = Server::create(data.path(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
  if (!made) return nullptr;
  return std::move(*made);
}

// The cue spans of a subtitle answer.
std::vector<subsync::Span> cuesOf(const std::string& vtt) { return subsync::spansOf(vtt); }

TEST_F(SpokenFilm, TheRealPassFindsEachKnownShiftAndDeliveryAppliesIt) {
  testing::TempDir data;
  struct Track {
    std::string file;
    std::string srt;
    bool use;
    double shift;  // how early the file runs: the shift it needs
  } tracks[] = {
      {"late7.srt", testing::srtOf(*heard, -7.3), true, -7.3},
      {"early2.srt", testing::srtOf(*heard, 2.0), true, 2.0},
      {"early41.srt", testing::srtOf(*heard, 41), true, 41},
      {"inStep.srt", testing::srtOf(*heard, 0), false, 0},
      {"otherFilm.srt", testing::srtOf(testing::unmatchedCues(5, 180), 0), false, NAN},
  };
  media::Info item = testing::probedItem(media() + "/film.mkv");
  ASSERT_FALSE(item.Audio.empty());
  for (const Track& t : tracks) {
    ASSERT_TRUE(testing::writeFile(media() + "/" + t.file, t.srt));
    item.Subs.push_back(sidecar(media() + "/" + t.file));
  }
  testing::ListedSubtitles listed;
  testing::LogCapture logs;
  std::unique_ptr<Server> s = serverWith(data, media(), item, listed);
  ASSERT_TRUE(s);

  s->subtitleSync().checkLibrary({});

  std::map<std::string, subsync::SubShift> file;
  ASSERT_TRUE(json::decode(testing::fileText(data / "subsync.json"), file));
  EXPECT_EQ(file.size(), std::size(tracks));
  EXPECT_EQ(fs::status(data / "subsync.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const http::Handler front = s->handler();
  for (std::size_t n = 0; n < std::size(tracks); ++n) {
    const Track& t = tracks[n];
    const std::string key = subShiftKey(item, item.Subs[n].Path);
    const std::optional<subsync::SubShift> got = s->subtitleSync().stored(key);
    ASSERT_TRUE(got.has_value()) << t.file;
    EXPECT_EQ(file[key], *got) << t.file;
    EXPECT_EQ(got->use, t.use) << t.file << ": shift " << got->shift << " sure " << got->sure;
    if (!std::isnan(t.shift)) {
      EXPECT_NEAR(got->shift, t.shift, 0.15) << t.file;
    }

    const std::string path = "/api/media/" + item.ID + "/subs/" + std::to_string(n);
    const auto served = testing::callFront(front, "GET", path, "", "127.0.0.1:40000");
    const auto raw = testing::callFront(front, "GET", path + "?raw=1", "", "127.0.0.1:40000");
    ASSERT_EQ(served.status(), 200) << t.file;
    ASSERT_EQ(raw.status(), 200) << t.file;
    const std::vector<subsync::Span> rawCues = cuesOf(raw.body());
    const std::vector<subsync::Span> servedCues = cuesOf(served.body());
    // raw=1 keeps the file's own times.
    ASSERT_GE(rawCues.size(), 20u) << t.file;
    if (t.file != "otherFilm.srt") {
      EXPECT_NEAR(rawCues.back().from, heard->back().from - t.shift, 0.002) << t.file;
    }
    // The served cues are moved by the stored shift when it is used, else not at all;
    // a cue moved before 0 is dropped, so the ends are compared.
    const double moved = got->use ? got->shift : 0;
    ASSERT_LE(servedCues.size(), rawCues.size());
    ASSERT_GE(servedCues.size(), 20u);
    for (std::size_t k = 1; k <= 20; ++k) {
      EXPECT_NEAR(servedCues[servedCues.size() - k].from, rawCues[rawCues.size() - k].from + moved, 0.002) << t.file;
    }
  }
  EXPECT_EQ(logs.count("subtitles of film (early2.srt) were -2.0 s out of step; served shifted"), 1u);
  EXPECT_EQ(logs.count("subtitles of film (late7.srt) were 7.3 s out of step; served shifted"), 1u);
  EXPECT_EQ(logs.countFrom("subtitles of "), 3u);

  // Stored results are not measured again; a subtitle file replaced since is.
  s->subtitleSync().checkLibrary({});
  EXPECT_EQ(logs.countFrom("subtitles of "), 3u);
  fs::last_write_time(item.Subs[1].Path, fs::last_write_time(item.Subs[1].Path) + 10s);
  s->subtitleSync().checkLibrary({});
  EXPECT_EQ(logs.count("subtitles of film (early2.srt) were -2.0 s out of step; served shifted"), 2u);
  ASSERT_TRUE(json::decode(testing::fileText(data / "subsync.json"), file));
  EXPECT_EQ(file.size(), std::size(tracks) + 1);
}

// An SRT file of `count` cues of one second, one every two seconds from `from` on.
std::string manyCues(int count, double from) {
  std::string out;
  out.reserve(static_cast<std::size_t>(count) * 48);
  auto at = [](double t) {
    const auto ms = static_cast<long long>(std::llround(t * 1000));
    return strf("%02d:%02d:%02d,%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  };
  for (int i = 0; i < count; ++i) {
    const double t = from + 2.0 * i;
    out += strf("%d\n%s --> %s\nLine\n\n", i + 1, at(t), at(t + 1));
  }
  return out;
}

// Subtitles far longer than the film's sound, read the way delivery reads them: a result
// is stored for each, in the bounds of the lags tried, and none is applied.
TEST(SubtitleSyncInput, SubtitlesFarLongerThanTheSoundAreMeasuredWithoutHarm) {
  if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  testing::TempDir data, root;
  const std::string media = root / "media";
  fs::create_directories(media);
  ASSERT_TRUE(testing::makeSoundEpisode(media + "/film.mkv", {testing::tones(3, 70)}));
  struct Track {
    const char* file;
    std::string srt;
  } tracks[] = {
      {"many.srt", manyCues(100000, 1)},        // 100,000 cues, running some 55 hours
      {"afterTheEnd.srt", manyCues(30, 7200)},  // every cue after the 70 s of sound
  };
  media::Info item = testing::probedItem(media + "/film.mkv");
  ASSERT_FALSE(item.Audio.empty());
  for (const Track& t : tracks) {
    ASSERT_TRUE(testing::writeFile(media + "/" + t.file, t.srt));
    item.Subs.push_back(sidecar(media + "/" + t.file));
  }
  testing::ListedSubtitles listed;
  testing::LogCapture logs;
  std::unique_ptr<Server> s = serverWith(data, media, item, listed);
  ASSERT_TRUE(s);

  s->subtitleSync().checkLibrary({});
  for (std::size_t n = 0; n < std::size(tracks); ++n) {
    SCOPED_TRACE(tracks[n].file);
    const auto got = s->subtitleSync().stored(subShiftKey(item, item.Subs[n].Path));
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->use) << "shift " << got->shift << " sure " << got->sure;
    EXPECT_LE(std::abs(got->shift), subsync::kMaxLag * subsync::kLevelSeconds);
    EXPECT_TRUE(std::isfinite(got->sure));
  }
  // With no text where there is sound there is nothing to compare.
  EXPECT_EQ(s->subtitleSync().stored(subShiftKey(item, item.Subs[1].Path)), subsync::SubShift{});
  EXPECT_EQ(logs.countFrom("subtitle sync "), 0u);
}

// A subtitle reader that hands out a fixed text, and can hold its callers until told.
class HeldText final : public SubtitleText {
 public:
  Result<std::string> rawText(std::stop_token stop, const media::Info&, int n) override {
    std::unique_lock lock(mu_);
    ++calls_;
    changed_.notify_all();
    changed_.wait_for(lock, testing::kHangBound, [&] { return open_; });
    // A slow read: it ends once the track's time limit is over.
    if (untilLimit) changed_.wait_for(lock, stop, testing::kHangBound, [] { return false; });
    if (onRead) onRead(n);
    return text;
  }
  void hold() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  bool waitCalls(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, testing::kHangBound, [&] { return calls_ >= n; });
  }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  std::string text;
  std::function<void(int)> onRead;
  bool untilLimit = false;

 private:
  std::mutex mu_;
  std::condition_variable_any changed_;
  bool open_ = true;
  int calls_ = 0;
};

// The timing check over stand-ins: items given to each pass, a fixed subtitle text.
class SyncStandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    // FFmpeg reads WebVTT as well as SRT; the stand-in's text only needs timing lines.
    text.text = "WEBVTT\n\n" + vttCues(30);
  }
  static std::string vttCues(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += strf("00:00:%02d.000 --> 00:00:%02d.500\nLine\n\n", i * 2, i * 2 + 1);
    return out;
  }
  // An item with `tracks` sidecars (files made here) and a video that is not one.
  media::Item item(const std::string& name, int tracks, bool audio = true) {
    media::Info info;
    info.Path = root / name;
    EXPECT_TRUE(testing::writeFile(info.Path, "not a video"));
    info.ID = media::idFor(info.Path);
    info.Title = name;
    if (audio) info.Audio.push_back(media::Stream{.Codec = "aac"});
    for (int i = 0; i < tracks; ++i) {
      const std::string sub = root / strf("%s.%d.srt", name, i);
      EXPECT_TRUE(testing::writeFile(sub, "1\n00:00:01,000 --> 00:00:02,000\nHi\n"));
      info.Subs.push_back(sidecar(sub));
    }
    return std::make_shared<const media::Info>(info);
  }
  SubtitleSync& sync() {
    if (!made) {
      made = std::make_unique<SubtitleSync>(SubtitleSync::Needs{.dataDir = data.path(),
                                                                .main = lib,
                                                                .subtitles = listed,
                                                                .text = text,
                                                                .conversions = conversions,
                                                                .trackLimit = trackLimit});
    }
    return *made;
  }
  std::map<std::string, subsync::SubShift> onDisk() {
    std::map<std::string, subsync::SubShift> out;
    EXPECT_TRUE(json::decode(testing::fileText(data / "subsync.json"), out));
    return out;
  }

  testing::TempDir data;
  testing::TempDir root;
  media::Library lib{{}, "", media::linuxLibraryFiles()};
  testing::ListedSubtitles listed;
  HeldText text;
  stream::Conversions conversions;
  std::chrono::milliseconds trackLimit = kTrackLimit;
  testing::LogCapture logs;
  std::unique_ptr<SubtitleSync> made;
};

TEST_F(SyncStandIns, APassAskedForWhileOneRunsStartsNoSecond) {
  const media::Item a = item("a.mkv", 1);
  const media::Item b = item("b.mkv", 1);
  text.hold();
  std::jthread first([&] { sync().syncSubtitles({a}, {}); });
  ASSERT_TRUE(text.waitCalls(1));
  sync().syncSubtitles({b}, {});
  sync().checkItem(*b, {});
  EXPECT_EQ(text.calls(), 1);
  text.open();
  first.join();
  EXPECT_TRUE(sync().stored(subShiftKey(*a, a->Subs[0].Path)).has_value());
  EXPECT_FALSE(sync().stored(subShiftKey(*b, b->Subs[0].Path)).has_value());
  // Once it ended, the next pass runs.
  sync().checkItem(*b, {});
  EXPECT_EQ(text.calls(), 2);
  EXPECT_TRUE(sync().stored(subShiftKey(*b, b->Subs[0].Path)).has_value());
}

TEST_F(SyncStandIns, APassEndedEarlyKeepsWhatItStoredAndTheFileWhole) {
  const media::Item a = item("a.mkv", 3);
  std::stop_source quit;
  // The quit comes while the second track is read: it is not measured, nor stored.
  text.onRead = [&](int n) {
    if (n == 1) quit.request_stop();
  };
  sync().syncSubtitles({a}, quit.get_token());
  EXPECT_EQ(text.calls(), 2);
  const auto stored = onDisk();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored.contains(subShiftKey(*a, a->Subs[0].Path)));
  EXPECT_FALSE(sync().stored(subShiftKey(*a, a->Subs[1].Path)).has_value());
}

TEST_F(SyncStandIns, TheWaitForAQueuePlaceIsNotTheTracksTimeAndAStopThenStoresNothing) {
  const media::Item a = item("a.mkv", 2);
  // The subtitle read takes all of the track's time; the queue is busy with other work.
  trackLimit = 1ms;
  text.untilLimit = true;
  std::optional<testing::HeldQueue> busy(std::in_place, conversions);
  std::atomic<bool> ended{false};
  // The thread's stop stands for the server going away.
  std::jthread pass([&](std::stop_token stop) {
    sync().syncSubtitles({a}, stop);
    ended = true;
  });
  // The loudness run waits for its place past the limit, and is then stopped.
  ASSERT_TRUE(testing::eventually([&] { return conversions.waiting() == 1 || ended; }));
  ASSERT_EQ(conversions.waiting(), 1) << "the wait ended with the track's time limit";
  pass.request_stop();
  pass.join();
  EXPECT_EQ(text.calls(), 1);
  for (const media::Stream& s : a->Subs) EXPECT_FALSE(sync().stored(subShiftKey(*a, s.Path)).has_value());
  EXPECT_FALSE(fs::exists(data / "subsync.json"));
  EXPECT_EQ(logs.countFrom("subtitle sync "), 0u);

  // With the queue free the next pass measures the item: its video cannot be read, a real
  // failure, stored as not used.
  busy.reset();
  text.untilLimit = false;
  made.reset();
  trackLimit = kTrackLimit;
  sync().syncSubtitles({a}, {});
  EXPECT_EQ(logs.countFrom("subtitle sync a.mkv: exit status"), 1u);
  EXPECT_EQ(onDisk().size(), 2u);
}

TEST_F(SyncStandIns, ASubsyncFileThatCannotBeReadIsKeptAsideNotEmptied) {
  const std::string bad = "{\"x|1|2|3|4\": {\"shift\": 2, \"use\": tru";
  ASSERT_TRUE(testing::writeFile(data / "subsync.json", bad));
  const media::Item a = item("a.mkv", 1);
  sync().syncSubtitles({a}, {});
  EXPECT_EQ(testing::fileText(data / "subsync.json.unreadable"), bad);
  EXPECT_EQ(logs.count("subsync.json cannot be read; a copy was kept as subsync.json.unreadable"), 1u);
  EXPECT_EQ(onDisk().size(), 1u);
}

TEST_F(SyncStandIns, ItemsThatCannotBeMeasuredAreToldAndStoredAsNotUsed) {
  const media::Item silent = item("noAudio.mkv", 2, false);
  const media::Item broken = item("broken.mkv", 2);
  // A track inside the video file is never measured.
  media::Info inside = *item("inside.mkv", 0);
  inside.Subs.push_back(media::Stream{.Codec = "subrip", .Text = true});
  const media::Item embedded = std::make_shared<const media::Info>(inside);
  for (int pass = 0; pass < 2; ++pass) sync().syncSubtitles({silent, broken, embedded}, {});

  // No audio track: told once in a run, nothing stored.
  EXPECT_EQ(logs.countFrom("subtitle sync noAudio.mkv: the video has no audio track"), 1u);
  EXPECT_FALSE(sync().stored(subShiftKey(*silent, silent->Subs[0].Path)).has_value());
  // FFmpeg cannot read the sound: told with its error once (the item's later tracks use
  // the same empty levels), each track stored as not used and not tried again.
  EXPECT_EQ(logs.countFrom("subtitle sync broken.mkv: exit status"), 1u);
  for (const media::Stream& s : broken->Subs) {
    const auto got = sync().stored(subShiftKey(*broken, s.Path));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, subsync::SubShift{});
  }
  EXPECT_EQ(onDisk().size(), 2u);
  EXPECT_EQ(text.calls(), 2);
  EXPECT_EQ(sync().shiftOf(*embedded, 0), 0);
  EXPECT_EQ(sync().shiftOf(*broken, 0), 0);
  EXPECT_EQ(sync().shiftOf(*broken, 7), 0);
}

}  // namespace
}  // namespace vimbrel::server
