// GET /api/media/{id}/subs/{n} through the server's route table, with the real FFmpeg on
// files made here: sidecars in UTF-8, Windows code pages and ASS; a Matroska file with a
// picture track and two text tracks; one extraction run shared by many requests, its
// cache reused and renamed when the video changes; the offset, the stored shift and raw
// timing; the cross-origin rule; and every refusal, each leaving nothing half-written.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/format.h"
#include "media/library.h"
#include "media/probe.h"
#include "server/seams/private_pass.h"
#include "server/server.h"
#include "server/subtitles/embedded_subs.h"
#include "server/subtitles/subtitles.h"
#include "support/clips.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/library_index.h"
#include "support/listed_subtitles.h"
#include "support/probed_item.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// U+200F, the right-to-left mark. The Hebrew sidecar's expected line has one on each side of its
// text.
const std::string kRlm = "\u200F";
// "Привет, мир. Как дела? Всё хорошо, спасибо." in Windows-1251: enough letters for the
// guess from the bytes alone.
const std::string kCyrillicText =
    "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0. \xCA\xE0\xEA \xE4\xE5\xEB\xE0? \xC2\xF1\xB8 "
    "\xF5\xEE\xF0\xEE\xF8\xEE, \xF1\xEF\xE0\xF1\xE8\xE1\xEE.";

// A picture subtitle (PGS) of two empty display sets: enough for FFmpeg to mux a
// picture track, which can never become text.
std::string pgsBytes() {
  // Appends the low `bytes` bytes of `v`, highest first: be(s, 90000, 4) adds 00 01 5F 90.
  auto be = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  // Every segment has the same 13-byte header: "PG", a 4-byte time, four zero bytes, the type and
  // a 2-byte length that must match the data after it. PGS times count a 90 kHz clock, so 90000 is
  // one second.
  auto segment = [&](std::uint32_t pts, int type, const std::string& data) {
    std::string s = "PG";
    be(s, pts, 4);
    be(s, 0, 4);
    be(s, static_cast<std::uint64_t>(type), 1);
    be(s, data.size(), 2);
    return s + data;
  };
  // An 11-byte composition that names no picture object. Its 64 by 48 matches the size of the
  // video that makeFilm generates.
  auto composition = [&](int number, int state) {
    std::string d;
    be(d, 64, 2);
    be(d, 48, 2);
    be(d, 0x10, 1);
    be(d, static_cast<std::uint64_t>(number), 2);
    be(d, static_cast<std::uint64_t>(state), 1);
    be(d, 0, 3);
    return d;
  };
  // Each set is a composition closed by an end segment with no data. They stand at 1 s and 2 s,
  // inside the 3 s that makeFilm keeps by default.
  return segment(90000, 0x16, composition(0, 0x80)) + segment(90000, 0x80, "") +
         segment(180000, 0x16, composition(1, 0)) + segment(180000, 0x80, "");
}

// One cue with the number 1. The default times are the same as vtt()'s, written with SRT's comma,
// so a track made with srt(x) is expected back as vtt(x).
std::string srt(const std::string& text, const char* from = "00:00:00,500", const char* to = "00:00:02,000") {
  return std::string("1\n") + from + " --> " + to + "\n" + text + "\n";
}

// The whole expected body, compared byte for byte, so the blank line after the header and the
// single newline at the end both count.
std::string vtt(const std::string& line, const char* from = "00:00:00.500", const char* to = "00:00:02.000") {
  return std::string("WEBVTT\n\n") + from + " --> " + to + "\n" + line + "\n";
}

// The extraction runs' FFmpeg, counted, held at a gate while the test wants, and
// replaced by a stand-in where a test gives one.
class CountingTool final : public ExtractTool {
 public:
  using Instead = std::function<std::pair<std::string, Result<void>>(const std::vector<std::string>&)>;

  // A run is counted and recorded under the lock, held there until the gate is open, and then does
  // its work with the lock released, so that runs can overlap and the tests can read the counts
  // meanwhile. The stop token does not end the wait at the gate; only open() does.
  std::pair<std::string, Result<void>> run(std::stop_token stop, std::vector<std::string> args) override {
    Instead instead;
    {
      // A unique_lock, because the wait below has to release the mutex while the run is held.
      // Otherwise open() could never get in.
      std::unique_lock lock(mu_);
      ++runs_;
      ++inside_;
      // The peak is taken on entry, so a run that is only held at the gate counts as much as one
      // that is working.
      most_ = std::max(most_, inside_);
      seen_.push_back(args);
      // Wakes waitInside(), which watches inside_. It must come before the wait, since the test
      // opens the gate only after it has seen the run arrive.
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
      // Copied after the gate opens, so a replacement set while a run is held still applies to it,
      // and a later replace() cannot change the function during the call below.
      instead = instead_;
    }
    // The arguments may be moved away here because seen_ already holds its own copy.
    auto out = instead ? instead(args) : ffmpegExtract().run(stop, std::move(args));
    {
      // No notify is needed on the way out: waitInside() waits only for the count to rise.
      std::lock_guard lock(mu_);
      --inside_;
    }
    return out;
  }

