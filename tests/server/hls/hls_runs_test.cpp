// HLS runs with real FFmpeg over clips made here: the segments and their timing, seeks,
// parallel requests for one key, pauses and continuations, the reaper, a viewer's stop,
// the FFmpeg slots, a source that ends early and a cache disk that is full. After every
// test the slots are free and no process of the test's runs is left (the fixture's
// TearDown).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/hls/hls_testing.h"
#include "support/clips.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace vimbrel::server {
namespace {

using hls_testing::eventually;
using hls_testing::Got;
using testing::groupsNaming;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The clips, made once for all the tests here.
class Clips {
 public:
  static Clips& get() {
    static Clips clips;
    return clips;
  }
  testing::TempDir dir;
  std::optional<media::Info> forty = hls_testing::makeClip(dir.path(), "forty", 40);
};

// ffprobe's packets of a segment's video: when its first frame starts and its last ends.
struct Span {
  double start = NAN;
  double end = NAN;
};
Span videoSpan(const std::string& file) {
  const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time -of csv=p=0 '" +
                          file + "'";
  Span s;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    double pts = 0, duration = 0;
    // Each packet is a line "pts,duration," (blank lines between).
    while (std::fscanf(p, " %lf,%lf,", &pts, &duration) == 2) {
      if (std::isnan(s.start) || pts < s.start) s.start = pts;
      if (std::isnan(s.end) || pts + duration > s.end) s.end = pts + duration;
    }
    ::pclose(p);
  }
  return s;
}

class HlsRuns : public hls_testing::HlsTable {
 protected:
  void SetUp() override {
    if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(Clips::get().forty) << "the clip could not be made";
    clip = *Clips::get().forty;
  }
  std::string key(int audio = 0, const std::string& sid = "s1") const {
    return HlsSessions::keyOf(sid, clip.ID, audio, 1080);
  }
  // Keeps a segment's answer as a file, for ffprobe.
  std::string keep(const Got& got, const std::string& name) {
    const std::string path = kept / name;
    testing::writeFile(path, got.body);
    return path;
  }
  // An item whose record is `like`'s but whose file is another.
  static media::Info standIn(media::Info like, const std::string& path, const std::string& title) {
    like.Path = path;
    like.ID = title;
    like.Title = title;
    return like;
  }
  media::Info clip;
  testing::TempDir kept;
};

TEST_F(HlsRuns, ConsecutiveSegmentsOfOneRunFollowEachOtherWithoutGapOrRepeat) {
  make();
  std::vector<Span> spans;
  for (int n = 0; n < 3; ++n) {
    const Got got = segment(clip, n);
    ASSERT_EQ(got.status, 200) << n << ": " << got.body;
    EXPECT_EQ(got.type, "video/mp2t");
    EXPECT_EQ(got.cache, "no-store");
    spans.push_back(videoSpan(keep(got, std::to_string(n) + ".ts")));
  }
  EXPECT_EQ(launched, 1) << "one run made all three";
  const auto run = table->look(key());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->first, 0);
  EXPECT_EQ(run->lastWant, 2);
  const double frame = 0.1;  // 10 frames a second
  for (int n = 0; n < 3; ++n) {
    ASSERT_FALSE(std::isnan(spans[n].start)) << n;
    EXPECT_NEAR(spans[n].end - spans[n].start, 2.0, frame + 1e-6) << n;
    if (n > 0) {
      EXPECT_NEAR(spans[n].start, spans[n - 1].end, frame / 2) << n;
    }
  }
}

TEST_F(HlsRuns, ASeekFarAheadStartsANewRunThereAndDeletesTheOldFolder) {
  make();
  ASSERT_EQ(segment(clip, 0).status, 200);
  const auto old = table->look(key());
  ASSERT_TRUE(old);
  // Segment 18 is more than six past whatever the first run has made by now (it makes
  // about one a second).
  const Got far = segment(clip, 18);
  ASSERT_EQ(far.status, 200) << far.body;
  const auto now = table->look(key());
  ASSERT_TRUE(now);
  EXPECT_EQ(now->first, 18);
  EXPECT_NE(now->folder, old->folder);
  EXPECT_FALSE(fs::exists(old->folder));
  EXPECT_EQ(launched, 2);
  const Span span = videoSpan(keep(far, "18.ts"));
  // Segment 18 covers 36 to 38 s of the item (the muxer puts its first frame a little
  // later, never a segment later).
  EXPECT_GE(span.start, 36.0 - 1e-6);
  EXPECT_LT(span.start, 38.0);
  EXPECT_EQ(folders(), std::set<std::string>{fs::path(now->folder).filename().string()});
}

