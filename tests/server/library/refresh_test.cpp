#include "server/library/refresh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "meta/metadata.h"
#include "server/library/folder_watcher.h"
#include "server/library/library_scans.h"
#include "server/library/rated_titles.h"
#include "server/library/ratings_update.h"
#include "server/library/refresh_testing.h"
#include "server/seams/imports.h"
#include "server/seams/intro_detection.h"
#include "server/seams/lookup_switch.h"
#include "server/seams/metadata_sync.h"
#include "server/seams/null_metadata_sync.h"
#include "server/seams/null_private_folders.h"
#include "server/seams/private_folders.h"
#include "server/seams/subtitle_timing.h"
#include "server/seams/wish_arrivals.h"
#include "server/settings/config.h"
#include "server/settings/settings_testing.h"
#include "server/server.h"
#include "server/history_testing.h"
#include "support/held_run.h"
#include "support/http_testing.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the steps did, in order, with the moment of each. It stands in for the lookup
// switch too, whose reset is one of the steps.
class Journal final : public LookupSwitch {
 public:
  bool lookupAllowed(std::string_view) const override { return true; }
  std::uint64_t lookupGeneration() const override { return 0; }
  // The reset is journaled like the other steps, so the order test can place it between the scan
  // and the forgetting of private items.
  void lookupReset() override { add("lookupReset"); }

  // Called from the refresher's threads as well as the test's. The lock ends before the notify, so
  // a woken waiter does not run straight into a held mutex.
  void add(std::string name) {
    {
      std::lock_guard lock(mu_);
      entries_.push_back({std::move(name), Clock::now()});
    }
    cv_.notify_all();
  }
  // Returns a copy, so a test can compare the list while background steps are still adding to it.
  std::vector<std::string> names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.name);
    return out;
  }
  // Counts through countLocked, because waitCount needs the same count while it already holds the
  // mutex.
  int count(const std::string& name) {
    std::lock_guard lock(mu_);
    return countLocked(name);
  }
  // Waits until `name` was done `n` times; false after `within`.
  bool waitCount(const std::string& name, int n, std::chrono::milliseconds within = 10s) {
    std::unique_lock lock(mu_);
    // The condition is "at least n", so steps recorded before the call count too and a wait that
    // starts late does not miss them.
    return cv_.wait_for(lock, within, [&] { return countLocked(name) >= n; });
  }
  // Gives the clock's zero point when the step was never recorded. Tests therefore wait for a step
  // of that refresh first; without one, their comparisons with a later moment would fail.
  Clock::time_point firstAt(const std::string& name) {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_) {
      if (e.name == name) return e.at;
    }
    return {};
  }

 private:
  struct Entry {
    std::string name;
    Clock::time_point at;
  };
  // The caller must hold mu_, which is not recursive and so cannot be locked again here. Each
  // comparison adds 0 or 1.
  int countLocked(const std::string& name) const {
    int n = 0;
    for (const auto& e : entries_) n += e.name == name;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
};

