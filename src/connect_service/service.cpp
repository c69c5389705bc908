/*
 * Wires the routes to their handlers and holds what those share: the time rules, the rate check
 * and the logged refusals. A handler calls admit first and stops when it returns false, since the
 * 429 is then already written. Time stamps and record life are judged by Unix time, while the
 * limits run on the steady clock, so setting the system's clock does not refill buckets.
 */
#include "connect_service/service.h"

#include "base/format.h"
#include "connect_service/pages.h"
#include "connect_service/replies.h"
#include "http/router.h"

namespace vimbrel::connect_service {

Service::Service(RecordStore& store, const Clock& clock, ServiceOptions options)
    : store_(store), clock_(clock), options_(options), limits_(options.limits), log_(clock) {}

http::Handler Service::handler() {
  // The returned handler holds the router by shared_ptr, so its copies share one route table and
  // keep it alive, whereas the routes hold a bare `this`.
  auto router = std::make_shared<http::Router>();
  const std::pair<std::string_view, http::Handler> routes[] = {
      {"POST /v1/register", [this](http::Request& r, http::ResponseWriter& w) { handleRegister(r, w); }},
      {"POST /v1/forget", [this](http::Request& r, http::ResponseWriter& w) { handleForget(r, w); }},
      {"GET /v1/record", [this](http::Request& r, http::ResponseWriter& w) { handleRecord(r, w); }},
      {"POST /v1/find", [this](http::Request& r, http::ResponseWriter& w) { handleFind(r, w); }},
      {"POST /v1/report", [this](http::Request& r, http::ResponseWriter& w) { handleReport(r, w); }},
      {"GET /p", handlePicturePage},
      {"GET /tv", handlePicturePage},
      {"/", [](http::Request&, http::ResponseWriter& w) { writeRefusal(w, 404, kNotFound); }},
  };
  for (const auto& [pattern, h] : routes) {
    // The patterns are this file's own; one that did not register is a fault of the build.
    if (Result<void> ok = router->handle(pattern, h); !ok) std::abort();
  }
  return [router](http::Request& r, http::ResponseWriter& w) { router->serve(r, w); };
}

std::int64_t Service::liveSince() const { return clock_.unixSeconds() - options_.life.count(); }

// Both ends count: with a window of 300 at 10000, stamps from 9700 to 10300 pass.
bool Service::inWindow(std::int64_t ts) const {
  const std::int64_t now = clock_.unixSeconds();
  return ts >= now - options_.window.count() && ts <= now + options_.window.count();
}

// With a window of 300, a register stamped 1300 can arrive at 1000 and passes until 1600, so a
// mark made at 1000 has to stay 600 seconds.
Result<std::int64_t> Service::sweep() {
  const std::int64_t now = clock_.unixSeconds();
  // A forget mark is kept for twice the window: a register may carry a time stamp up to
  // one window ahead of the clock and still pass for one more window after that.
  Result<std::int64_t> gone =
      store_.sweep(liveSince(), now - 2 * options_.window.count(), now - options_.reportLife.count());
  if (!gone) log_.note("sweep", strf("the sweep failed: %v", gone.error()));
  return gone;
}

bool Service::admit(http::Request& r, http::ResponseWriter& w, RequestKind kind) {
  if (limits_.allow(clientKey(r.remoteHost()), kind, clock_.steady())) return true;
  // The kind is the same for every address, so many busy clients together still log one line a
  // minute.
  log_.note("busy", strf("too many requests from %s", r.remoteHost()));
  writeRefusal(w, 429, kBusy);
  return false;
}

void Service::unavailable(http::ResponseWriter& w, const Error& e) {
  log_.note("store", strf("the records cannot be reached: %v", e));
  writeRefusal(w, 503, kUnavailable);
}

void Service::refuse(http::Request& r, http::ResponseWriter& w, int status, std::string_view sentence) {
  // The kind is status and path, so a flood of 400s on one route does not silence its 403s.
  log_.note(strf("%d %s", status, r.path()),
            strf("%s %s from %s: %d %s", r.method(), r.path(), r.remoteHost(), status, sentence));
  writeRefusal(w, status, sentence);
}

}  // namespace vimbrel::connect_service
