// The threads that run a server's I/O context. They run handlers too: a request whose
// header is in runs its handler on the thread that read it, with no hand-over, and the
// answer is written from there. A handler may block for as long as it needs, because a
// monitor keeps enough threads free for everyone else: whenever fewer than `spare`
// threads are free of handlers that have run for a while (2 ms), it starts more. When
// those handlers end, the surplus goes again: a thread that finds more than `spare` + 1
// threads free of handlers ends (many idle threads on one context would take turns
// waking each other for every operation), and any thread beyond `spare` ends after 30 s
// without work. Idle connections and slow headers are pending operations of the context,
// not threads.
//
// The monitor also watches the clients of handlers that run long: when such a client
// closes its side, the request's stop token is signalled.
//
// Thread-safety: every member may be called from any thread. Locks: the threads' lock
// (over the list of threads and the stop flag) and each thread's slot lock (over what its
// handler is); the threads' lock is taken first.
//
// Internal to the HTTP core.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <list>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace vimbrel::http {

class LoopThreads {
 public:
  // One per thread: what its current handler is, for the monitor.
  struct Slot {
    mutable Mutex mu;
    bool busy GUARDED_BY(mu) = false;
    std::chrono::steady_clock::time_point started GUARDED_BY(mu);
    int fd GUARDED_BY(mu) = -1;                       // the connection of the running handler
    std::stop_source* stop GUARDED_BY(mu) = nullptr;  // its request's stop source
    // The socket holds nothing unread: readable means closed or a next request.
    bool watch GUARDED_BY(mu) = false;
    // It waited for its socket (blocking()) since it started.
    bool blocked GUARDED_BY(mu) = false;
    LoopThreads* owner = nullptr;  // set before the thread starts
  };

  LoopThreads(boost::asio::io_context& io, std::size_t spare, std::size_t most);
  ~LoopThreads();  // stop() first

  void start();
  // Signals every running handler's stop token.
  void stopHandlers();
  // Waits until no handler runs.
  void waitIdle();
  // Stops the context and joins every thread.
  void stop();

  // The slot of the calling loop thread (nullptr on other threads).
  static Slot* current();

  // Marks the calling thread as running a handler for the connection `fd`.
  static void handlerStarted(int fd, std::stop_source* stop, bool watch);
  // The request's body is read: readable now means the client closed or sent more.
  static void bodyConsumed(bool watch);
  static void handlerFinished();
  // The calling handler is about to wait for its socket (a client that reads slower than
  // the handler writes): it counts as blocked from now on, not only once it has run for
  // a while, and when that leaves fewer than `spare` threads free, one is started at once
  // rather than at the monitor's next look. Many short waiting handlers at once (ranges
  // of a file, each a few milliseconds) then never queue behind each other.
  static void blocking();

  std::size_t threads() const;
  std::size_t busy() const;

 private:
  struct Thread {
    std::thread thread;
    Slot slot;
    bool done = false;  // under the threads' lock
  };
  void spawnLocked() REQUIRES(mu_);
  void loop(Thread* self);
  void monitor();

  boost::asio::io_context& io_;
  std::size_t spare_;
  std::size_t most_;
  mutable Mutex mu_;
  CondVar cv_;
  std::list<Thread> threads_ GUARDED_BY(mu_);
  std::atomic<std::size_t> running_{0};  // changed under mu_; read without it as a hint
  std::atomic<std::size_t> inHandlers_{0};
  std::atomic<std::size_t> blocked_{0};  // handlers that said blocking(); a hint
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread monitor_;
};

}  // namespace vimbrel::http