// Stands in for every part the refresh's steps belong to: each step records its name, and
// the ratings step finds an empty library. A test that needs a step to do more sets its
// function, which then runs instead.
class RecordingParts final : public LibraryScans,
                             public PrivateFolders,
                             public MetadataSync,
                             public WishArrivals,
                             public RatedTitles,
                             public RatingsUpdate,
                             public Imports,
                             public IntroDetection,
                             public SubtitleTiming {
 public:
  explicit RecordingParts(Journal& j) : j_(j) {}

  // Set these before a refresh can start: the refresher's threads read them without a lock. A
  // function that is set replaces the default record, so it has to add to the journal itself if
  // the test counts that step.
  std::function<void()> scanPrivateStep;
  std::function<bool()> scanningNow;
  std::function<void(const std::string& key)> localizeStep;
  std::function<void(const std::string& key)> syncStep;
  std::function<void(std::chrono::system_clock::time_point began)> queuedStep;
  std::function<void()> detectStep;
  std::function<void()> timingStep;

  // Every part to the server, and the journal as the lookup switch.
  void giveTo(Server::Parts& parts) {
    parts.refresh.scans = this;
    parts.refresh.lookups = &j_;
    parts.privateFolders = this;
    parts.refresh.metadata = this;
    parts.refresh.arrivals = this;
    parts.refresh.ratedTitles = this;
    parts.refresh.ratings = this;
    parts.settings.imports = this;
    parts.refresh.introDetection = this;
    parts.refresh.subtitleTiming = this;
  }

  void scanPrivate() override { scanPrivateStep ? scanPrivateStep() : j_.add("scanPrivate"); }
  void scan() override { j_.add("scan"); }
  // With no function set this reports that no scan is running, so a refresh after folder changes
  // is not held back.
  bool scanning() const override { return scanningNow && scanningNow(); }

  void writeStatus(json::Writer& w) const override { nullPrivateFolders().writeStatus(w); }
  std::vector<std::string> itemsUnder(const std::vector<std::string>&) override { return {}; }
  void purgeCache() override {}
  void forget(const std::vector<std::string>&) override {}
  // One of the refresh's steps, journaled as "forgetPrivate"; purgeCache and forget above leave no
  // trace.
  void forgetAll() override { j_.add("forgetPrivate"); }

  void localize(const std::string& key) override { localizeStep ? localizeStep(key) : j_.add("localize"); }
  void sync(const std::string& key) override { syncStep ? syncStep(key) : j_.add("sync"); }

  void checkArrivals() override { j_.add("checkWishArrivals"); }

  // The empty list does not end the ratings step: the order test still expects "updateRatings"
  // after "items".
  std::vector<RatedItem> items() override {
    j_.add("items");
    return {};
  }
  std::optional<std::string> imdbID(const std::string&) override { return std::nullopt; }
  void update(const std::vector<std::string>&, const std::vector<std::string>&) override { j_.add("updateRatings"); }

  bool canImport() const override { return false; }
  bool canPlex() const override { return false; }
  void runQueued(std::chrono::system_clock::time_point began) override {
    queuedStep ? queuedStep(began) : j_.add("runQueuedHistory");
  }

  // The stop token is dropped here and in the two methods below, so a step that a test holds ends
  // when the test lets it go, not when the server asks.
  void detectLibrary(std::stop_token) override { detectStep ? detectStep() : j_.add("detect"); }
  void checkLibrary(std::stop_token) override { timingStep ? timingStep() : j_.add("syncSubtitles"); }
  void checkItem(const media::Info&, std::stop_token) override { j_.add("syncItem"); }

 private:
  Journal& j_;
};

testing::RequestSpec rescan() { return {.method = "POST", .target = "/api/rescan"}; }

// Covers the whole sequence on the calling thread, with the title fetch as the one step that runs
// beside it.
TEST(Refresh, StepsRunInOrderAndTheTitleFetchIsNotWaitedFor) {
  Journal j;
  RecordingParts steps(j);
  Server::Parts parts;
  steps.giveTo(parts);
  std::mutex gateMu;
  std::condition_variable gateCv;
  // Guarded by gateMu, since the fetch's thread reads it and the test's thread sets it.
  bool release = false;
  // The title fetch holds until the test lets it go: Refresh must end without it.
  steps.localizeStep = [&](const std::string&) {
    j.add("localize");
    std::unique_lock lock(gateMu);
    gateCv.wait(lock, [&] { return release; });
    j.add("localized");
  };
  // The fetch is started before the metadata sync.
  steps.syncStep = [&](const std::string&) {
    // The fetch runs on a thread of its own. Without this wait the scheduler would decide whether
    // "localize" or "sync" comes first in the journal, and the exact list below would fail now and
    // then.
    EXPECT_TRUE(j.waitCount("localize", 1));
    j.add("sync");
  };
  std::chrono::system_clock::time_point began;
  steps.queuedStep = [&](std::chrono::system_clock::time_point t) {
    // Needs no lock: the queued step runs before refreshNow returns, and the test reads the value
    // after that.
    began = t;
    j.add("runQueuedHistory");
  };
  Server s(std::move(parts));
  // Without this the refreshNow below would wait for the tools and never return.
  s.refresher().toolsReady().raise();
  auto before = std::chrono::system_clock::now();
  s.refresher().refreshNow();
  auto after = std::chrono::system_clock::now();

  // "localized" is absent although refreshNow has returned, which shows the refresh did not wait
  // for the fetch still held at the gate.
  EXPECT_EQ(j.names(), (std::vector<std::string>{"scanPrivate", "scan", "lookupReset", "forgetPrivate", "localize",
                                                 "sync", "checkWishArrivals", "items", "updateRatings",
                                                 "runQueuedHistory", "detect", "syncSubtitles"}));
  EXPECT_GE(began, before);
  EXPECT_LE(began, after);
  {
    // The held fetch uses this test's mutex, condition variable and journal, so it is let go and
    // seen to finish before the test ends.
    std::lock_guard lock(gateMu);
    release = true;
  }
  gateCv.notify_all();
  EXPECT_TRUE(j.waitCount("localized", 1));
}