  // Holds the runs that arrive from now on. A run already past the gate goes on.
  void close() { set([this] { open_ = false; }); }
  void open() {
    set([this] { open_ = true; });
    // Wakes every held run. The flag was set under the mutex, so a run about to wait sees it and
    // cannot miss the change.
    changed_.notify_all();
  }
  // An empty function brings the real FFmpeg back for the runs that follow.
  void replace(Instead f) {
    set([&] { instead_ = std::move(f); });
  }
  // Waits (long bound: only a hang fails) until `n` runs are inside.
  bool waitInside(int n) {
    std::unique_lock lock(mu_);
    // Gives false if fewer than `n` runs are inside when the 60 s are over. Runs held at the gate
    // count as inside.
    return changed_.wait_for(lock, 60s, [&] { return inside_ >= n; });
  }
  int runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }
  // The highest number of runs inside at once since the fixture was made; nothing resets it.
  int most() {
    std::lock_guard lock(mu_);
    return most_;
  }
  std::vector<std::vector<std::string>> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Runs `f` with mu_ held. The mutex is not recursive, so `f` must not call a method of this
  // class that locks it.
  void set(const std::function<void()>& f) {
    std::lock_guard lock(mu_);
    f();
  }
  // Guards the gate, the counts, the recorded arguments and the replacement, since runs come from
  // the server's threads while the test reads and sets them.
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = true;
  int runs_ = 0, inside_ = 0, most_ = 0;
  std::vector<std::vector<std::string>> seen_;
  Instead instead_;
};

// A stored shift per track number.
class FixedShifts final : public SubtitleShifts {
 public:
  // Only track 0 is shifted. The value is read at each call, so a test can change it between
  // requests without starting a new server.
  double shiftOf(const media::Info&, int n) const override { return n == 0 ? shift : 0; }
  double shift = 0;
};


