// Share tickets: publishing and forgetting them, the background forget's attempts, and
// the upkeep over the real share invites (republishing, back-off, expiry, an invite used
// while its ticket is on the wire).
#include <gtest/gtest.h>

#include <chrono>

#include "server/connect/connect_testing.h"
#include "server/connect/open_ticket.h"
#include "server/connect/share_tickets.h"
#include "server/shares/shares.h"
#include "statefile/statefile.h"
#include "support/log_capture.h"

namespace vimbrel::server {
namespace {

using testing_connect::ClientRig;
using testing_connect::kStart;
using Answer = testing::FakeService::Answer;
using namespace std::chrono_literals;

constexpr const char* kOld = "https://198.51.100.1";
constexpr const char* kNew = "https://203.0.113.7";

class NoFolders final : public ConfigSource {
 public:
  Config config() const override { return {}; }
  std::string filmDatabaseKey() const override { return ""; }
};

// The client, the real share invites over shares.json and the tickets between them.
struct TicketRig : ClientRig {
  NoFolders config;
  TicketTimes ticketTimes{.every = 30s, .retry = {0ms, 0ms, 0ms, 0ms}, .backoff = {60, 300, 900, 3600}, .request = 20s};
  // The invites find the tickets and the tickets the invites, as in the server.
  struct LateInvites final : TicketedInvites {
    Shares* shares = nullptr;
    std::vector<DueTicket> ticketsDue(std::string_view address, std::int64_t now) override {
      return shares->ticketsDue(address, now);
    }
    bool ticketPublished(std::string_view invite, std::string_view code, std::string_view address) override {
      return shares->ticketPublished(invite, code, address);
    }
  } late;
  std::unique_ptr<ConnectTickets> tickets;
  std::unique_ptr<Shares> shares;