// Three refreshes share one analysis: the first is held in detection while two more come and go.
TEST(Refresh, TheAnalysisOfTheSoundRunsOnceAtATimeAndOnceMoreForARefreshMeanwhile) {
  Journal j;
  RecordingParts steps(j);
  Server::Parts parts;
  steps.giveTo(parts);
  // Each analysis step notes how many run at once; the first detection holds until let go.
  std::mutex mu;
  int running = 0, most = 0;
  testing::Gate gate;
  auto analysing = [&](const char* name, bool held) {
    {
      std::lock_guard lock(mu);
      // The counter goes up before the maximum is taken, so one step alone gives 1 and an overlap
      // of two gives 2.
      most = std::max(most, ++running);
    }
    j.add(name);
    // Holds outside the lock. With mu kept here, an overlapping step would block before it was
    // counted and the overlap would go unseen.
    if (held) gate.hold();
    std::lock_guard lock(mu);
    --running;
  };
  // Every detection calls hold, but the test releases once; the later passes rely on the gate
  // staying open.
  steps.detectStep = [&] { analysing("detect", true); };
  steps.timingStep = [&] { analysing("syncSubtitles", false); };
  Server s(std::move(parts));
  s.refresher().toolsReady().raise();
  // Needs its own thread, because this refresh does not return while its detection is held.
  std::thread first([&] { s.refresher().refreshNow(); });
  gate.waitEntered();
  // Two refreshes meanwhile run their other steps and leave the analysis to the running one.
  s.refresher().refreshNow();
  s.refresher().refreshNow();
  // Both calls returned with the gate still closed, so they did not wait for the analysis. The
  // scan count is 3, one for each refresh, while detection stands at 1.
  EXPECT_EQ(j.count("scan"), 3);
  EXPECT_EQ(j.count("detect"), 1);
  EXPECT_EQ(j.count("syncSubtitles"), 0);
  gate.release();
  first.join();
  // Keeps the two analysis steps and drops the rest, whose order among three refreshes is not
  // under test.
  auto analysed = [&] {
    std::vector<std::string> out;
    for (const std::string& name : j.names()) {
      if (name == "detect" || name == "syncSubtitles") out.push_back(name);
    }
    return out;
  };
  // The running one went over the library once more, for both, detection first each time.
  EXPECT_EQ(analysed(), (std::vector<std::string>{"detect", "syncSubtitles", "detect", "syncSubtitles"}));
  EXPECT_EQ(most, 1);
  // Ended, the next refresh runs it itself, once.
  s.refresher().refreshNow();
  // Two passes so far and one now make 3. A request left over from the earlier refreshes would
  // make it 4.
  EXPECT_EQ(j.count("detect"), 3);
  EXPECT_EQ(j.count("syncSubtitles"), 3);
}

TEST(Refresh, UnsetStepsAreSkipped) {
  Server s;
  s.refresher().toolsReady().raise();
  s.refresher().refreshNow();  // no part given: nothing to do, and nothing breaks
}