// A test first builds its items with withSidecars() or film(), or fills privateItems, then calls
// start(), which writes the library indexes and makes the server, and then sends requests with
// get(). Items and their track lists must be complete before start(), because that is when they
// are written and listed.
class SubsRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    fs::create_directories(media);
    fs::create_directories(secret);
    items.reserve(8);  // the tests keep references to the items they add
  }

  // A clip with sidecar files: each (name, bytes, language) becomes an external track.
  media::Info& withSidecars(const std::string& name,
                            const std::vector<std::tuple<std::string, std::string, std::string>>& sidecars) {
    // A track's number in the route is its place in Subs, so the sidecars are numbered in the
    // order given, after any tracks the probe found in the clip itself.
    const std::string path = media + "/" + name;
    EXPECT_TRUE(testing::makeClip(path));
    media::Info info = testing::probedItem(path);
    for (const auto& [file, bytes, lang] : sidecars) {
      EXPECT_TRUE(testing::writeFile(media + "/" + file, bytes));
      media::Stream s;
      // The last extension without its dot: "clip.en.srt" gives "srt".
      s.Codec = fs::path(file).extension().string().substr(1);
      s.Lang = lang;
      s.Text = true;
      s.External = true;
      s.Path = media + "/" + file;
      info.Subs.push_back(s);
    }
    items.push_back(info);
    // The reference holds while the vector stays within the eight places reserved in SetUp. A
    // ninth item would move them all.
    return items.back();
  }

  // A Matroska file with a picture track, then two text tracks ("First track", "Second
  // track"), as the library's probe reads it; `seconds` sets its length (and size).
  bool makeFilm(const std::string& path, int seconds = 3) {
    // The track sources are needed only while FFmpeg runs; the folder goes when the function
    // returns.
    testing::TempDir parts;
    if (!testing::writeFile(parts / "pic.sup", pgsBytes()) || !testing::writeFile(parts / "a.srt", srt("First track")) ||
        !testing::writeFile(parts / "b.srt", srt("Second track"))) {
      return false;
    }
    // The order of the -map options fixes the track numbers: input 1, the picture track, becomes
    // subtitle 0, and inputs 2 and 3 become 1 and 2. The picture track is copied because it cannot
    // be turned into text. Reading from /dev/null keeps FFmpeg off the test's own input.
    const std::string cmd = strf(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -i '%s' -i '%s' -i '%s' -t %d -map 0:v -map 1 "
        "-map 2 -map 3 -c:v libx264 -preset ultrafast -c:s:0 copy -c:s:1 srt -c:s:2 srt '%s' </dev/null",
        parts / "pic.sup", parts / "a.srt", parts / "b.srt", seconds, path);
    return std::system(cmd.c_str()) == 0;
  }
  media::Info& film(const std::string& name = "film.mkv") {
    const std::string path = media + "/" + name;
    EXPECT_TRUE(makeFilm(path));
    items.push_back(testing::probedItem(path));
    return items.back();
  }

  // The private folders' pass, which lets every request use the private items.
  class OpenPass final : public PrivatePass {
   public:
    bool privateOK(const http::Request&, std::string_view) const override { return true; }
  };

  // May be called more than once in a test: each call makes a new server over the same data
  // folder. The asserts inside return from this function only, not from the test that called it.
  void start(bool pairing = false) {
    ASSERT_TRUE(testing::writeLibraryIndex(data / "library.v2.json", items));
    ASSERT_TRUE(testing::writeLibraryIndex(data / "private.v1.json", privateItems));
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    cfg.PrivateDirs = {secret};
    cfg.Pairing = pairing;
    ServerParts parts;
    parts.privatePass = &openPass;
    // Track lists are looked up by item ID, for main and private items alike.
    for (const media::Info& i : items) listed.lists[i.ID] = i.Subs;
    for (const media::Info& i : privateItems) listed.lists[i.ID] = i.Subs;
    parts.library.subtitles = &listed;
    parts.subtitleTool = &tool;
    parts.subtitleShifts = &shifts;
    // The old server goes before the new one is created, so two never work on the same data folder
    // at once.
    s.reset();
    auto made = Server::create(data.path(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
    ASSERT_TRUE(made.has_value());
    s = std::move(*made);
    front = s->handler();
  }

  // `n` goes into the path as it stands, so tests can send things that are not numbers. `query`
  // must bring its own "?".
  testing::Recorder get(const media::Info& item, const std::string& n, const std::string& query = "") {
    return testing::callFront(front, "GET", "/api/media/" + item.ID + "/subs/" + n + query, "", "127.0.0.1:40000");
  }

  std::string subs() const { return data / "subs"; }
  // A folder that does not exist counts as empty, so a test can check that nothing was cached even
  // when nothing created it.
  std::set<std::string> cacheFiles() const { return fs::exists(subs()) ? testing::TempDir::namesIn(subs()) : std::set<std::string>{}; }
  // The log lines that begin with `prefix`.
  std::vector<std::string> linesFrom(const std::string& prefix) {
    // The log is kept for the whole test, so the count for a prefix grows with each request that
    // logs it.
    std::vector<std::string> out;
    for (const std::string& l : logs.lines()) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }

  testing::TempDir data;
  testing::TempDir root;
  std::string media = root / "media";
  std::string secret = root / "secret";
  std::vector<media::Info> items;
  std::vector<media::Info> privateItems;
  OpenPass openPass;
  CountingTool tool;
  FixedShifts shifts;
  testing::ListedSubtitles listed;
  testing::LogCapture logs;
  // Declared after the tool, the shifts, the pass and the listed subtitles, whose addresses it was
  // given. Members are destroyed in reverse order, so the server goes first.
  std::unique_ptr<Server> s;
  http::Handler front;
};

TEST_F(SubsRoute, SidecarsInEachCodePageAndStyledAssAreAnsweredAsCleanUtf8) {
  const std::string ass =
      "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
      "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
      "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\nStyle: "
      "Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,2,2,10,10,10,1\n\n[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\nDialogue: "
      "0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\i1}Styled{\\i0} {\\b1}words{\\b0}\n";
  // A case's place in this table is also its track number, because the sidecars are added in the
  // same order.
  struct Case {
    const char* file;
    std::string bytes;
    const char* lang;
    std::string want;
  } cases[] = {
      {"clip.en.srt", srt("Caf\xC3\xA9 <i>open</i>"), "en", vtt("Café open")},
      // "שלום עולם" in Windows-1255.
      {"clip.he.srt", srt("\xF9\xEC\xE5\xED \xF2\xE5\xEC\xED"), "he", vtt(kRlm + "שלום עולם" + kRlm)},
      // "Привет, мир" in Windows-1251, first by its language and then by its bytes alone.
      {"clip.ru.srt", srt("\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0"), "ru", vtt("Привет, мир")},
      {"clip.srt", srt(kCyrillicText), "", vtt("Привет, мир. Как дела? Всё хорошо, спасибо.")},
      {"clip.ass", ass, "", vtt("Styled words", "00:00:01.000", "00:00:02.500")},
  };
  std::vector<std::tuple<std::string, std::string, std::string>> files;
  for (const Case& c : cases) files.emplace_back(c.file, c.bytes, c.lang);
  const media::Info& item = withSidecars("clip.mp4", files);
  start();
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    auto rec = get(item, std::to_string(n));
    EXPECT_EQ(rec.status(), 200) << cases[n].file << ": " << rec.body();
    EXPECT_EQ(rec.body(), cases[n].want) << cases[n].file;
    EXPECT_EQ(rec.sentHeader("Content-Type"), "text/vtt; charset=utf-8");
    EXPECT_EQ(rec.sentHeader("Cache-Control"), "no-cache");
    // The cache name: the item and the first 6 bytes of the digest of the file's path.
    const std::string name = item.ID + "_" + media::idFor(media + "/" + cases[n].file).substr(0, 12) + ".vtt";
    EXPECT_TRUE(cacheFiles().contains(name)) << cases[n].file;
  }
  // One cache file per sidecar and nothing more, so no temporary file is left either.
  EXPECT_EQ(cacheFiles().size(), std::size(cases));
  // Exactly 0700: the owner has full access, and a single bit for the group or others would fail
  // the test.
  EXPECT_EQ(fs::status(subs()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(tool.runs(), 0) << "external files are converted under the request, not by the extraction runs";
}

TEST_F(SubsRoute, EmbeddedTextTracksComeFromOneRunAndThePictureTrackIsNotText) {
  const media::Info& item = film();
  ASSERT_EQ(item.Subs.size(), 3u);
  ASSERT_FALSE(item.Subs[0].Text);
  start();
  // The picture track is refused first, before any run. The count of one further down shows that
  // this request started none.
  EXPECT_EQ(get(item, "0").status(), 404);
  auto first = get(item, "1");
  EXPECT_EQ(first.status(), 200) << first.body();
  EXPECT_EQ(first.body(), vtt("First track"));
  auto second = get(item, "2");
  EXPECT_EQ(second.body(), vtt("Second track"));
  // One run wrote both tracks, each picked by its ordinal among all subtitle tracks.
  ASSERT_EQ(tool.runs(), 1);
  const std::vector<std::string> args = tool.seen()[0];
  // The index of the first argument equal to `v`, or the number of arguments if there is none. The
  // first -map is therefore the one whose value is checked.
  auto at = [&](const std::string& v) { return std::find(args.begin(), args.end(), v) - args.begin(); };
  EXPECT_EQ(args[static_cast<std::size_t>(at("-map") + 1)], "0:s:1");
  EXPECT_NE(std::find(args.begin(), args.end(), "0:s:2"), args.end());
  EXPECT_EQ(std::find(args.begin(), args.end(), "0:s:0"), args.end());
  // The cache name carries the video's size and its write time in whole seconds, so the time is
  // rounded down to match.
  const auto size = fs::file_size(item.Path);
  const auto mtime = std::chrono::floor<std::chrono::seconds>(
                         std::chrono::file_clock::to_sys(fs::last_write_time(item.Path)))
                         .time_since_epoch()
                         .count();
  // Comparing the whole set also shows that the run left no temporary file beside the two tracks.
  EXPECT_EQ(cacheFiles(), (std::set<std::string>{strf("%s_1_%d_%d.vtt", item.ID, size, mtime),
                                                  strf("%s_2_%d_%d.vtt", item.ID, size, mtime)}));
}

TEST_F(SubsRoute, ManyRequestsShareOneRunTheCacheIsReusedAndANewVideoGetsNewNames) {
  const media::Info& item = film();
  start();
  tool.close();
  // Ten requests for each text track, so that requests for different tracks must share the run
  // too.
  constexpr int kRequests = 20;
  std::vector<testing::Recorder> answers(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] { answers[static_cast<std::size_t>(i)] = get(item, i % 2 == 0 ? "1" : "2"); });
  }
  // Every request joins the one run, which waits at the gate.
  ASSERT_TRUE(tool.waitInside(1));
  // At most 12000 tries of 5 ms, one minute. All 20 must be waiting before the gate opens; a late
  // one would read the finished cache and prove nothing about sharing.
  for (int tries = 0; s->subtitles().embedded().waiting(item.ID) < kRequests && tries < 12000; ++tries) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(s->subtitles().embedded().waiting(item.ID), kRequests);
  tool.open();
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(answers[static_cast<std::size_t>(i)].body(), vtt(i % 2 == 0 ? "First track" : "Second track")) << i;
  }
  EXPECT_EQ(tool.runs(), 1);
  EXPECT_EQ(s->subtitles().embedded().waiting(item.ID), 0);

  // The next request reads the cache as it is.
  const std::set<std::string> before = cacheFiles();
  ASSERT_EQ(before.size(), 2u);
  // An unchanged write time shows that the cache file was not written again, which its content
  // alone could not tell.
  const auto made = fs::last_write_time(subs() + "/" + *before.begin());
  EXPECT_EQ(get(item, "1").body(), vtt("First track"));
  EXPECT_EQ(tool.runs(), 1);
  EXPECT_EQ(fs::last_write_time(subs() + "/" + *before.begin()), made);

  // A new file in the video's place (another length, so another size): extracted again
  // under new names, the old ones gone.
  ASSERT_TRUE(makeFilm(item.Path, 5));
  // The server was not restarted, so the change has to be noticed from the file itself. Asking for
  // the other track than last time shows that both old files are out of use.
  EXPECT_EQ(get(item, "2").body(), vtt("Second track"));
  EXPECT_EQ(tool.runs(), 2);
  const std::set<std::string> after = cacheFiles();
  EXPECT_EQ(after.size(), 2u);
  for (const std::string& name : before) EXPECT_FALSE(after.contains(name)) << name;
  const std::string size = std::to_string(fs::file_size(item.Path));
  for (const std::string& name : after) EXPECT_NE(name.find("_" + size + "_"), std::string::npos) << name;
}

