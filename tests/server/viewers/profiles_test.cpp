// Profiles, sessions and user data, through the server's own route table and front.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/device.h"
#include "json/json.h"
#include "profiles/pin.h"
#include "safefile/testing.h"
#include "server/front/marks.h"
#include "server/server.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/log_capture.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using testing::Recorder;
using testing::RequestSpec;
using testing::TempDir;

// The default sender in call(). The server takes a request from here as coming from the server
// computer itself, provided it was not forwarded. call() compares the whole string, port included,
// before it adds the owner's session.
constexpr const char* kLoopback = "127.0.0.1:40000";
// A device on the home network. It may create a profile and change its picture, but it may not
// delete one.
constexpr const char* kPhone = "192.168.1.20:40000";
// The first reading of the fake clock, in seconds. Times stored in the state files are compared
// with it, so later steps are written as offsets from this value.
constexpr std::int64_t kStart = 1'800'000'000;
constexpr std::int64_t kDay = 24 * 3600;

const std::string kTooMany = "Too many wrong PINs. Try again in a minute.\n";
const std::string kWrong = "Wrong PIN.\n";

using ::vimbrel::testing::writeFile;

// Throws on text that is not JSON, which gtest reports as a failure of the running test, so
// callers need no check of their own.
boost::json::value parse(const std::string& text) { return boost::json::parse(text); }

// Makes every write of one state file fail while it lives.
class FailingWrites {
 public:
  // The hook sees the destination of a rename and answers with an errno value, where 0 lets the
  // rename go ahead. The slash put before the name makes the whole file name match, not merely the
  // end of a longer one.
  explicit FailingWrites(std::string name) {
    safefile::testing::setRenameHook([name = "/" + std::move(name)](const std::string&, const std::string& to) {
      return to.ends_with(name) ? EIO : 0;
    });
  }
  // Clears the hook instead of restoring an earlier one, so two of these must not overlap: the
  // first to end would also switch off the other.
  ~FailingWrites() { safefile::testing::setRenameHook({}); }
};

using Moves = std::vector<std::pair<std::string, std::string>>;

// A watched history or wish store that only writes down the moves it is told.
class MoveLog final : public ProfileMoves {
 public:
  explicit MoveLog(Moves& log) : log_(log) {}
  // The destination tells two cases apart: an empty string hands the history to the anonymous
  // viewer, and "-" goes with dropping it. Deleting a profile that is not the last gives just {id,
  // "-"}.
  void moveProfile(const std::string& from, const std::string& to) override { log_.emplace_back(from, to); }

 private:
  Moves& log_;
};

// Writes down every state of the age store's flag.
class LimitLog final : public LimitFlag {
 public:
  explicit LimitLog(std::vector<bool>& log) : log_(log) {}
  void setLimited(bool on) override { log_.push_back(on); }

 private:
  std::vector<bool>& log_;
};

// Runs one server on a fresh temporary folder per test. The order of the members matters: the
// server is given plain pointers to the clock and the logs, so these are declared before it and
// outlive it, and the handler made from the server is destroyed before the server is.
class Profiles : public ::testing::Test {
 protected:
  TempDir dir;
  // Time as the server sees it, in seconds. Tests move time by assigning to it, and nothing else
  // advances it, so requests without a change in between happen in the same second.
  std::int64_t now = kStart;
  testing::SecondsClock<std::int64_t> fakeClock{now};
  std::vector<std::pair<std::string, std::string>> watchedMoves, wishMoves;
  std::vector<bool> limited;
  MoveLog watchedLog{watchedMoves}, wishLog{wishMoves};
  LimitLog limitLog{limited};
  std::unique_ptr<Server> s;
  http::Handler front;

  void SetUp() override { start(); }

  // Also serves as a restart in the middle of a test: the folder, the clock, the recorded moves
  // and ownerToken stay as they are, while everything the server held in memory is read again from
  // the files.
  void start() {
    // The old server has to be gone before the new one opens the same folder, because its
    // destructor waits for background writes that the new one should find on disk.
    s.reset();
    Server::Parts parts;
    parts.clock = &fakeClock;
    parts.watchedMoves = &watchedLog;
    parts.wishMoves = &wishLog;
    parts.alsoLimited = &limitLog;
    s = ::vimbrel::testing::makeServer(dir.path(), Config{}, std::move(parts));
    ASSERT_TRUE(s);
    // The handler belongs to one server, so it is made anew with each start; keeping the earlier
    // one would leave it tied to a server that has been destroyed.
    front = s->guard(s->handler());
  }

  // The session the owner at the server computer acts as, once a test made one
  // (actAsOwner): while a profile has an age level, a request that names no profile is
  // held to the strictest limit, which chooses no level and changes no profile.
  std::string ownerToken;

  Recorder call(std::string method, std::string target, std::string body = "", std::string remote = kLoopback,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Passing any header switches the owner's session off, so a test that acts as another viewer
    // is not overruled. The check has to come before Content-Type is added below, since otherwise
    // no POST would find the headers empty and the owner's session would be left out of them.
    if (remote == kLoopback && !ownerToken.empty() && headers.empty()) {
      headers.emplace_back("X-Vimbrel-Profile", ownerToken);
    }
    if (method != "GET") headers.emplace_back("Content-Type", "application/json");
    return testing::run(front, RequestSpec{.method = std::move(method),
                                           .target = std::move(target),
                                           .headers = std::move(headers),
                                           .body = std::move(body),
                                           .remoteAddr = std::move(remote)});
  }

  // Makes a profile from the server computer; its id.
  std::string create(const std::string& body) {
    auto before = ids();
    auto rec = call("POST", "/api/profiles", body);
    EXPECT_EQ(rec.status(), 200) << body << ": " << rec.body();
    for (const auto& id : ids()) {
      if (std::find(before.begin(), before.end(), id) == before.end()) return id;
    }
    return "";
  }

  // An adult profile "Owner" whose session the owner's calls carry from now on; its id.
  std::string actAsOwner() {
    const std::string id = create(R"({"name":"Owner"})");
    ownerToken = token(id);
    return id;
  }

  // The ids in the order of the profile list. New profiles are appended, so back() is the newest
  // and index 8 is the ninth one created.
  std::vector<std::string> ids() {
    return s->viewers().readProfiles([](const profiles::ProfileFile& f) {
      std::vector<std::string> out;
      for (const auto& p : f.profiles) out.push_back(p.ID);
      return out;
    });
  }

  // A copy of the profile as it stands now. An unknown id gives a default Profile with empty
  // fields, so a check for an empty field means something only if the id is known to exist.
  profiles::Profile profile(const std::string& id) {
    return s->viewers().readProfiles(
        [&](const profiles::ProfileFile& f) { return f.find(id) ? *f.find(id) : profiles::Profile{}; });
  }

  // Encodes the body through the JSON library, so that a PIN of any characters arrives as a proper
  // string and is judged as a PIN, not as broken JSON.
  Recorder select(const std::string& id, const std::string& pin, std::string remote = kLoopback) {
    return call("POST", "/api/profiles/select",
                *json::encode(std::map<std::string, std::string>{{"id", id}, {"pin", pin}}), std::move(remote));
  }

  // Opens a new session at each call, and sessions count towards the limit per profile. A refusal
  // is recorded as a failure and gives an empty string.
  std::string token(const std::string& id, const std::string& pin = "") {
    auto rec = select(id, pin);
    EXPECT_EQ(rec.status(), 200) << rec.body();
    if (rec.status() != 200) return "";
    return std::string(parse(rec.body()).at("token").as_string());
  }