// The start time matters because the queued step receives it: it must be the moment the refresh
// was asked for, not the moment the tools came.
TEST(Refresh, WaitsForTheToolsAndNotesItsStartBeforeTheWait) {
  Journal j;
  RecordingParts steps(j);
  Server::Parts parts;
  steps.giveTo(parts);
  std::chrono::system_clock::time_point began;
  steps.queuedStep = [&](std::chrono::system_clock::time_point t) {
    began = t;
    j.add("runQueuedHistory");
  };
  Server s(std::move(parts));
  std::thread run([&] { s.refresher().refreshNow(); });
  // Gives the thread time to note its start and reach the wait. The journal must still be empty
  // then, so no step at all runs without the tools.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(j.names().empty());
  auto raisedAt = std::chrono::system_clock::now();
  s.refresher().toolsReady().raise();
  // The join also makes it safe to read began, which the other thread wrote.
  run.join();
  EXPECT_EQ(j.count("syncSubtitles"), 1);
  EXPECT_LT(began, raisedAt);
}

// Three rescans before the tools are ready must leave one waiting run, and later rescans must each
// get a run.
TEST(Refresh, RescansWithoutToolsAnswerAtOnceAndParkOneRun) {
  Journal j;
  RecordingParts steps(j);
  Server::Parts parts;
  steps.giveTo(parts);
  std::mutex mu;
  std::vector<std::chrono::system_clock::time_point> begans;
  steps.queuedStep = [&](std::chrono::system_clock::time_point t) {
    std::lock_guard lock(mu);
    begans.push_back(t);
  };
  Server s(std::move(parts));
  // Calls the handler directly, with no listening socket in between.
  auto h = [&s](http::Request& r, http::ResponseWriter& w) { s.refresher().handleRescan(r, w); };

  std::chrono::system_clock::time_point lastStart;
  for (int i = 0; i < 3; ++i) {
    // Overwritten on each pass, so after the loop it holds the moment just before the third
    // request.
    lastStart = std::chrono::system_clock::now();
    auto rec = testing::run(h, rescan());
    EXPECT_EQ(rec.status(), 202);
    EXPECT_EQ(rec.body(), "");
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(j.names().empty());

  s.refresher().toolsReady().raise();
  ASSERT_TRUE(j.waitCount("syncSubtitles", 1));
  // Room for a second or third run to show itself, in case the requests had been queued one by
  // one.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(j.count("scan"), 1);
  EXPECT_EQ(j.count("syncSubtitles"), 1);
  {
    // The parked run stands for the last start too: it counts as begun after it.
    std::lock_guard lock(mu);
    ASSERT_EQ(begans.size(), 1u);
    // If the waiting run kept the first request's start, this would fail: the time handed to the
    // queued step has to move on with each request that joins it.
    EXPECT_GE(begans[0], lastStart);
  }

  // With the tools there, every start runs.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(testing::run(h, rescan()).status(), 202);
  // One run from before and two from the loop make 3. The wait is needed because the handler
  // answers before the run is over.
  EXPECT_TRUE(j.waitCount("syncSubtitles", 3));
}

// The tools are never raised here, so the test passes only if destroying the server ends the
// waiting run; otherwise the inner scope would hang. The journal and recorder stand outside that
// scope and can be read afterwards.
TEST(Refresh, ARunWaitingForTheToolsEndsWithTheServer) {
  Journal j;
  RecordingParts steps(j);
  {
    Server::Parts parts;
    steps.giveTo(parts);
    Server s(std::move(parts));
    s.refresher().startRefresh();
    s.refresher().watchFolders({});
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(j.names().empty());
}

// Folder watchers that stay until stopped and let the test fire their change callbacks.
class FakeWatchers final : public FolderWatcher {
 public:
  struct Watch {
    std::string folder;
    std::stop_token stop;
    std::function<void()> changed;
  };

  // Blocks like a real watcher, on the thread that called it, until its stop token fires. A folder
  // set to fail returns its error at once and is never listed among the started ones.
  Result<void> watch(const std::string& folder, std::stop_token stop, const std::function<void()>& changed) override {
    // Read without the lock, so failOn must be called before any watching starts.
    if (auto it = failing_.find(folder); it != failing_.end()) return fail(it->second);
    {
      std::lock_guard lock(mu_);
      // Keeps copies of the token and the callback: the test can fire the change itself and later
      // see whether this watcher was told to stop.
      watches_.push_back({folder, stop, changed});
    }
    cv_.notify_all();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is always false, so nothing but the stop request ends this wait. The mutex and
    // condition variable are local because no one else notifies them.
    cv.wait(lock, stop, [] { return false; });
    return {};
  }
  void failOn(std::string folder, std::string message) { failing_[std::move(folder)] = std::move(message); }

  // Waits until `n` watchers have started, and returns all that did.
  std::vector<Watch> waitStarted(std::size_t n) {
    std::unique_lock lock(mu_);
    // Gives up after ten seconds and returns whatever has started, which is why callers check the
    // size before they index. Stopped watchers stay in the list, in the order they started.
    cv_.wait_for(lock, 10s, [&] { return watches_.size() >= n; });
    return watches_;
  }

 private:
  std::map<std::string, std::string> failing_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Watch> watches_;
};

// Ten changes about 30 ms apart, well inside the 300 ms quiet time, must keep pushing the refresh
// back until they end.
TEST(Watching, ChangesCloserThanTheQuietTimeGiveOneRefreshAfterTheLast) {
  Journal j;
  RecordingParts steps(j);
  FakeWatchers watchers;
  Server::Parts parts;
  steps.giveTo(parts);
  parts.refresh.quietTime = 300ms;
  parts.folderWatcher = &watchers;
  Server s(std::move(parts));
  s.refresher().toolsReady().raise();
  s.refresher().watchFolders({"/media/films"});
  auto w = watchers.waitStarted(1);
  ASSERT_EQ(w.size(), 1u);

  Clock::time_point last;
  for (int i = 0; i < 10; ++i) {
    // Taken before the change is fired. The quiet time starts no earlier than this, so the
    // distance checked below cannot come out under 300 ms through the test's own delay.
    last = Clock::now();
    w[0].changed();
    std::this_thread::sleep_for(30ms);
  }
  ASSERT_TRUE(j.waitCount("syncSubtitles", 1));
  EXPECT_GE(j.firstAt("scanPrivate") - last, 300ms);
  // Twice the quiet time, enough for a second refresh to appear if an earlier change had left one
  // behind.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(j.count("scanPrivate"), 1);
}

TEST(Watching, ARunningScanHoldsTheRefreshBack) {
  Journal j;
  RecordingParts steps(j);
  FakeWatchers watchers;
  // Both values are atomic because the refresher asks about the scan from its own thread while the
  // test reads and writes here.
  std::atomic<bool> scanning = true;
  std::atomic<int> looks = 0;
  Server::Parts parts;
  steps.giveTo(parts);
  parts.refresh.quietTime = 50ms;
  parts.refresh.scanPoll = 20ms;
  steps.scanningNow = [&] {
    ++looks;
    return scanning.load();
  };
  parts.folderWatcher = &watchers;
  Server s(std::move(parts));
  s.refresher().toolsReady().raise();
  s.refresher().watchFolders({"/media/films"});
  auto w = watchers.waitStarted(1);
  ASSERT_EQ(w.size(), 1u);

  w[0].changed();
  // After 50 ms of quiet, a look every 20 ms leaves time for many more than the three looks asked
  // for below, so a slow machine still passes.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(j.count("scanPrivate"), 0);
  EXPECT_GE(looks.load(), 3);
  // Noted before the flag changes, so a refresh let through by the change cannot carry an earlier
  // time.
  auto endedAt = Clock::now();
  scanning = false;
  ASSERT_TRUE(j.waitCount("syncSubtitles", 1));
  EXPECT_GE(j.firstAt("scanPrivate"), endedAt);
}

// Checks two things: a new folder list stops the old watchers, and changes go on being served by a
// single task however often the list is replaced.
TEST(Watching, NewFoldersReplaceTheWatchersAndTheQuietTaskStaysOne) {
  Journal j;
  RecordingParts steps(j);
  FakeWatchers watchers;
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool open = false;
  Server::Parts parts;
  steps.giveTo(parts);
  parts.refresh.quietTime = 50ms;
  // The first refresh holds in its first step until the test opens the gate.
  steps.scanPrivateStep = [&] {
    j.add("scanPrivate");
    std::unique_lock lock(gateMu);
    // The flag stays true once set, so the second refresh passes here without stopping.
    gateCv.wait(lock, [&] { return open; });
  };
  parts.folderWatcher = &watchers;
  Server s(std::move(parts));
  s.refresher().toolsReady().raise();

  s.refresher().watchFolders({"/media/a", "/media/b"});
  // Both old watchers must be in the list before the folders are replaced; that makes "/media/c"
  // the third entry, which all[2] relies on.
  auto first = watchers.waitStarted(2);
  ASSERT_EQ(first.size(), 2u);
  s.refresher().watchFolders({"/media/c"});
  auto all = watchers.waitStarted(3);
  ASSERT_EQ(all.size(), 3u);
  for (const auto& w : all) {
    // The stop must be requested for "/media/a" and "/media/b" and not for "/media/c".
    EXPECT_EQ(w.stop.stop_requested(), w.folder != "/media/c") << w.folder;
  }

  const auto& current = all[2];
  ASSERT_EQ(current.folder, "/media/c");
  current.changed();
  ASSERT_TRUE(j.waitCount("scanPrivate", 1));
  // A change during the refresh waits for it: a second quiet-refresh task would start
  // a refresh of its own now.
  current.changed();
  // Six quiet times: long enough for a second task to begin its own refresh and push the count to
  // 2 while the first is still held.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(j.count("scanPrivate"), 1);
  {
    std::lock_guard lock(gateMu);
    open = true;
  }
  gateCv.notify_all();
  EXPECT_TRUE(j.waitCount("syncSubtitles", 2));
  std::this_thread::sleep_for(200ms);
  // The change made during the first refresh gives exactly one more, so the count ends at 2.
  EXPECT_EQ(j.count("scanPrivate"), 2);
}

TEST(Watching, AFailingWatcherIsLoggedAndTheOthersGoOn) {
  Journal j;
  RecordingParts steps(j);
  FakeWatchers watchers;
  // The message set here must reach the log unchanged, after the folder's name and before the note
  // about the regular scan.
  watchers.failOn("/mnt/off", "inotify_add_watch /mnt/off: No such device");
  Server::Parts parts;
  steps.giveTo(parts);
  parts.refresh.quietTime = 20ms;
  parts.folderWatcher = &watchers;
  // Starts before the server, so a line logged as soon as watching begins is caught.
  testing::LogCapture logs;
  Server s(std::move(parts));
  s.refresher().toolsReady().raise();
  s.refresher().watchFolders({"/mnt/off", "/media/films"});
  // The failing folder is never listed as started, so one watcher is all there is to wait for.
  auto w = watchers.waitStarted(1);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].folder, "/media/films");

  const std::string want =
      "watch /mnt/off: inotify_add_watch /mnt/off: No such device (new files there are found by the regular scan)";
  // The failure is logged from another thread, so the test looks again every 5 ms, for at most ten
  // seconds.
  auto deadline = Clock::now() + 10s;
  while (logs.lines().empty() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{want});

  // One folder's failure must neither stop the other watcher nor cut its changes off from the
  // refresh.
  EXPECT_FALSE(w[0].stop.stop_requested());
  w[0].changed();
  EXPECT_TRUE(j.waitCount("syncSubtitles", 1));
}

