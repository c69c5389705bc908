// The removal of private traces: the shared caches swept of the private items' entries,
// private-cache cleaned of items that left the private folders, purged whole when the
// phones are forgotten, and the viewing stores told which items and title keys go.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "meta/key.h"
#include "server/private/private_support.h"
#include "server/private/private_traces.h"
#include "support/http_testing.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;

// The tests here set up a folder tree in a fixture, scan it where library items matter, then drive
// the trace remover through its sweep, scan and forget calls. Results are read in two places:
// which cache entries are still on disk, and what the viewing, notes and phones objects of the
// fixture recorded. Cache entries are tied to items by ID alone, taken from the front of the
// entry's name. Title keys come from the items' metadata, so two files with different IDs can
// share one key, and the forget tests turn on that difference.
TEST(CacheEntry, BelongsToTheNameUpToItsFirstUnderscoreOrDot) {
  struct Case {
    const char* name;
    const char* owner;
  } cases[] = {{"0123456789abcdef.jpg", "0123456789abcdef"},
               {"0123456789abcdef_l.jpg", "0123456789abcdef"},
               {"0123456789abcdef_2_16_1700.vtt", "0123456789abcdef"},
               {"0123456789abcdef.he.srt", "0123456789abcdef"},
               {"0123456789abcdef_1700_intro.fp", "0123456789abcdef"},
               {"0123456789abcdef", "0123456789abcdef"},
               {".hidden", ""}};
  // Only the first underscore or dot cuts the name: 0123456789abcdef_2_16_1700.vtt ends at the
  // underscore before the 2, and what follows is not looked at. A name that starts with a dot has
  // an empty owner, which equals no item's ID.
  for (const Case& c : cases) EXPECT_EQ(ownerOfEntry(c.name), c.owner) << c.name;
}

TEST(PrivateSweep, RemovesEveryEntryOfTheIdsFromTheSharedCachesAndNothingElse) {
  TracesFixture f;
  const std::string id = "0123456789abcdef";
  const std::string other = "fedcba9876543210";
  const std::vector<std::string> going = {"thumbs/" + id + ".jpg",
                                          "thumbs/" + id + "_l.jpg",
                                          "frames/" + id + "/",
                                          "subs/" + id + "_2_16_1700.vtt",
                                          "subs/" + id + "_0a1b2c3d4e5f.vtt",
                                          "dlsubs/" + id + ".he.srt",
                                          "dlsubs/" + id + ".en.none",
                                          "fp/" + id + "_1700.fp"};
  // The name made of the ID and one more 0 begins with the ID but belongs to a 17-character owner,
  // so comparing by prefix would wrongly remove it. Entries under art and private-cache carry the
  // very ID that is swept and still stay, because the sweep works in the shared cache folders
  // only.
  const std::vector<std::string> staying = {"thumbs/" + other + ".jpg", "frames/" + other + "/",
                                            "subs/" + other + "_1.vtt", "thumbs/" + id + "0.jpg",
                                            "art/" + id + ".jpg",       "private-cache/thumbs/" + id + ".jpg"};
  for (const auto& rel : going) f.entry(rel);
  for (const auto& rel : staying) f.entry(rel);
  f.traces().sweepPrivate({id});
  for (const auto& rel : going) EXPECT_FALSE(f.has(rel)) << rel;
  for (const auto& rel : staying) EXPECT_TRUE(f.has(rel)) << rel;
}

TEST(PrivateSweep, MissingCacheFoldersCountAsEmpty) {
  TracesFixture f;
  f.traces().sweepPrivate({"0123456789abcdef"});
  f.traces().scanPrivate();
  // Neither call may fail on the absent folders or create them; one folder made along the way
  // would leave the data folder not empty.
  EXPECT_TRUE(fs::is_empty(f.data.path()));
}

TEST(PrivateRescan, ARescanCleansPrivateCacheOfItemsThatLeftAndSweepsTheSharedCaches) {
  TracesFixture f;
  const std::string stays = f.file(f.privateDir + "/Holiday.mkv");
  const std::string leaves = f.file(f.privateDir + "/Trips/Sea.mkv");
  f.priv.Scan();
  ASSERT_EQ(f.priv.Size(), 2u);
  // An ID is computed from the file's path, so the entries below can be named for both items, and
  // b still names the lost one after its file is gone.
  const std::string a = media::idFor(stays), b = media::idFor(leaves);
  for (const std::string& rel :
       {"private-cache/thumbs/" + a + ".jpg", "private-cache/thumbs/" + b + "_l.jpg", "private-cache/frames/" + b + "/",
        "private-cache/subs/" + b + "_1.vtt", "thumbs/" + a + ".jpg", "thumbs/" + b + ".jpg"}) {
    f.entry(rel);
  }
  // The file moves out of the private folders.
  fs::remove(leaves);
  // The rescan works in opposite directions in the two places. Private-cache loses entries whose
  // ID is no longer in the private library, while the shared caches lose entries whose ID is in
  // it. So a keeps its first picture and loses the shared one, and b the reverse.
  f.traces().scanPrivate();
  EXPECT_EQ(f.priv.Size(), 1u);
  EXPECT_TRUE(f.has("private-cache/thumbs/" + a + ".jpg"));
  EXPECT_FALSE(f.has("private-cache/thumbs/" + b + "_l.jpg"));
  EXPECT_FALSE(f.has("private-cache/frames/" + b));
  EXPECT_FALSE(f.has("private-cache/subs/" + b + "_1.vtt"));
  // The shared cache loses the private item's picture; the one of the item that left
  // is no private item's any more.
  EXPECT_FALSE(f.has("thumbs/" + a + ".jpg"));
  EXPECT_TRUE(f.has("thumbs/" + b + ".jpg"));
}

