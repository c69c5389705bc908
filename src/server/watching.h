// The tasks of one server: the folder watchers, the quiet-refresh task and the background
// refresh runs (library/refresher.h), and every other feature's background work. The
// server's destructor stops them and waits for them, so none outlives the object it
// works on. And the change signal the folder watchers kick.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "server/library/refresh.h"

namespace vimbrel::server {

// The change signal: room for one pending kick; a kick while one is pending is dropped.
class Kick {
 public:
  // Never waits for the taker: a watcher's callback must not stall its watcher.
  void put();
  // Waits for a kick and takes it; false when `stop` came first.
  bool take(std::stop_token stop);
  // Takes a kick that is pending or comes within `within`; false when none came (or
  // `stop` was requested).
  bool takeWithin(std::chrono::milliseconds within, std::stop_token stop);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;
};

class Watching {
 public:
  Watching() = default;
  ~Watching() { close(); }
  // Stops the tasks (the folder watchers are stopped by their own signal first:
  // Refresher::stopWatchers) and waits for every task to end; later spawns do nothing.
  void close();
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

  // Runs `fn` on a thread of its own, with the stop token of the server's life. False
  // when the server is going away or no thread could be made (logged).
  bool spawn(std::function<void(std::stop_token)> fn);
  // Waits `d`; false when the server is going away first.
  bool pause(std::chrono::milliseconds d, std::stop_token stop);

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };
  // Joins the tasks that have ended; tasksMu_ held.
  void reap();

  std::stop_source life_;
  std::mutex tasksMu_;
  std::list<Task> tasks_;
  bool closed_ = false;
  std::mutex pauseMu_;
  std::condition_variable_any pauseCv_;
};

}  // namespace vimbrel::server
