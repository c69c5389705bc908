// Mutexes that clang's thread-safety analysis follows. A member marked GUARDED_BY(mu_)
// may be touched only while mu_ is held, a function marked REQUIRES(mu_) only be called
// with it held; clang builds check both (-Wthread-safety), other compilers see plain
// std::mutex and std::shared_mutex. Thread-safety: as the standard mutexes they wrap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <stop_token>

#if defined(__clang__)
#define VIMBREL_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VIMBREL_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock; a type whose objects hold a lock for their life.
#define CAPABILITY(name) VIMBREL_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY VIMBREL_THREAD_ATTRIBUTE(scoped_lockable)
// A member read and written only under the lock (a pointer's target, for PT_).
#define GUARDED_BY(mu) VIMBREL_THREAD_ATTRIBUTE(guarded_by(mu))
#define PT_GUARDED_BY(mu) VIMBREL_THREAD_ATTRIBUTE(pt_guarded_by(mu))
// A function called with the lock held (SHARED: held at least for reading), or without it.
#define REQUIRES(...) VIMBREL_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VIMBREL_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) VIMBREL_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// A lock taken before (or after) the others named, when a thread holds both (clang checks
// the order only with -Wthread-safety-beta; without it the marks still name the order).
#define ACQUIRED_BEFORE(...) VIMBREL_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VIMBREL_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
// A function that takes or lets go of the lock.
#define ACQUIRE(...) VIMBREL_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VIMBREL_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VIMBREL_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VIMBREL_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
// A function that takes the lock when it returns true.
#define TRY_ACQUIRE(...) VIMBREL_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) VIMBREL_THREAD_ATTRIBUTE(try_acquire_shared_capability(__VA_ARGS__))

namespace vimbrel {

// std::mutex as a lock the analysis knows. It is BasicLockable, so
// std::condition_variable_any waits on it directly (CondVar below).
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// std::shared_mutex as a lock the analysis knows: one writer or many readers.
class CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  void lockShared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlockShared() RELEASE_SHARED() { mu_.unlock_shared(); }
  bool tryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  bool tryLockShared() TRY_ACQUIRE_SHARED(true) { return mu_.try_lock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex, or a SharedMutex for writing, from its making to its end.
template <typename M>
class SCOPED_CAPABILITY MutexLockOf {
 public:
  explicit MutexLockOf(M& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLockOf() RELEASE() { mu_.unlock(); }
  MutexLockOf(const MutexLockOf&) = delete;
  MutexLockOf& operator=(const MutexLockOf&) = delete;

 private:
  M& mu_;
};
using MutexLock = MutexLockOf<Mutex>;
using WriterLock = MutexLockOf<SharedMutex>;

// Holds a SharedMutex for reading from its making to its end.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lockShared(); }
  ~ReaderLock() RELEASE() { mu_.unlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

// A condition variable over a Mutex: wait(mu, ...) with the mutex held, as a MutexLock
// over it holds it.
using CondVar = std::condition_variable_any;

// Waits `d`, or less when `stop` is requested first; false when it was.
inline bool sleepUnlessStopped(std::chrono::nanoseconds d, const std::stop_token& stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace vimbrel
