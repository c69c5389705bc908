// What the share tests share: a server over media folders of the test's own, the owner's
// and a device's requests, and a stand-in for the connect client's share tickets.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "server/seams/share_tickets.h"
#include "server/server.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server::testing_shares {

// The connect client as a friend's-server invite sees it: ready or not, the codes it
// draws, whether the service takes a ticket, and what it was asked.
class FakeTickets final : public ShareTickets {
 public:
  std::optional<std::string> ready;
  std::string address;
  mutable std::deque<std::string> codes;  // drawn in turn
  bool takes = true;

  std::optional<std::string> readyCode() const override { return ready; }
  std::string ticketAddress() const override { return address; }
  std::string newConnectCode() const override {
    std::lock_guard lock(mu_);
    if (codes.empty()) return "";
    std::string c = codes.front();
    codes.pop_front();
    return c;
  }
  Result<void> putTicket(std::string_view shareCode, std::string_view addr, std::string_view invite,
                         std::chrono::seconds within) override {
    std::lock_guard lock(mu_);
    put.push_back(std::string(shareCode) + " " + std::string(addr) + " " + std::string(invite) + " " +
                  std::to_string(within.count()));
    if (!takes) return fail("the lookup service did not take the ticket");
    return {};
  }
  void forgetLater(std::string_view shareCode) override {
    std::lock_guard lock(mu_);
    forgotten.emplace_back(shareCode);
  }
  std::vector<std::string> put, forgotten;

 private:
  mutable std::mutex mu_;
};

constexpr const char* kOwner = "127.0.0.1:40000";
constexpr const char* kPhone = "192.168.1.20:50000";

// Media folders Films, Films2, films (another folder on Linux) and Series with a private
// folder inside it; the server over them with the test's clock and share tickets.
struct ShareServer {
  testing::TempDir data;
  testing::TempDir root;
  std::int64_t now = 1'800'000'000;
  testing::SecondsClock<std::int64_t> clock{now};
  FakeTickets tickets;
  std::string films = root / "Films";
  std::string films2 = root / "Films2";
  std::string lowerFilms = root / "films";
  std::string series = root / "Series";
  std::string hidden = root / "Series/Hidden";
  bool pairing = true;  // the "pairing" setting: only paired devices get in
  std::unique_ptr<Server> server;
  http::Handler front;

  // Starts the server; `before` may put files in the data folder first.
  void start(const std::function<void(const std::string&)>& before = {}) {
    for (const auto& f : {films, films2, lowerFilms, hidden}) std::filesystem::create_directories(f);
    if (before) before(data.path());
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{films, films2, lowerFilms, series};
    cfg.PrivateDirs = {hidden};
    cfg.Pairing = pairing;
    ServerParts parts;
    parts.clock = &clock;
    parts.shareTickets = &tickets;
    server = testing::makeServer(data.path(), cfg, std::move(parts));
    ASSERT_TRUE(server);
    front = server->handler();
  }

  testing::Recorder create(const std::string& body) { return testing::callFront(front, "POST", "/api/shares", body, kOwner); }
  testing::Recorder remove(const std::string& code) {
    return testing::callFront(front, "DELETE", "/api/shares/" + code, "", kOwner);
  }
  // A person's invite for the folders; its code.
  std::string invite(const std::string& name, const std::vector<std::string>& folders, int kbps = 0) {
    boost::json::object body{{"name", name}, {"kbps", kbps}};
    boost::json::array list;
    for (const auto& f : folders) list.emplace_back(f);
    body["folders"] = list;
    auto made = create(boost::json::serialize(body));
    EXPECT_EQ(made.status(), 200) << made.body();
    if (made.status() != 200) return "";
    return std::string(boost::json::parse(made.body()).at("code").as_string());
  }
  testing::Recorder pair(const std::string& body, const std::string& from = kPhone) {
    return testing::callFront(front, "POST", "/api/pair", body, from);
  }
  // The settings answer's "shares".
  boost::json::array listed() {
    auto config = testing::callFront(front, "GET", "/api/config", "", kOwner);
    EXPECT_EQ(config.status(), 200) << config.body();
    return boost::json::parse(config.body()).at("shares").as_array();
  }
  std::string sharesFile() const { return data / "shares.json"; }
};

}  // namespace vimbrel::server::testing_shares
