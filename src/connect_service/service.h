// The connect service: keeps small signed records under opaque ids, so that a friend's
// server or the phone app reaches a Vimbrel server by its connect code. Its routes:
//   POST /v1/register  store or refresh a record (signed by the key the id is bound to)
//   POST /v1/forget    forget it (signed by the same key)
//   GET  /v1/record    a record as stored, by id
//   POST /v1/find      the address sealed in a code's record, opened here
//   POST /v1/report    keep a problem report, answer its code
//   GET  /p, /tv       the pages a phone's camera opens from picture codes
// Every answer is JSON but the pages; every refusal is {"error": a sentence}.
//
// Thread-safety: handlers run concurrently; the state is the store's and the rate
// limits', each guarded by its own lock (never two at once: the limits are asked before
// the store is touched).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "connect_service/clock.h"
#include "connect_service/quiet_log.h"
#include "connect_service/rate_limits.h"
#include "connect_service/record_store.h"
#include "http/handler.h"

namespace vimbrel::connect_service {

// Bodies beyond these are refused 413 unread.
inline constexpr std::size_t kBodyLimit = 4096;
inline constexpr std::size_t kReportLimit = 32768;
// What clients read of an answer at most.
inline constexpr std::size_t kAnswerLimit = 4096;

struct ServiceOptions {
  std::chrono::seconds window{300};              // how far a time stamp may be from the clock
  std::chrono::seconds life{30 * 24 * 60 * 60};  // a record not registered again for this long goes
  LimitOptions limits;
  std::int64_t maxReports = 100'000;  // reports kept at most; more are refused 503
  std::chrono::seconds reportLife{90 * 24 * 60 * 60};  // reports go this long after they came
};

class Service {
 public:
  Service(RecordStore& store, const Clock& clock, ServiceOptions options);

  // Every route of the service, and a JSON 404 for any other path. The handler calls
  // this service, which must outlive it.
  http::Handler handler();

  // Deletes the records past their life and the forget marks past their use; how many
  // went. Run every hour and at start.
  Result<std::int64_t> sweep();

  // Addresses the rate limits hold.
  std::size_t limitedAddresses() const { return limits_.size(); }

  void handleRegister(http::Request& r, http::ResponseWriter& w);
  void handleForget(http::Request& r, http::ResponseWriter& w);
  void handleRecord(http::Request& r, http::ResponseWriter& w);
  void handleFind(http::Request& r, http::ResponseWriter& w);
  void handleReport(http::Request& r, http::ResponseWriter& w);

 private:
  // Whether the request's address may ask this now; answers 429 when not.
  bool admit(http::Request& r, http::ResponseWriter& w, RequestKind kind);
  // Answers 503 for a failure of the store and logs it.
  void unavailable(http::ResponseWriter& w, const Error& e);
  // Answers 400 and logs the kind of refusal (never the request's bytes).
  void refuse(http::Request& r, http::ResponseWriter& w, int status, std::string_view sentence);
  std::int64_t liveSince() const;
  // Whether a time stamp lies within the clock window.
  bool inWindow(std::int64_t ts) const;

  RecordStore& store_;
  const Clock& clock_;
  const ServiceOptions options_;
  RateLimits limits_;
  QuietLog log_;
};

}  // namespace vimbrel::connect_service
