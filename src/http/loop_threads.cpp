/*
 * Runs one io_context on a pool of threads whose size follows the load. Loop threads take one
 * operation at a time, so between two operations a thread can decide to leave. Code running a
 * handler reports its state through the static calls, which find the thread's Slot through a
 * thread-local pointer and do nothing on other threads. The monitor reads those slots at each
 * tick, starts threads, signals handlers whose client left and joins threads that ended. start()
 * comes first; stop() ends the monitor before the loops.
 */
#include "http/loop_threads.h"

#include "http/sockets.h"

namespace vimbrel::http {

namespace {
thread_local LoopThreads::Slot* tCurrent = nullptr;

constexpr auto kLongHandler = std::chrono::milliseconds(2);   // counts as blocking from here on
constexpr auto kWatchAfter = std::chrono::milliseconds(20);   // watch clients of handlers older than this
// The monitor sleeps this long after a look that found a running handler, and kQuietTick
// otherwise. A handler that starts during a quiet sleep may therefore be seen up to 50 ms late.
constexpr auto kBusyTick = std::chrono::milliseconds(5);
constexpr auto kQuietTick = std::chrono::milliseconds(50);
constexpr auto kIdleExit = std::chrono::seconds(30);
}  // namespace

LoopThreads::LoopThreads(boost::asio::io_context& io, std::size_t spare, std::size_t most)
    : io_(io), spare_(spare), most_(most) {}

LoopThreads::~LoopThreads() { stop(); }

LoopThreads::Slot* LoopThreads::current() { return tCurrent; }

void LoopThreads::handlerStarted(int fd, std::stop_source* stop, bool watch) {
  Slot* s = tCurrent;
  if (s == nullptr) return;
  MutexLock lock(s->mu);
  if (!s->busy) ++s->owner->inHandlers_;
  s->busy = true;
  s->started = std::chrono::steady_clock::now();
  s->fd = fd;
  // The slot borrows this pointer: the monitor and stopHandlers() use it under the slot lock, so
  // the source must outlive the call to handlerFinished() that clears it.
  s->stop = stop;
  s->watch = watch;
}

void LoopThreads::bodyConsumed(bool watch) {
  Slot* s = tCurrent;
  if (s == nullptr) return;
  MutexLock lock(s->mu);
  s->watch = watch;
}

void LoopThreads::handlerFinished() {
  Slot* s = tCurrent;
  if (s == nullptr) return;
  MutexLock lock(s->mu);
  if (s->busy) --s->owner->inHandlers_;
  if (s->blocked) --s->owner->blocked_;
  s->busy = false;
  s->blocked = false;
  s->fd = -1;
  s->stop = nullptr;
  s->watch = false;
}

void LoopThreads::blocking() {
  Slot* s = tCurrent;
  if (s == nullptr) return;
  LoopThreads& owner = *s->owner;
  {
    MutexLock lock(s->mu);
    if (!s->busy || s->blocked) return;
    s->blocked = true;
    ++owner.blocked_;
  }
  // The counts are hints read without the lock; the lock is taken only to start a thread.
  auto freeThreads = [&owner] {
    const std::size_t running = owner.running_.load(), blocked = owner.blocked_.load();
    // The two loads are separate and the counts unsigned, so a difference below zero must become 0
    // rather than wrap to a huge number.
    return running > blocked ? running - blocked : 0;
  };
  if (freeThreads() >= owner.spare_) return;
  MutexLock lock(owner.mu_);
  if (owner.stopping_) return;
  // With spare 2, 4 threads running and 3 blocked, 1 is free and one thread is started.
  for (std::size_t free = freeThreads(); free < owner.spare_ && owner.running_ < owner.most_; ++free) {
    owner.spawnLocked();
  }
}

void LoopThreads::start() {
  MutexLock lock(mu_);
  for (std::size_t i = 0; i < spare_; ++i) spawnLocked();
  monitor_ = std::thread([this] { monitor(); });
}

void LoopThreads::spawnLocked() {
  threads_.emplace_back();
  // List nodes do not move, so this pointer stays good while other threads come and go.
  Thread* t = &threads_.back();
  t->slot.owner = this;
  ++running_;
  t->thread = std::thread([this, t] { loop(t); });
}

void LoopThreads::loop(Thread* self) {
  tCurrent = &self->slot;
  while (true) {
    std::size_t ran = io_.run_one_for(kIdleExit);
    if (io_.stopped()) break;
    // A cheap look without the lock; the choice is made again under mu_, so that threads leaving
    // together each see the count the last one left.
    if (ran == 0 || running_ > spare_ + 1) {
      MutexLock lock(mu_);
      std::size_t inHandlers = inHandlers_.load();
      std::size_t free = running_ > inHandlers ? running_ - inHandlers : 0;
      // With spare 2, 6 running and 1 in a handler, 5 are free and this thread leaves; the next
      // sees 4 free and leaves too; at 3 free the rest stay until they have idled for kIdleExit.
      if (running_ > spare_ && (ran == 0 || free > spare_ + 1)) {
        --running_;
        break;
      }
    }
  }
  tCurrent = nullptr;
  MutexLock lock(mu_);
  self->done = true;
  cv_.notify_all();
}

void LoopThreads::monitor() {
  MutexLock lock(mu_);
  while (!stopping_) {
    auto now = std::chrono::steady_clock::now();
    std::size_t blocked = 0;
    bool anyBusy = false;
    for (auto& t : threads_) {
      if (t.done) continue;
      Slot& s = t.slot;
      MutexLock sl(s.mu);
      if (!s.busy) continue;
      anyBusy = true;
      auto age = now - s.started;
      if (age >= kLongHandler || s.blocked) ++blocked;
      if (s.watch && age >= kWatchAfter && s.fd >= 0) {
        const sockets::Peer peer = sockets::peek(s.fd);
        if (peer == sockets::Peer::sent) {
          s.watch = false;  // the next request arrived; it waits in the socket
        } else if (peer == sockets::Peer::gone) {
          s.watch = false;
          // Stop callbacks run right here, with mu_ and the slot lock held, so a callback must not
          // wait for either.
          if (s.stop) s.stop->request_stop();
        }
      }
    }
    std::size_t free = running_ > blocked ? running_ - blocked : 0;
    while (free < spare_ && running_ < most_) {
      spawnLocked();
      ++free;
    }
    // Threads that ended for want of work are joined here.
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done) {
        // `done` is set as the thread's last act under mu_, so this join is short even though mu_
        // is held.
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    cv_.wait_for(mu_, anyBusy ? kBusyTick : kQuietTick, [&]() REQUIRES(mu_) { return stopping_; });
  }
}

void LoopThreads::stopHandlers() {
  MutexLock lock(mu_);
  for (auto& t : threads_) {
    MutexLock sl(t.slot.mu);
    if (t.slot.busy && t.slot.stop) t.slot.stop->request_stop();
  }
}

void LoopThreads::waitIdle() {
  while (busy() > 0) {
    // Signalled again on each round, because a handler may have started since the last one.
    stopHandlers();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void LoopThreads::stop() {
  {
    MutexLock lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  if (monitor_.joinable()) monitor_.join();
  io_.stop();
  std::list<Thread> all;
  {
    MutexLock lock(mu_);
    all.splice(all.end(), threads_);  // nodes stay put: ending threads still mark themselves done
  }
  // Joined without mu_, which an ending thread still needs in order to set `done`. No stop token
  // is signalled here, so a running handler is waited for until it returns.
  for (auto& t : all) {
    if (t.thread.joinable()) t.thread.join();
  }
}

std::size_t LoopThreads::threads() const {
  MutexLock lock(mu_);
  return running_;
}

std::size_t LoopThreads::busy() const {
  MutexLock lock(mu_);
  std::size_t n = 0;
  for (auto& t : threads_) {
    MutexLock sl(t.slot.mu);
    if (t.slot.busy) ++n;
  }
  return n;
}

}  // namespace vimbrel::http