TEST_F(SubsRoute, AtMostTwoRunsWorkAtOnce) {
  const media::Info& a = film("a.mkv");
  const media::Info& b = film("b.mkv");
  const media::Info& c = film("c.mkv");
  start();
  tool.close();
  std::vector<std::thread> threads;
  std::vector<testing::Recorder> answers(3);
  const media::Info* films[] = {&a, &b, &c};
  for (std::size_t i = 0; i < 3; ++i) threads.emplace_back([&, i] { answers[i] = get(*films[i], "1"); });
  // Two runs are now held at the gate, which keeps both lanes taken while the third request
  // arrives.
  ASSERT_TRUE(tool.waitInside(2));
  // All three requests wait; the third run waits for a lane.
  for (int tries = 0; tries < 12000; ++tries) {
    // The sum over the three films reaches 3 only when the third request has joined as well.
    // Opening the gate earlier could let the first runs finish before it came, and the limit would
    // not be tested.
    int waiting = 0;
    for (const media::Info* f : films) waiting += s->subtitles().embedded().waiting(f->ID);
    if (waiting == 3) break;
    std::this_thread::sleep_for(5ms);
  }
  tool.open();
  for (std::thread& t : threads) t.join();
  for (const auto& rec : answers) EXPECT_EQ(rec.body(), vtt("First track"));
  EXPECT_EQ(tool.runs(), 3);
  // Exactly two: three would mean the limit was passed, and one that the runs had merely followed
  // each other.
  EXPECT_EQ(tool.most(), 2);
}