TEST(PrivateForget, ForgettingPhonesPurgesPrivateCacheWhole) {
  TracesFixture f;
  f.entry("private-cache/thumbs/0123456789abcdef.jpg");
  f.entry("private-cache/frames/0123456789abcdef/");
  f.entry("thumbs/fedcba9876543210.jpg");
  testing::Recorder w;
  http::Request r = testing::makeRequest({.method = "DELETE", .target = "/api/private/phones"});
  // No private file was made or scanned here, so these entries belong to no known item. They go
  // all the same, since the purge removes the folder itself and does not go item by item.
  f.traces().handlePrivateForget(r, w);
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(f.phones.forgets, 1);
  EXPECT_FALSE(f.has("private-cache"));
  EXPECT_TRUE(f.has("thumbs/fedcba9876543210.jpg"));
}

TEST(PrivateForget, ATitleTheMainLibraryHasTooKeepsItsEntries) {
  TracesFixture f;
  const std::string holiday = f.file(f.privateDir + "/Holiday.mkv");
  const std::string privateHeat = f.file(f.privateDir + "/Heat (1995).mkv");
  f.file(f.mediaDir + "/films/Heat (1995).mkv");
  f.priv.Scan();
  f.main.Scan();
  ASSERT_EQ(f.priv.Size(), 2u);
  ASSERT_EQ(f.main.Size(), 1u);
  // Both Heat files give the same title key, though their paths and so their IDs differ. The main
  // library still needs that key.
  const std::string heatKey = meta::Key(*f.main.List()[0]);
  const std::string holidayKey = meta::Key(*f.priv.Get(media::idFor(holiday)));
  ASSERT_EQ(meta::Key(*f.priv.Get(media::idFor(privateHeat))), heatKey);
  f.entry("thumbs/" + media::idFor(holiday) + ".jpg");

  f.traces().forgetAll();
  // Both items go by ID, but only the Holiday key goes with them: forgetting the Heat key would
  // also wipe what viewers have for the main library's copy.
  EXPECT_EQ(f.viewing.forgottenItems, (std::set<std::string>{media::idFor(holiday), media::idFor(privateHeat)}));
  EXPECT_EQ(f.viewing.forgottenKeys, std::set<std::string>{holidayKey});
  EXPECT_EQ(f.viewing.titles, std::vector<std::set<std::string>>{{holidayKey}});
  EXPECT_EQ(f.notes.forgotten,
            (std::vector<std::set<std::string>>{{media::idFor(holiday), media::idFor(privateHeat)}}));
  EXPECT_FALSE(f.has("thumbs/" + media::idFor(holiday) + ".jpg"));
}

TEST(PrivateForget, NoPrivateItemAndNoOtherMeansNothingToDo) {
  TracesFixture f;
  f.traces().forgetAll();
  // With nothing to forget the stores are not called at all, rather than called with empty sets.
  EXPECT_EQ(f.viewing.viewingCalls, 0);
  EXPECT_TRUE(f.viewing.titles.empty());
  EXPECT_TRUE(f.notes.forgotten.empty());
}

TEST(PrivateForget, MainItemsThatBecomePrivateAreForgottenUnderTheKeysTheyHad) {
  TracesFixture f;
  const std::string later = f.mediaDir + "/Later";
  const std::string film = f.file(later + "/Arrival (2016).mkv");
  f.file(f.mediaDir + "/Heat (1995).mkv");
  f.main.Scan();
  ASSERT_EQ(f.main.Size(), 2u);
  f.entry("fp/" + media::idFor(film) + "_1700.fp");

  // The IDs are collected while the main library still lists the film; Heat lies outside the
  // folder and is not among them.
  const std::vector<std::string> ids = f.traces().itemsUnder({later});
  EXPECT_EQ(ids, std::vector<std::string>{media::idFor(film)});
  // As the settings change does: the main library leaves them out before they are forgotten.
  f.main.SetSkip({later});
  f.traces().forget(ids);
  EXPECT_EQ(f.viewing.forgottenItems, std::set<std::string>{media::idFor(film)});
  // Only IDs were handed to forget, yet the key is still found after the library began to skip the
  // folder. It is made of the kind, the lower-case title and the year of Arrival (2016).mkv.
  EXPECT_EQ(f.viewing.forgottenKeys, std::set<std::string>{"movie:arrival:2016"});
  EXPECT_FALSE(f.has("fp/" + media::idFor(film) + "_1700.fp"));
}

TEST(PrivateStatus, IsThePhonesBlock) {
  TracesFixture f;
  f.phones.forgets = 2;
  json::Writer w;
  // The phones object of the fixture reports its own count, so the 2 set above shows that the
  // block was written by it.
  f.traces().writeStatus(w);
  EXPECT_EQ(w.take(), R"({"phones":2})");
}

}  // namespace
}  // namespace vimbrel::server
