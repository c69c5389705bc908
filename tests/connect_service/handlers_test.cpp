// The service's routes asked in process, over a real SQLite file and a clock the test
// moves: the round trip, the binding of an id to its key, the time-stamp rules, forget,
// expiry, reports and the pages.
#include <gtest/gtest.h>

#include <set>

#include "connect_service/bodies.h"
#include "service_rig.h"
#include "support/log_capture.h"

namespace vimbrel::connect_service::testing {
namespace {

// Sends requests straight to the routes of a ServiceRig that each test builds for itself, and
// checks statuses, JSON bodies, headers and stored counts. A TestServer plays one registering
// server: it carries a code, the id and key that go with it, and signs register and forget bodies
// for the time stamp it is given. rig.find returns the address now on record, which shows which
// register won. State lasts for a whole test, so the order of the stamps around kStart matters.
// Tests of expiry move the rig's clock and then call sweep by hand.
TEST(ConnectServiceHandlers, RegisterRecordFindRoundTrip) {
  ServiceRig rig;
  const TestServer a = TestServer::make(1);
  // Kept as a struct, not only as JSON, because the box, iv and pub are compared with the answer
  // below.
  const connect::RegisterBody body = a.registerBody(kStart, "203.0.113.7:32400");
  auto reg = rig.post("/v1/register", json::encode(body).value());
  ASSERT_EQ(reg.status(), 200) << reg.body();
  EXPECT_EQ(reg.body(), "{}");
  EXPECT_EQ(reg.sentHeader("Content-Type"), "application/json");

  // The record comes back exactly as it was sent, and opens with the code's key.
  auto rec = rig.get("/v1/record?id=" + a.id);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(member(rec.body(), "box"), body.box);
  EXPECT_EQ(member(rec.body(), "iv"), body.iv);
  EXPECT_EQ(member(rec.body(), "pub"), body.pub);
  connect::RecordAnswer answer;
  ASSERT_TRUE(json::decode(rec.body(), answer).has_value());
  EXPECT_EQ(connect::openRecord(answer, a.key).value(), "203.0.113.7:32400");

  // Find sends the code rather than the id, so the service can open the box itself and answer with
  // the plain address. The record route above returned the box still closed.
  auto found = rig.post("/v1/find", a.findJson());
  ASSERT_EQ(found.status(), 200) << found.body();
  EXPECT_EQ(member(found.body(), "address"), "203.0.113.7:32400");
  EXPECT_EQ(member(found.body(), "pub"), a.pub);
  // The code as people type it finds the same record.
  auto typed = rig.post("/v1/find", R"({"code":")" + connect::shownCode(a.code) + R"("})");
  EXPECT_EQ(member(typed.body(), "address"), "203.0.113.7:32400");

  // Seed 9 never registered, so both routes must answer 404.
  const TestServer stranger = TestServer::make(9);
  EXPECT_EQ(rig.get("/v1/record?id=" + stranger.id).status(), 404);
  EXPECT_EQ(rig.post("/v1/find", stranger.findJson()).status(), 404);
}

TEST(ConnectServiceHandlers, AnswersFitWhatClientsRead) {
  ServiceRig rig;
  const TestServer a = TestServer::make(1);
  // The largest box: its record's answer still fits.
  const std::string longest(kMaxBox - crypto::kTagSize, 'x');
  // Sealing adds a tag of kTagSize bytes, so an address of kMaxBox - kTagSize characters makes a
  // box of exactly kMaxBox, the largest a register may carry.
  ASSERT_EQ(rig.post("/v1/register", a.registerJson(kStart, longest)).status(), 200);
  EXPECT_LE(rig.get("/v1/record?id=" + a.id).body().size(), kAnswerLimit);
  EXPECT_EQ(rig.find(a), longest);
  // An address that JSON would write six times as long is refused, not cut short.
  ASSERT_EQ(rig.post("/v1/register", a.registerJson(kStart + 1, std::string(1000, '\x01'))).status(), 200);
  auto r = rig.post("/v1/find", a.findJson());
  EXPECT_EQ(r.status(), 404);
  EXPECT_LE(r.body().size(), kAnswerLimit);
}

TEST(ConnectServiceHandlers, SameKeyMovesAnotherKeyIsRefused) {
  ServiceRig rig;
  const TestServer a = TestServer::make(1);
  ASSERT_EQ(rig.post("/v1/register", a.registerJson(kStart, "198.51.100.1:1")).status(), 200);
  ASSERT_EQ(rig.post("/v1/register", a.registerJson(kStart + 1, "198.51.100.2:2")).status(), 200);
  EXPECT_EQ(rig.find(a), "198.51.100.2:2");

  // withSeed keeps the code and id but signs with another key. The stamp kStart + 2 is newer than
  // the record's, so the refusal can only come from the key and not from the request's age.
  const TestServer thief = a.withSeed(2);
  auto taken = rig.post("/v1/register", thief.registerJson(kStart + 2, "192.0.2.66:66"));
  EXPECT_EQ(taken.status(), 403);
  EXPECT_NE(member(taken.body(), "error").find("another server"), std::string::npos) << taken.body();
  // A refused register must leave both parts of the record as they were: the address here and the
  // public key below.
  EXPECT_EQ(rig.find(a), "198.51.100.2:2");
  auto rec = rig.get("/v1/record?id=" + a.id);
  EXPECT_EQ(member(rec.body(), "pub"), a.pub);
}

TEST(ConnectServiceHandlers, TimeStampsMustBeNearTheClockAndGrow) {
  ServiceRig rig;
  const TestServer a = TestServer::make(1);
  // The window is 300 seconds either way, so 301 and -301 are the first stamps outside it, and a
  // whole day off is refused in the same way.
  for (const std::int64_t off : {std::int64_t{-86'400}, std::int64_t{86'400}, std::int64_t{301}, std::int64_t{-301}}) {
    auto r = rig.post("/v1/register", a.registerJson(kStart + off, "x:1"));
    EXPECT_EQ(r.status(), 400) << off;
    EXPECT_NE(member(r.body(), "error").find("clock"), std::string::npos) << r.body();
  }
  // None of the four refused registers may have left a record behind.
  EXPECT_EQ(rig.get("/v1/record?id=" + a.id).status(), 404);
  // The edges of the window pass.
  ASSERT_EQ(rig.post("/v1/register", a.registerJson(kStart - 300, "x:1")).status(), 200);
  // This leaves the record stamped kStart + 300, the newest stamp the unmoved clock lets through,
  // so nothing sent later in this test can be newer.
  ASSERT_EQ(rig.post("/v1/register", a.registerJson(kStart + 300, "x:2")).status(), 200);

  // A register replayed, or one older than the record, changes nothing and says so
  // without blaming the clock.
  for (const std::int64_t ts : {kStart + 300, kStart + 299, kStart}) {
    // These stamps all pass the clock, so only the record's own stamp can refuse them. The first
    // one equals it, which shows that a stamp must be strictly greater, not just as great.
    auto r = rig.post("/v1/register", a.registerJson(ts, "x:3"));
    EXPECT_EQ(r.status(), 400) << ts;
    EXPECT_EQ(member(r.body(), "error"), "this request is older than the record");
    EXPECT_EQ(member(r.body(), "error").find("clock"), std::string::npos);
  }
  EXPECT_EQ(rig.find(a), "x:2");
}

TEST(ConnectServiceHandlers, ForgetNeedsTheRecordsKeyAndCannotBeReplayed) {
  ServiceRig rig;
  const TestServer a = TestServer::make(1);
  ASSERT_EQ(rig.post("/v1/register", a.registerJson(kStart, "x:1")).status(), 200);

  // The stamp is newer than the record's, so the wrong key is the only ground for refusal.
  auto wrong = rig.post("/v1/forget", a.withSeed(5).forgetJson(kStart + 1));
  EXPECT_EQ(wrong.status(), 403);
  EXPECT_EQ(member(wrong.body(), "error"), "the signature does not match");
  EXPECT_EQ(rig.find(a), "x:1");
  // A forget follows the same rule as a register: a stamp equal to the record's is already too
  // old.
  auto stale = rig.post("/v1/forget", a.forgetJson(kStart));
  EXPECT_EQ(stale.status(), 400);
  EXPECT_EQ(rig.find(a), "x:1");

  // Kept as text so that the very same signed request can be sent again further down.
  const std::string forget = a.forgetJson(kStart + 2);
  ASSERT_EQ(rig.post("/v1/forget", forget).status(), 200);
  EXPECT_EQ(rig.get("/v1/record?id=" + a.id).status(), 404);
  EXPECT_EQ(rig.post("/v1/find", a.findJson()).status(), 404);

  // A captured register older than the forget cannot bring the record back, though its
  // time stamp still passes the clock.
  auto back = rig.post("/v1/register", a.registerJson(kStart + 1, "x:old"));
  // The forget left a mark stamped kStart + 2. The register at kStart + 1 is older than that mark
  // and is refused, even though lookups already answer 404.
  EXPECT_EQ(back.status(), 400) << back.body();
  EXPECT_EQ(rig.get("/v1/record?id=" + a.id).status(), 404);

  // Registered again, the record cannot be forgotten by the old forget replayed.
  ASSERT_EQ(rig.post("/v1/register", a.registerJson(kStart + 3, "x:new")).status(), 200);
  // The new record is stamped kStart + 3, so the old forget at kStart + 2 now fails on its age.
  EXPECT_EQ(rig.post("/v1/forget", forget).status(), 400);
  EXPECT_EQ(rig.find(a), "x:new");

  // Forgetting what is not there is done already.
  const TestServer never = TestServer::make(7);
  EXPECT_EQ(rig.post("/v1/forget", never.forgetJson(kStart)).status(), 200);
}

TEST(ConnectServiceHandlers, RecordsPastTheirLifeAreNotServedAndSwept) {
  ServiceRig rig(ServiceOptions{.life = std::chrono::hours(24)});
  const TestServer old = TestServer::make(1);
  const TestServer fresh = TestServer::make(2);
  ASSERT_EQ(rig.post("/v1/register", old.registerJson(kStart, "old:1")).status(), 200);
  ASSERT_EQ(rig.post("/v1/register", fresh.registerJson(kStart, "fresh:1")).status(), 200);
  rig.clock().advance(std::chrono::hours(12));
  ASSERT_EQ(rig.post("/v1/register", fresh.registerJson(kStart + 12 * 3600, "fresh:2")).status(), 200);
  // The clock now stands 24 hours and one second after kStart. The old record is one second past
  // its life; the fresh one, registered again at 12 hours, is only half way through.
  rig.clock().advance(std::chrono::hours(12) + std::chrono::seconds(1));

  EXPECT_EQ(rig.get("/v1/record?id=" + old.id).status(), 404);
  EXPECT_EQ(rig.post("/v1/find", old.findJson()).status(), 404);
  EXPECT_EQ(rig.find(fresh), "fresh:2");
  // Lookups hide an expired record before it is deleted, so both rows are still counted until the
  // sweep runs.
  ASSERT_EQ(rig.store().count().value().records, 2);
  EXPECT_EQ(rig.service().sweep().value(), 1);
  EXPECT_EQ(rig.store().count().value().records, 1);
  EXPECT_EQ(rig.find(fresh), "fresh:2");

  // An expired id is free again, for any key.
  const std::int64_t now = rig.clock().unixSeconds();
  // Seed 3 is a different key, which would get a 403 while the record lived. The stamp is read
  // from the moved clock, because kStart is now far outside the window.
  EXPECT_EQ(rig.post("/v1/register", old.withSeed(3).registerJson(now, "new:1")).status(), 200);
  EXPECT_EQ(rig.find(old), "new:1");
}

TEST(ConnectServiceHandlers, ForgetMarksGoWithTheSweepOnceNoReplayCouldPass) {
  ServiceRig rig;
  const TestServer a = TestServer::make(1);
  ASSERT_EQ(rig.post("/v1/register", a.registerJson(kStart, "x:1")).status(), 200);
  ASSERT_EQ(rig.post("/v1/forget", a.forgetJson(kStart + 1)).status(), 200);
  // The forget's mark is counted as a record. It must outlast this sweep, since the register at
  // kStart would still pass the clock if it were replayed.
  EXPECT_EQ(rig.service().sweep().value(), 0);
  EXPECT_EQ(rig.store().count().value().records, 1);
  // The mark only has to stop requests stamped kStart + 1 or earlier. At kStart + 601 those are at
  // least 600 seconds old, well outside the 300-second window, so the clock check alone refuses
  // them.
  rig.clock().advance(std::chrono::seconds(601));
  EXPECT_EQ(rig.service().sweep().value(), 1);
  EXPECT_EQ(rig.store().count().value().records, 0);
}

TEST(ConnectServiceHandlers, ReportsAreKeptUnderRandomCodes) {
  ServiceRig rig;
  std::set<std::string> codes;
  for (int i = 0; i < 5; ++i) {
    auto r = rig.post("/v1/report", R"({"what":"the picture froze","n":)" + std::to_string(i) + "}");
    ASSERT_EQ(r.status(), 200) << r.body();
    const std::string code = member(r.body(), "code");
    ASSERT_EQ(code.size(), 8u) << r.body();
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos) << code;
    codes.insert(code);
  }
  // A set drops duplicates, so five entries mean that no code was given out twice.
  EXPECT_EQ(codes.size(), 5u);
  EXPECT_EQ(rig.store().count().value().reports, 5);

