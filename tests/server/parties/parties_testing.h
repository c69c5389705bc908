// Stand-ins for what the watch parties ask of other parts, the rooms over them with a
// clock the test moves, and their three routes behind a router.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "http/router.h"
#include "server/parties/parties.h"
#include "support/fake_clock.h"
#include "support/http_testing.h"
#include "support/main_library.h"

namespace vimbrel::server::parties_testing {

// Friends' titles by id.
class Hub final : public FriendItems {
 public:
  std::optional<FriendTitle> friendItem(std::string_view id) const override {
    if (!titles.contains(std::string(id))) return std::nullopt;
    return FriendTitle{nullptr, {}};
  }
  bool friendOK(const http::Request&, const FriendTitle&) const override { return true; }
  void serveFriend(http::ResponseWriter& w, http::Request&, const FriendTitle&) const override {
    http::writeNotFound(w);
  }
  std::set<std::string> titles;
};

// Random bytes the test scripts, one draw after another.
class ScriptedBytes final : public RandomSource {
 public:
  void push(std::string bytes) {
    std::lock_guard lock(mu_);
    draws_.push_back(std::move(bytes));
  }
  // The next scripted draw; n zero bytes once the script is used up.
  std::string bytes(std::size_t n) override {
    std::lock_guard lock(mu_);
    std::string next = draws_.empty() ? std::string(n, '\0') : draws_.front();
    if (!draws_.empty()) draws_.pop_front();
    return next;
  }

 private:
  std::mutex mu_;
  std::deque<std::string> draws_;
};

// The stand-ins and the rooms over them: items "m1" and "m2" that the caller may watch,
// "adult" that it may not, and the friend's title "f1".
struct PartyParts {
  explicit PartyParts(PartyLimits limits = {}, RandomSource& random = secureRandom())
      : rooms(PartyRooms::Needs{.clock = clock, .items = items, .friends = hub, .limits = limits, .random = random}) {
    route("POST /api/party", &PartyRooms::handlePartyCreate);
    route("GET /api/party/{code}", &PartyRooms::handlePartyState);
    route("POST /api/party/{code}", &PartyRooms::handlePartyUpdate);
  }
  void route(std::string_view pattern, void (PartyRooms::*handler)(http::Request&, http::ResponseWriter&)) {
    auto added = router.handle(pattern, [this, handler](http::Request& r, http::ResponseWriter& w) { (rooms.*handler)(r, w); });
    if (!added) ADD_FAILURE() << "route " << pattern << ": " << added.error().message();
  }

  // One request through the routes, from `remote`.
  testing::Recorder call(std::string method, std::string target, std::string body = "",
                         std::string remote = "127.0.0.1:40000") {
    return testing::run([this](http::Request& r, http::ResponseWriter& w) { router.serve(r, w); },
                        testing::RequestSpec{.method = std::move(method),
                                             .target = std::move(target),
                                             .body = std::move(body),
                                             .remoteAddr = std::move(remote)});
  }
  // Runs the routes on a request made by the test (one that parks, or is cancelled).
  testing::Recorder serve(http::Request& r) {
    testing::Recorder w;
    router.serve(r, w);
    return w;
  }

  testing::FakeClock clock;
  testing::MainLibrary items = [] {
    testing::MainLibrary lib;
    for (const char* id : {"m1", "m2", "adult"}) {
      auto i = std::make_shared<media::Info>();
      i->ID = id;
      i->Title = std::string("Title ") + id;
      lib.main[id] = std::move(i);
    }
    lib.withheld.insert("adult");
    return lib;
  }();
  Hub hub = [] {
    Hub h;
    h.titles.insert("f1");
    return h;
  }();
  PartyRooms rooms;
  http::Router router;
};

}  // namespace vimbrel::server::parties_testing