TEST_F(HlsRuns, ParallelRequestsForOneKeyShareOneRun) {
  make();
  std::vector<std::thread> threads;
  std::vector<int> statuses(20);
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] { statuses[i] = segment(clip, 0).status; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(statuses, std::vector<int>(20, 200));
  EXPECT_EQ(launched, 1);
  EXPECT_EQ(table->runCount(), 1u);
  EXPECT_EQ(folders().size(), 1u);
  EXPECT_LE(groupsNaming(data.path()).size(), 1u);
  EXPECT_LE(slots.inUse(), 1);
}

TEST_F(HlsRuns, ARunFarAheadPausesAndContinuesInItsFolderWithASlot) {
  make(HlsTimes{.lead = 2, .near = 2});
  ASSERT_EQ(segment(clip, 0).status, 200);
  const auto first = table->look(key());
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually([&] { return fs::exists(first->folder + "/3.ts"); }));
  // The player is still at 0 while the run is more than two ahead: it pauses.
  ASSERT_EQ(segment(clip, 0).status, 200);
  ASSERT_TRUE(eventually([&] { return !table->look(key())->running; }));
  EXPECT_EQ(slots.inUse(), 0) << "a paused run holds no slot";
  EXPECT_TRUE(eventually([&] { return groupsNaming(data.path()).empty(); }));
  int made = 3;
  while (fs::exists(first->folder + "/" + std::to_string(made + 1) + ".ts")) ++made;

  // The player comes near the last segment made: the run continues from the next one,
  // in the same folder, holding a slot of the caller's.
  ASSERT_EQ(segment(clip, made - 1).status, 200);
  const auto continued = table->look(key());
  ASSERT_TRUE(continued);
  EXPECT_EQ(continued->folder, first->folder);
  EXPECT_EQ(continued->first, 0);
  EXPECT_EQ(launched, 2);
  // The rest of the clip takes it seconds: it is running, on the caller's slot.
  EXPECT_TRUE(continued->running);
  EXPECT_EQ(slots.heldBy("address:127.0.0.1"), 1);
  ASSERT_TRUE(eventually([&] { return fs::exists(first->folder + "/" + std::to_string(made + 1) + ".ts"); }));
  EXPECT_TRUE(fs::exists(first->folder + "/0.ts")) << "the segments made before the pause stay";

  // Paused again; this time the caller's slots are all taken: the segment is answered,
  // and the run does not continue.
  ASSERT_EQ(segment(clip, 0).status, 200);
  ASSERT_TRUE(eventually([&] { return !table->look(key())->running; }));
  made = 0;
  while (fs::exists(first->folder + "/" + std::to_string(made + 1) + ".ts")) ++made;
  std::vector<stream::Slot> taken;
  while (auto s = slots.take("address:127.0.0.1", stream::kSlotsPerDevice)) taken.push_back(std::move(*s));
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(segment(clip, made - 1).status, 200);
  EXPECT_FALSE(table->look(key())->running);
  EXPECT_EQ(launched, 2);
  taken.clear();
}

TEST_F(HlsRuns, TheReaperEndsAnAbandonedRunAndRemovesItsFolder) {
  testing::FakeClock clock;
  make(HlsTimes{.reapEvery = 5ms}, &clock);
  ASSERT_EQ(segment(clip, 0).status, 200);
  const auto run = table->look(key());
  ASSERT_TRUE(run);
  // Many reaper rounds pass; the clock has not moved, so nothing is idle.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(table->runCount(), 1u);
  clock.advance(40'001ms);
  EXPECT_TRUE(eventually([&] { return table->runCount() == 0; }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(run->folder); }));
  EXPECT_TRUE(eventually([&] { return groupsNaming(data.path()).empty(); }));
  EXPECT_TRUE(eventually([&] { return slots.inUse() == 0; }));
}

TEST_F(HlsRuns, StoppingAViewerEndsItsRunsOnly) {
  make();
  ASSERT_EQ(segment(clip, 0, "a=0&sid=one").status, 200);
  ASSERT_EQ(segment(clip, 0, "a=1&sid=one").status, 200);
  ASSERT_EQ(get(clip, Ask{.rest = "1080/0.ts", .query = "a=0&sid=other", .remote = "127.0.0.2:40000"}).status, 200);
  ASSERT_EQ(table->runCount(), 3u);
  const auto kept = table->look(key(0, "other"));
  ASSERT_TRUE(kept);
  const auto gone = table->look(key(0, "one"));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->viewer, viewerKey("127.0.0.1", clip.ID));

  table->stopViewer(viewerKey("127.0.0.1", clip.ID));
  EXPECT_EQ(table->runCount(), 1u);
  EXPECT_TRUE(table->look(key(0, "other")));
  EXPECT_TRUE(eventually([&] { return !fs::exists(gone->folder); }));
  EXPECT_TRUE(fs::exists(kept->folder));
}

