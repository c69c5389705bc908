// The three party routes over stand-ins: creation's refusals, the long poll (parked on
// the party's change signal under the engine, waiting in place without it) and the
// changes with their refusals.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <future>
#include <thread>

#include "http/wake.h"
#include "server/parties/parties_testing.h"
#include "support/eventually.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;
using parties_testing::PartyParts;

boost::json::object answerOf(const testing::Recorder& rec) {
  boost::system::error_code ec;
  auto v = boost::json::parse(rec.body(), ec);
  if (ec || !v.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << rec.body();
    return {};
  }
  return v.as_object();
}

// A party for "m1", made through its route from 127.0.0.1; its code.
std::string open(PartyParts& p, std::string_view pos = "0") {
  auto made = p.call("POST", "/api/party", R"({"media":"m1","pos":)" + std::string(pos) + "}");
  EXPECT_EQ(made.status(), 200) << made.body();
  EXPECT_EQ(made.sentHeader("Content-Type"), "application/json");
  return std::string(answerOf(made)["code"].as_string());
}

TEST(PartyRoutes, CreationAnswersACodeOrTheRefusalOfItsCase) {
  struct Case {
    std::string body;
    int status;
    std::string_view sentence;
  };
  const std::string big = R"({"media":"m1","pos":0,"pad":")" + std::string(4096, 'x') + "\"}";
  const Case cases[] = {
      {R"({"media":"f1","pos":0})", 403, "A friend's title cannot be watched together yet.\n"},
      {R"({"media":"nothing","pos":0})", 400, "unknown video\n"},
      {R"({"media":"adult","pos":0})", 400, "unknown video\n"},  // the caller may not watch it
      {R"({"pos":0})", 400, "unknown video\n"},
      {R"({"media":"m1","pos":"ten"})", 400, "unknown video\n"},
      {R"({"media":"m1","pos":1e400})", 400, "unknown video\n"},
      {R"({"media":"m1","pos":NaN})", 400, "unknown video\n"},
      {R"({"media":"m1")", 400, "unknown video\n"},
      {big, 400, "unknown video\n"},
  };
  PartyParts p;
  for (const Case& c : cases) {
    auto rec = p.call("POST", "/api/party", c.body);
    EXPECT_EQ(rec.status(), c.status) << c.body.substr(0, 60);
    EXPECT_EQ(rec.body(), c.sentence) << c.body.substr(0, 60);
  }
  EXPECT_EQ(p.rooms.count(), 0u);

  // A position below 0 starts at 0; the sixth party of one caller is refused, another
  // caller's is not.
  const std::string code = open(p, "-4");
  ASSERT_EQ(code.size(), 5u);
  EXPECT_EQ(p.rooms.state(code)->pos, 0);
  for (int i = 0; i < 4; ++i) open(p);
  auto sixth = p.call("POST", "/api/party", R"({"media":"m1","pos":0})");
  EXPECT_EQ(sixth.status(), 429);
  EXPECT_EQ(sixth.body(), "There are too many watch parties going. Close one first.\n");
  EXPECT_EQ(p.call("POST", "/api/party", R"({"media":"m1","pos":0})", "192.168.1.9:5000").status(), 200);
}

