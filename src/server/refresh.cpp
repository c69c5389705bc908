#include "server/refresh.h"

#include <unordered_set>

#include "server/seams/lookup_switch.h"
#include "server/server.h"
#include "server/watching.h"

namespace vimbrel::server {

namespace {

template <class F, class... Args>
void call(const F& f, const Args&... args) {
  if (f) f(args...);
}

}  // namespace

std::string filmDatabaseKey(const Config& cfg, const RefreshSteps& steps) {
  if (!cfg.TMDBKey.empty()) return cfg.TMDBKey;
  return steps.builtInKey ? steps.builtInKey() : std::string();
}

void Server::refreshNow() { refresh(std::stop_token()); }

void Server::refresh(std::stop_token stop) {
  auto began = std::chrono::system_clock::now();
  // Without the video tools the library stays as its cache had it.
  if (!toolsReady.wait(stop)) return;
  refreshSteps(began, stop);
}

void Server::refreshSteps(std::chrono::system_clock::time_point began, std::stop_token stop) {
  const RefreshSteps& st = parts_.refresh;
  // Each step handles and logs its own failures; one that fails does not hold back the
  // next. Only a server that is going away ends the run early.
  const std::function<void()> steps[] = {
      [&] { st.scanPrivate ? st.scanPrivate() : priv_->Scan(); },
      [&] { st.scan ? st.scan() : lib_->Scan(); },
      [&] {
        if (st.lookups != nullptr) st.lookups->lookupReset();
      },
      [&] { call(st.forgetPrivate); },
      [&] {
        if (!st.localize) return;
        std::string key = server::filmDatabaseKey(config(), st);
        watching_->spawn([this, key](std::stop_token) { parts_.refresh.localize(key); });
      },
      [&] { call(st.sync, server::filmDatabaseKey(config(), st)); },
      [&] { call(st.checkWishArrivals); },
      [&] { rate(); },
      [&] { call(st.runQueuedHistory, began); },
      [&] { call(st.detect); },
      [&] { call(st.syncSubtitles); },
  };
  for (const auto& step : steps) {
    if (stop.stop_requested()) return;
    step();
  }
}

void Server::rate() {
  const RefreshSteps& st = parts_.refresh;
  std::vector<std::string> films, shows;
  std::unordered_set<std::string> seen;
  if (st.items) {
    for (const RatedItem& item : st.items()) {
      // The parts of one film and the episodes of one show share a title key.
      if (!seen.insert(item.titleKey).second) continue;
      std::optional<std::string> id = st.imdbID ? st.imdbID(item.titleKey) : std::nullopt;
      if (!id || id->empty()) continue;
      (item.isEpisode ? shows : films).push_back(std::move(*id));
    }
  }
  call(st.updateRatings, films, shows);
}

void Server::startRefresh() {
  Watching& w = *watching_;
  auto began = std::chrono::system_clock::now();
  if (toolsReady.raised()) {
    // Runs may overlap: the library scan coalesces, and every later step has its own
    // one-pass-at-a-time guard, so a long detection pass does not hold back a scan.
    w.spawn([this, began](std::stop_token stop) { refreshSteps(began, stop); });
    return;
  }
  {
    std::lock_guard lock(w.runsMu);
    // The waiting run stands for every start it absorbed: it begins after the latest,
    // so a history import queued just before that start is still run.
    w.waitBegan = began;
    if (w.waiting) return;
    w.waiting = true;
  }
  bool started = w.spawn([this, &w](std::stop_token stop) {
    if (!toolsReady.wait(stop)) return;
    std::chrono::system_clock::time_point since;
    {
      std::lock_guard lock(w.runsMu);
      w.waiting = false;
      since = w.waitBegan;
    }
    refreshSteps(since, stop);
  });
  if (!started) {
    std::lock_guard lock(w.runsMu);
    w.waiting = false;
  }
}

void Server::handleRescan(http::Request&, http::ResponseWriter& w) {
  startRefresh();
  w.writeHeader(202);
}

}  // namespace vimbrel::server