  // Invites stored in shares.json before the start.
  void start(const std::map<std::string, Invite>& invites = {}) {
    if (!invites.empty()) {
      ASSERT_TRUE(statefile::writeJSONFile(data / "shares.json", invites));
    }
    makeOn();
    tickets = std::make_unique<ConnectTickets>(ConnectTickets::Needs{
        .client = *client, .invites = late, .clock = clock, .tasks = tasks, .times = ticketTimes});
    shares = std::make_unique<Shares>(
        Shares::Needs{.dataDir = data.path(), .clock = clock, .config = config, .tickets = *tickets});
    late.shares = shares.get();
  }
  // The address and invite the service's record of this share code opens to.
  OpenedTicket opened(const std::string& code) {
    NetRecordSource source(15s);
    return openTicket(source, service.base(), code);
  }
};

Invite serverInvite(const std::string& ticket, const std::string& addr, std::int64_t created) {
  return Invite{.name = "Ann", .folders = {"/srv/Films"}, .kbps = 0, .created = created, .kind = "server",
                .screens = 2, .downloads = false, .ticket = ticket, .ticketAddr = addr};
}

TEST(ShareTicketCalls, PutAndDropAnswerTheirSentences) {
  TicketRig rig;
  rig.start();
  ConnectTickets& t = *rig.tickets;
  ASSERT_TRUE(t.putTicket("AAAAAAAAA", kNew, "AAAAAAAAAAAA", 20s));
  const OpenedTicket o = rig.opened("AAAAAAAAA");
  ASSERT_EQ(o.status, 0) << o.message;
  EXPECT_EQ(o.address, kNew);
  EXPECT_EQ(o.invite, "AAAAAAAAAAAA");

  rig.service.script({{.status = 500, .body = "{}"}});
  auto refused = t.putTicket("BBBBBBBBB", kNew, "BBBBBBBBBBBB", 20s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the lookup service did not take the ticket");

  ASSERT_TRUE(rig.client->dropTicket("AAAAAAAAA", 20s));
  EXPECT_FALSE(rig.service.stored(connect::ticketId("AAAAAAAAA")));
  EXPECT_TRUE(rig.service.seen("/v1/forget").back().signatureGood);
  rig.service.script({{.status = 429, .body = "{}"}});
  auto kept = rig.client->dropTicket("AAAAAAAAA", 20s);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message(), "the lookup service did not forget the ticket");

  // No service at all.
  ConnectClient gone(ConnectClient::Needs{.dataDir = rig.data.path(), .clock = rig.clock, .remote = rig.remote,
                                          .tasks = rig.tasks, .base = "http://127.0.0.1:1"});
  EXPECT_EQ(gone.putTicket("AAAAAAAAA", kNew, "AAAAAAAAAAAA", 20s).error().message(),
            "the lookup service did not take the ticket");
  EXPECT_EQ(gone.dropTicket("AAAAAAAAA", 20s).error().message(), "the lookup service did not forget the ticket");
}

TEST(ShareTicketForget, FourAttemptsAfterTheirDelaysThenALogLine) {
  TicketRig rig;
  rig.ticketTimes.retry = {0ms, 40ms, 80ms, 120ms};
  rig.start();
  ASSERT_TRUE(rig.tickets->putTicket("AAAAAAAAA", kNew, "AAAAAAAAAAAA", 20s));

  // Every attempt refused: four of them, at least the delays apart, then the log line.
  rig.service.script(std::vector<Answer>(4, Answer{.status = 500, .body = "{}"}));
  testing::LogCapture log;
  rig.tickets->forgetLater("AAAAAAAAA");
  EXPECT_TRUE(rig.service.seen("/v1/forget").empty());  // in the background
  const auto began = std::chrono::steady_clock::now();
  rig.tasks.runHeld();
  EXPECT_GE(std::chrono::steady_clock::now() - began, 240ms);
  EXPECT_EQ(rig.service.seen("/v1/forget").size(), 4u);
  EXPECT_EQ(log.count("a share's ticket could not be taken off the lookup service; it goes there by itself"), 1u);
  EXPECT_TRUE(rig.service.stored(connect::ticketId("AAAAAAAAA")));

  // The second attempt works: no more attempts, no log line.
  rig.service.script({{.status = 500, .body = "{}"}});
  testing::LogCapture quiet;
  rig.tickets->forgetLater("AAAAAAAAA");
  rig.tasks.runHeld();
  EXPECT_EQ(rig.service.seen("/v1/forget").size(), 6u);
  EXPECT_FALSE(rig.service.stored(connect::ticketId("AAAAAAAAA")));
  EXPECT_EQ(quiet.countFrom("a share's ticket"), 0u);

  // Nothing for no code; nothing tried when the server goes before the first attempt.
  rig.tickets->forgetLater("");
  EXPECT_EQ(rig.tasks.held(), 0u);
  rig.tickets->forgetLater("BBBBBBBBB");
  rig.tasks.runHeld(true);
  EXPECT_EQ(rig.service.seen("/v1/forget").size(), 6u);
}

TEST(ShareTicketUpkeep, RepublishesLiveTicketsAndLetsExpiredInvitesGo) {
  TicketRig rig;
  rig.remote.set(kNew);
  rig.start({
      {"AAAAAAAAAAAA", serverInvite("AAAAAAAAA", kOld, kStart - 100)},
      {"BBBBBBBBBBBB", serverInvite("BBBBBBBBB", kOld, kStart - 604800)},  // the last second of its life
      {"CCCCCCCCCCCC", serverInvite("CCCCCCCCC", kNew, kStart - 100)},     // already current
      {"DDDDDDDDDDDD", serverInvite("DDDDDDDDD", kOld, kStart - 604801)},  // expired
      {"EEEEEEEEEEEE", Invite{.name = "Bo", .folders = {"/srv/Films"}, .created = kStart - 100}},  // a person's
  });
  rig.tickets->ticketStep();
  for (const char* code : {"AAAAAAAAA", "BBBBBBBBB"}) {
    const OpenedTicket o = rig.opened(code);
    ASSERT_EQ(o.status, 0) << code << ": " << o.message;
    EXPECT_EQ(o.address, kNew);
    EXPECT_EQ(o.invite, std::string(12, code[0]));
  }
  EXPECT_EQ(rig.service.seen("/v1/register").size(), 2u);
  const auto kept = rig.shares->snapshot();
  EXPECT_EQ(kept.count("DDDDDDDDDDDD"), 0u);
  EXPECT_EQ(kept.at("AAAAAAAAAAAA").ticketAddr, kNew);
  EXPECT_EQ(kept.at("BBBBBBBBBBBB").ticketAddr, kNew);
  // shares.json holds it too.
  std::map<std::string, Invite> file;
  ASSERT_TRUE(json::decode(testing::fileText(rig.data / "shares.json"), file));
  EXPECT_EQ(file.count("DDDDDDDDDDDD"), 0u);
  EXPECT_EQ(file.at("AAAAAAAAAAAA").ticketAddr, kNew);

  // The expired invite's ticket is forgotten in the background.
  rig.service.put(connect::ticketId("DDDDDDDDD"), {});
  rig.tasks.runHeld();
  const auto forgets = rig.service.seen("/v1/forget");
  ASSERT_EQ(forgets.size(), 1u);
  EXPECT_EQ(forgets[0].id, connect::ticketId("DDDDDDDDD"));

  // Nothing more while the address stays; no address: nothing published.
  rig.tickets->ticketStep();
  rig.remote.set("", "Remote access is still setting up.");
  rig.tickets->ticketStep();
  EXPECT_EQ(rig.service.seen("/v1/register").size(), 2u);
}

TEST(ShareTicketUpkeep, BacksOffPerInvite) {
  TicketRig rig;
  rig.remote.set(kNew);
  rig.start({
      {"AAAAAAAAAAAA", serverInvite("AAAAAAAAA", kOld, kStart)},
      {"BBBBBBBBBBBB", serverInvite("BBBBBBBBB", kOld, kStart)},
  });
  const std::string a = connect::ticketId("AAAAAAAAA");
  auto triesOfA = [&] {
    std::size_t n = 0;
    for (const auto& s : rig.service.seen("/v1/register")) n += s.id == a;
    return n;
  };
  // A's ticket (asked first) is refused; B's is taken at once.
  rig.service.script({{.status = 500, .body = "{}"}, {.status = 200, .body = "{}"}});
  rig.tickets->ticketStep();
  EXPECT_EQ(triesOfA(), 1u);
  EXPECT_EQ(rig.shares->snapshot().at("BBBBBBBBBBBB").ticketAddr, kNew);
  EXPECT_EQ(rig.shares->snapshot().at("AAAAAAAAAAAA").ticketAddr, kOld);

  const std::int64_t waits[] = {60, 300, 900, 3600, 3600};
  std::size_t tries = 1;
  for (const std::int64_t wait : waits) {
    SCOPED_TRACE(wait);
    rig.service.script({{.status = 500, .body = "{}"}});
    rig.advance(wait - 1);
    rig.tickets->ticketStep();
    EXPECT_EQ(triesOfA(), tries);
    rig.advance(1);
    rig.tickets->ticketStep();
    EXPECT_EQ(triesOfA(), ++tries);
  }
  // Taken at last: the back-off is gone and the invite is current.
  rig.service.script({});
  rig.advance(3600);
  rig.tickets->ticketStep();
  EXPECT_EQ(rig.shares->snapshot().at("AAAAAAAAAAAA").ticketAddr, kNew);
  EXPECT_EQ(rig.service.seen("/v1/register").size(), tries + 2);  // B once
}

TEST(ShareTicketUpkeep, AnInviteUsedWhileItsTicketIsOutEndsWithTheTicketForgotten) {
  TicketRig rig;
  rig.remote.set(kNew);
  rig.start({{"AAAAAAAAAAAA", serverInvite("AAAAAAAAA", kOld, kStart)}});
  const std::string id = connect::ticketId("AAAAAAAAA");
  bool used = false;
  // The invite is used while the new ticket is on the wire, and the forget that its use
  // starts has already been and gone (it found nothing to forget): only the upkeep is left
  // to take the ticket it just published off the service.
  rig.service.onRegister([&](const std::string& registered) {
    if (registered != id || used) return;
    used = rig.shares->takeInvite("AAAAAAAAAAAA").has_value();
    rig.tasks.drop();
  });
  rig.tickets->ticketStep();
  ASSERT_TRUE(used);
  EXPECT_TRUE(rig.shares->snapshot().empty());
  EXPECT_TRUE(rig.service.stored(id));  // published, for now
  rig.tasks.runHeld();
  EXPECT_FALSE(rig.service.stored(id));
  for (const auto& f : rig.service.seen("/v1/forget")) EXPECT_EQ(f.id, id);
  EXPECT_FALSE(rig.service.seen("/v1/forget").empty());
}

}  // namespace
}  // namespace vimbrel::server
