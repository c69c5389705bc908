/*
 * Counts the slots in use, in all and per key, under one lock. take hands out a Slot as the
 * receipt for one count, and Slot::release returns it through give; owner_ is cleared first and
 * moves with the Slot, so a count is returned once.
 */
#include "stream/slots.h"

#include <utility>

namespace vimbrel::stream {

Slot::Slot(Slot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}

Slot& Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // The slot held so far goes back first, or its count would stay taken.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

Slot::~Slot() { release(); }

void Slot::release() {
  if (Slots* owner = std::exchange(owner_, nullptr)) owner->give(key_);
}

std::optional<Slot> Slots::take(const std::string& key, int limit) {
  MutexLock lock(mu_);
  auto it = by_.find(key);
  const int held = it == by_.end() ? 0 : it->second;
  if (used_ >= total_ || held >= limit) return std::nullopt;
  ++used_;
  if (it == by_.end()) {
    by_.emplace(key, 1);
  } else {
    ++it->second;
  }
  return Slot(this, key);
}

void Slots::give(const std::string& key) {
  MutexLock lock(mu_);
  auto it = by_.find(key);
  if (it == by_.end()) return;
  --used_;
  if (--it->second < 1) by_.erase(it);
}

int Slots::inUse() const {
  MutexLock lock(mu_);
  return used_;
}

int Slots::heldBy(const std::string& key) const {
  MutexLock lock(mu_);
  auto it = by_.find(key);
  return it == by_.end() ? 0 : it->second;
}

}  // namespace vimbrel::stream