TEST_F(HlsRuns, WithTheCallersSlotsTakenANewRunIsBusy) {
  make();
  std::vector<stream::Slot> taken;
  while (auto s = slots.take("address:127.0.0.1", stream::kSlotsPerDevice)) taken.push_back(std::move(*s));
  const Got got = segment(clip, 0);
  EXPECT_EQ(got.status, 503);
  EXPECT_EQ(got.retryAfter, "5");
  EXPECT_EQ(got.cache, "no-store");
  EXPECT_EQ(got.body, "Vimbrel is busy converting for other screens. Try again in a moment.\n");
  EXPECT_EQ(table->runCount(), 0u);
  EXPECT_EQ(launched, 0);
  EXPECT_TRUE(folders().empty());
  taken.clear();
  // Another client still has its share.
  EXPECT_EQ(get(clip, Ask{.rest = "1080/0.ts", .remote = "127.0.0.2:40000"}).status, 200);
}

TEST_F(HlsRuns, AThousandSeeksLeaveAtMostOneRunAndNothingBehind) {
  media::Info item = clip;
  item.Duration = 4000;  // 2000 segments: every seek is to a segment of its own
  make();
  std::vector<int> wanted(1000);
  for (int i = 0; i < 1000; ++i) wanted[i] = i * 2;
  std::shuffle(wanted.begin(), wanted.end(), std::mt19937(7));
  std::atomic<std::size_t> next{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < wanted.size();) {
        // The player seeks on at once: it asks, and goes away.
        std::stop_source gone;
        gone.request_stop();
        const Got got = get(item, Ask{.rest = "1080/" + std::to_string(wanted[i]) + ".ts", .stop = gone.get_token()});
        if (got.status != 0 && got.status != 503) ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused, 0) << "every request ended unanswered (the client left), or busy";
  EXPECT_GT(launched, 0);
  EXPECT_LE(table->runCount(), 1u);
  EXPECT_LE(folders().size(), 1u);
  table->stopAll();
  EXPECT_EQ(table->runCount(), 0u);
  EXPECT_TRUE(groupsNaming(data.path()).empty());
  EXPECT_EQ(slots.inUse(), 0);
  EXPECT_TRUE(folders().empty());
}

TEST_F(HlsRuns, ASourceThatEndsEarlyGivesNoSegmentPastItsEnd) {
  // The clip as MPEG-TS, cut to its first part: its record still says 40 s.
  // Its index is at the front, so the cut file still opens and claims the whole length.
  const auto whole = hls_testing::makeClip(kept.path(), "whole", 40, "mp4", "-movflags +faststart");
  ASSERT_TRUE(whole);
  const std::string cut = kept / "cut.ts";
  ASSERT_EQ(std::system(("head -c " + std::to_string(fs::file_size(whole->Path) / 4) + " '" + whole->Path + "' > '" +
                         cut + "'")
                            .c_str()),
            0);
  const media::Info item = standIn(*whole, cut, "cut");
  make(HlsTimes{.patience = 3s});
  testing::LogCapture log;
  const Got got = segment(item, 17);
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, "this video could not be converted\n");
  EXPECT_EQ(launched, 1) << "the request started one run and waited for it";
  table->stopAll();
  EXPECT_TRUE(folders().empty());
}

TEST_F(HlsRuns, AFullCacheDiskIsTheErrorOfTheRequestAndLeavesNothing) {
  make({}, nullptr, [](const std::string&) -> Result<void> {
    return fail("mkdir hls: no space left on device");
  });
  const Got got = segment(clip, 0);
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, "mkdir hls: no space left on device\n");
  EXPECT_EQ(got.cache, "no-store");
  EXPECT_EQ(launched, 0);
  EXPECT_EQ(table->runCount(), 0u);
  EXPECT_EQ(slots.inUse(), 0);
  EXPECT_TRUE(folders().empty());
}

TEST_F(HlsRuns, ARunThatFailsBeforeItsFirstSegmentIsTriedOnceInSoftware) {
  // A file that is no video at all: both tries fail, and both are logged.
  const std::string junk = kept / "junk.mp4";
  testing::writeFile(junk, std::string(4096, 'x'));
  const media::Info item = standIn(clip, junk, "Junk Film");
  // The request ends when the second try has failed; the patience only catches a hang.
  make(HlsTimes{.patience = testing::kHangBound});
  testing::LogCapture log;
  const Got got = segment(item, 0);
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, "this video could not be converted\n");
  std::vector<std::string> lines;
  for (const auto& l : log.lines()) {
    if (l.starts_with("hls ")) lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("hls Junk Film: exit status ")) << lines[0];
  EXPECT_NE(lines[0].find("; retrying without GPU decoding"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("hls Junk Film: exit status ")) << lines[1];
  EXPECT_EQ(lines[1].find("retrying"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace vimbrel::server
