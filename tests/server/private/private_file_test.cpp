// private.json: the private items' positions and how they follow renamed files, a damaged
// file kept aside rather than emptied, the settings page's status, and the rescan pause.
#include "phones_support.h"
#include "support/aside.h"
#include "support/files.h"

namespace vimbrel::server::testing_phones {
namespace {

TEST(PrivateFile, PositionsAreKeptAndFollowMovedFiles) {
  PhonesStore s;
  EXPECT_EQ(s.store->position("a"), 0);
  s.store->store("a", 12.5);
  s.store->store("b", 30);
  s.store->store("c", 7);
  // a -> b and b -> d in one scan: each position goes with its own file.
  s.store->carry({{"a", "b"}, {"b", "d"}, {"zz", "y"}});
  s.reopen();
  EXPECT_EQ(s.store->position("a"), 0);
  EXPECT_EQ(s.store->position("b"), 12.5);
  EXPECT_EQ(s.store->position("d"), 30);
  EXPECT_EQ(s.store->position("c"), 7);
  EXPECT_EQ(s.store->position("y"), 0);
}

TEST(PrivateFile, ADamagedFileIsKeptAsideNotEmptiedByTheNextWrite) {
  const std::string key(64, '3');
  const std::string whole =
      R"({"phones":{")" + testing::sha256Of(key) + R"(":{"name":"Old","added":5}},"pos":{"m1":99}})";
  const std::vector<std::string> damaged{
      whole.substr(0, whole.size() / 2),                    // cut short
      "not json at all",                                    // not JSON
      R"({"phones":{"x":{"name":5,"added":1}},"pos":{}})",  // a name that is a number
      R"({"phones":[],"pos":{"m1":"ninety"}})",             // lists and texts for maps and numbers
  };
  for (const std::string& bytes : damaged) {
    PhonesStore s;
    testing::writeFile(s.data / "private.json", bytes);
    s.reopen();
    EXPECT_TRUE(s.store->snapshot().phones.empty());
    EXPECT_EQ(testing::fileText(s.data / "private.json.unreadable"), bytes);
    // A position reported now writes a whole new file; the damaged bytes stay kept.
    s.store->store("m2", 3);
    EXPECT_EQ(testing::fileText(s.data / "private.json.unreadable"), bytes);
    s.reopen();
    EXPECT_EQ(s.store->position("m2"), 3);
  }
}

// A link that private.json cannot keep is no link: the phone would lose it at the next
// start. The answer says so, no phone is listed, and the code stays for another try.
TEST(PrivateFile, ALinkThatCannotBeKeptIsRefusedAndKeepsTheCode) {
  PhonesStore s;
  testing::writeFile(s.data / "private.json", "not json at all");
  testing::takeEveryAsideName(s.data / "private.json");
  s.reopen();
  const std::string code = s.code();
  auto answer = s.link(boost::json::serialize(boost::json::object{{"code", code}, {"name", "Dana"}}));
  EXPECT_EQ(answer.status(), 500);
  EXPECT_NE(answer.body().find("not written over"), std::string::npos) << answer.body();
  EXPECT_TRUE(s.phonesListed().empty());
  EXPECT_EQ(s.code(), code);
  EXPECT_EQ(testing::fileText(s.data / "private.json"), "not json at all");
}

TEST(PrivateFile, AWholeFileIsReadAsItIs) {
  PhonesStore s;
  const std::string key(64, '3');
  testing::writeFile(s.data / "private.json", R"({"phones":{")" + testing::sha256Of(key) +
                                                  R"(":{"name":"Old","added":5,"signed":true}},"pos":{"m1":99}})");
  s.reopen();
  EXPECT_EQ(s.store->position("m1"), 99);
  EXPECT_TRUE(s.store->snapshot().phones.begin()->second.signedOnce);
  EXPECT_FALSE(testing::readFile(s.data / "private.json.unreadable"));
}

TEST(PrivateFile, TheStatusShowsTheCodeAndThePhonesOldestFirst) {
  PhonesStore s;
  s.now = 2'000'000'000;
  s.linkPhone("Later");
  s.now = 1'900'000'000;
  s.linkPhone("Earlier");
  auto phones = s.phonesListed();
  ASSERT_EQ(phones.size(), 2u);
  EXPECT_EQ(phones[0].at("name").as_string(), "Earlier");
  EXPECT_EQ(phones[0].at("added").as_int64(), 1'900'000'000);
  EXPECT_EQ(phones[1].at("name").as_string(), "Later");
  EXPECT_EQ(phones[0].as_object().size(), 2u);  // no key hash or signing key shown
  const std::string code = s.code();
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
  s.now += 600;
  EXPECT_EQ(s.code(), code);
  s.now += 1;
  EXPECT_NE(s.code(), "");
}

TEST(PrivateFile, ARescanIsDueOncePerTwentySeconds) {
  PhonesStore s;
  EXPECT_TRUE(s.store->rescanDue());
  EXPECT_FALSE(s.store->rescanDue());
  s.now += 20;
  EXPECT_FALSE(s.store->rescanDue());
  s.now += 1;
  EXPECT_TRUE(s.store->rescanDue());
  EXPECT_FALSE(s.store->rescanDue());
}

TEST(PrivateFile, AStoreWithoutADataFolderWritesNothing) {
  testing::TempDir root;
  std::int64_t now = 1'800'000'000;
  testing::SecondsClock<std::int64_t> clock{now};
  media::Library lib(std::vector<std::string>{}, "", media::linuxLibraryFiles());
  PrivateStore store(PrivateStore::Needs{.dataDir = "", .clock = clock, .library = lib});
  store.store("m", 4);
  EXPECT_EQ(store.position("m"), 4);
}

}  // namespace
}  // namespace vimbrel::server::testing_phones
