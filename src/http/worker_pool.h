// Threads that run handlers. A task never waits for a free thread: when every thread is
// busy, a new one starts, so a hundred handlers blocked in long polls delay nobody.
// Threads beyond a small core set end after a while without work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vimbrel::http {

class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  explicit WorkerPool(std::size_t keep = 4, std::chrono::milliseconds idleExit = std::chrono::seconds(30));
  ~WorkerPool();  // lets running tasks finish; pending ones still run

  // False when no thread could be started for it (the system is out of threads).
  bool submit(Task task);

  std::size_t threads() const;
  std::size_t busy() const;

  // The pool shared by every listener of the process.
  static WorkerPool& shared();

 private:
  void loop();
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<Task> tasks_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t keep_;
  std::chrono::milliseconds idleExit_;
  bool closing_ = false;
};

}  // namespace vimbrel::http
