// POST /api/profiles/look through the server's front: the cleaned look stored in the
// caller's profile and answered, the empty look removed, the refusals, and the anonymous
// viewer while no profile exists.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "safefile/testing.h"
#include "server/server.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

// Peer address handed to callFront for the requests made here, so the front sees a caller on the
// same machine.
constexpr const char* kLoopback = "127.0.0.1:40000";

// Runs a whole server over a temporary folder. Requests go in through `front`, the guard wrapped
// round the handler, and the result is read back past HTTP with readProfiles, so a test can
// compare what was answered with what was kept. `dir` is declared first and so outlives the server
// that writes into it.
class Look : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  // Also serves as a restart over the same folder. The reset comes first because plain assignment
  // would destroy the old server after the new one had been built, leaving two on one folder for a
  // while. `front` is made anew since the earlier one came from the server that is gone.
  void start() {
    s.reset();
    s = testing::makeServer(dir.path());
    ASSERT_TRUE(s);
    front = s->guard(s->handler());
  }

  // An empty token sends no profile header at all, which is how the tests play a caller without a
  // session.
  testing::Recorder post(const std::string& body, const std::string& token) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.emplace_back("X-Vimbrel-Profile", token);
    return testing::callFront(front, "POST", "/api/profiles/look", body, kLoopback, headers);
  }
  // A missing profile gives a text of its own, so it cannot pass for a profile whose look is
  // empty.
  std::string storedLook(const std::string& id) {
    return s->viewers().readProfiles([&](const profiles::ProfileFile& f) {
      const profiles::Profile* p = f.find(id);
      return p ? p->Look : std::string("(no profile)");
    });
  }

  testing::TempDir dir;
  std::unique_ptr<Server> s;
  http::Handler front;
};

TEST_F(Look, IsCleanedStoredAndAnsweredAndAnEmptyOneIsRemoved) {
  const auto ann = testing::chooseNewProfile(front, "Ann", "");
  ASSERT_FALSE(ann.token.empty());
  struct Case {
    const char* body;
    const char* answer;
    const char* stored;
  } cases[] = {
      {R"({"color":"red","bg":"box","pos":"raised"})", "{\"bg\":\"box\",\"pos\":\"raised\"}\n",
       R"({"bg":"box","pos":"raised"})"},
      {R"({"color":"yellow","bg":"shade","pos":"bottom","size":9})",
       "{\"color\":\"yellow\",\"bg\":\"shade\",\"pos\":\"bottom\"}\n", R"({"color":"yellow","bg":"shade","pos":"bottom"})"},
      {R"({"color":"grey"})", "{\"color\":\"grey\"}\n", R"({"color":"grey"})"},
      {R"({"color":"White","bg":"","pos":"top"})", "{}\n", ""},  // nothing allowed is left: no look
      {R"({"bg":"none"})", "{\"bg\":\"none\"}\n", R"({"bg":"none"})"},
      {"{}", "{}\n", ""},
  };
  // The cases run in order on one profile, so each starts from the look the last one left: the
  // "White" case must turn the stored grey into "", which shows a removal and not just an absence.
  for (const Case& c : cases) {
    auto rec = post(c.body, ann.token);
    EXPECT_EQ(rec.status(), 200) << c.body;
    EXPECT_EQ(rec.body(), c.answer) << c.body;
    EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json") << c.body;
    EXPECT_EQ(storedLook(ann.id), c.stored) << c.body;
  }
  // Kept in profiles.json: after a restart the profile list shows it to its profile.
  ASSERT_EQ(post(R"({"pos":"raised"})", ann.token).status(), 200);
  EXPECT_NE(testing::fileText(dir / "profiles.json").find(R"("look":{"pos":"raised"})"), std::string::npos);
  start();
  EXPECT_EQ(storedLook(ann.id), R"({"pos":"raised"})");
  // The token from before the restart is sent again, so the session has to outlive the server
  // object too.
  auto list = testing::callFront(front, "GET", "/api/profiles", "", kLoopback, {{"X-Vimbrel-Profile", ann.token}});
  EXPECT_NE(list.body().find(R"("look":{"pos":"raised"})"), std::string::npos) << list.body();
  // An empty look leaves no "look" in the file at all.
  ASSERT_EQ(post("{}", ann.token).status(), 200);
  EXPECT_EQ(testing::fileText(dir / "profiles.json").find("\"look\""), std::string::npos);
}

TEST_F(Look, TheAnonymousViewerWhileNoProfileExistsIsAnswered204AndNothingIsStored) {
  auto rec = post(R"({"color":"yellow"})", "");
  EXPECT_EQ(rec.status(), 204);
  EXPECT_EQ(rec.body(), "");
  s->viewers().readProfiles([](const profiles::ProfileFile& f) {
    EXPECT_TRUE(f.profiles.empty());
    return 0;
  });
}

// A yellow look is stored first and the refused bodies that name a colour word ask for grey, so a
// refusal that still wrote would show. The body past 1024 bytes is well-formed JSON, which leaves
// its size as the reason.
TEST_F(Look, Refusals) {
  const auto ann = testing::chooseNewProfile(front, "Ann", "");
  ASSERT_EQ(post(R"({"color":"yellow"})", ann.token).status(), 200);
  struct Case {
    const char* name;
    std::string body;
    std::string token;
    int status;
    const char* answer;
  } cases[] = {
      {"not JSON", "color=yellow", ann.token, 400, "bad request\n"},
      {"a number for a word", R"({"color":5})", ann.token, 400, "bad request\n"},
      {"cut short", R"({"color":"grey")", ann.token, 400, "bad request\n"},
      {"past 1024 bytes", R"({"color":"grey","x":")" + std::string(1100, 'a') + "\"}", ann.token, 400,
       "bad request\n"},
      {"profiles exist, none chosen", R"({"color":"grey"})", "", 401, "choose a profile\n"},
      {"a session that is gone", R"({"color":"grey"})", "not-a-session", 401, "choose a profile\n"},
  };
  for (const Case& c : cases) {
    auto rec = post(c.body, c.token);
    EXPECT_EQ(rec.status(), c.status) << c.name;
    EXPECT_EQ(rec.body(), c.answer) << c.name;
    EXPECT_EQ(storedLook(ann.id), R"({"color":"yellow"})") << c.name;
  }
}

TEST_F(Look, AProfilesFileThatCannotBeWrittenKeepsTheOldLook) {
  const auto ann = testing::chooseNewProfile(front, "Ann", "");
  ASSERT_EQ(post(R"({"color":"yellow"})", ann.token).status(), 200);
  // Fails just the rename onto profiles.json; 0 lets other renames go ahead. It is set after the
  // yellow look has been written.
  safefile::testing::setRenameHook(
      [](const std::string&, const std::string& to) { return to.ends_with("/profiles.json") ? EIO : 0; });
  auto rec = post(R"({"color":"grey"})", ann.token);
  // The hook is global, so it is cleared before the checks and cannot reach another test.
  safefile::testing::setRenameHook({});
  EXPECT_EQ(rec.status(), 500);
  EXPECT_EQ(storedLook(ann.id), R"({"color":"yellow"})");
}

}  // namespace
}  // namespace vimbrel::server