  // Asks the server directly, without the front. The pair is the viewer's key and whether the
  // request stands: {"", true} is the anonymous viewer, {"", false} a request without a valid
  // session. Asking is not without effect, as it counts as a sighting of the session and can renew
  // its seen time or remove it once it has expired.
  std::pair<std::string, bool> as(const std::string& tok) {
    http::Request r = testing::makeRequest(RequestSpec{.headers = {{"X-Vimbrel-Profile", tok}}});
    return s->viewers().profileOf(r);
  }

  // A full copy, so looking up a missing key with [] in a test adds the empty entry to the copy
  // and not to the server's data.
  profiles::UserData data() {
    return s->viewers().readData([](const profiles::UserData& d) { return d; });
  }
};

// ---- anonymous viewer and hand-over ----

TEST_F(Profiles, WithoutProfilesEveryRequestIsTheAnonymousViewer) {
  for (const char* tok : {"", "whatever", "0123456789abcdef0123456789abcdef"}) {
    EXPECT_EQ(as(tok), (std::pair<std::string, bool>{"", true})) << tok;
    http::Request r = testing::makeRequest(RequestSpec{.headers = {{"X-Vimbrel-Profile", tok}}});
    Recorder w;
    // An empty string here is a value, the anonymous viewer's key. A refusal is std::nullopt, with
    // the answer already written.
    EXPECT_EQ(s->viewers().requireProfile(w, r), "");
    // Status 0 means that nothing was written to the answer, so the caller is free to give its
    // own.
    EXPECT_EQ(w.status(), 0);
  }
  auto rec = call("GET", "/api/profiles");
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), "{\"profiles\":[],\"current\":\"\"}\n");
}

TEST_F(Profiles, AGuestDeviceHasItsOwnKey) {
  http::Request r = testing::makeRequest(RequestSpec{.remoteAddr = kPhone});
  r.setMark(guestKey, devices::PairedDevice{.name = "friend", .guest = true, .id = "abcd1234"});
  // With a profile in place, a request without a session would be refused with 401. That the guest
  // still gets a key shows that the mark on the request decides, not a session.
  create(R"({"name":"Ann"})");
  Recorder w;
  EXPECT_EQ(s->viewers().requireProfile(w, r), "guest:abcd1234");
  EXPECT_EQ(w.status(), 0);
}

TEST_F(Profiles, FirstProfileTakesOverPositionsListAndHiddenButNotStatistics) {
  ASSERT_TRUE(s->viewers().changeData([](profiles::UserData& d) {
    // The empty key holds the data of the anonymous viewer, who is the one watching until the
    // first profile is made. A position is the place reached and the time it was updated.
    d.progress[""]["m1"] = {30, kStart};
    d.list[""]["t:1"] = 5;
    d.cwHidden[""]["t:2"] = 6;
    d.days[""]["2026-01-01"] = 100;
    d.titles[""]["t:1"] = 100;
    return true;
  }));
  const std::string id = create(R"({"name":"Ann"})");
  ASSERT_FALSE(id.empty());
  auto d = data();
  EXPECT_EQ(d.progress.count(""), 0u);
  EXPECT_EQ(d.progress[id]["m1"], (profiles::Position{30, kStart}));
  EXPECT_EQ(d.list.count(""), 0u);
  EXPECT_EQ(d.list[id]["t:1"], 5);
  EXPECT_EQ(d.cwHidden[id]["t:2"], 6);
  // Watched seconds per day and per title stay with the anonymous viewer, and the new profile
  // starts without any.
  EXPECT_EQ(d.days[""]["2026-01-01"], 100);
  EXPECT_EQ(d.titles[""]["t:1"], 100);
  EXPECT_EQ(d.days.count(id), 0u);
  // The stores for history and wishes are not told of a hand-over when a first profile is made;
  // they hear of one when the last profile is deleted.
  EXPECT_TRUE(watchedMoves.empty());
  EXPECT_TRUE(wishMoves.empty());
  // Both files hold the hand-over.
  profiles::UserData onDisk;
  ASSERT_TRUE(json::decode(*testing::readFile(dir / "userdata.json"), onDisk));
  // Compares the whole of the data, so a part that was changed in memory but not saved would show
  // up here.
  EXPECT_EQ(onDisk, d);
  EXPECT_NE(testing::readFile(dir / "profiles.json")->find(id), std::string::npos);

  // Once profiles exist, a request without a session stands nowhere.
  EXPECT_EQ(as(""), (std::pair<std::string, bool>{"", false}));
}

TEST_F(Profiles, DeletingTheLastProfileHandsEverythingBack) {
  ASSERT_TRUE(s->viewers().changeData([](profiles::UserData& d) {
    // These 100 seconds are stored before any profile exists. They stay under the empty key when
    // Ann is created and are what her 50 seconds are added to at the end.
    d.days[""]["2026-01-01"] = 100;
    return true;
  }));
  const std::string a = create(R"({"name":"Ann"})");
  const std::string b = create(R"({"name":"Bob"})");
  ASSERT_TRUE(s->viewers().changeData([&](profiles::UserData& d) {
    for (const auto& id : {a, b}) {
      d.progress[id]["m-" + id] = {10, kStart};
      d.list[id]["t:" + id] = 1;
      d.days[id]["2026-01-01"] = 50;
      d.titles[id]["t:" + id] = 20;
      d.cwHidden[id]["t:h"] = 2;
    }
    return true;
  }));

  // Not the last: its data and history go, nothing comes back.
  auto rec = call("DELETE", "/api/profiles/" + b);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(watchedMoves, (std::vector<std::pair<std::string, std::string>>{{b, "-"}}));
  EXPECT_EQ(wishMoves, (std::vector<std::pair<std::string, std::string>>{{b, "-"}}));
  auto d = data();
  for (const auto* m : {&d.days, &d.titles}) EXPECT_EQ(m->count(b), 0u);
  EXPECT_EQ(d.progress.count(b), 0u);
  EXPECT_EQ(d.list.count(b), 0u);
  EXPECT_EQ(d.cwHidden.count(b), 0u);
  EXPECT_EQ(d.progress.count(""), 0u);

  watchedMoves.clear();
  wishMoves.clear();
  rec = call("DELETE", "/api/profiles/" + a);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(rec.body(), "{\"profiles\":[],\"current\":\"\"}\n");
  // Two moves in this order: first the history is handed to the anonymous viewer, then the removal
  // that any deleted profile gets. The other way round there would be nothing left to hand over.
  EXPECT_EQ(watchedMoves, (std::vector<std::pair<std::string, std::string>>{{a, ""}, {a, "-"}}));
  EXPECT_EQ(wishMoves, (std::vector<std::pair<std::string, std::string>>{{a, ""}, {a, "-"}}));
  d = data();
  EXPECT_EQ(d.progress[""]["m-" + a], (profiles::Position{10, kStart}));
  EXPECT_EQ(d.list[""]["t:" + a], 1);
  EXPECT_EQ(d.cwHidden[""]["t:h"], 2);
  // Statistics do come back with the last profile, although the first profile did not take them
  // over.
  EXPECT_EQ(d.titles[""]["t:" + a], 20);
  // The anonymous viewer's own seconds and the profile's add up.
  EXPECT_EQ(d.days[""]["2026-01-01"], 150);
  for (const auto* m : {&d.days, &d.titles}) EXPECT_EQ(m->count(a), 0u);
  // With the list empty again, the token no longer matters: the server is back to the state in
  // which each request is the anonymous viewer.
  EXPECT_EQ(as("anything"), (std::pair<std::string, bool>{"", true}));
  profiles::UserData onDisk;
  ASSERT_TRUE(json::decode(*testing::readFile(dir / "userdata.json"), onDisk));
  EXPECT_EQ(onDisk, d);
}

