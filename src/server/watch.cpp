// The server's tasks and the change signal the folder watchers kick (watching.h); the
// watchers and the quiet-refresh task themselves are the refresher's
// (library/refresher.cpp).
#include <system_error>

#include "log/log.h"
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

}  // namespace vimbrel::server
