// The FFmpeg slots: how many live conversions (progressive streams, HLS runs, a friend's
// conversions relayed through us) may run at once, in all and per client. A conversion
// takes a slot before its FFmpeg starts and gives it back however the run ends; a client
// over its share, or a server whose slots are all taken, is told to try again later.
//
// Thread-safety: safe from any thread. The lock is held only to count; a Slot may be
// released on any thread, and more than once (only the first release counts).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/mutex.h"

namespace vimbrel::stream {

// Slots in all, and the share of one client: a paired device, and a guest.
inline constexpr int kSlotsTotal = 8;
inline constexpr int kSlotsPerDevice = 3;
inline constexpr int kSlotsPerGuest = 2;

class Slots;

// One slot taken. Released by release() or by its end, whichever comes first; a moved
// from or released slot holds nothing.
class Slot {
 public:
  Slot() = default;
  Slot(Slot&& other) noexcept;
  Slot& operator=(Slot&& other) noexcept;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot();

  // Gives the slot back; later calls do nothing.
  void release();
  bool held() const { return owner_ != nullptr; }

 private:
  friend class Slots;
  Slot(Slots* owner, std::string key) : owner_(owner), key_(std::move(key)) {}

  Slots* owner_ = nullptr;
  std::string key_;
};

class Slots {
 public:
  explicit Slots(int total = kSlotsTotal) : total_(total) {}
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // A slot for the client `key`, which may hold `limit` at once; nullopt when every slot
  // is taken or the key already holds its limit. Every Slot must end before the table.
  std::optional<Slot> take(const std::string& key, int limit) EXCLUDES(mu_);

  // Slots in use, in all and by one key.
  int inUse() const EXCLUDES(mu_);
  int heldBy(const std::string& key) const EXCLUDES(mu_);

 private:
  friend class Slot;
  void give(const std::string& key) EXCLUDES(mu_);

  const int total_;
  mutable Mutex mu_;
  int used_ GUARDED_BY(mu_) = 0;
  // A key that holds none is not kept.
  std::map<std::string, int, std::less<>> by_ GUARDED_BY(mu_);
};

}  // namespace vimbrel::stream