TEST_F(SubsRoute, TheOffsetTheStoredShiftAndRawTiming) {
  const media::Info& item =
      withSidecars("clip.mp4", {{"clip.srt", srt("Late", "00:00:03,000", "00:00:04,000") + "\n2\n00:00:01,000 --> "
                                                 "00:00:02,500\nEarly\n",
                                 "en"}});
  start();
  // FFmpeg writes the cues in time order.
  const std::string plain = "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nEarly\n\n00:00:03.000 --> 00:00:04.000\nLate\n";
  // An offset makes cues earlier. With 2.5, Late goes from 3-4 s to 0.5-1.5 s, while Early would
  // end at 2.5 - 2.5 = 0 and is dropped. With a stored shift of 1 as well, Early runs from 1 + 1 -
  // 2.5 = -0.5, cut to 0, until 1 s. raw=1 leaves out the stored shift but not the offset, and an
  // empty raw does not count as set.
  struct Case {
    std::string query;
    double shift;
    std::string want;
  } cases[] = {
      {"", 0, plain},
      {"?offset=2.5", 0, vtt("Late", "00:00:00.500", "00:00:01.500")},
      {"?offset=%2B2.5", 0, vtt("Late", "00:00:00.500", "00:00:01.500")},
      {"?offset=+2.5", 0, plain},  // "+" in a query is a blank: no number
      {"?offset=abc", 0, plain},
      {"?offset=inf", 0, plain},
      // A stored shift of +1 s makes every cue later, on top of the offset.
      {"?offset=2.5", 1, "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nEarly\n\n00:00:01.500 --> 00:00:02.500\nLate\n"},
      {"?offset=2.5&raw=1", 1, vtt("Late", "00:00:00.500", "00:00:01.500")},
      {"?raw=", 1, "WEBVTT\n\n00:00:02.000 --> 00:00:03.500\nEarly\n\n00:00:04.000 --> 00:00:05.000\nLate\n"},
  };
  for (const Case& c : cases) {
    // The same track is asked for again under other timings, so an answer must not carry over the
    // timing of the one before.
    shifts.shift = c.shift;
    auto rec = get(item, "0", c.query);
    EXPECT_EQ(rec.status(), 200) << c.query;
    EXPECT_EQ(rec.body(), c.want) << c.query << " shift " << c.shift;
  }
}

