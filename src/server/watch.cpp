// The folder watchers and the quiet-refresh task: a burst of changes in the media
// folders (a copy of fifty files, say) gives one refresh once the folders have been
// quiet for a while, not one per file.
#include <system_error>

#include "log/log.h"
#include "server/server.h"
#include "server/watching.h"

namespace vimbrel::server {

void Kick::put() {
  {
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  cv_.notify_one();
}

bool Kick::take(std::stop_token stop) {
  std::unique_lock lock(mu_);
  if (!cv_.wait(lock, stop, [&] { return pending_; })) return false;
  pending_ = false;
  return true;
}

bool Kick::takeWithin(std::chrono::milliseconds within, std::stop_token stop) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, stop, within, [&] { return pending_; })) return false;
  pending_ = false;
  return true;
}

void Watching::close() {
  life_.request_stop();
  {
    std::lock_guard lock(mu);
    if (stop) stop->request_stop();
  }
  // A task may still start another (a refresh starts the title fetch): closing first
  // makes such a start a no-op, and the loop takes whatever got in before.
  std::list<Task> all;
  {
    std::lock_guard lock(tasksMu_);
    closed_ = true;
    all.swap(tasks_);
  }
  for (Task& t : all) {
    if (t.thread.joinable()) t.thread.join();
  }
}

void Watching::reap() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    if (it->thread.joinable()) it->thread.join();
    it = tasks_.erase(it);
  }
}

bool Watching::spawn(std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(tasksMu_);
  if (closed_) return false;
  reap();
  auto it = tasks_.emplace(tasks_.end());
  try {
    it->thread = std::thread([this, it, fn = std::move(fn), stop = life_.get_token()] {
      fn(stop);
      std::lock_guard done(tasksMu_);
      it->done = true;
    });
  } catch (const std::system_error& e) {
    tasks_.erase(it);
    log::logf("background task: %s", e.what());
    return false;
  }
  return true;
}

bool Watching::pause(std::chrono::milliseconds d, std::stop_token stop) {
  std::unique_lock lock(pauseMu_);
  pauseCv_.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

void Server::watchConfiguredFolders() {
  Config cfg = config();
  std::vector<std::string> folders;
  for (const auto& folder : cfg.mediaDirs()) {
    // What lies in a private folder never starts a refresh of the main library.
    if (!insideAny(folder, cfg.PrivateDirs)) folders.push_back(folder);
  }
  watchFolders(folders);
}

void Server::watchFolders(const std::vector<std::string>& folders) {
  Watching& w = *watching_;
  std::lock_guard lock(w.mu);
  if (!w.once) {
    w.once = true;
    w.spawn([this](std::stop_token stop) { refreshWhenQuiet(stop); });
  }
  if (w.stop) w.stop->request_stop();
  w.stop.emplace();
  if (!parts_.watchFolder) return;
  std::function<void()> changed = [kick = w.kick] { kick->put(); };
  for (const auto& folder : folders) {
    w.spawn([this, folder, changed, token = w.stop->get_token()](std::stop_token) {
      if (auto watched = parts_.watchFolder(folder, token, changed); !watched) {
        log::logf("watch %s: %v (new files there are found by the regular scan)", folder, watched.error());
      }
    });
  }
}

void Server::refreshWhenQuiet(std::stop_token stop) {
  Watching& w = *watching_;
  const RefreshSteps& st = parts_.refresh;
  while (w.kick->take(stop)) {
    // Every further change starts the quiet time again.
    while (w.kick->takeWithin(st.quietTime, stop)) {
    }
    if (stop.stop_requested()) return;
    // A refresh now would only queue one more scan pass behind the running one.
    while (st.scanRunning ? st.scanRunning() : lib_->Scanning()) {
      if (!w.pause(st.scanPoll, stop)) return;
    }
    // Changes during this run leave their kick pending: they start the next pass.
    refresh(stop);
  }
}

}  // namespace vimbrel::server
