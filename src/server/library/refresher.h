// The library refresh and the folder watching: the refresh run (refresh.h has what it
// does and when it starts), the background starts of POST /api/rescan and of a settings
// change, at most one of which waits for the video tools, the folder watchers on the
// media folders and the quiet-refresh task they kick. Refresher owns the watchers' stop
// signal and change signal and the state of the run that waits for the tools; its
// threads are tasks of the server's Watching, which stops and joins them.
//
// Thread-safety: every public method may be called from any thread. watchMu_ is held
// while the watchers are replaced (and while stopWatchers stops them); runsMu_ guards
// the waiting run's flag and start time. The steps (RefreshSteps) run with neither held.
//
// Lock order: watchMu_, then the task list of Watching (spawn). runsMu_ is a leaf: held,
// it calls nothing. A refresh run takes no lock of this feature while its steps run, so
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
#include "media/library.h"
#include "server/latch.h"
#include "server/library/folder_watcher.h"
#include "server/library/refresh.h"
#include "server/seams/settings.h"
#include "server/watching.h"

namespace vimbrel::server {

class Refresher {
 public:
  struct Needs {
    // The steps of other features; read at every run, so steps installed after this
    // feature is made are run.
    const RefreshSteps& steps;
    // The scans' defaults, and the quiet-refresh task's check for a running scan.
    media::Library& library;
    media::Library& privateLibrary;
    // The media folders and the film-database key.
    const ConfigSource& config;
    // The tasks every thread of this feature runs as.
    Watching& tasks;
    // Raised once FFmpeg and FFprobe are usable; no run gets past it before.
    const Latch& toolsReady;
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

  void handleRescan(http::Request& r, http::ResponseWriter& w);

 private:
  // The refresh, ending early once `stop` is requested (the server is going away).
  void refresh(std::stop_token stop);
  // Its steps after the wait for the tools.
  void refreshSteps(std::chrono::system_clock::time_point began, std::stop_token stop);
  void rate();
  void refreshWhenQuiet(std::stop_token stop);

  Needs n_;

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
};

}  // namespace vimbrel::server