  // An array is valid JSON, but a report has to be an object.
  EXPECT_EQ(rig.post("/v1/report", "[1,2]").status(), 400);
  EXPECT_EQ(rig.post("/v1/report", "not json").status(), 400);
  // The text around the letters is 10 bytes long, so this body is 32,778 bytes, just over the
  // limit.
  std::string big = R"({"log":")" + std::string(32'768, 'a') + R"("})";
  auto tooBig = rig.post("/v1/report", big);
  EXPECT_EQ(tooBig.status(), 413);
  EXPECT_EQ(member(tooBig.body(), "error"), "the request is too large");
  // Taking those 10 bytes off gives exactly 32,768, which is still accepted: the limit itself is
  // allowed.
  std::string fits = R"({"log":")" + std::string(32'768 - 10, 'a') + R"("})";
  ASSERT_EQ(fits.size(), 32'768u);
  EXPECT_EQ(rig.post("/v1/report", fits).status(), 200);
  // Five from the loop and the one that fits; refused reports are not stored.
  EXPECT_EQ(rig.store().count().value().reports, 6);
}

TEST(ConnectServiceHandlers, ReportsStopAtTheirBound) {
  ServiceRig rig(ServiceOptions{.maxReports = 2});
  EXPECT_EQ(rig.post("/v1/report", "{}").status(), 200);
  EXPECT_EQ(rig.post("/v1/report", "{}").status(), 200);
  auto full = rig.post("/v1/report", "{}");
  EXPECT_EQ(full.status(), 503);
  EXPECT_FALSE(member(full.body(), "error").empty());
  EXPECT_EQ(rig.store().count().value().reports, 2);
  // Reports go once they are past their life, and new ones are kept again.
  rig.clock().advance(std::chrono::hours(24 * 90) + std::chrono::seconds(1));
  // No server registered here, so both removals are reports: the sweep's result counts reports as
  // well as records.
  EXPECT_EQ(rig.service().sweep().value(), 2);
  EXPECT_EQ(rig.store().count().value().reports, 0);
  EXPECT_EQ(rig.post("/v1/report", "{}").status(), 200);
}

TEST(ConnectServiceHandlers, LogsNeverCarryBoxesSignaturesOrReports) {
  ServiceRig rig;
  vimbrel::testing::LogCapture log;
  const TestServer a = TestServer::make(1);
  connect::RegisterBody forged = a.registerBody(kStart, "secret-address:1");
  // One second more is still inside the window, so the answer is 403 for the signature and not 400
  // for the clock.
  forged.ts += 1;  // the signature no longer matches
  ASSERT_EQ(rig.post("/v1/register", json::encode(forged).value()).status(), 403);
  // This one is signed correctly but stamped a day ahead, which takes the other path of refusal.
  connect::RegisterBody late = a.registerBody(kStart + 86'400, "secret-address:2");
  ASSERT_EQ(rig.post("/v1/register", json::encode(late).value()).status(), 400);
  ASSERT_EQ(rig.post("/v1/report", R"({"note":"my-private-words"})").status(), 200);
  ASSERT_EQ(rig.post("/v1/report", R"(["my-private-words"])").status(), 400);
  // Without this check the loop below would pass on an empty log and prove nothing.
  ASSERT_FALSE(log.lines().empty());
  for (const std::string& line : log.lines()) {
    for (const std::string& secret : {forged.box, forged.sig, late.box, late.sig, std::string("my-private-words")}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST(ConnectServiceHandlers, PicturePagesAreStillAndUncached) {
  ServiceRig rig;
  for (const char* path : {"/p", "/tv"}) {
    auto r = rig.get(path);
    EXPECT_EQ(r.status(), 200) << path;
    // This policy forbids the page to load anything at all, scripts and pictures included, so the
    // pages have to do without them.
    EXPECT_EQ(r.sentHeader("Content-Security-Policy"), "default-src 'none'");
    // A browser may keep a copy under no-cache, but has to ask the service again before showing
    // it.
    EXPECT_EQ(r.sentHeader("Cache-Control"), "no-cache");
    EXPECT_TRUE(r.sentHeader("Content-Type").starts_with("text/html"));
    EXPECT_NE(r.body().find("<title>"), std::string::npos);
    EXPECT_NE(r.body().find("Vimbrel app"), std::string::npos);
    EXPECT_EQ(r.body().find("<script"), std::string::npos);
  }
  // An unknown path gets a JSON error, not one of the HTML pages.
  auto other = rig.get("/v2/anything");
  EXPECT_EQ(other.status(), 404);
  EXPECT_FALSE(member(other.body(), "error").empty());
}

}  // namespace
}  // namespace vimbrel::connect_service::testing
