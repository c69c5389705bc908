// The connect client against a stand-in of the service: time stamps, the files it keeps,
// the answers of a register, the back-off, when a record is due, the status the settings
// show, a new code, and switching off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "server/connect/connect_client.h"
#include "server/connect/connect_testing.h"
#include "support/eventually.h"
#include "support/http_testing.h"
#include "support/log_capture.h"
#include "server/watching.h"

namespace vimbrel::server {
namespace {

using testing_connect::ClientRig;
using testing_connect::kStart;
using Answer = testing::FakeService::Answer;

constexpr std::chrono::seconds kTicketTime{20};

// A seed that gives no public key becomes "?", which no real key equals, so the comparison fails
// instead of passing on two empty values.
std::string publicOf(const std::string& seed) { return crypto::ed25519PublicOf(seed).value_or("?"); }

// A stamp is the clock's time or one more than the last stored stamp, whichever is later, so
// stamps keep growing whatever the clock does.
TEST(ConnectTimeStamps, GrowWithinASecondAndGoOnAfterTheClockGoesBack) {
  ClientRig rig;
  rig.makeOn().step();  // registers: ts = now
  // A ticket is sent to the same address as a register and takes its stamp from the same row.
  ASSERT_TRUE(rig.client->putTicket("ABCDEFGHJ", "https://203.0.113.7", "ABCDEFGHJKLM", kTicketTime));
  auto seen = rig.service.seen("/v1/register");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].ts, kStart);
  // The clock has not moved since the first request, so this stamp is the stored one plus one.
  EXPECT_EQ(seen[1].ts, kStart + 1);
  // Each stamp was in connect.json before its request left.
  EXPECT_EQ(seen[0].fileTs, kStart);
  EXPECT_EQ(seen[1].fileTs, kStart + 1);

  // The clock goes back an hour and the server restarts: the stamps go on from the stored one.
  rig.clock.set((kStart - 3600) * 1000);
  // Builds a new client over the same folder, which is what a restart amounts to here.
  rig.makeOn();
  ASSERT_TRUE(rig.client->putTicket("ABCDEFGHJ", "https://203.0.113.7", "ABCDEFGHJKLM", kTicketTime));
  seen = rig.service.seen("/v1/register");
  ASSERT_EQ(seen.size(), 3u);
  // The clock says kStart - 3600 and the last stored stamp is kStart + 1, so the next one is
  // kStart + 2.
  EXPECT_EQ(seen[2].ts, kStart + 2);
  EXPECT_EQ(rig.state().ts, kStart + 2);
  for (const auto& s : seen) EXPECT_TRUE(s.signatureGood);
}

// One code as found in connect.json, and whether the client keeps it when it loads the file.
struct StoredCodeCase {
  std::string code;
  bool kept;
};

TEST(ConnectState, AMalformedCodeIsReplacedAtLoadAndTheStampKept) {
  const StoredCodeCase cases[] = {
      {"ABC", false},           // 3 letters
      {"ABCDEFGHJKLM", false},  // 12 letters
      {"abcdefghj", false},     // not as the alphabet spells it
      {"ABCDEFGH0", false},     // a letter the alphabet leaves out
      {"", false},
      {"ABCDEFGHJ", true},
  };
  for (const StoredCodeCase& c : cases) {
    SCOPED_TRACE(c.code);
    ClientRig rig;
    // The stamp lies 50 seconds ahead of the rig's clock. If replacing the code also reset the
    // stamp, kStart or less would show up below.
    ASSERT_TRUE(saveConnectState(rig.statePath(),
                                 ConnectState{.code = c.code, .address = "https://198.51.100.1", .at = 5, .ts = kStart + 50}));
    rig.makeOn();
    const ConnectView v = rig.client->view();
    // No step has run, so even a good stored code is not yet reported as ready.
    EXPECT_EQ(v.state, "registering");
    const ConnectState st = rig.state();
    EXPECT_TRUE(connect::validCode(st.code)) << st.code;
    // Fails both when a good code is replaced and when a malformed one survives.
    EXPECT_EQ(st.code == c.code, c.kept) << st.code;
    EXPECT_EQ(st.ts, kStart + 50);
    // The stored address says what was registered under the old code. With a new code nothing is
    // registered yet, so it must be empty.
    if (!c.kept) {
      EXPECT_EQ(st.address, "");
    }
    EXPECT_EQ(v.code, connect::shownCode(st.code));
  }
}

