// The library refresh and the folder watching: the refresh run (refresh.h has what it
// does and when it starts), the background starts of POST /api/rescan and of a settings
// change, at most one of which waits for the video tools, the folder watchers on the
// media folders and the quiet-refresh task they kick. Refresher owns the watchers' stop
// signal and change signal and the state of the run that waits for the tools; its
// threads are tasks of the server's Watching, which stops and joins them.
//
// Thread-safety: every public method may be called from any thread. watchMu_ is held
// while the watchers are replaced (and while stopWatchers stops them); runsMu_ guards
// the waiting run's flag and start time; analysisMu_ guards the flags of the analysis
// run. The steps (refresh.h) run with none of them held.
//
// Lock order: watchMu_, then the task list of Watching (spawn). runsMu_ and analysisMu_
// are leaves: held, they call nothing. A refresh run takes no lock of this feature while its steps run, so
// a step may start another refresh; the settings' lock (ConfigSource) is taken and let
// go by each step that reads the film-database key.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/request.h"
#include "http/response.h"
#include "server/latch.h"
#include "server/library/folder_watcher.h"
#include "server/library/library_scans.h"
#include "server/library/rated_titles.h"
#include "server/library/ratings_update.h"
#include "server/library/refresh.h"
#include "server/seams/built_in_keys.h"
#include "server/seams/imports.h"
#include "server/seams/intro_detection.h"
#include "server/seams/metadata_sync.h"
#include "server/seams/private_folders.h"
#include "server/seams/settings.h"
#include "server/seams/subtitle_timing.h"
#include "server/seams/wish_arrivals.h"
#include "server/watching.h"

namespace vimbrel::server {

class Refresher {
 public:
  struct Needs {
    // The parts the steps belong to (refresh.h), each the server's choice.
    LibraryScans& scans;
    PrivateFolders& privateFolders;
    MetadataSync& metadata;
    WishArrivals& arrivals;
    RatedTitles& ratedTitles;
    RatingsUpdate& ratings;
    Imports& imports;
    IntroDetection& introDetection;
    SubtitleTiming& subtitleTiming;
    // The program's own film-database key, used when the settings give none.
    const BuiltInKeys& keys;
    // The lookup switch and the quiet times; read at every run, so the switch installed
    // after this feature is made is the one reset.
    const RefreshSteps& steps;
    // The media folders and the film-database key.
    const ConfigSource& config;
    // The tasks every thread of this feature runs as.
    Watching& tasks;
    // Watches each folder of watchFolders.
    FolderWatcher& watcher;
  };

  explicit Refresher(Needs needs);
  Refresher(const Refresher&) = delete;
  Refresher& operator=(const Refresher&) = delete;

  // The library refresh, run to its end on the caller's thread (see refresh.h).
  void refreshNow();
  // Starts a refresh in the background. While the tools are missing one started run
  // waits for them and absorbs the later starts.
  void startRefresh();
  // Starts the folder watchers on the configured media folders.
  void watchConfiguredFolders();
  // Replaces the running folder watchers with one per folder.
  void watchFolders(const std::vector<std::string>& folders);
  // Stops the running folder watchers (the server's end, before its tasks are joined).
  void stopWatchers();
  // Raised once FFmpeg and FFprobe are usable (start-up, or the tools' download); no run
  // gets past it before.
  Latch& toolsReady() { return toolsReady_; }

  void handleRescan(http::Request& r, http::ResponseWriter& w);

 private:
  // The refresh, ending early once `stop` is requested (the server is going away).
  void refresh(std::stop_token stop);
  // Its steps after the wait for the tools.
  void refreshSteps(std::chrono::system_clock::time_point began, std::stop_token stop);
  void rate();
  // The last step: the intro detection, then the subtitle timing check, as one run at a
  // time. Asked for while it runs, it returns at once and the running one goes over the
  // library once more after it ends.
  void analyse(std::stop_token stop);
  void refreshWhenQuiet(std::stop_token stop);

  Needs n_;
  Latch toolsReady_;

  // Held while the watchers are replaced.
  std::mutex watchMu_;
  // The stop signal of the current set of watchers; absent before the first start.
  std::optional<std::stop_source> watchStop_;
  // Shared with the watchers' callbacks, which may hold a copy.
  std::shared_ptr<Kick> kick_ = std::make_shared<Kick>();
  // Whether the quiet-refresh task was started.
  bool quietStarted_ = false;

  // The background run that waits for the tools, at most one: `waiting_` while it
  // waits; `waitBegan_` is the time of the latest start it stands for.
  std::mutex runsMu_;
  bool waiting_ = false;
  std::chrono::system_clock::time_point waitBegan_;

  // The analysis of the films' sound: `analysing_` while it runs, `analyseAgain_` when a
  // refresh asked for it meanwhile.
  std::mutex analysisMu_;
  bool analysing_ = false;
  bool analyseAgain_ = false;
};

}  // namespace vimbrel::server