// ---- creating ----

TEST_F(Profiles, CreateAnswersTheListAndTakesThePalette) {
  auto rec = call("POST", "/api/profiles", R"({"name":"  Ann  ","avatar":"cat"})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  const std::string a = ids().at(0);
  EXPECT_EQ(a.size(), 12u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json");
  // The name arrives trimmed, the colour is the first of the palette, and a profile without a
  // level has no "level" field at all. "current" is empty because the request carried no session.
  EXPECT_EQ(rec.body(), R"({"profiles":[{"id":")" + a +
                            R"(","name":"Ann","color":"#7c5cff","avatar":"cat","hasPin":false}],"current":""})"
                            "\n");

  const std::string b = create(R"({"name":"Bob","color":"#ABCDEF","pin":"1234","level":"teens"})");
  const std::string c = create(R"({"name":"Cy","color":"red","avatar":"Not Valid"})");
  EXPECT_EQ(profile(b).Color, "#ABCDEF");
  EXPECT_TRUE(profile(b).hasPIN());
  EXPECT_EQ(profile(b).Level, "teens");
  // A colour or picture that does not fit is passed over, not refused.
  EXPECT_EQ(profile(c).Color, "#2bb673");
  EXPECT_EQ(profile(c).Avatar, "");
  // One profile with a level is enough to switch the limit on for the whole server.
  EXPECT_EQ(s->ages().limited(), true);

  rec = call("GET", "/api/profiles");
  auto answer = parse(rec.body());
  const auto& views = answer.at("profiles").as_array();
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[1].as_object().at("hasPin"), true);
  EXPECT_EQ(views[1].as_object().at("level"), "teens");
  // The list goes to whoever may choose a profile, so it says that there is a PIN but gives away
  // nothing the PIN is checked with.
  EXPECT_FALSE(views[1].as_object().contains("salt"));
  EXPECT_FALSE(views[1].as_object().contains("hash"));
  // The PIN itself is nowhere in the file; its hash is, in Base64.
  const std::string file = *testing::readFile(dir / "profiles.json");
  EXPECT_EQ(file.find("1234"), std::string::npos);
  EXPECT_NE(file.find("\"hash\":\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "profiles.json").c_str(), &st), 0);
  // The mask drops the bits for the file type and leaves the permissions: reading and writing for
  // the file's owner, nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Profiles, TheThirteenthProfileIsRefused) {
  // Fills the list with P0 to P11, which is exactly the limit, so that the next creation is the
  // first one over it.
  for (int i = 0; i < 12; ++i) create(R"({"name":"P)" + std::to_string(i) + R"("})");
  auto rec = call("POST", "/api/profiles", R"({"name":"Thirteen"})");
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(rec.body(), "That is the maximum number of profiles.\n");
  EXPECT_EQ(ids().size(), 12u);
  // The palette goes round: the ninth is the first colour again.
  EXPECT_EQ(profile(ids()[8]).Color, "#7c5cff");
  EXPECT_EQ(profile(ids()[7]).Color, "#b65cff");
}

TEST_F(Profiles, HostileAndWrongBodiesAreRefused) {
  std::string e24, e25;
  // Each of these characters takes two bytes, so the name is 24 characters but 48 bytes long. It
  // is accepted below and one more is refused, which shows that the limit counts characters and
  // not bytes.
  for (int i = 0; i < 24; ++i) e24 += "\xc3\xa9";
  e25 = e24 + "\xc3\xa9";
  struct Case {
    std::string body;
    int status;
    std::string sentence;
  };
  // A body that cannot be decoded answers "bad request" before any rule about a field is applied.
  // The two long names lie on either side of the size limit: a body of 4011 bytes is read and
  // fails on its name, while one of 5011 bytes is not accepted as a body at all.
  const Case cases[] = {
      {"{", 400, "bad request"},
      {"not json", 400, "bad request"},
      {"", 400, "bad request"},
      {"[]", 400, "bad request"},
      {R"({"name":"Ann"} x)", 400, "bad request"},
      {R"({"name":5})", 400, "bad request"},
      {R"({"name":"Ann","pin":1234})", 400, "bad request"},
      {R"({"name":"Ann","level":["kids"]})", 400, "bad request"},
      {R"({"name":")" + std::string(5000, 'a') + R"("})", 400, "bad request"},
      {"{\"name\":\"\xff\xfe\"}", 400, "bad request"},
      {R"({"name":")" + std::string(4000, 'a') + R"("})", 400, "A profile name has 1 to 24 characters."},
      {R"({"name":")" + std::string(25, 'a') + R"("})", 400, "A profile name has 1 to 24 characters."},
      {R"({"name":")" + e25 + R"("})", 400, "A profile name has 1 to 24 characters."},
      {R"({"name":"   "})", 400, "A profile name has 1 to 24 characters."},
      {R"({"name":""})", 400, "A profile name has 1 to 24 characters."},
      {R"({"name":"Ann","pin":"123"})", 400, "A PIN has 4 to 8 digits."},
      {R"({"name":"Ann","pin":"123456789"})", 400, "A PIN has 4 to 8 digits."},
      {R"({"name":"Ann","pin":"12a4"})", 400, "A PIN has 4 to 8 digits."},
      {R"({"name":"Ann","level":"adults"})", 400, "bad level"},
      {R"({})", 400, "A profile needs a name."},
      {R"({"name":null,"avatar":"cat"})", 400, "A profile needs a name."},
  };
  for (const auto& c : cases) {
    auto rec = call("POST", "/api/profiles", c.body);
    EXPECT_EQ(rec.status(), c.status) << c.body.substr(0, 60);
    EXPECT_EQ(rec.body(), c.sentence + "\n") << c.body.substr(0, 60);
  }
  EXPECT_TRUE(ids().empty());
  // The same checks guard an update, before anything changes.
  const std::string id = create(R"({"name":")" + e24 + R"("})");
  EXPECT_EQ(profile(id).Name, e24);
  for (const auto& c : cases) {
    // In an update a missing or null name means that the name stays, so these bodies are valid
    // here and would be carried out.
    if (c.sentence == "A profile needs a name.") continue;
    auto rec = call("POST", "/api/profiles/" + id, c.body);
    EXPECT_EQ(rec.status(), c.status) << c.body.substr(0, 60);
    EXPECT_EQ(rec.body(), c.sentence + "\n") << c.body.substr(0, 60);
  }
  // Several of the refused bodies carry the valid name "Ann" next to a bad PIN or level. The old
  // name is still there, so an update is checked as a whole before any part of it is applied.
  EXPECT_EQ(profile(id).Name, e24);
  // The select body too.
  for (const char* body : {"{", R"({"id":5})", R"({"pin":[]})", "[]"}) {
    auto rec = call("POST", "/api/profiles/select", body);
    EXPECT_EQ(rec.status(), 400) << body;
    EXPECT_EQ(rec.body(), "bad request\n") << body;
  }
  auto rec = call("POST", "/api/profiles/select", R"({"id":")" + std::string(5000, 'a') + R"("})");
  EXPECT_EQ(rec.status(), 400);
  rec = call("POST", "/api/profiles/select", R"({"id":"nobody"})");
  EXPECT_EQ(rec.status(), 404);
  EXPECT_EQ(rec.body(), "404 page not found\n");
}

TEST_F(Profiles, FromAPhoneANewProfileIsNeverFreerThanTheStrictest) {
  actAsOwner();
  create(R"({"name":"Teen","level":"teens"})");
  create(R"({"name":"Kid","level":"kids"})");
  struct Case {
    std::string body;
    std::string remote;
    std::string level;
  };
  // With "teens" and "kids" both in use, "kids" is the strictest. From the phone the wish is
  // overruled whether it is looser, missing or empty; from the server computer, with the owner's
  // session, the wish is taken as it is.
  const Case cases[] = {
      {R"({"name":"A","level":"teens"})", kPhone, "kids"},
      {R"({"name":"B"})", kPhone, "kids"},
      {R"({"name":"C","level":""})", kPhone, "kids"},
      {R"({"name":"D","level":"teens"})", kLoopback, "teens"},
      {R"({"name":"E"})", kLoopback, ""},
      // A loopback request passed on by a proxy is not the server computer.
      {R"({"name":"F"})", kLoopback, "kids"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    // Since this request brings a header of its own, call() does not add the owner's session to
    // it.
    if (c.body.find("\"F\"") != std::string::npos) headers.emplace_back("X-Forwarded-For", "192.168.1.30");
    auto before = ids();
    auto rec = call("POST", "/api/profiles", c.body, c.remote, headers);
    ASSERT_EQ(rec.status(), 200) << c.body << rec.body();
    // Hides the fixture's clock inside this loop: here it is the list of ids after the call.
    auto now = ids();
    ASSERT_EQ(now.size(), before.size() + 1);
    EXPECT_EQ(profile(now.back()).Level, c.level) << c.body;
  }
  // Without any level, a phone chooses freely. (The owner's own profile goes last.)
  const std::vector<std::string> all = ids();
  // Goes from the newest to the oldest because the owner's calls carry the session of the first
  // profile. If that one went first, the remaining deletions would come without a valid session
  // while levels are still set, and would be held to the strictest limit.
  for (auto id = all.rbegin(); id != all.rend(); ++id) ASSERT_EQ(call("DELETE", "/api/profiles/" + *id).status(), 200);
  // ownerToken is still sent although its profile is gone. With no profile and no level left, that
  // holds nothing back.
  create(R"({"name":"Adult"})");
  auto rec = call("POST", "/api/profiles", R"({"name":"New","level":"teens"})", kPhone);
  ASSERT_EQ(rec.status(), 200);
  EXPECT_EQ(profile(ids().back()).Level, "teens");
}

TEST_F(Profiles, OnlyTheHomeNetworkCreatesAndOnlyTheOwnerDeletes) {
  auto rec = call("POST", "/api/profiles", R"({"name":"Ann"})", "203.0.113.9:40000");
  EXPECT_EQ(rec.status(), 403);
  const std::string id = create(R"({"name":"Ann"})");
  // The same address may create profiles, so the refusal is about the kind of change and not about
  // the network.
  rec = call("DELETE", "/api/profiles/" + id, "", kPhone);
  EXPECT_EQ(rec.status(), 403);
  EXPECT_EQ(rec.body(), "settings can only be changed on the server computer\n");
  rec = call("DELETE", "/api/profiles/000000000000");
  EXPECT_EQ(rec.status(), 404);
  EXPECT_EQ(rec.body(), "404 page not found\n");
  EXPECT_EQ(ids().size(), 1u);
}

// ---- updating ----

TEST_F(Profiles, FromAPhoneAnUpdateChangesOnlyThePicture) {
  // Needed because Ann gets a level further down: without the owner's session, the later request
  // that takes the level away would itself be held to that limit.
  actAsOwner();
  const std::string id = create(R"({"name":"Ann","color":"#111111"})");
  const std::string tok = token(id);
  auto rec = call("POST", "/api/profiles/" + id,
                  R"({"name":"Bob","color":"#222222","pin":"1234","level":"kids","avatar":"owl"})", kPhone);
  // The phone gets a plain success although four of its five fields are passed over, so the status
  // alone does not tell what was changed.
  ASSERT_EQ(rec.status(), 200) << rec.body();
  auto p = profile(id);
  EXPECT_EQ(p.Name, "Ann");
  EXPECT_EQ(p.Color, "#111111");
  EXPECT_FALSE(p.hasPIN());
  EXPECT_EQ(p.Level, "");
  EXPECT_EQ(p.Avatar, "owl");
  // The PIN in the phone's request was dropped. Had it been set, it would have ended this session.
  EXPECT_EQ(as(tok), (std::pair<std::string, bool>{id, true}));

  // An empty string is a value and clears the field, here the picture; a field that is left out
  // stays as it is.
  rec = call("POST", "/api/profiles/" + id, R"({"name":"Bob","color":"#222222","level":"kids","avatar":""})");
  ASSERT_EQ(rec.status(), 200);
  p = profile(id);
  EXPECT_EQ(p.Name, "Bob");
  EXPECT_EQ(p.Color, "#222222");
  EXPECT_EQ(p.Level, "kids");
  EXPECT_EQ(p.Avatar, "");
  EXPECT_EQ(s->ages().limited(), true);
  rec = call("POST", "/api/profiles/" + id, R"({"level":""})");
  ASSERT_EQ(rec.status(), 200);
  EXPECT_EQ(profile(id).Level, "");
  // Taking away the last level lifts the limit at once, without a restart.
  EXPECT_EQ(s->ages().limited(), false);

  rec = call("POST", "/api/profiles/0123456789ab", R"({"avatar":"owl"})");
  EXPECT_EQ(rec.status(), 404);
  EXPECT_EQ(rec.body(), "404 page not found\n");
}

TEST_F(Profiles, ChangingThePINEndsEverySessionOfThatProfile) {
  const std::string a = create(R"({"name":"Ann","pin":"1234"})");
  const std::string b = create(R"({"name":"Bob"})");
  const std::string ta1 = token(a, "1234");
  const std::string ta2 = token(a, "1234");
  const std::string tb = token(b);
  EXPECT_EQ(as(ta1), (std::pair<std::string, bool>{a, true}));

  // A change that leaves the PIN alone keeps the sessions.
  ASSERT_EQ(call("POST", "/api/profiles/" + a, R"({"name":"Anna"})").status(), 200);
  EXPECT_EQ(as(ta1), (std::pair<std::string, bool>{a, true}));

  ASSERT_EQ(call("POST", "/api/profiles/" + a, R"({"pin":"5678"})").status(), 200);
  for (const auto& t : {ta1, ta2}) {
    EXPECT_EQ(as(t), (std::pair<std::string, bool>{"", false}));
    http::Request r = testing::makeRequest(RequestSpec{.headers = {{"X-Vimbrel-Profile", t}}});
    Recorder w;
    // std::nullopt tells the caller to stop, since the 401 is already in the answer. An ended
    // session does not fall back to the anonymous viewer while profiles exist.
    EXPECT_EQ(s->viewers().requireProfile(w, r), std::nullopt);
    EXPECT_EQ(w.status(), 401);
    EXPECT_EQ(w.body(), "choose a profile\n");
  }
  EXPECT_EQ(as(tb), (std::pair<std::string, bool>{b, true}));
  EXPECT_EQ(select(a, "1234").status(), 403);
  const std::string ta3 = token(a, "5678");

  // Clearing the PIN ends them as well, and the profile opens without one.
  ASSERT_EQ(call("POST", "/api/profiles/" + a, R"({"pin":""})").status(), 200);
  EXPECT_EQ(as(ta3), (std::pair<std::string, bool>{"", false}));
  EXPECT_FALSE(profile(a).hasPIN());
  EXPECT_EQ(select(a, "").status(), 200);
}

// ---- selecting and lock-outs ----

TEST_F(Profiles, SelectGivesASessionToken) {
  const std::string id = create(R"({"name":"Kid","color":"#123456","level":"kids"})");
  auto rec = select(id, "");
  ASSERT_EQ(rec.status(), 200);
  auto answer = parse(rec.body()).as_object();
  const std::string tok(answer.at("token").as_string());
  EXPECT_EQ(tok.size(), 32u);
  EXPECT_EQ(tok.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(rec.body(), R"({"token":")" + tok + R"(","id":")" + id +
                            R"(","name":"Kid","color":"#123456","level":"kids"})"
                            "\n");
  // Only a hash of the token is kept.
  EXPECT_EQ(testing::readFile(dir / "profiles.json")->find(tok), std::string::npos);
  // The file stores the key derived from the token, so a session is looked up by deriving the key
  // again from the token a request brings.
  EXPECT_NE(testing::readFile(dir / "profiles.json")->find(profiles::sessionKey(tok)), std::string::npos);

  auto list = parse(call("GET", "/api/profiles", "", kLoopback, {{"X-Vimbrel-Profile", tok}}).body());
  EXPECT_EQ(list.at("current"), id.c_str());
  // An unknown token does not make the list fail. The list is what a viewer needs for choosing a
  // profile, so it just comes without a current one.
  list = parse(call("GET", "/api/profiles", "", kLoopback, {{"X-Vimbrel-Profile", "stale"}}).body());
  EXPECT_EQ(list.at("current"), "");
}

TEST_F(Profiles, FiveWrongPINsFromOneAddressLockItForAMinute) {
  const std::string id = create(R"({"name":"Ann","pin":"1234"})");
  const char* a = "192.168.1.20:1000";
  const char* b = "192.168.1.21:1000";
  for (int i = 1; i <= 5; ++i) {
    if (i > 1) now += 10;
    // Odd tries send nine digits, which are refused without hashing, and even ones send a
    // well-formed wrong PIN. Both kinds count towards the five.
    auto rec = select(id, i % 2 ? "999999999" : "0000", a);
    EXPECT_EQ(rec.status(), 403) << i;
    EXPECT_EQ(rec.body(), kWrong) << i;
  }
  const std::int64_t fifth = now;
  // While the lock holds, the PIN does not matter; even the right one gets 429.
  auto rec = select(id, "1234", a);
  EXPECT_EQ(rec.status(), 429);
  EXPECT_EQ(rec.body(), kTooMany);
  // Another port of the same address is the same caller.
  EXPECT_EQ(select(id, "1234", "192.168.1.20:2000").status(), 429);
  // Another address is not locked, and its right PIN clears only its own record.
  EXPECT_EQ(select(id, "1234", b).status(), 200);
  // The minute runs from the fifth wrong PIN: 59 seconds later the address is still locked, at 60
  // it is free. The refused tries in between did not prolong the lock.
  now = fifth + 59;
  EXPECT_EQ(select(id, "1234", a).status(), 429);
  now = fifth + 60;
  EXPECT_EQ(select(id, "1234", a).status(), 200);
  // The right PIN cleared the record: four new wrong ones do not lock.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(select(id, "999999999", a).status(), 403);
  EXPECT_EQ(select(id, "1234", a).status(), 200);
}

// A child guessing a parent's PIN from its own device, and choosing its own profile with
// its right PIN in between, is still stopped after five wrong ones: an address's count is
// kept per profile it tries, and a right PIN clears only the count of the profile it opens.
TEST_F(Profiles, ARightPINForOneProfileClearsNothingOfAnother) {
  const std::string mum = create(R"({"name":"Mum","pin":"1234"})");
  const std::string kid = create(R"({"name":"Kid","pin":"1111"})");
  const char* kidsTablet = "192.168.1.40:1000";
  std::vector<int> guesses;
  for (int i = 0; i < 30; ++i) {
    guesses.push_back(select(mum, "0000", kidsTablet).status());
    // The first such choice falls after the fourth guess, just short of the limit. If it cleared
    // the count for Mum, the sixth guess would get 403 again and not 429.
    if (i % 4 == 3) {
      EXPECT_EQ(select(kid, "1111", kidsTablet).status(), 200) << "its own profile opens";
    }
  }
  std::vector<int> want(30, 429);
  // The clock stands still, so the first five guesses are answered as wrong and the other 25 as
  // locked.
  std::fill(want.begin(), want.begin() + 5, 403);
  EXPECT_EQ(guesses, want);

  struct Case {
    const char* what;
    std::string id;
    std::string pin;
    std::string remote;
    int status;
  } const cases[] = {
      {"the tablet, Mum's right PIN", mum, "1234", kidsTablet, 429},
      {"the tablet, its own profile", kid, "1111", kidsTablet, 200},
      {"another address, Mum's right PIN", mum, "1234", "192.168.1.41:1000", 200},
  };
  for (const Case& c : cases) EXPECT_EQ(select(c.id, c.pin, c.remote).status(), c.status) << c.what;
  now += 60;
  EXPECT_EQ(select(mum, "1234", kidsTablet).status(), 200) << "the lock lasts a minute";
}

TEST_F(Profiles, WrongPINsOutsideTheWindowStartItAgain) {
  const std::string id = create(R"({"name":"Ann","pin":"1234"})");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(select(id, "999999999", kPhone).status(), 403);
  // Moves the first four out of the one-minute window. There are eight wrong PINs in total, but no
  // window holds more than four, so the right one still opens the profile.
  now += 61;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(select(id, "999999999", kPhone).status(), 403);
  EXPECT_EQ(select(id, "1234", kPhone).status(), 200);
}

TEST_F(Profiles, ThirtyWrongPINsForOneProfileLockTheProfile) {
  const std::string id = create(R"({"name":"Ann","pin":"1234"})");
  const std::string other = create(R"({"name":"Bob","pin":"4321"})");
  auto from = [](int i) { return "10.0.0." + std::to_string(i) + ":1000"; };
  // Each address guesses once, so none comes near its own limit of five and only the count of the
  // profile can grow. The guesses are 5 seconds apart, the last one 145 seconds after the first,
  // so this count reaches back further than the one-minute window of an address.
  for (int i = 1; i <= 30; ++i) {
    EXPECT_EQ(select(id, "999999999", from(i)).status(), 403) << i;
    now += 5;
  }
  // This address has not guessed before, so the 429 can only come from the lock on the profile.
  auto rec = select(id, "1234", from(31));
  EXPECT_EQ(rec.status(), 429);
  EXPECT_EQ(rec.body(), kTooMany);
  // Only that profile: the other one opens from the same addresses.
  EXPECT_EQ(select(other, "4321", from(1)).status(), 200);
  now += 60;
  EXPECT_EQ(select(id, "1234", from(31)).status(), 200);
}

// The PIN is hashed with the server mutex released, yet guesses sent side by side cannot
// slip past the lock-out while the first ones are being hashed.
TEST_F(Profiles, GuessesSentTogetherStillLockAfterFive) {
  const std::string id = create(R"({"name":"Ann","pin":"1234"})");
  constexpr int kGuesses = 8;
  std::vector<int> statuses(kGuesses);
  {
    // The threads join when this block ends, so the statuses are complete before they are counted.
    // Each thread writes to its own element, which needs no lock in a vector of int.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kGuesses; ++i) {
      threads.emplace_back([&, i] { statuses[static_cast<std::size_t>(i)] = select(id, "0000", kPhone).status(); });
    }
  }
  // Which threads get which answer is not fixed, so the answers are counted: five wrong and three
  // locked out of eight.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 403), 5);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), kGuesses - 5);
  EXPECT_EQ(select(id, "1234", kPhone).status(), 429);
}

TEST_F(Profiles, AHashThatCannotBeReadKeepsTheProfileLocked) {
  writeFile(dir / "profiles.json",
            R"({"profiles":[{"id":"0123456789ab","name":"Ann","color":"#7c5cff","salt":"c2FsdA==","hash":"%%%"}],)"
            R"("sessions":{}})");
  // Loads the file written by hand; the server from SetUp knows nothing of it.
  start();
  auto list = parse(call("GET", "/api/profiles").body());
  // The stored hash is not Base64, yet the profile must not be taken for one without a PIN, since
  // it would then open to anyone.
  EXPECT_EQ(list.at("profiles").as_array().at(0).as_object().at("hasPin"), true);
  // Three tries stay below the lock-out, so the 403 is an answer about the PIN. The last one shows
  // that the stored text itself does not work as a PIN either.
  for (const char* pin : {"", "1234", "%%%"}) EXPECT_EQ(select("0123456789ab", pin).status(), 403) << pin;
}

TEST_F(Profiles, ANineDigitPINIsWrongWithoutBeingHashed) {
  const std::string id = create(R"({"name":"Ann","pin":"12345678"})");
  // Read after the creation, which hashes the new PIN. The checks use the difference, because the
  // counter keeps running from one use to the next.
  const std::uint64_t before = profiles::hashPINRuns();
  auto rec = select(id, "123456789", kPhone);
  EXPECT_EQ(rec.status(), 403);
  EXPECT_EQ(rec.body(), kWrong);
  rec = select(id, std::string(3000, '1'), kPhone);
  EXPECT_EQ(rec.status(), 403);
  EXPECT_EQ(profiles::hashPINRuns(), before);
  // A refused PIN on create or update is not hashed either.
  EXPECT_EQ(call("POST", "/api/profiles/" + id, R"({"pin":"123456789"})").status(), 400);
  EXPECT_EQ(profiles::hashPINRuns(), before);
  // Eight digits could be a PIN, so this one is hashed, exactly once. It is also the proof that
  // the counter moves at all.
  EXPECT_EQ(select(id, "12345679", kPhone).status(), 403);
  EXPECT_EQ(profiles::hashPINRuns(), before + 1);
}

TEST_F(Profiles, TheTwentyFirstSessionPushesOutTheOldest) {
  const std::string id = create(R"({"name":"Ann"})");
  const std::string other = create(R"({"name":"Bob"})");
  const std::string theirs = token(other);
  std::vector<std::string> tokens;
  for (int i = 0; i < 21; ++i) {
    tokens.push_back(token(id));
    // Gives each session a seen time of its own, so that it is clear which one is the oldest.
    now += 1;
  }
  EXPECT_EQ(as(tokens[0]), (std::pair<std::string, bool>{"", false}));
  for (int i = 1; i < 21; ++i) EXPECT_EQ(as(tokens[i]), (std::pair<std::string, bool>{id, true})) << i;
  // Bob's session is as old as the oldest of Ann's and still stands, since the limit counts per
  // profile.
  EXPECT_EQ(as(theirs), (std::pair<std::string, bool>{other, true}));
  const auto count = s->viewers().readProfiles([&](const profiles::ProfileFile& f) {
    return std::count_if(f.sessions.begin(), f.sessions.end(), [&](const auto& e) { return e.second == id; });
  });
  EXPECT_EQ(count, 20);
}

// ---- sessions over time and restarts ----

TEST_F(Profiles, SessionsSurviveARestartAndEndAfterHalfAYearUnseen) {
  const std::string id = create(R"({"name":"Ann"})");
  const std::string kept = token(id);
  const std::string idle = token(id);
  start();
  EXPECT_EQ(as(kept), (std::pair<std::string, bool>{id, true}));

  // Seen again after more than an hour: the new seen time is written in the background.
  now += 3601;
  EXPECT_EQ(as(kept), (std::pair<std::string, bool>{id, true}));
  const std::int64_t renewed = now;
  EXPECT_EQ(s->viewers().readProfiles(
                [&](const profiles::ProfileFile& f) { return f.sessionSeen.at(profiles::sessionKey(kept)); }),
            renewed);
  // A minute later the session is seen once more, but the recorded time stays. This keeps requests
  // in quick succession from each causing a write.
  now += 60;
  EXPECT_EQ(as(kept), (std::pair<std::string, bool>{id, true}));
  EXPECT_EQ(s->viewers().readProfiles(
                [&](const profiles::ProfileFile& f) { return f.sessionSeen.at(profiles::sessionKey(kept)); }),
            renewed);
  s.reset();  // waits for the background write
  profiles::ProfileFile onDisk;
  ASSERT_TRUE(json::decode(*testing::readFile(dir / "profiles.json"), onDisk));
  EXPECT_EQ(onDisk.sessionSeen.at(profiles::sessionKey(kept)), renewed);

  // At load: the idle session (seen at kStart) is gone, the renewed one is not.
  now = kStart + 180 * kDay + 2;
  start();
  EXPECT_EQ(as(idle), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(as(kept), (std::pair<std::string, bool>{id, true}));
  // At use: half a year more without being seen.
  now += 181 * kDay;
  EXPECT_EQ(as(kept), (std::pair<std::string, bool>{"", false}));
  // Using the expired session removed it from the list as well, and the file read below shows that
  // the removal was saved.
  EXPECT_EQ(s->viewers().readProfiles([](const profiles::ProfileFile& f) { return f.sessions.size(); }), 0u);
  s.reset();
  profiles::ProfileFile last;
  ASSERT_TRUE(json::decode(*testing::readFile(dir / "profiles.json"), last));
  EXPECT_TRUE(last.sessions.empty());
  EXPECT_TRUE(last.sessionSeen.empty());
}

TEST_F(Profiles, ASessionOfADeletedProfileDoesNotStand) {
  const std::string a = create(R"({"name":"Ann"})");
  // Keeps the list from becoming empty. Without a second profile, the deletion would bring back
  // the anonymous viewer, and any token would stand.
  create(R"({"name":"Bob"})");
  const std::string tok = token(a);
  ASSERT_EQ(call("DELETE", "/api/profiles/" + a).status(), 200);
  EXPECT_FALSE(as(tok).second);
}

TEST_F(Profiles, TheLookIsKeptAsItIsAndShownToItsProfile) {
  writeFile(dir / "profiles.json",
            R"({"profiles":[{"id":"0123456789ab","name":"Ann","color":"#7c5cff","look":{"size":3,"font":"serif"}},)"
            R"({"id":"ba9876543210","name":"Bob","color":"#ff5c8a"}],"sessions":{}})");
  start();
  const std::string ann = token("0123456789ab");
  const std::string bob = token("ba9876543210");
  auto rec = call("GET", "/api/profiles", "", kLoopback, {{"X-Vimbrel-Profile", ann}});
  // The look comes back with its contents unchanged but its keys in sorted order: the file had
  // "size" first.
  EXPECT_NE(rec.body().find(R"("current":"0123456789ab","look":{"font":"serif","size":3}})"), std::string::npos)
      << rec.body();
  rec = call("GET", "/api/profiles", "", kLoopback, {{"X-Vimbrel-Profile", bob}});
  EXPECT_EQ(parse(rec.body()).as_object().count("look"), 0u);
  // The two token() calls above have saved the file again, so this shows that a look survives a
  // rewrite by the server.
  EXPECT_NE(testing::readFile(dir / "profiles.json")->find(R"("look":{"font":"serif","size":3})"), std::string::npos);
}

// ---- files ----

TEST_F(Profiles, UnreadableFilesAreKeptAsideAndTheServerStartsEmpty) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"profiles.json", "{not json"},
      {"userdata.json", "\x01\x02garbage"},
      {"profiles.json", R"({"profiles":"everyone"})"},
      {"userdata.json", R"({"progress":{"":{"m1":{"pos":"far"}}}})"},
  };
  for (const auto& c : cases) {
    // Clears what the round before left behind, so that a copy found below was made in this round.
    for (const char* n : {"profiles.json", "userdata.json", "profiles.json.unreadable", "userdata.json.unreadable"}) {
      fs::remove(dir / n);
    }
    // Older files are not read in place of a userdata.json that is there, even a damaged one.
    writeFile(dir / "progress.json", R"({"m1":{"pos":5,"updated":1}})");
    writeFile(dir / c.name, c.bytes);
    // Has to exist before start(), because the line about the unreadable file is logged while the
    // server loads.
    testing::LogCapture log;
    start();
    EXPECT_TRUE(ids().empty()) << c.bytes;
    if (c.name == "userdata.json") {
      EXPECT_EQ(data(), profiles::UserData{}) << c.bytes;
    }
    EXPECT_EQ(testing::readFile(dir / (c.name + ".unreadable")), c.bytes);
    const std::string line = c.name + " cannot be read; a copy was kept as " + c.name + ".unreadable";
    EXPECT_NE(std::find(log.lines().begin(), log.lines().end(), line), log.lines().end()) << c.bytes;
    // The server works on, and its next save replaces the file.
    create(R"({"name":"Ann"})");
    EXPECT_TRUE(json::parse(*testing::readFile(dir / c.name)));
  }
}

// Damaged bytes whose copy cannot be made (the copy's place is taken) are the only copy of
// the household's profiles or positions: the saves are refused instead of replacing them.
TEST_F(Profiles, ADamagedFileThatCannotBeCopiedAsideIsNeverWrittenOver) {
  const std::pair<std::string, std::string> cases[] = {
      {"profiles.json", "{not json"},
      {"profiles.json", R"({"profiles":"everyone"})"},
      {"userdata.json", "\x01\x02garbage"},
      {"userdata.json", R"({"progress":{"":{"m1":{"pos":"far"}}}})"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name + ": " + bytes);
    for (const char* n : {"profiles.json", "userdata.json"}) fs::remove(dir / n);
    // remove_all, because the round before left a folder with something in it, which a plain
    // remove would refuse.
    for (const char* n : {"profiles.json.unreadable", "userdata.json.unreadable"}) fs::remove_all(dir / n);
    writeFile(dir / name, bytes);
    // A folder that is not empty cannot be replaced by a file, so there is no way to put the copy
    // there.
    fs::create_directories(fs::path(dir / (name + ".unreadable")) / "x");
    start();
    if (name == "profiles.json") {
      EXPECT_EQ(call("POST", "/api/profiles", R"({"name":"Ann"})").status(), 500);
    } else {
      EXPECT_FALSE(s->viewers().changeData([](profiles::UserData& d) {
        d.progress[""]["m1"] = {1, 1};
        return true;
      }));
    }
    EXPECT_EQ(testing::readFile(dir / name), bytes);
  }
}

// A viewer with an age limit changes nothing that would lift it: not the name, PIN or level
// of any profile, and no profile goes; the picture is its own to choose.
TEST_F(Profiles, ALimitedViewerCannotChangeOrDeleteProfiles) {
  const std::string mum = create(R"({"name":"Mum","pin":"1234"})");
  const std::string kid = create(R"({"name":"Kid","level":"kids"})");
  const std::string kidToken = token(kid);
  // Sent from the server computer, so the refusals below come from the limit of this viewer and
  // not from the address.
  const std::vector<std::pair<std::string, std::string>> asKid = {{"X-Vimbrel-Profile", kidToken}};
  const auto before = s->viewers().readProfiles([](const profiles::ProfileFile& f) { return f.profiles; });
  struct Case {
    std::string method, target, body;
  };
  const Case refused[] = {
      {"POST", "/api/profiles/" + kid, R"({"level":""})"},
      {"POST", "/api/profiles/" + kid, R"({"name":"Grown-up"})"},
      {"POST", "/api/profiles/" + mum, R"({"pin":""})"},
      {"DELETE", "/api/profiles/" + kid, ""},
      {"DELETE", "/api/profiles/" + mum, ""},
  };
  for (const Case& c : refused) {
    auto rec = call(c.method, c.target, c.body, kLoopback, asKid);
    EXPECT_EQ(rec.status(), 403) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(rec.body(), "A profile with a limit cannot change profiles.\n");
  }
  // Compares the full list, so a change made before the refusal would be noticed too.
  EXPECT_EQ(s->viewers().readProfiles([](const profiles::ProfileFile& f) { return f.profiles; }), before);
  auto rec = call("POST", "/api/profiles/" + kid, R"({"avatar":"fox"})", kLoopback, asKid);
  EXPECT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(profile(kid).Avatar, "fox");
}

TEST_F(Profiles, OlderFilesAreReadOnlyWithoutUserData) {
  writeFile(dir / "progress.json", R"({"m1":{"pos":5.5,"updated":100}})");
  writeFile(dir / "mylist.json", R"({"t:9":42})");
  start();
  auto d = data();
  EXPECT_EQ(d.progress[""]["m1"], (profiles::Position{5.5, 100}));
  EXPECT_EQ(d.list[""]["t:9"], 42);

  fs::remove(dir / "progress.json");
  fs::remove(dir / "mylist.json");
  // Reading the older files did not create a userdata.json: with them removed, this start finds
  // none of their contents.
  start();
  d = data();
  // Both anonymous maps exist even without either file.
  EXPECT_EQ(d.progress.count(""), 1u);
  EXPECT_EQ(d.list.count(""), 1u);
  EXPECT_TRUE(d.progress[""].empty());
}

TEST_F(Profiles, AFailedWriteAnswers500AndChangesNothing) {
  const std::string a = create(R"({"name":"Ann","pin":"1234"})");
  const std::string tok = token(a, "1234");
  const auto profilesBefore = s->viewers().readProfiles([](const profiles::ProfileFile& f) { return f; });
  const std::string fileBefore = *testing::readFile(dir / "profiles.json");
  {
    // From here to the end of the block no save of profiles.json succeeds; the session made above
    // was stored earlier and is what must survive.
    FailingWrites failing("profiles.json");
    testing::LogCapture log;
    struct Case {
      std::string method, target, body;
    };
    const Case cases[] = {
        {"POST", "/api/profiles", R"({"name":"Bob"})"},
        {"POST", "/api/profiles/" + a, R"({"name":"Bob","pin":"5678","level":"kids"})"},
        {"POST", "/api/profiles/select", R"({"id":")" + a + R"(","pin":"1234"})"},
        {"DELETE", "/api/profiles/" + a, ""},
    };
    for (const auto& c : cases) {
      auto rec = call(c.method, c.target, c.body);
      EXPECT_EQ(rec.status(), 500) << c.target;
      EXPECT_EQ(rec.body(), "could not save the profiles\n") << c.target;
      const auto after = s->viewers().readProfiles([](const profiles::ProfileFile& f) { return f; });
      // The new state is kept in memory only if it could be saved; otherwise a restart would
      // silently bring back the old one. Selecting belongs here too, since a new session is part
      // of the file.
      EXPECT_EQ(after.profiles, profilesBefore.profiles) << c.target;
      EXPECT_EQ(after.sessions, profilesBefore.sessions) << c.target;
    }
    EXPECT_EQ(as(tok), (std::pair<std::string, bool>{a, true}));
    // The other stores are told of a move only after the save. A move cannot be taken back here,
    // so telling them early would lose the history of a profile that still exists.
    EXPECT_TRUE(watchedMoves.empty());
    EXPECT_FALSE(log.lines().empty());
    EXPECT_TRUE(log.lines()[0].starts_with("save profiles: ")) << log.lines()[0];
  }
  EXPECT_EQ(*testing::readFile(dir / "profiles.json"), fileBefore);

  // userdata.json: a change of the user data, and the deletion of the last profile.
  ASSERT_TRUE(s->viewers().changeData([](profiles::UserData& d) {
    d.progress["x"]["m1"] = {1, 1};
    return true;
  }));
  const auto dataBefore = data();
  {
    FailingWrites failing("userdata.json");
    testing::LogCapture log;
    // The function does change the data it is given, and the result is false because the save
    // failed. The comparison below shows that both edits were undone.
    auto changed = s->viewers().changeData([](profiles::UserData& d) {
      d.progress["x"]["m1"] = {99, 99};
      d.list["x"]["t:1"] = 1;
      return true;
    });
    EXPECT_FALSE(changed);
    EXPECT_EQ(data(), dataBefore);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_TRUE(log.lines()[0].starts_with("save user data: ")) << log.lines()[0];

    // Deleting the last profile touches both files, and here only userdata.json fails. The
    // deletion must fail as a whole, or Ann would be gone while her data was not handed back.
    auto rec = call("DELETE", "/api/profiles/" + a);
    EXPECT_EQ(rec.status(), 500);
    EXPECT_EQ(rec.body(), "could not save the profiles\n");
    EXPECT_EQ(ids(), std::vector<std::string>{a});
    EXPECT_EQ(data(), dataBefore);
    EXPECT_TRUE(watchedMoves.empty());
  }
  // The profiles file was put back as well.
  start();
  EXPECT_EQ(ids(), std::vector<std::string>{a});
  EXPECT_EQ(as(tok), (std::pair<std::string, bool>{a, true}));
}

TEST_F(Profiles, AFileInTheWayOfTheFirstProfileAnswers500) {
  ASSERT_TRUE(s->viewers().changeData([](profiles::UserData& d) {
    d.progress[""]["m1"] = {1, 1};
    return true;
  }));
  // A folder where userdata.json belongs: no rename can replace it.
  fs::remove(dir / "userdata.json");
  fs::create_directory(dir / "userdata.json");
  // The first profile needs the anonymous data handed over, which cannot be saved, so the creation
  // is undone in memory and no profiles.json is left behind.
  auto rec = call("POST", "/api/profiles", R"({"name":"Ann"})");
  EXPECT_EQ(rec.status(), 500);
  EXPECT_EQ(rec.body(), "could not save the profiles\n");
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(data().progress[""]["m1"], (profiles::Position{1, 1}));
  EXPECT_FALSE(fs::exists(dir / "profiles.json"));
}

TEST(ProfilesInMemory, AServerWithoutADataFolderWritesNothing) {
  Server s;
  http::Handler h = s.routes();
  auto rec = testing::run(h, RequestSpec{.method = "POST", .target = "/api/profiles", .body = R"({"name":"Ann"})"});
  ASSERT_EQ(rec.status(), 200) << rec.body();
  const std::string id = s.viewers().readProfiles([](const profiles::ProfileFile& f) { return f.profiles.at(0).ID; });
  rec = testing::run(
      h, RequestSpec{.method = "POST", .target = "/api/profiles/select", .body = R"({"id":")" + id + "\"}"});
  EXPECT_EQ(rec.status(), 200);
  const auto gen = s.viewers().dataGeneration();
  EXPECT_TRUE(s.viewers().changeData([](profiles::UserData& d) {
    d.list[""]["k"] = 1;
    return true;
  }));
  EXPECT_GT(s.viewers().dataGeneration(), gen);
  // Returning false from the function says that nothing changed. The result is still true: it
  // tells whether saving failed, not whether there was a change.
  EXPECT_TRUE(s.viewers().changeData([](profiles::UserData&) { return false; }));
}

// ---- positions of moved files ----

TEST_F(Profiles, MovedFilesKeepTheirPositionsUnlessTheNewIDHasOne) {
  ASSERT_TRUE(s->viewers().changeData([](profiles::UserData& d) {
    d.progress["p1"]["old1"] = {10, 1};
    d.progress["p1"]["new1"] = {20, 2};
    d.progress["p2"]["old2"] = {30, 3};
    d.list["p1"]["old1"] = 7;
    return true;
  }));
  const auto gen = s->viewers().dataGeneration();
  testing::LogCapture log;
  // The pairs are the old and the new id. Three cases: new1 already has a position, which wins
  // while the old one is dropped; new2 has none and takes over the old one; "gone" has no position
  // anywhere.
  s->viewers().carryProgress({{"old1", "new1"}, {"old2", "new2"}, {"gone", "other"}});
  auto d = data();
  EXPECT_EQ(d.progress["p1"].count("old1"), 0u);
  EXPECT_EQ(d.progress["p1"]["new1"], (profiles::Position{20, 2}));
  EXPECT_EQ(d.progress["p2"].count("old2"), 0u);
  EXPECT_EQ(d.progress["p2"]["new2"], (profiles::Position{30, 3}));
  // My List is not moved.
  EXPECT_EQ(d.list["p1"]["old1"], 7);
  EXPECT_GT(s->viewers().dataGeneration(), gen);
  // The 3 is the number of pairs passed in. Only two of them had a position to deal with.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"library: 3 renamed or moved files keep their progress"});
  profiles::UserData onDisk;
  ASSERT_TRUE(json::decode(*testing::readFile(dir / "userdata.json"), onDisk));
  EXPECT_EQ(onDisk, d);

  // Nothing to move: no write, no line.
  fs::remove(dir / "userdata.json");
  // The second pair has the same id on both sides. Handled like new1 above, it would count as
  // already present and be dropped as the old id, losing the position.
  s->viewers().carryProgress({{"nothing", "here"}, {"new1", "new1"}});
  EXPECT_FALSE(fs::exists(dir / "userdata.json"));
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(data().progress["p1"]["new1"], (profiles::Position{20, 2}));
}

}  // namespace
}  // namespace vimbrel::server
