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

namespace vimbrel::server::parties_testing {

// The main library's items; those in `withheld` the caller may not watch.
class Items final : public OwnItems {
 public:
  std::shared_ptr<const media::Info> mainItem(std::string_view id) const override {
    auto it = main.find(std::string(id));
    return it == main.end() ? nullptr : it->second;
  }
  std::shared_ptr<const media::Info> privateItem(std::string_view) const override { return nullptr; }
  bool privateOK(const http::Request&, std::string_view) const override { return false; }
  bool isPrivate(const media::Info&) const override { return false; }
  bool mayWatch(const http::Request&, const media::Info& item) const override { return !withheld.contains(item.ID); }

  void add(const std::string& id) {
    auto i = std::make_shared<media::Info>();
    i->ID = id;
    i->Title = "Title " + id;
    main[id] = std::move(i);
  }
  std::map<std::string, std::shared_ptr<const media::Info>> main;
  std::set<std::string> withheld;
};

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
class ScriptedBytes {
 public:
  void push(std::string bytes) {
    std::lock_guard lock(mu_);
    draws_.push_back(std::move(bytes));
  }
  PartyRooms::RandomBytes source() {
    return [this](std::size_t n) {
      std::lock_guard lock(mu_);
      std::string next = draws_.empty() ? std::string(n, '\0') : draws_.front();
      if (!draws_.empty()) draws_.pop_front();
      return next;
    };
  }

 private:
  std::mutex mu_;
  std::deque<std::string> draws_;
};

// The stand-ins and the rooms over them: items "m1" and "m2" that the caller may watch,
// "adult" that it may not, and the friend's title "f1".
struct PartyParts {
  explicit PartyParts(PartyLimits limits = {}, PartyRooms::RandomBytes random = nullptr)
      : rooms(PartyRooms::Needs{
            .clock = clock, .items = items, .friends = hub, .limits = limits, .random = std::move(random)}) {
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
  Items items = [] {
    Items i;
    i.add("m1");
    i.add("m2");
    i.add("adult");
    i.withheld.insert("adult");
    return i;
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