TEST(Watching, WatchFoldersTakesTheMediaFoldersOutsideThePrivateOnes) {
  testing::TempDir dir;
  FakeWatchers watchers;
  Config cfg;
  cfg.MediaDirs = std::vector<std::string>{"/media/films", "/media/private/more", "/media/shows"};
  // "/media/private/more" lies below this folder, so it must be left out although it is listed as
  // a media folder.
  cfg.PrivateDirs = {"/media/private"};
  Server::Parts parts;
  parts.folderWatcher = &watchers;
  auto s = Server::create(dir.path(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
  ASSERT_TRUE(s.has_value()) << s.error().message();
  (*s)->refresher().watchConfiguredFolders();
  watchers.waitStarted(2);
  std::this_thread::sleep_for(50ms);  // room for a watcher that should not be there
  // Two have already started, so this returns at once, with a third included if one was wrongly
  // begun.
  auto w = watchers.waitStarted(2);
  std::vector<std::string> folders;
  for (const auto& x : w) folders.push_back(x.folder);
  // The watchers run side by side and may start in either order.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"/media/films", "/media/shows"}));
}

// Nine items with repeats must come out as two lists of ids, without repeats and in the order
// first seen.
TEST(Rate, OneEntryPerTitleFilmsFirst) {
  std::vector<std::string> films, shows;
  int calls = 0;
  std::map<std::string, int> asked;
  const std::map<std::string, std::string> ids = {
      {"film:1", "tt1"}, {"show:9", "tt9"}, {"film:2", "tt2"}, {"show:3", "tt3"}, {"film:empty", ""}};
  // The library's items with their ids, and the ratings store's update.
  struct Rated final : RatedTitles, RatingsUpdate {
    std::map<std::string, int>& asked;
    const std::map<std::string, std::string>& ids;
    std::function<void(const std::vector<std::string>&, const std::vector<std::string>&)> updated;
    Rated(std::map<std::string, int>& a, const std::map<std::string, std::string>& i) : asked(a), ids(i) {}
    std::vector<RatedItem> items() override {
      return std::vector<RatedItem>{
          {"film:1", false},      {"show:9", true}, {"film:1", false},  // two parts of one film
          {"film:unknown", false},                                      // no IMDb id
          {"show:9", true},       {"film:2", false}, {"film:empty", false},
          {"show:3", true},       {"show:9", true},
      };
    }
    // Counts each question, to show that repeated items are not looked up again. A missing id
    // comes back as nullopt and "film:empty" as an empty string; neither may reach the update.
    std::optional<std::string> imdbID(const std::string& key) override {
      ++asked[key];
      auto it = ids.find(key);
      if (it == ids.end()) return std::nullopt;
      return it->second;
    }
    void update(const std::vector<std::string>& f, const std::vector<std::string>& sh) override { updated(f, sh); }
  } rated(asked, ids);
  rated.updated = [&](const std::vector<std::string>& f, const std::vector<std::string>& sh) {
    ++calls;
    films = f;
    shows = sh;
  };
  Server::Parts parts;
  parts.refresh.ratedTitles = &rated;
  parts.refresh.ratings = &rated;
  Server s(std::move(parts));
  s.refresher().toolsReady().raise();
  s.refresher().refreshNow();
  EXPECT_EQ(calls, 1);
  // "film:1" occurs twice and gives one "tt1"; "film:unknown" and "film:empty" give nothing. "tt9"
  // stands before "tt3" below because its series comes first among the items.
  EXPECT_EQ(films, (std::vector<std::string>{"tt1", "tt2"}));
  EXPECT_EQ(shows, (std::vector<std::string>{"tt9", "tt3"}));
  for (const auto& [key, n] : asked) EXPECT_EQ(n, 1) << key;
  // The nine items hold six different keys, counting the two without a usable id, and each was
  // asked for once.
  EXPECT_EQ(asked.size(), 6u);
}

// The program's own wiring: the ratings step gets the main library's titles and their
// IMDb ids from the metadata store, a series once for all its episodes.
TEST(Rate, TheServerHandsTheLibrarysTitlesToTheRatings) {
  testing::TempDir dir;
  using historytest::record;
  // Written before the server is created, which loads these four records as its library.
  historytest::writeIndex(dir.path() + "/library.v2.json",
                          {record("/m/Heat (1995).mkv", "Heat", 1995), record("/m/Office/S01E01.mkv", "Pilot", 0, "The Office"),
                           record("/m/Office/S01E02.mkv", "Diversity Day", 0, "The Office"),
                           record("/m/Unknown.mkv", "Unknown", 0)});
  std::vector<std::string> films, shows;
  // No scan, no online work; the ratings store's update keeps what it is given.
  struct KeptRatings final : RatingsUpdate {
    std::vector<std::string>& films;
    std::vector<std::string>& shows;
    KeptRatings(std::vector<std::string>& f, std::vector<std::string>& sh) : films(f), shows(sh) {}
    void update(const std::vector<std::string>& f, const std::vector<std::string>& sh) override {
      films = f;
      shows = sh;
    }
  } kept(films, shows);
  // The indexed paths are not files the test made, so a real scan must not touch the index. The
  // null sync below likewise leaves the metadata records as the test sets them.
  refreshtest::NoScans noScans;
  Server::Parts parts;
  parts.refresh.scans = &noScans;
  parts.refresh.metadata = &nullMetadataSync();
  parts.refresh.ratings = &kept;
  auto s = Server::create(dir.path(), "CP1255", 0, web::Files::embedded(), Config{}, std::move(parts));
  ASSERT_TRUE(s.has_value()) << s.error().message();
  ASSERT_EQ((*s)->library().Size(), 4u);
  {
    (*s)->metadata()->records().change([](meta::Records& items) {
      // The keys must match what the server derives from the index: title and year for the film,
      // the series name for both episodes. "Unknown" gets no record and so no id.
      items["movie:heat:1995"] = meta::Meta{.title = "Heat", .imdb = "tt0113277"};
      items["show:the office"] = meta::Meta{.title = "The Office", .imdb = "tt0386676"};
    });
  }
  (*s)->refresher().toolsReady().raise();
  (*s)->refresher().refreshNow();
  EXPECT_EQ(films, std::vector<std::string>{"tt0113277"});
  // The two episodes share one series key, so its id appears once.
  EXPECT_EQ(shows, std::vector<std::string>{"tt0386676"});
}

TEST(FilmDatabaseKey, TheSettingWinsOverTheBuiltInKey) {
  struct Case {
    std::string setting;
    std::optional<std::string> builtIn;  // absent: the program has none
    std::string want;
  };
  // The four pairings of a set or empty setting with a present or absent built-in key; with
  // neither, the result is an empty string.
  const Case cases[] = {
      {"mine", "built", "mine"},
      {"", "built", "built"},
      {"", std::nullopt, ""},
      {"mine", std::nullopt, "mine"},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.TMDBKey = c.setting;
    const settingstest::FixedKeys keys(c.builtIn.value_or(""));
    EXPECT_EQ(filmDatabaseKey(cfg, keys), c.want) << c.setting;
  }
}

TEST(FilmDatabaseKey, TheRefreshHandsTheConfiguredKeyOn) {
  testing::TempDir dir;
  Config cfg;
  cfg.TMDBKey = "k-from-settings";
  // Needed because the title fetch and the sync may hand over their keys from different threads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> keys;
  const settingstest::FixedKeys builtIn("built-in");
  Server::Parts parts;
  parts.keys = &builtIn;
  auto keep = [&](const std::string& key) {
    {
      std::lock_guard lock(mu);
      keys.push_back(key);
    }
    cv.notify_all();
  };
  // The title fetch and the sync keep the key they are given.
  struct KeptKeys final : MetadataSync {
    std::function<void(const std::string&)> keep;
    void localize(const std::string& key) override { keep(key); }
    void sync(const std::string& key) override { keep(key); }
  } metadata;
  metadata.keep = keep;
  parts.refresh.metadata = &metadata;
  auto s = Server::create(dir.path(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
  ASSERT_TRUE(s.has_value()) << s.error().message();
  (*s)->refresher().toolsReady().raise();
  (*s)->refresher().refreshNow();
  std::unique_lock lock(mu);
  // refreshNow does not wait for the title fetch, so its key may arrive after the call returns.
  // The lock stays held while the list is compared.
  cv.wait_for(lock, 10s, [&] { return keys.size() >= 2; });
  // Both calls get the same key, so the order in which they arrive makes no difference.
  EXPECT_EQ(keys, (std::vector<std::string>{"k-from-settings", "k-from-settings"}));
}

}  // namespace
}  // namespace vimbrel::server
