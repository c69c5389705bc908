// How often one client address may ask the connect service, per kind of request: a token
// bucket per address and kind that holds `count` requests and fills again at `count` per
// `per`. The table holds at most `maxAddresses` addresses; when it is full, the entries
// whose buckets have filled up again are dropped (they remember nothing a new entry would
// not), and when it is still full a new address is refused as busy.
//
// Thread-safety: safe from any thread; one lock, mu_, held for each call and taken after
// no other.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/mutex.h"

namespace vimbrel::connect_service {

enum class RequestKind { change, lookup, report };  // register and forget; record and find; report
inline constexpr std::size_t kRequestKinds = 3;

struct Limit {
  int count = 0;
  std::chrono::seconds per{60};
};

struct LimitOptions {
  Limit change{30, std::chrono::minutes(1)};
  Limit lookup{120, std::chrono::minutes(1)};
  Limit report{10, std::chrono::hours(1)};
  std::size_t maxAddresses = 10'000;
};

// The name a client is limited under: an IPv4 address as it is, an IPv6 address by its
// /64 network (one household or machine is given a whole /64, so each of its addresses
// counting apart would let one caller fill the table), anything else as it came.
std::string clientKey(std::string_view host);

class RateLimits {
 public:
  explicit RateLimits(LimitOptions options);

  // Whether one more request of that kind from that address may go on now; a request let
  // through is counted.
  bool allow(std::string_view address, RequestKind kind, std::chrono::steady_clock::time_point now);

  // Addresses in the table.
  std::size_t size() const;

 private:
  struct Bucket {
    double tokens = -1;  // below 0: never used, as full
    std::chrono::steady_clock::time_point at{};
  };
  struct Entry {
    Bucket buckets[kRequestKinds];
  };
  const Limit& limitOf(RequestKind kind) const;
  // The bucket's tokens at `now`, filled for the time since it was last used.
  double tokensAt(const Bucket& b, const Limit& l, std::chrono::steady_clock::time_point now) const;
  bool idle(const Entry& e, std::chrono::steady_clock::time_point now) const;
  void prune(std::chrono::steady_clock::time_point now) REQUIRES(mu_);

  const LimitOptions options_;
  mutable Mutex mu_;
  std::unordered_map<std::string, Entry> table_ GUARDED_BY(mu_);
  // When the table was last pruned: a full table of busy addresses is scanned at most
  // once a second, not for every new address.
  std::chrono::steady_clock::time_point prunedAt_ GUARDED_BY(mu_){};
  bool prunedOnce_ GUARDED_BY(mu_) = false;
};

}  // namespace vimbrel::connect_service