TEST(PartyRoutes, AStateRequestAnswersAtOnceUnlessItSawTheLatestRev) {
  struct Case {
    std::string query;
    bool waits;
  };
  const Case cases[] = {
      {"", false},
      {"?rev=", false},
      {"?rev=0", false},  // below the party's rev 1
      {"?rev=-3", false},
      {"?rev=1", true},
      {"?rev=abc", false},  // read as 0
      {"?rev=7", false},    // from the future: a client that lost track
      {"?rev=99999999999999999999", false},
  };
  PartyParts p;
  const std::string code = open(p);
  ASSERT_TRUE(p.rooms.update(code, PartyChange{.playing = false, .pos = 12}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Under the engine a waiting request parks instead of holding a thread.
    http::Request r = testing::makeRequest({.target = "/api/party/" + code + c.query});
    r.setParkable(true);
    auto rec = p.serve(r);
    ASSERT_EQ(r.parked(), c.waits);
    if (c.waits) {
      EXPECT_EQ(rec.status(), 0) << "nothing answered while parked";
      auto parking = r.takeParking();
      ASSERT_TRUE(parking && parking->wake);
      EXPECT_EQ(parking->patience, 25s);
      EXPECT_FALSE(parking->wake->closed());
      continue;
    }
    EXPECT_EQ(rec.status(), 200);
    auto state = answerOf(rec);
    EXPECT_EQ(state["rev"].as_int64(), 1);
    EXPECT_EQ(state["pos"].to_number<double>(), 12);
    EXPECT_EQ(state["playing"].as_bool(), false);
  }

  auto gone = p.call("GET", "/api/party/ZZZZZ");
  EXPECT_EQ(gone.status(), 404);
  EXPECT_EQ(gone.body(), "this watch party has ended\n");
}

TEST(PartyRoutes, AParkedPollIsWokenByTheNextChangeAndAnswersTheNewState) {
  PartyParts p;
  const std::string code = open(p, "100");
  http::Request r = testing::makeRequest({.target = "/api/party/" + code + "?rev=0&who=tv"});
  r.setParkable(true);
  auto first = p.serve(r);
  ASSERT_TRUE(r.parked());
  auto parking = r.takeParking();
  ASSERT_TRUE(parking);

  auto posted = p.call("POST", "/api/party/" + code, R"({"playing":false,"pos":300,"who":"host","name":"Dana"})");
  ASSERT_EQ(posted.status(), 200) << posted.body();
  EXPECT_TRUE(parking->wake->closed()) << "the change closed the signal the poll waits on";

  // The engine runs the handler again for the same request.
  ASSERT_TRUE(r.resumed());
  auto second = p.serve(r);
  EXPECT_FALSE(r.parked());
  ASSERT_EQ(second.status(), 200);
  auto state = answerOf(second);
  EXPECT_EQ(state, answerOf(posted));
  EXPECT_EQ(state["media"].as_string(), "m1");
  EXPECT_EQ(state["rev"].as_int64(), 1);
  EXPECT_EQ(state["pos"].to_number<double>(), 300);
  EXPECT_EQ(state["by"].as_string(), "host");
  EXPECT_EQ(state["name"].as_string(), "Dana");
  EXPECT_EQ(state["members"].as_int64(), 1);
  // The next poll waits on the new signal.
  http::Request next = testing::makeRequest({.target = "/api/party/" + code + "?rev=1&who=tv"});
  next.setParkable(true);
  (void)p.serve(next);
  ASSERT_TRUE(next.parked());
  EXPECT_NE(next.takeParking()->wake, parking->wake);
}

TEST(PartyRoutes, APollWaitingInPlaceEndsWithTheChangeOrItsPatience) {
  // Patience long enough that only the change can end the first wait.
  PartyParts p(PartyLimits{.partyWait = std::chrono::hours(1)});
  const std::string code = open(p);
  auto poll = std::async(std::launch::async, [&] { return p.call("GET", "/api/party/" + code + "?rev=0&who=b"); });
  // The member is noted under the same lock that hands the poll its signal.
  ASSERT_TRUE(testing::eventually([&] { return p.rooms.memberWords(code) == 1; }));
  auto posted = p.call("POST", "/api/party/" + code, R"({"playing":true,"pos":42,"who":"a"})");
  ASSERT_EQ(posted.status(), 200);
  ASSERT_EQ(poll.wait_for(testing::kHangBound), std::future_status::ready);
  auto woken = poll.get();
  ASSERT_EQ(woken.status(), 200);
  EXPECT_EQ(answerOf(woken)["rev"].as_int64(), 1);
  EXPECT_EQ(answerOf(woken)["pos"].to_number<double>(), 42);

  // With nothing posted, the wait ends at its patience with the unchanged state.
  PartyParts brief(PartyLimits{.partyWait = 1ms});
  const std::string quiet = open(brief, "7");
  brief.clock.advance(3s);
  auto timedOut = brief.call("GET", "/api/party/" + quiet + "?rev=0");
  ASSERT_EQ(timedOut.status(), 200);
  EXPECT_EQ(answerOf(timedOut)["rev"].as_int64(), 0);
  EXPECT_EQ(answerOf(timedOut)["pos"].to_number<double>(), 10);

  // A client that went away gets no answer.
  std::stop_source gone;
  gone.request_stop();
  http::Request r = testing::makeRequest({.target = "/api/party/" + quiet + "?rev=0"}, gone.get_token());
  EXPECT_EQ(brief.serve(r).status(), 0);
}

TEST(PartyRoutes, ARemovedPartysParkedPollAnswersThatItEnded) {
  PartyParts p;
  const std::string code = open(p);
  http::Request r = testing::makeRequest({.target = "/api/party/" + code + "?rev=0"});
  r.setParkable(true);
  (void)p.serve(r);
  ASSERT_TRUE(r.parked());
  auto parking = r.takeParking();
  // Eleven quiet minutes later the next creation removes it, and wakes its polls.
  p.clock.advance(11min);
  open(p);
  EXPECT_FALSE(p.rooms.state(code));
  EXPECT_TRUE(parking->wake->closed());
  auto rec = p.serve(r);
  EXPECT_EQ(rec.status(), 404);
  EXPECT_EQ(rec.body(), "this watch party has ended\n");
}

TEST(PartyRoutes, WhoOverFortyCharactersIsNotNotedOnAStateRequest) {
  PartyParts p;
  const std::string code = open(p);
  EXPECT_EQ(answerOf(p.call("GET", "/api/party/" + code + "?who=" + std::string(41, 'w')))["members"].as_int64(), 0);
  EXPECT_EQ(answerOf(p.call("GET", "/api/party/" + code + "?who="))["members"].as_int64(), 0);
  EXPECT_EQ(answerOf(p.call("GET", "/api/party/" + code + "?who=" + std::string(40, 'w')))["members"].as_int64(), 1);
}

// Ten thousand state requests, each with a word of its own: every one is answered at once
// with the state, the count of members grows to the cap of 32 words and stays there, and
// the party keeps no more than 32 words however many arrive.
TEST(PartyRoutes, TenThousandWhoWordsKeepThePartyAtItsCap) {
  PartyParts p;
  const std::string code = open(p, "5");
  ASSERT_TRUE(p.rooms.update(code, PartyChange{.playing = false, .pos = 5, .who = "host"}));
  for (int i = 0; i < 10'000; ++i) {
    p.clock.advance(1ms);
    auto rec = p.call("GET", "/api/party/" + code + "?who=screen" + std::to_string(i));
    ASSERT_EQ(rec.status(), 200) << i << " " << rec.body();
    auto state = answerOf(rec);
    ASSERT_EQ(state["members"].as_int64(), std::min(i + 1, 32)) << i;
    ASSERT_EQ(state["rev"].as_int64(), 1) << i;
    ASSERT_EQ(state["by"].as_string(), "host") << i;
    ASSERT_EQ(state["pos"].to_number<double>(), 5) << i;
    ASSERT_LE(p.rooms.memberWords(code), 32u) << i;
  }
  EXPECT_EQ(p.rooms.memberWords(code), 32u);
  // The newest words are the ones kept: the latest asker counts once, not as a 33rd.
  auto again = answerOf(p.call("GET", "/api/party/" + code + "?who=screen9999"));
  EXPECT_EQ(again["members"].as_int64(), 32);
  EXPECT_EQ(p.rooms.memberWords(code), 32u);
}

TEST(PartyRoutes, AnUpdateRecordsTheChangeOrRefusesItsBody) {
  const std::string hebrew60 = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "\xd7\x90";  // 60 characters, 120 bytes
    return s;
  }();
  struct Case {
    std::string body;
    int status;
    std::string media;  // the party's item after it
    double pos = 0;
  };
  const Case cases[] = {
      {R"({"playing":true,"pos":5,"who":"a","name":"Dana","media":"m2"})", 200, "m2", 5},
      {R"({"playing":false,"pos":9,"who":"a","name":"Dana","media":"adult"})", 200, "m1", 9},  // may not watch it
      {R"({"playing":false,"pos":9,"media":"f1"})", 200, "m1", 9},  // a friend's title
      {R"({"playing":false,"pos":9,"media":"nothing"})", 200, "m1", 9},
      {R"({"playing":false,"pos":-4})", 200, "m1", 0},
      {R"({"who":")" + std::string(40, 'a') + R"(","name":")" + hebrew60 + R"("})", 200, "m1", 0},
      {R"({"who":")" + std::string(41, 'a') + R"("})", 400, "m1"},
      {R"({"name":")" + std::string(61, 'n') + R"("})", 400, "m1"},
      {R"({"pos":"ten"})", 400, "m1"},
      {R"({"pos":1e400})", 400, "m1"},
      {R"({"pos":Infinity})", 400, "m1"},
      {R"({"playing":"yes"})", 400, "m1"},
      {"", 400, "m1"},
      {R"({"pos":1,"pad":")" + std::string(4096, 'x') + "\"}", 400, "m1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 70));
    PartyParts p;
    const std::string code = open(p, "50");
    auto rec = p.call("POST", "/api/party/" + code, c.body);
    ASSERT_EQ(rec.status(), c.status) << rec.body();
    auto now = p.rooms.state(code);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->media, c.media);
    if (c.status != 200) {
      EXPECT_EQ(rec.body(), "bad request\n");
      EXPECT_EQ(now->rev, 0) << "nothing changed";
      EXPECT_EQ(now->pos, 50);
      continue;
    }
    auto state = answerOf(rec);
    EXPECT_EQ(state["rev"].as_int64(), 1);
    EXPECT_EQ(state["media"].as_string(), c.media);
    EXPECT_EQ(state["pos"].to_number<double>(), c.pos);
    EXPECT_EQ(now->by, answerOf(rec)["by"].as_string());
  }

  PartyParts p;
  auto gone = p.call("POST", "/api/party/ABCDE", R"({"playing":true,"pos":1})");
  EXPECT_EQ(gone.status(), 404);
  EXPECT_EQ(gone.body(), "this watch party has ended\n");
}

}  // namespace
}  // namespace vimbrel::server
