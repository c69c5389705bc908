// The library refresh run and its background starts (what it does: refresh.h), and the
// folder watchers and the quiet-refresh task: a burst of changes in the media folders (a
// copy of fifty files, say) gives one refresh once the folders have been quiet for a
// while, not one per file.
#include "server/library/refresher.h"

#include <unordered_set>
#include <utility>

#include "log/log.h"
#include "server/seams/lookup_switch.h"
#include "server/settings/config.h"

namespace vimbrel::server {

Refresher::Refresher(Needs needs) : n_(std::move(needs)) {}

void Refresher::refreshNow() { refresh(std::stop_token()); }

void Refresher::refresh(std::stop_token stop) {
  auto began = std::chrono::system_clock::now();
  // Without the video tools the library stays as its cache had it.
  if (!toolsReady_.wait(stop)) return;
  refreshSteps(began, stop);
}

void Refresher::refreshSteps(std::chrono::system_clock::time_point began, std::stop_token stop) {
  const RefreshSteps& st = n_.steps;
  // Each step handles and logs its own failures; one that fails does not hold back the
  // next. Only a server that is going away ends the run early.
  const std::function<void()> steps[] = {
      [&] { n_.scans.scanPrivate(); },
      [&] { n_.scans.scan(); },
      [&] {
        if (st.lookups != nullptr) st.lookups->lookupReset();
      },
      [&] { n_.privateFolders.forgetAll(); },
      [&] {
        std::string key = server::filmDatabaseKey(n_.config.config(), n_.keys);
        n_.tasks.spawn([this, key](std::stop_token) { n_.metadata.localize(key); });
      },
      [&] { n_.metadata.sync(server::filmDatabaseKey(n_.config.config(), n_.keys)); },
      [&] { n_.arrivals.checkArrivals(); },
      [&] { rate(); },
      [&] { n_.imports.runQueued(began); },
      [&] { analyse(stop); },
  };
  for (const auto& step : steps) {
    if (stop.stop_requested()) return;
    step();
  }
}

void Refresher::analyse(std::stop_token stop) {
  {
    std::lock_guard lock(analysisMu_);
    // The running analysis goes over the library once more when it ends, and so covers
    // what this refresh found.
    if (analysing_) {
      analyseAgain_ = true;
      return;
    }
    analysing_ = true;
  }
  for (;;) {
    // The detection first: both decode the films' sound, and never at the same time.
    if (!stop.stop_requested()) n_.introDetection.detectLibrary(stop);
    if (!stop.stop_requested()) n_.subtitleTiming.checkLibrary(stop);
    std::lock_guard lock(analysisMu_);
    if (!analyseAgain_ || stop.stop_requested()) {
      analysing_ = false;
      analyseAgain_ = false;
      return;
    }
    analyseAgain_ = false;
  }
}

void Refresher::rate() {
  std::vector<std::string> films, shows;
  std::unordered_set<std::string> seen;
  for (const RatedItem& item : n_.ratedTitles.items()) {
    // The parts of one film and the episodes of one show share a title key.
    if (!seen.insert(item.titleKey).second) continue;
    std::optional<std::string> id = n_.ratedTitles.imdbID(item.titleKey);
    if (!id || id->empty()) continue;
    (item.isEpisode ? shows : films).push_back(std::move(*id));
  }
  n_.ratings.update(films, shows);
}

void Refresher::startRefresh() {
  Watching& w = n_.tasks;
  auto began = std::chrono::system_clock::now();
  if (toolsReady_.raised()) {
    // Runs may overlap: the library scan coalesces, every later step has its own
    // one-pass-at-a-time guard, and the analysis of the sound is one run that a later
    // refresh asks to go once more, so a long detection pass does not hold back a scan.
    w.spawn([this, began](std::stop_token stop) { refreshSteps(began, stop); });
    return;
  }
  {
    std::lock_guard lock(runsMu_);
    // The waiting run stands for every start it absorbed: it begins after the latest,
    // so a history import queued just before that start is still run.
    waitBegan_ = began;
    if (waiting_) return;
    waiting_ = true;
  }
  bool started = w.spawn([this](std::stop_token stop) {
    if (!toolsReady_.wait(stop)) return;
    std::chrono::system_clock::time_point since;
    {
      std::lock_guard lock(runsMu_);
      waiting_ = false;
      since = waitBegan_;
    }
    refreshSteps(since, stop);
  });
  if (!started) {
    std::lock_guard lock(runsMu_);
    waiting_ = false;
  }
}

void Refresher::watchConfiguredFolders() {
  Config cfg = n_.config.config();
  std::vector<std::string> folders;
  for (const auto& folder : cfg.mediaDirs()) {
    // What lies in a private folder never starts a refresh of the main library.
    if (!insideAny(folder, cfg.PrivateDirs)) folders.push_back(folder);
  }
  watchFolders(folders);
}

void Refresher::watchFolders(const std::vector<std::string>& folders) {
  Watching& w = n_.tasks;
  std::lock_guard lock(watchMu_);
  if (!quietStarted_) {
    quietStarted_ = true;
    w.spawn([this](std::stop_token stop) { refreshWhenQuiet(stop); });
  }
  if (watchStop_) watchStop_->request_stop();
  watchStop_.emplace();
  std::function<void()> changed = [kick = kick_] { kick->put(); };
  for (const auto& folder : folders) {
    w.spawn([this, folder, changed, token = watchStop_->get_token()](std::stop_token) {
      if (auto watched = n_.watcher.watch(folder, token, changed); !watched) {
        log::logf("watch %s: %v (new files there are found by the regular scan)", folder, watched.error());
      }
    });
  }
}

void Refresher::refreshWhenQuiet(std::stop_token stop) {
  Watching& w = n_.tasks;
  const RefreshSteps& st = n_.steps;
  while (kick_->take(stop)) {
    // Every further change starts the quiet time again.
    while (kick_->takeWithin(st.quietTime, stop)) {
    }
    if (stop.stop_requested()) return;
    // A refresh now would only queue one more scan pass behind the running one.
    while (n_.scans.scanning()) {
      if (!w.pause(st.scanPoll, stop)) return;
    }
    // Changes during this run leave their kick pending: they start the next pass.
    refresh(stop);
  }
}

void Refresher::stopWatchers() {
  std::lock_guard lock(watchMu_);
  if (watchStop_) watchStop_->request_stop();
}

}  // namespace vimbrel::server