TEST(ConnectState, FilesAreIndentedAndPrivate) {
  ClientRig rig;
  rig.makeOn().step();
  const std::string text = testing::fileText(rig.statePath());
  // The line break and two blanks before the name are the indentation being tested.
  EXPECT_NE(text.find("\n  \"code\": "), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(rig.statePath().c_str(), &st), 0);
  // The mask drops the file type bits from the mode. What remains must be read and write for the
  // owner and nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(rig.keyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The key file holds a 32-byte seed as Base64. The public key the service receives must be derived
// from that seed, which ties the file to the signature.
TEST(IdentityKey, AnAbsentKeyIsMadeAndSignsTheRecord) {
  ClientRig rig;
  rig.makeOn().step();
  const std::optional<std::string> seed = crypto::fromBase64(testing::fileText(rig.keyPath()));
  ASSERT_TRUE(seed);
  ASSERT_EQ(seed->size(), 32u);
  const auto seen = rig.service.seen("/v1/register");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].signatureGood);
  EXPECT_EQ(seen[0].pub, publicOf(*seed));
  EXPECT_EQ(rig.client->identityKey().value_or(""), *seed);

  // The next run reads the same key.
  rig.make();
  EXPECT_EQ(rig.client->identityKey().value_or(""), *seed);
}

// A way to spoil the key file. It is a function because one row needs a folder at the path and not
// a file.
struct BadKeyCase {
  std::string name;
  std::function<void(const std::string& path)> make;
};

// A key file that is present but unusable must never be overwritten with a new key. The client
// stays without an identity and sends nothing.
TEST(IdentityKey, AKeyFileThatCannotBeUsedIsAnErrorAndStaysAsItIs) {
  // In Base64, 31, 32 and 33 bytes all take 44 characters and differ only in their padding, so the
  // length of the text cannot tell a good key from these two; the decoded size has to be checked.
  const std::string base64of31 = crypto::toBase64(std::string(31, 'k'));
  const std::string base64of33 = crypto::toBase64(std::string(33, 'k'));
  const BadKeyCase cases[] = {
      {"a folder in its place", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"31 bytes", [&](const std::string& p) { testing::writeFile(p, base64of31, 0600); }},
      {"33 bytes", [&](const std::string& p) { testing::writeFile(p, base64of33, 0600); }},
      {"not Base64", [](const std::string& p) { testing::writeFile(p, "this is no key!", 0600); }},
      {"URL Base64", [](const std::string& p) { testing::writeFile(p, std::string(43, '_') + "=", 0600); }},
      {"empty", [](const std::string& p) { testing::writeFile(p, "", 0600); }},
  };
  for (const BadKeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRig rig;
    // Spoiled before the client is built, so that its very first use of the key meets the bad
    // file.
    c.make(rig.keyPath());
    const std::optional<std::string> before = testing::readFile(rig.keyPath());
    // Starts before the client is made, so that a line logged while it is built or switched on is
    // caught too.
    testing::LogCapture log;
    rig.makeOn().step();
    // A second step shows that the client does not get past the bad key by trying again.
    rig.client->step();
    EXPECT_TRUE(rig.service.seen().empty());
    const ConnectView v = rig.client->view();
    EXPECT_EQ(v.state, "unavailable");
    EXPECT_EQ(v.why, "Could not save the connect code.");
    EXPECT_FALSE(rig.client->identityKey());
    // Tickets are signed with the same identity, so they fail as well, and the next check shows
    // that none was sent unsigned.
    EXPECT_FALSE(rig.client->putTicket("ABCDEFGHJ", "https://203.0.113.7", "ABCDEFGHJKLM", kTicketTime));
    EXPECT_TRUE(rig.service.seen().empty());
    EXPECT_EQ(testing::readFile(rig.keyPath()), before);
    EXPECT_EQ(std::filesystem::is_directory(rig.keyPath()), c.name == "a folder in its place");
    bool said = false;
    for (const std::string& line : log.lines()) {
      if (line.starts_with("connect: ") && line.find("identity.key cannot be used") != std::string::npos) said = true;
      // The log may name the file but must not repeat what is in it. The 31-byte row is the one
      // this search can catch.
      EXPECT_EQ(line.find(base64of31), std::string::npos);
    }
    EXPECT_TRUE(said);
    // Without an identity a code could not be registered, so none is saved.
    EXPECT_FALSE(std::filesystem::exists(rig.statePath()));
  }
}

