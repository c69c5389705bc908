/*
 * Runs queued tasks on detached threads that share one queue and its counters under one mutex.
 * submit wakes an idle thread or starts another; loop takes tasks until it has idled too long or
 * the pool closes.
 */
#include "http/worker_pool.h"

#include <system_error>
#include <thread>

namespace vimbrel::http {

WorkerPool::WorkerPool(std::size_t keep, std::chrono::milliseconds idleExit) : keep_(keep), idleExit_(idleExit) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  closing_ = true;
  wake_.notify_all();
  // Detached threads cannot be joined, so the count reaching zero stands in for that.
  gone_.wait(lock, [&] { return threads_ == 0; });
}

WorkerPool& WorkerPool::shared() {
  // Never destroyed: handlers may still run while the process exits.
  static WorkerPool* pool = new WorkerPool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

bool WorkerPool::submit(Task task) {
  std::unique_lock lock(mu_);
  tasks_.push_back(std::move(task));
  // Compares with the whole queue, since a woken thread counts as idle until it runs: with 2 idle
  // and 3 queued, a new thread starts.
  if (idle_ >= tasks_.size()) {
    wake_.notify_one();
    return true;
  }
  ++threads_;
  lock.unlock();
  try {
    std::thread([this] { loop(); }).detach();
  } catch (const std::system_error&) {
    lock.lock();
    --threads_;
    if (threads_ > 0) return true;  // a running thread will get to it
    tasks_.pop_back();
    return false;
  }
  return true;
}

void WorkerPool::loop() {
  std::unique_lock lock(mu_);
  while (true) {
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // destroy what it captured outside the lock
      lock.lock();
      continue;
    }
    // Checked only once the queue is empty, so pending tasks still run.
    if (closing_) break;
    ++idle_;
    bool woke = wake_.wait_for(lock, idleExit_, [&] { return !tasks_.empty() || closing_; });
    --idle_;
    if (!woke && threads_ > keep_) break;
  }
  --threads_;
  if (threads_ == 0) gone_.notify_all();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

std::size_t WorkerPool::busy() const {
  std::lock_guard lock(mu_);
  return threads_ - idle_;
}

}  // namespace vimbrel::http
