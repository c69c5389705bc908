// The connect client inside the server: a record left by an earlier run is forgotten at
// start while remote access is off, the settings show the client, POST /api/connect/new,
// and a friend's-server invite whose ticket opens to the server's address and invite.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "server/connect/connect_testing.h"
#include "server/connect/open_ticket.h"
#include "server/server.h"
#include "support/eventually.h"
#include "support/http_testing.h"
#include "support/make_server.h"

namespace vimbrel::server {
namespace {

using testing_connect::kStart;
using namespace std::chrono_literals;

constexpr const char* kOwner = "127.0.0.1:40000";

// The server keeps pointers to clock and remote, so it is declared after them: members are
// destroyed in reverse order, and the server goes first.
struct ServerRig {
  testing_connect::ConnectStandIn service;
  testing::TempDir data;
  testing::TempDir root;
  testing::FakeClock clock{kStart * 1000};
  testing_connect::TestRemote remote;
  std::unique_ptr<Server> server;
  http::Handler front;

  void start(const Config& cfg = {}) {
    ServerParts parts;
    parts.clock = &clock;
    parts.remoteAccess = &remote;
    parts.connect.base = service.base();
    server = testing::makeServer(data.path(), cfg, std::move(parts));
    ASSERT_TRUE(server);
    front = server->handler();
  }
  boost::json::value connectBlock() {
    auto config = testing::callFront(front, "GET", "/api/config", "", kOwner);
    // EXPECT, not ASSERT: a fatal check needs a function that returns void, and this one returns
    // the block.
    EXPECT_EQ(config.status(), 200) << config.body();
    return boost::json::parse(config.body()).at("connect");
  }
};

TEST(ConnectServer, ARecordLeftByAnEarlierRunIsForgottenWhileRemoteIsOff) {
  ServerRig rig;
  {
    // The inner scope ends the earlier client before the server opens the same data folder. The
    // tasks come first so that they outlive the client that refers to them.
    testing_connect::HeldTasks tasks;
    ConnectClient earlier(ConnectClient::Needs{.dataDir = rig.data.path(), .clock = rig.clock, .remote = rig.remote,
                                               .tasks = tasks, .base = rig.service.base()});
    earlier.enable();
    // The task enable() handed over is dropped unrun, so the single step() below does the
    // registering on this thread.
    tasks.drop();
    earlier.step();
    ASSERT_EQ(earlier.view().state, "ready");
  }
  ASSERT_EQ(rig.service.storedCount(), 1u);
  rig.start();  // "remote" off
  ASSERT_TRUE(testing::eventually([&] { return rig.service.storedCount() == 0; }));
  const auto forgets = rig.service.seen("/v1/forget");
  ASSERT_EQ(forgets.size(), 1u);
  // The signature is checked against the key stored at registration, so the server must have
  // signed with the key the earlier client left in the folder.
  EXPECT_TRUE(forgets[0].signatureGood);
}

TEST(ConnectServer, AFreshDataFolderGetsNoFilesUntilSwitchedOn) {
  ServerRig rig;
  rig.start();
  EXPECT_EQ(boost::json::serialize(rig.connectBlock()), R"({"code":"","state":"off","why":""})");
  auto refused = testing::callFront(rig.front, "POST", "/api/connect/new", "", kOwner);
  EXPECT_EQ(refused.status(), 409);
  EXPECT_NE(refused.body().find("switch Remote access on first"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(rig.data / "identity.key"));
  EXPECT_FALSE(std::filesystem::exists(rig.data / "connect.json"));
  EXPECT_TRUE(rig.service.seen().empty());
}

TEST(ConnectServer, SwitchedOnItRegistersAndAServerInvitePublishesATicketThatOpens) {
  ServerRig rig;
  const std::string films = rig.root / "Films";
  std::filesystem::create_directories(films);
  Config cfg;
  cfg.MediaDirs = std::vector<std::string>{films};
  rig.start(cfg);
  // Switched directly, because setRemote() on TestRemote does nothing while its turns pointer is
  // null.
  rig.server->connectSwitch().enable();
  ASSERT_TRUE(testing::eventually([&] { return rig.connectBlock().at("state").as_string() == "ready"; }));

  boost::json::object body{{"name", "Ann"}, {"kind", "server"}, {"folders", boost::json::array{films.c_str()}}};
  auto made = testing::callFront(rig.front, "POST", "/api/shares", boost::json::serialize(body), kOwner);
  ASSERT_EQ(made.status(), 200) << made.body();
  const auto answer = boost::json::parse(made.body()).as_object();
  const std::string invite(answer.at("code").as_string());
  // The ticket is looked up by the plain form of the share code, both here and in the ticketId
  // check after the delete.
  const std::optional<std::string> share = connect::plainCode(std::string(answer.at("shareCode").as_string()));
  ASSERT_TRUE(share);
  NetRecordSource source(15s);
  const OpenedTicket t = openTicket(source, rig.service.base(), *share);
  ASSERT_EQ(t.status, 0) << t.message;
  EXPECT_EQ(t.address, "https://203.0.113.7");
  EXPECT_EQ(t.invite, invite);

  // A new code from the owner: the answer is the view, with the new code.
  const std::string before(rig.connectBlock().at("code").as_string());
  auto renewed = testing::callFront(rig.front, "POST", "/api/connect/new", "", kOwner);
  ASSERT_EQ(renewed.status(), 200) << renewed.body();
  const std::string after(boost::json::parse(renewed.body()).at("code").as_string());
  EXPECT_NE(after, before);
  EXPECT_EQ(after.size(), 11u);

  // Deleting the invite forgets its ticket in the background.
  auto removed = testing::callFront(rig.front, "DELETE", "/api/shares/" + invite, "", kOwner);
  EXPECT_EQ(removed.status(), 204);
  // Only this ticket's id is checked, not the count, because the server's own registration is a
  // separate record.
  ASSERT_TRUE(testing::eventually([&] { return !rig.service.stored(connect::ticketId(*share)); }));
  rig.server->connectSwitch().disable();
  EXPECT_FALSE(rig.server->connectSwitch().isOn());
}

}  // namespace
}  // namespace vimbrel::server