// One scripted exchange. The defaults describe the common case, a service that is there and
// answers in time to a single register, so most rows need only three values.
struct RegisterCase {
  std::string name;
  std::vector<Answer> answers;  // the service's answers to the registers, in turn
  std::string why;              // "" for a success
  std::size_t registers = 1;    // how many registers the step sent
  bool closed = false;          // no service at all
  bool slow = false;            // answers later than the (shortened) time-out
};

// A 403 that says the code belongs to another server is the one answer that makes the client act
// within the same step: it draws a new code and tries once more. A second such answer ends the
// step; other failures keep the code and wait.
TEST(ConnectRegister, EachAnswerGivesItsSentence) {
  // The phrase that would cause a new code begins after 5011 bytes. The client reads at most 4096
  // of them, so this counts as an ordinary 403.
  const std::string huge = R"({"error":")" + std::string(5000, 'x') + R"( another server"})";
  const RegisterCase cases[] = {
      {"no service", {}, "The connect service could not be reached. Trying again.", 0, true},
      {"200", {{.status = 200, .body = "{}"}}, ""},
      {"403 another server, then 200",
       {{.status = 403, .body = R"({"error":"this code belongs to another server"})"}, {.status = 200, .body = "{}"}},
       "",
       2},
      {"403 another server twice",
       {{.status = 403, .body = R"({"error":"this code belongs to another server"})"},
        {.status = 403, .body = R"({"error":"this code belongs to another server"})"}},
       "the code is taken",
       2},
      {"403 another server, then 429",
       {{.status = 403, .body = R"({"error":"this code belongs to another server"})"}, {.status = 429, .body = "{}"}},
       "The connect service is busy. Trying again.",
       2},
      {"403 other", {{.status = 403, .body = R"({"error":"the signature does not match"})"}},
       "The connect service did not accept the code. Trying again."},
      {"400 clock", {{.status = 400, .body = R"({"error":"the time stamp is too far from the service's clock"})"}},
       "This computer's clock is wrong, so the connect service refused the code."},
      {"400 other", {{.status = 400, .body = R"({"error":"this request is older than the record"})"}},
       "The connect service did not accept the code. Trying again."},
      {"429", {{.status = 429, .body = R"({"error":"too many requests; wait a minute"})"}},
       "The connect service is busy. Trying again."},
      {"500", {{.status = 500, .body = "{}"}}, "The connect service did not accept the code. Trying again."},
      {"a redirect (not followed)",
       {{.status = 307, .body = "{}", .headers = {{"Location", "/v1/register"}}}},
       "The connect service did not accept the code. Trying again."},
      {"403 whose 'another server' lies past 4096 bytes", {{.status = 403, .body = huge}},
       "The connect service did not accept the code. Trying again."},
      {"403 not JSON", {{.status = 403, .contentType = "text/plain", .body = "another server"}},
       "The connect service did not accept the code. Trying again."},
      {"slow", {{.status = 200, .body = "{}", .delay = std::chrono::seconds(3)}},
       "The connect service could not be reached. Trying again.", 1, false, true},
  };
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRig rig;
    // Set before the client is built, because the client takes the time-out over then. The
    // scripted answer comes after 3 seconds, ten times as late.
    if (c.slow) rig.timeout = std::chrono::milliseconds(300);
    rig.service.script(c.answers);
    if (c.closed) {
      rig.client = std::make_unique<ConnectClient>(ConnectClient::Needs{
          .dataDir = rig.data.path(), .clock = rig.clock, .remote = rig.remote, .tasks = rig.tasks,
          .base = "http://127.0.0.1:1", .timeout = rig.timeout, .authorities = "", .times = rig.times});
      rig.client->enable();
      // Switching on hands the loop to the tasks. Dropping it leaves the step below as the only
      // one that runs.
      rig.tasks.drop();
    } else {
      rig.makeOn();
    }
    // Switching on has already chosen a code, so a change during the step can be seen by comparing
    // with this one.
    const std::string codeBefore = rig.client->view().code;
    // Opened after the set-up, so the count further down covers the lines of this one step.
    testing::LogCapture log;
    rig.client->step();
    const ConnectView v = rig.client->view();
    EXPECT_EQ(v.why, c.why);
    EXPECT_EQ(v.state, c.why.empty() ? "ready" : "registering");
    const auto seen = rig.service.seen("/v1/register");
    EXPECT_EQ(seen.size(), c.registers);
    // Counts every request under /v1/, not just the parsed registers. A followed redirect would
    // lead back to /v1/register and make two.
    EXPECT_EQ(rig.service.service().logged("/v1/").size(), c.registers);  // a redirect is never followed
    if (c.registers == 2) {
      // Exactly one new code, and the second attempt used it.
      EXPECT_NE(seen[0].id, seen[1].id);
      EXPECT_NE(v.code, codeBefore);
      EXPECT_EQ(seen[1].id, connect::recordId(rig.state().code));
    }
    if (!c.why.empty()) {
      // The sentence is logged once for the step, also when the step sent two registers.
      EXPECT_EQ(log.count("connect: " + c.why), 1u);
      // An empty address means that nothing is registered, which keeps the record due for the next
      // try.
      EXPECT_EQ(rig.state().address, "");
    } else {
      EXPECT_EQ(rig.state().address, "https://203.0.113.7");
      // The time of the register is stored along with the address, because the record's age is
      // later counted from it.
      EXPECT_EQ(rig.state().at, kStart);
      EXPECT_EQ(rig.client->readyCode(), rig.state().code);
    }
  }
}

TEST(ConnectRegister, FailuresInARowBackOff) {
  ClientRig rig;
  // The first step and the six retries below use seven of these eight failures.
  rig.service.script(std::vector<Answer>(8, Answer{.status = 500, .body = "{}"}));
  ConnectClient& client = rig.makeOn();
  // The waits after the first, second, third and later failures in seconds: one, five and fifteen
  // minutes, then an hour each time without growing further.
  const std::int64_t waits[] = {60, 300, 900, 3600, 3600, 3600};
  std::size_t sent = 0;
  client.step();
  ASSERT_EQ(rig.service.seen().size(), ++sent);
  for (const std::int64_t wait : waits) {
    SCOPED_TRACE(wait);
    // Stops one second short of the wait, so the two steps in each round pin down its exact
    // length.
    rig.advance(wait - 1);
    client.step();
    EXPECT_EQ(rig.service.seen().size(), sent);  // still backing off
    rig.advance(1);
    client.step();
    EXPECT_EQ(rig.service.seen().size(), ++sent);
  }
  // A success ends the back-off: the next failure waits 60 s again.
  rig.service.script({{.status = 200, .body = "{}"}});
  // The last failure also set an hour's wait, which has to pass before the successful register can
  // be sent.
  rig.advance(3600);
  client.step();
  EXPECT_EQ(client.view().state, "ready");
  rig.service.script({{.status = 500, .body = "{}"}, {.status = 500, .body = "{}"}});
  // After a success the record is no longer due. A new address makes it due again at once, so that
  // the scripted failure can happen.
  rig.remote.set("https://203.0.113.8");
  client.step();
  sent = rig.service.seen().size();
  // Sixty seconds are enough only if the success reset the row of failures; otherwise the wait
  // would still be 3600.
  rig.advance(60);
  client.step();
  EXPECT_EQ(rig.service.seen().size(), sent + 1);
}

TEST(ConnectDue, RegisteredWhenTheAddressChangesOrTheRecordIsAWeekOld) {
  ClientRig rig;
  ConnectClient& client = rig.makeOn();
  client.step();
  ASSERT_EQ(rig.service.seen("/v1/register").size(), 1u);
  // 604800 seconds are 7 times 24 hours. The age counts from the last successful register.
  rig.advance(604800 - 1);
  client.step();
  EXPECT_EQ(rig.service.seen("/v1/register").size(), 1u);  // same address, less than 7 days
  rig.advance(1);
  client.step();
  EXPECT_EQ(rig.service.seen("/v1/register").size(), 2u);  // 7 days
  rig.advance(10);
  // Only ten seconds after the last register: a changed address does not wait for the record to
  // grow old.
  rig.remote.set("https://203.0.113.99");
  client.step();
  EXPECT_EQ(rig.service.seen("/v1/register").size(), 3u);  // a new address
  EXPECT_EQ(rig.state().address, "https://203.0.113.99");
  // The service files the record under an ID made from the code, and the content opens with a key
  // made from the same code. Opening it here shows that the new address was really sent.
  const std::string id = connect::recordId(rig.state().code);
  ASSERT_TRUE(rig.service.stored(id));
  auto opened = connect::openRecord(rig.service.stored(id)->record, connect::recordKey(rig.state().code));
  EXPECT_EQ(opened.value_or(""), "https://203.0.113.99");

  // No address: the record is forgotten, and only once.
  rig.remote.set("", "Remote access is still setting up.");
  client.step();
  // The first step empties the stored address, which is how this one knows that there is nothing
  // left to forget.
  client.step();
  const auto forgets = rig.service.seen("/v1/forget");
  ASSERT_EQ(forgets.size(), 1u);
  EXPECT_TRUE(forgets[0].signatureGood);
  EXPECT_EQ(forgets[0].id, id);
  EXPECT_FALSE(rig.service.stored(id));
  EXPECT_EQ(rig.state().address, "");
}

TEST(ConnectView, TellsTheStateAndWhy) {
  ClientRig rig;
  ConnectClient& client = rig.make();
  // Writes the view anew on each call, so every check below compares the complete JSON as it
  // stands at that moment.
  auto text = [&] {
    json::Writer w;
    client.writeView(w);
    return w.take();
  };
  EXPECT_EQ(text(), R"({"code":"","state":"off","why":""})");
  client.enable();
  // Without a running loop the state changes only when the test calls step, so each text can be
  // checked in turn.
  rig.tasks.drop();
  rig.remote.set("", "A connect code needs the router to pass port 443.");
  // The reason is the remote side's own sentence passed on word for word, and no code is shown
  // while there is no address to register.
  EXPECT_EQ(text(), R"({"code":"","state":"unavailable","why":"A connect code needs the router to pass port 443."})");
  EXPECT_FALSE(client.readyCode());

  rig.remote.set("https://203.0.113.7");
  rig.service.script({{.status = 429, .body = "{}"}});
  client.step();
  const std::string shown = connect::shownCode(rig.state().code);
  EXPECT_EQ(text(), R"({"code":")" + shown + R"(","state":"registering","why":"The connect service is busy. Trying again."})");
  // The settings already show the code, but it is not handed out as ready until the service has
  // accepted it.
  EXPECT_FALSE(client.readyCode());

  // The 429 counts as a first failure and sets a wait of 60 seconds. A step before that would send
  // nothing.
  rig.advance(60);
  client.step();
  EXPECT_EQ(text(), R"({"code":")" + shown + R"(","state":"ready","why":""})");
  // Nine letters and two dashes, with the first dash after three letters. The stored code has no
  // dashes.
  EXPECT_EQ(shown.size(), 11u);
  EXPECT_EQ(shown[3], '-');
  EXPECT_EQ(client.readyCode(), rig.state().code);

  // The port-443 reason: the record is forgotten and the code is not offered.
  rig.remote.set("", "A connect code needs the router to pass port 443.");
  client.step();
  EXPECT_EQ(rig.service.seen("/v1/forget").size(), 1u);
  EXPECT_EQ(client.view().state, "unavailable");

  client.disable();
  EXPECT_EQ(text(), R"({"code":"","state":"off","why":""})");
}

// Renewing sends the forget itself but leaves the new register to the next step, so there is a
// moment with a new code and no record at the service.
TEST(ConnectRenew, ForgetsTheOldRecordAndRegistersANewCode) {
  ClientRig rig;
  ConnectClient& client = rig.makeOn();
  client.step();
  // A copy taken before renewing, because the file will then hold only the new code.
  const ConnectState before = rig.state();
  ASSERT_TRUE(client.renew());
  const auto forgets = rig.service.seen("/v1/forget");
  ASSERT_EQ(forgets.size(), 1u);
  EXPECT_EQ(forgets[0].id, connect::recordId(before.code));
  EXPECT_TRUE(forgets[0].signatureGood);
  const ConnectState after = rig.state();
  EXPECT_NE(after.code, before.code);
  EXPECT_TRUE(connect::validCode(after.code));
  // Cleared so that the next step finds the record due, although neither the address nor the clock
  // has changed.
  EXPECT_EQ(after.address, "");
  EXPECT_EQ(client.view().state, "registering");
  client.step();  // what the kick wakes the loop for
  EXPECT_EQ(client.view().state, "ready");
  EXPECT_TRUE(rig.service.stored(connect::recordId(after.code)));
  // The old code must stop working, not merely be joined by the new one.
  EXPECT_FALSE(rig.service.stored(connect::recordId(before.code)));
}

// The route answers 409 while the client is off, 200 with the new view when the new code was
// saved, and 500 when it could not be saved.
TEST(ConnectRenew, TheRouteNeedsTheClientOnAndASavedCode) {
  ClientRig rig;
  ConnectClient& client = rig.make();
  auto call = [&] {
    testing::Recorder w;
    http::Request r = testing::makeRequest({.method = "POST", .target = "/api/connect/new"});
    client.handleConnectNew(r, w);
    return w;
  };
  auto off = call();
  EXPECT_EQ(off.status(), 409);
  EXPECT_NE(off.body().find("switch Remote access on first"), std::string::npos) << off.body();

  client.enable();
  rig.tasks.drop();
  // Registers first, so that there is an existing code to replace and compare with.
  client.step();
  const std::string old = rig.state().code;
  auto on = call();
  ASSERT_EQ(on.status(), 200) << on.body();
  // The answer has the same form as the view in the settings, so it can be decoded into the same
  // type.
  ConnectView v;
  ASSERT_TRUE(json::decode(on.body(), v)) << on.body();
  EXPECT_EQ(v.state, "registering");
  EXPECT_EQ(v.code, connect::shownCode(rig.state().code));
  EXPECT_NE(rig.state().code, old);

  // connect.json cannot be written: a folder stands where the new file would go.
  std::filesystem::remove(rig.statePath());
  std::filesystem::create_directory(rig.statePath());
  // With something inside, the folder cannot be cleared away by a plain remove either.
  std::filesystem::create_directory(rig.statePath() + "/inside");
  auto failed = call();
  EXPECT_EQ(failed.status(), 500);
  EXPECT_NE(failed.body().find("could not make a new code"), std::string::npos) << failed.body();
}

TEST(ConnectSwitchOff, ForgetsTheRecordInTheBackground) {
  ClientRig rig;
  ConnectClient& client = rig.makeOn();
  client.step();
  const std::string id = connect::recordId(rig.state().code);
  // Takes effect at once for the client's state; the request to the service is only handed to a
  // task, which the rig holds back until it is told to run.
  client.disable();
  EXPECT_FALSE(client.isOn());
  EXPECT_TRUE(rig.service.seen("/v1/forget").empty());  // not on the caller's thread
  rig.tasks.runHeld();
  const auto forgets = rig.service.seen("/v1/forget");
  ASSERT_EQ(forgets.size(), 1u);
  EXPECT_TRUE(forgets[0].signatureGood);
  EXPECT_FALSE(rig.service.stored(id));
  EXPECT_EQ(rig.state().address, "");
  client.step();  // off: nothing
  // The count is still the one from the first step: a client that is off sends no register, even
  // with an empty stored address.
  EXPECT_EQ(rig.service.seen("/v1/register").size(), 1u);
}

// Off and at once on again: the forget that switching off handed to a task finds the
// client on when it runs, and leaves the record that the new loop keeps.
TEST(ConnectSwitchOff, SwitchedOnAgainBeforeItsForgetRanKeepsTheRecord) {
  ClientRig rig;
  ConnectClient& client = rig.makeOn();
  client.step();
  const std::string id = connect::recordId(rig.state().code);
  client.disable();
  // Comes before the held tasks run, so the forget from the line above is still waiting when the
  // client is on again.
  client.enable();
  // The held tasks: the forget, then the new loop (whose stop is requested: one step).
  rig.tasks.runHeld(true);
  // Had the forget gone out, the service would have lost a record that the client still takes for
  // registered, and the code would lead nowhere until the next register.
  EXPECT_TRUE(rig.service.seen("/v1/forget").empty());
  EXPECT_TRUE(rig.service.stored(id));
  EXPECT_EQ(client.view().state, "ready");
  EXPECT_EQ(client.readyCode(), rig.state().code);
}

// The server going away ends what is on the wire and sends nothing more.
TEST(ConnectSwitchOff, ClosingSendsNothingMore) {
  ClientRig rig;
  ConnectClient& client = rig.makeOn();
  // Closed before the first step, while a register is still due, so the step below would send one
  // if closing did not prevent it.
  client.close();
  client.step();
  EXPECT_TRUE(rig.service.seen("/v1/register").empty());
  // A ticket is refused as well, by its return value, instead of being sent or left waiting.
  EXPECT_FALSE(client.putTicket("K7Q4M2X9T", "https://203.0.113.7", "ABCDEFGHJKLM", std::chrono::seconds(5)));
  EXPECT_TRUE(rig.service.seen("/v1/register").empty());
}

// The loop on real threads: switching on registers, switching off forgets.
TEST(ConnectLoop, RunsWhileOnAndEndsWhenSwitchedOff) {
  testing_connect::ConnectStandIn service;
  testing::TempDir data;
  // This clock stands still, so neither a back-off nor the record's age can cause a register
  // during the test.
  testing::FakeClock clock{kStart * 1000};
  testing_connect::TestRemote remote;
  // Runs each task on a real thread through Watching, where the rig's tasks hold them for the test
  // to run or drop.
  struct ThreadTasks final : Tasks {
    Watching w;
    bool spawn(std::function<void(std::stop_token)> fn) override { return w.spawn(std::move(fn)); }
  };
  // The tasks end (the destructor closes them) before the client goes.
  std::unique_ptr<ConnectClient> made;
  ThreadTasks tasks;
  // Built only now because the client needs the tasks, which are declared after the pointer. The
  // loop pauses for an hour, far longer than the waits below, so a prompt second register can come
  // only from the kick.
  made = std::make_unique<ConnectClient>(ConnectClient::Needs{.dataDir = data.path(),
                                                              .clock = clock,
                                                              .remote = remote,
                                                              .tasks = tasks,
                                                              .base = service.base(),
                                                              .times = ConnectTimes{.loop = std::chrono::hours(1)}});
  ConnectClient& client = *made;
  client.enable();
  // The test calls no step here, so the client becomes ready only if the loop makes its first pass
  // by itself.
  ASSERT_TRUE(testing::eventually([&] { return client.view().state == "ready"; }));
  // A new code kicks the loop: it registers at once, not an hour later.
  ASSERT_TRUE(client.renew());
  ASSERT_TRUE(testing::eventually([&] { return service.seen("/v1/register").size() == 2; }));
  ConnectState st;
  ASSERT_TRUE(json::decode(testing::fileText(data / kConnectFile), st));
  // The second register must carry the code that renewing saved, not the one the loop started
  // with.
  EXPECT_EQ(service.seen("/v1/register")[1].id, connect::recordId(st.code));
  client.disable();
  // The forget runs on another thread after disable has returned, so its effect has to be waited
  // for.
  ASSERT_TRUE(testing::eventually([&] { return service.storedCount() == 0; }));
  // Takes the last forget, because renewing has already sent one for the first code.
  EXPECT_TRUE(service.seen("/v1/forget").back().signatureGood);
}

}  // namespace
}  // namespace vimbrel::server