TEST_F(SubsRoute, CrossOriginOnlyWithoutPairingOrWithAPairedDevicesAuth) {
  const media::Info& item = withSidecars("clip.mp4", {{"clip.srt", srt("Hi"), "en"}});
  struct Case {
    bool pairing;
    std::string auth;  // "device": a paired device's token
    bool allowed;
  } cases[] = {
      {false, "", true}, {true, "", false}, {true, "device", true}, {true, "not-a-device", false}, {false, "x", true},
  };
  for (const Case& c : cases) {
    start(c.pairing);
    // The device list belongs to the server just made, so the device is added after start(). It is
    // added in every case, so the unknown token is tried while a real device is paired.
    const std::string token = s->devices().addDevice(devices::PairedDevice{.name = "TV"});
    const std::string auth = c.auth == "device" ? token : c.auth;
    auto rec = get(item, "0", auth.empty() ? "" : "?auth=" + auth);
    // A request that may not be used across origins is still answered in full; only the header is
    // missing.
    EXPECT_EQ(rec.status(), 200);
    EXPECT_EQ(rec.sentHeader("Access-Control-Allow-Origin"), c.allowed ? "*" : "") << c.pairing << " " << c.auth;
  }
}

TEST_F(SubsRoute, TrackNumbersThatNameNoTextTrackAreNotFound) {
  const media::Info& item = film();
  start();
  // The film has tracks 0 to 2, so 3 is one past the end and 0 is the picture track. The twenty
  // nines do not fit in 64 bits, and "%201" is a blank followed by 1.
  for (const char* n : {"3", "-1", "abc", "1.0", "1x", "99999999999999999999", "0", "%201"}) {
    auto rec = get(item, n);
    EXPECT_EQ(rec.status(), 404) << n;
    EXPECT_EQ(rec.body(), "404 page not found\n") << n;
  }
  // The refusal comes before any extraction, even for the picture track, whose number does exist.
  EXPECT_EQ(tool.runs(), 0);
  EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(SubsRoute, FilesThatCannotBecomeSubtitlesAreRefusedAndLeaveNothingBehind) {
  testing::TempDir elsewhere;
  ASSERT_TRUE(testing::writeFile(elsewhere / "secret.srt", srt("secret")));
  std::string noise;
  // Fixed bytes rather than random ones, so that each run of the test sees the same file. It
  // begins 0, 138, 25 and repeats after 251 bytes.
  for (int i = 0; i < 3000; ++i) noise.push_back(static_cast<char>((i * 7919) % 251));
  const media::Info& item = withSidecars(
      "clip.mp4", {{"clip.empty.srt", "", "en"}, {"clip.noise.srt", noise, "en"}, {"clip.big.srt", "", "en"},
                   {"clip.gone.srt", srt("gone"), "en"}, {"clip.link.srt", "", "en"}});
  // 50 MB, sparse: the cap refuses it before a byte is read.
  fs::resize_file(media + "/clip.big.srt", 50u << 20);
  // Removed only after the item was built, so the track is still listed while its file is gone.
  fs::remove(media + "/clip.gone.srt");
  // A link put where a listed sidecar was, leading out of the media folders.
  fs::remove(media + "/clip.link.srt");
  fs::create_symlink(elsewhere / "secret.srt", media + "/clip.link.srt");
  start();
  struct Case {
    const char* n;
    const char* why;  // in the log line
  } cases[] = {
      {"0", "Invalid data"},
      {"1", "Invalid data"},
      {"2", "clip.big.srt is larger than the 20971520 bytes a subtitle file may have"},
      {"3", "clip.gone.srt: No such file or directory"},
      {"4", "lies outside the library's folders"},
  };
  for (const Case& c : cases) {
    auto rec = get(item, c.n);
    EXPECT_EQ(rec.status(), 500) << c.n;
    EXPECT_EQ(rec.body(), "subtitle conversion failed\n") << c.n;
    // The line names the item by its title and the track by its number, and each refused request
    // logs exactly one.
    const auto lines = linesFrom(strf("subs clip #%s: ", c.n));
    ASSERT_EQ(lines.size(), 1u) << c.n;
    EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
    // The link's target must not appear in the log, neither by its path nor by its content.
    EXPECT_EQ(lines[0].find("secret"), std::string::npos) << lines[0];
  }
  EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(SubsRoute, AnExtractionThatGivesNothingIsTriedTwiceThenRefused) {
  const media::Info& item = film();
  start();
  // Each case replaces FFmpeg with a function that writes to the output files and gives back a
  // result: two succeed with unusable files, and one fails after writing.
  struct Case {
    const char* name;
    CountingTool::Instead run;
    const char* logged;  // besides the request's line
  } cases[] = {
      {"an empty output",
       [](const std::vector<std::string>& args) {
         // The run's outputs are the arguments that end in ".tmp"; the other arguments are options
         // and the input.
         for (const std::string& a : args) {
           if (a.ends_with(".tmp")) testing::writeFile(a, "");
         }
         return std::pair<std::string, Result<void>>{"", {}};
       },
       nullptr},
      {"an output past the cap",
       [](const std::vector<std::string>& args) {
         for (const std::string& a : args) {
           if (!a.ends_with(".tmp")) continue;
           testing::writeFile(a, "WEBVTT\n");
           // 21 * 1048576 = 22020096 bytes, the size the log line names, just over the cap of
           // 20971520.
           fs::resize_file(a, 21u << 20);
         }
         return std::pair<std::string, Result<void>>{"", {}};
       },
       "subtitles inside film: track 1 gave 22020096 bytes of WebVTT, more than the 20971520 a subtitle may have"},
      {"a failed run",
       [](const std::vector<std::string>& args) {
         for (const std::string& a : args) {
           // The half-written file is well-formed WebVTT, so only the failed result can tell that
           // it must not be kept.
           if (a.ends_with(".tmp")) testing::writeFile(a, "WEBVTT\n\n00:00.500 --> 00:01.000\nhalf\n");
         }
         // The blanks and the newline around the words must be gone in the log line, which ends in
         // "broken file".
         return std::pair<std::string, Result<void>>{"  broken file  \n", fail(Error("exit status 1"))};
       },
       "subtitles inside film: exit status 1: broken file"},
  };
  for (const Case& c : cases) {
    tool.replace(c.run);
    const int runs = tool.runs();
    auto rec = get(item, "1");
    EXPECT_EQ(rec.status(), 500) << c.name;
    EXPECT_EQ(rec.body(), "subtitle conversion failed\n") << c.name;
    // One request makes two runs, the first try and one more, before it is refused.
    EXPECT_EQ(tool.runs(), runs + 2) << c.name;
    // Lines from earlier cases are still in the log, so the expected count is the case's place
    // plus one: 1, 2, 3.
    EXPECT_EQ(linesFrom("subs film #1: track 1 could not be read as text").size(),
              static_cast<std::size_t>(&c - cases + 1))
        << c.name;
    if (c.logged) {
      // The reason is logged once for each of the two tries.
      EXPECT_EQ(linesFrom(c.logged).size(), 2u) << c.name;
    }
    EXPECT_TRUE(cacheFiles().empty()) << c.name;
  }
  // The real tool again: the next request starts a new run, which succeeds.
  tool.replace({});
  EXPECT_EQ(get(item, "1").body(), vtt("First track"));
}

TEST_F(SubsRoute, ACacheFilePastTheCapIsNotRead) {
  const media::Info& item = film();
  start();
  ASSERT_EQ(get(item, "1").status(), 200);
  // The names are sorted and differ first in the track number, so the first one is track 1.
  const std::string cached = subs() + "/" + *cacheFiles().begin();
  const auto made = fs::last_write_time(cached);
  fs::resize_file(cached, 21u << 20);
  // Resizing changes the write time. Putting it back leaves the size as the difference from the
  // file the run wrote.
  fs::last_write_time(cached, made);
  auto rec = get(item, "1");
  // The body here is not the one a failed conversion gives, so the two failures can be told apart.
  EXPECT_EQ(rec.status(), 500);
  EXPECT_EQ(rec.body(), "subtitle unavailable\n");
  EXPECT_EQ(linesFrom("subs film #1: its WebVTT file is larger than the 20971520 bytes").size(), 1u);
}

TEST_F(SubsRoute, ARequestThatGivesUpLeavesTheRunGoing) {
  const media::Info& item = film();
  start();
  tool.close();
  std::stop_source gone;
  Result<void> waited;
  // Calls the extraction directly, because get() has no way to pass a stop token.
  std::thread request([&] { waited = s->subtitles().embedded().extract(gone.get_token(), item, item.Subs, 1, subs()); });
  ASSERT_TRUE(tool.waitInside(1));
  for (int tries = 0; s->subtitles().embedded().waiting(item.ID) < 1 && tries < 12000; ++tries) {
    std::this_thread::sleep_for(5ms);
  }
  // The gate is still closed, so the request can return only because it was told to stop.
  gone.request_stop();
  // `waited` is written by the other thread and may be read only after this join.
  request.join();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().is(EmbeddedSubs::ErrGone));
  // The run was not stopped with the request: it writes both tracks once let go.
  tool.open();
  // No request waits for the run any more, so its end is seen by its two files appearing.
  for (int tries = 0; cacheFiles().size() < 2 && tries < 12000; ++tries) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(get(item, "2").body(), vtt("Second track"));
  EXPECT_EQ(tool.runs(), 1);
}

TEST_F(SubsRoute, APrivateItemIsKeptApartAndNamedOnlyByItsId) {
  const std::string path = secret + "/holiday.mkv";
  ASSERT_TRUE(makeFilm(path));
  media::Info item = testing::probedItem(path);
  ASSERT_TRUE(testing::writeFile(secret + "/holiday.en.srt", ""));
  media::Stream side;
  // The film's own tracks are 0 to 2, so this sidecar becomes track 3. Its file is empty, which
  // makes its conversion fail.
  side.Text = side.External = true;
  side.Lang = "en";
  side.Path = secret + "/holiday.en.srt";
  item.Subs.push_back(side);
  privateItems.push_back(item);
  start();

  // FFmpeg's words name the file; the log names the item by its ID alone.
  tool.replace([&](const std::vector<std::string>&) {
    // The full path stands in the tool's output on purpose: the log line expected below has the
    // item's ID in its place.
    return std::pair<std::string, Result<void>>{path + ": Invalid data found", fail(Error("exit status 1"))};
  });
  EXPECT_EQ(get(item, "1").status(), 500);
  // The sidecar is converted without the replaced tool, so this checks that the names stay out of
  // the log on that path as well.
  EXPECT_EQ(get(item, "3").status(), 500);
  for (const std::string& line : logs.lines()) {
    EXPECT_EQ(line.find("holiday"), std::string::npos) << line;
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  // Two lines because a failed extraction is tried twice, while the request itself logs only one.
  EXPECT_EQ(linesFrom("subtitles inside " + item.ID + ": exit status 1: " + item.ID + ": Invalid data found").size(), 2u);
  EXPECT_EQ(linesFrom("subs " + item.ID + " #1: track 1 could not be read as text").size(), 1u);
  EXPECT_EQ(linesFrom("subs " + item.ID + " #3: ").size(), 1u);

  // Its cache lies under private-cache, never beside the main library's.
  tool.replace({});
  EXPECT_EQ(get(item, "1").body(), vtt("First track"));
  // Both text tracks of the one run, kept in the private folder with the same owner-only access as
  // the main one.
  EXPECT_EQ(testing::TempDir::namesIn(data / "private-cache/subs").size(), 2u);
  EXPECT_TRUE(cacheFiles().empty());
  EXPECT_EQ(fs::status(data / "private-cache/subs").permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace vimbrel::server
