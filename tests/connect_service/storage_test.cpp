// The SQLite store: records outlive a restart, a database locked by another connection
// is answered 503 and the service goes on, and a file that is not a sound database is
// refused at open and left untouched.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "connect_service/sweeper.h"
#include "service_rig.h"
#include "support/eventually.h"
#include "support/files.h"

namespace vimbrel::connect_service::testing {
namespace {

// A holds a live record and b a forgotten one when the store is closed, so the restart has to
// bring back both the record itself and what must still be remembered about an id whose record is
// gone.
TEST(ConnectServiceStorage, RecordsOutliveARestart) {
  ServiceRig rig;
  const TestServer a = TestServer::make(1);
  const TestServer b = TestServer::make(2);
  ASSERT_EQ(rig.post("/v1/register", a.registerJson(kStart, "a:1")).status(), 200);
  ASSERT_EQ(rig.post("/v1/register", b.registerJson(kStart, "b:1")).status(), 200);
  ASSERT_EQ(rig.post("/v1/forget", b.forgetJson(kStart + 1)).status(), 200);
  rig.reopen();
  EXPECT_EQ(rig.find(a), "a:1");
  EXPECT_EQ(rig.get("/v1/record?id=" + b.id).status(), 404);
  // The binding and the time stamps held over the restart too.
  EXPECT_EQ(rig.post("/v1/register", a.withSeed(9).registerJson(kStart + 2, "thief")).status(), 403);
  EXPECT_EQ(rig.post("/v1/register", a.registerJson(kStart, "a:replayed")).status(), 400);
  // B's record no longer exists, yet kStart is still refused because the forget was stamped kStart
  // + 1. Without a stamp that outlives the record, an old signed body could bring a forgotten
  // address back.
  EXPECT_EQ(rig.post("/v1/register", b.registerJson(kStart, "b:replayed")).status(), 400);
  EXPECT_EQ(rig.find(a), "a:1");
}

TEST(ConnectServiceStorage, ALockedDatabaseAnswers503AndTheServiceGoesOn) {
  // A writer gives up after 50 ms here, so the two blocked requests below fail quickly instead of
  // slowing the test.
  ServiceRig rig({}, SqliteRecords::Options{.busyTimeout = std::chrono::milliseconds(50)});
  const TestServer a = TestServer::make(1);
  ASSERT_EQ(rig.post("/v1/register", a.registerJson(kStart, "a:1")).status(), 200);

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((rig.folder() + "/connect.db").c_str(), &other), SQLITE_OK);
  // EXCLUSIVE takes the lock at once; a plain BEGIN would take none until its first statement. In
  // SQLite's rollback-journal mode this would shut out readers too, so the find below also depends
  // on write-ahead logging.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto locked = rig.post("/v1/register", a.registerJson(kStart + 1, "a:2"));
  EXPECT_EQ(locked.status(), 503);
  EXPECT_EQ(member(locked.body(), "error"), "the records cannot be reached now; try again later");
  EXPECT_EQ(rig.post("/v1/report", "{}").status(), 503);
  // Look-ups have connections of their own, which a writer's lock does not hold up.
  EXPECT_EQ(rig.find(a), "a:1");
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  EXPECT_EQ(rig.find(a), "a:1");
  // This is the same stamp that was answered 503 above. It passes now only because the failed try
  // saved nothing: had kStart + 1 been recorded, the answer would be 400.
  EXPECT_EQ(rig.post("/v1/register", a.registerJson(kStart + 1, "a:2")).status(), 200);
  EXPECT_EQ(rig.find(a), "a:2");
  EXPECT_EQ(rig.post("/v1/report", "{}").status(), 200);
}

TEST(ConnectServiceStorage, AFileThatIsNotASoundDatabaseIsRefusedAndLeftAsItIs) {
  vimbrel::testing::TempDir dir;
  {
    // The inner scope closes the store before the file is read and overwritten as plain bytes.
    // SQLite moves its write-ahead log into the main file when the last connection closes.
    auto store = SqliteRecords::open(dir.path());
    ASSERT_TRUE(store.has_value());
    Record r{.id = std::string(64, 'a'),
             .pub = std::string(32, 'p'),
             .box = std::string(20, 'b'),
             .iv = std::string(12, 'i'),
             .ts = 5,
             .registered = 5};
    ASSERT_EQ((*store)->put(r, 0).value(), PutOutcome::stored);
  }
  const std::string path = dir / "connect.db";
  const std::string sound = vimbrel::testing::fileText(path);
  ASSERT_GT(sound.size(), 1000u);

  std::string noise = crypto::randomBytes(sound.size()).value();
  std::string torn = sound;
  // The pages after the header, written over: a file that opens but fails its check.
  for (std::size_t i = 4096; i < torn.size(); ++i) torn[i] = noise[i];
  // The three fail at different depths: noise has no SQLite header, torn keeps a good first page
  // over ruined ones, and the text is 22 bytes, shorter than the 100-byte header.
  for (const std::string& bad : {noise, torn, std::string("not a database at all\n")}) {
    ASSERT_TRUE(vimbrel::testing::writeFile(path, bad));
    auto store = SqliteRecords::open(dir.path());
    ASSERT_FALSE(store.has_value());
    EXPECT_NE(store.error().message().find("connect.db"), std::string::npos) << store.error().message();
    EXPECT_NE(store.error().message().find("left as it is"), std::string::npos) << store.error().message();
    // A byte-for-byte comparison, so a repair, a truncation or a fresh database put in its place
    // would all fail here.
    EXPECT_EQ(vimbrel::testing::fileText(path), bad);
  }
}

TEST(ConnectServiceStorage, TheFileIsMadeForTheServiceAlone) {
  vimbrel::testing::TempDir dir;
  // None of the three levels exists, so open has to make the parents as well.
  const std::string folder = dir / "not/there/yet";
  auto store = SqliteRecords::open(folder);
  ASSERT_TRUE(store.has_value()) << store.error().message();
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/connect.db").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ConnectServiceStorage, TheSweeperSweepsAtOnce) {
  ServiceRig rig(ServiceOptions{.life = std::chrono::hours(1)});
  const TestServer a = TestServer::make(1);
  ASSERT_EQ(rig.post("/v1/register", a.registerJson(kStart, "a:1")).status(), 200);
  rig.clock().advance(std::chrono::hours(2));
  // The record is an hour past its life but still counted: expiry alone deletes nothing, so the
  // drop to 0 below has to come from the sweep.
  ASSERT_EQ(rig.store().count().value().records, 1);
  // With an hour between sweeps, only one made at the start can satisfy the check. The sweeper is
  // declared after the rig so that it is destroyed first, while the service it uses still exists.
  Sweeper sweeper(rig.service(), std::chrono::hours(1));
  EXPECT_TRUE(vimbrel::testing::eventually([&] { return rig.store().count().value().records == 0; }));
}

TEST(ConnectServiceStorage, PutDecidesTheBindingAndTimeStampsItself) {
  vimbrel::testing::TempDir dir;
  auto store = SqliteRecords::open(dir.path()).value();
  Record r{.id = std::string(64, 'c'),
           .pub = std::string(32, 'p'),
           .box = std::string(20, 'b'),
           .iv = std::string(12, 'i'),
           .ts = 10,
           .registered = 100};
  EXPECT_EQ(store->put(r, 0).value(), PutOutcome::stored);
  Record other = r;
  other.pub = std::string(32, 'q');
  other.ts = 11;
  // Stamp 11 is newer than 10, but the record is still live (registered 100, liveSince 0), so the
  // key decides and the newer stamp does not help.
  EXPECT_EQ(store->put(other, 0).value(), PutOutcome::anotherKey);
  r.ts = 10;
  // An equal stamp counts as older: 10 against a stored 10 is refused, so a stamp must strictly
  // grow.
  EXPECT_EQ(store->put(r, 0).value(), PutOutcome::older);
  // Past its life (registered before liveSince), the id is free for another key.
  EXPECT_EQ(store->put(other, 101).value(), PutOutcome::stored);
  // The stored record was also registered at 100, copied from r. It is therefore found with
  // liveSince 0 and hidden with 101, though its row is there both times.
  EXPECT_EQ(store->get(r.id, 0).value()->pub, other.pub);
  EXPECT_FALSE(store->get(r.id, 101).value().has_value());
}

}  // namespace
}  // namespace vimbrel::connect_service::testing
