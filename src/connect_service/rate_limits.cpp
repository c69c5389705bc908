/*
 * Admits or refuses requests by token buckets that fill without a timer: a bucket's level is
 * worked out from the time since its last use. allow finds or makes the address's entry, asks
 * tokensAt for the level and takes one token. It calls prune only for a new address at a full
 * table.
 */
#include "connect_service/rate_limits.h"

#include <algorithm>

#include "base/format.h"
#include "http/ip.h"

namespace vimbrel::connect_service {

// Building the key from the parsed bytes gives every spelling of an address the same key:
// 2001:db8:1:2::5 becomes v6:20010db800010002/64.
std::string clientKey(std::string_view host) {
  const std::optional<http::IP> ip = http::parseIP(host);
  if (!ip) return std::string(host);
  if (ip->v4) return strf("%d.%d.%d.%d", ip->bytes[0], ip->bytes[1], ip->bytes[2], ip->bytes[3]);
  std::string key = "v6:";
  for (std::size_t i = 0; i < 8; ++i) key += strf("%02x", ip->bytes[i]);
  return key + "/64";
}

RateLimits::RateLimits(LimitOptions options) : options_(options) {}

const Limit& RateLimits::limitOf(RequestKind kind) const {
  switch (kind) {
    case RequestKind::change:
      return options_.change;
    case RequestKind::lookup:
      return options_.lookup;
    case RequestKind::report:
      break;
  }
  return options_.report;
}

// With 120 per 60 s, a bucket left at 0 holds 20 tokens after 10 s and stops at 120 after a
// minute. The clamps keep a `now` before b.at from taking tokens away and a period of 0 from
// dividing by zero.
double RateLimits::tokensAt(const Bucket& b, const Limit& l, std::chrono::steady_clock::time_point now) const {
  const double full = l.count;
  if (b.tokens < 0) return full;
  const double seconds = std::chrono::duration<double>(now - b.at).count();
  const double per = std::max<double>(1, static_cast<double>(l.per.count()));
  return std::min(full, b.tokens + std::max(0.0, seconds) * full / per);
}

bool RateLimits::idle(const Entry& e, std::chrono::steady_clock::time_point now) const {
  for (std::size_t k = 0; k < kRequestKinds; ++k) {
    const Limit& l = limitOf(static_cast<RequestKind>(k));
    if (tokensAt(e.buckets[k], l, now) < l.count) return false;
  }
  return true;
}

void RateLimits::prune(std::chrono::steady_clock::time_point now) {
  // The steady clock's epoch is arbitrary, so prunedOnce_ lets the first prune through whatever
  // the clock reads.
  if (prunedOnce_ && now - prunedAt_ < std::chrono::seconds(1)) return;
  prunedOnce_ = true;
  prunedAt_ = now;
  std::erase_if(table_, [&](const auto& item) { return idle(item.second, now); });
}

bool RateLimits::allow(std::string_view address, RequestKind kind, std::chrono::steady_clock::time_point now) {
  const Limit& l = limitOf(kind);
  if (l.count <= 0) return false;
  MutexLock lock(mu_);
  auto it = table_.find(std::string(address));
  if (it == table_.end()) {
    if (table_.size() >= options_.maxAddresses) prune(now);
    if (table_.size() >= options_.maxAddresses) return false;
    it = table_.emplace(std::string(address), Entry{}).first;
  }
  Bucket& b = it->second.buckets[static_cast<std::size_t>(kind)];
  const double tokens = tokensAt(b, l, now);
  // A refusal leaves the bucket as it was, so retries do not delay the refill.
  if (tokens < 1) return false;
  b.tokens = tokens - 1;
  b.at = now;
  return true;
}

std::size_t RateLimits::size() const {
  MutexLock lock(mu_);
  return table_.size();
}

}  // namespace vimbrel::connect_service
