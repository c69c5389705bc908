// The readings a scan pass keeps for the next: taken only for the same path, root and
// year window, and carried from pass to pass for the files met again.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "media/names.h"

namespace vimbrel::media {
namespace {

constexpr const char* kPath = "/media/Films/Arrival (2016)/Arrival.mkv";
constexpr const char* kRoot = "/media/Films";

TEST(NameMemo, TakesAReadingOnlyForTheSamePathRootAndYearWindow) {
  NameMemo memo;
  // Read once, so that the kept and the looked-up window are the same number even if the year
  // turns while the test runs.
  const int window = maxYear();
  // No part of kPath reads as Kept or 1999, so a result equal to this one can only have come from
  // the memo and not from a new parse.
  const Naming kept{.Title = "Kept", .Year = 1999};
  memo.keep(kPath, kRoot, window, kept);
  struct Case {
    const char* what;
    std::string path, root;
    int window;
    bool taken;
  };
  const Case cases[] = {
      {"the same names", kPath, kRoot, window, true},
      {"another root", kPath, "/media", window, false},
      {"no root", kPath, "", window, false},
      {"a renamed folder", "/media/Films/Arrival (2017)/Arrival.mkv", kRoot, window, false},
      {"a renamed file", "/media/Films/Arrival (2016)/Arrival.2016.mkv", kRoot, window, false},
      {"a later year window", kPath, kRoot, window + 1, false},
  };
  for (const Case& c : cases) {
    const Naming* found = memo.find(c.path, c.root, c.window);
    EXPECT_EQ(found != nullptr, c.taken) << c.what;
    // Empty again for each case: read fills it only when the memo has no matching reading, so
    // has_value tells whether this call had to parse.
    std::optional<Naming> fresh;
    const Naming& read = memo.read(c.path, c.root, c.window, fresh);
    EXPECT_EQ(fresh.has_value(), !c.taken) << c.what;
    Naming parsed;
    parseName(parsed, c.path, c.root);
    EXPECT_EQ(read, c.taken ? kept : parsed) << c.what;
  }
}

TEST(NameMemo, CarriesWhatTheNextPassMeetsAgainAndForgetsTheRest) {
  NameMemo last;
  const int window = maxYear();
  last.keep("/m/a.mkv", "/m", window, Naming{.Title = "A"});
  last.keep("/m/b.mkv", "/m", window, Naming{.Title = "B"});
  NameMemo next;
  next.carry(last, "/m/a.mkv");
  // A path that the last pass never kept adds no entry, so the size stays at 1; b.mkv is kept in
  // last but not carried, so next does not know it.
  next.carry(last, "/m/missing.mkv");
  ASSERT_EQ(next.size(), 1u);
  ASSERT_NE(next.find("/m/a.mkv", "/m", window), nullptr);
  EXPECT_EQ(next.find("/m/a.mkv", "/m", window)->Title, "A");
  EXPECT_EQ(next.find("/m/b.mkv", "/m", window), nullptr);
}

}  // namespace
}  // namespace vimbrel::media
