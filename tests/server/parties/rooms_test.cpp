// The room table's rules with a clock the test moves: the limits of creation, stale
// removal at the next creation, the codes, the position while playing and the cap on
// member words.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/parties/parties_testing.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;
using parties_testing::PartyParts;

TEST(PartyRooms, CreationStopsAtFivePerOwnerAndFiftyInAll) {
  PartyParts p;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(p.rooms.create("address:10.0.0.1", "m1", 0).empty()) << i;
  EXPECT_EQ(p.rooms.create("address:10.0.0.1", "m1", 0), "") << "a sixth party of one owner";
  // Other owners go on until there are fifty in all.
  for (int i = 0; i < 45; ++i) {
    // i / 5 runs from 0 to 8, so nine devices open five parties each and none meets its own limit:
    // 5 + 45 = 50.
    EXPECT_FALSE(p.rooms.create("device:" + std::to_string(i / 5), "m1", 0).empty()) << i;
  }
  EXPECT_EQ(p.rooms.count(), 50u);
  // This owner has no party yet, so only the limit on the total can refuse it. A refusal is an
  // empty code and leaves the count as it was.
  EXPECT_EQ(p.rooms.create("device:new", "m1", 0), "") << "a fifty-first party";
  EXPECT_EQ(p.rooms.count(), 50u);
}

// Each case replays one party's history and then creates another party. The cases show two rules:
// a party goes when both its last change and its last question are some minutes old, and also once
// six hours have passed since the last change, even with a member still asking.
TEST(PartyRooms, StalePartiesGoAtTheNextCreation) {
  struct Case {
    const char* what;
    std::optional<std::chrono::minutes> memberAsks;  // after the creation
    std::chrono::minutes changed;                    // the last change, after the creation
    std::chrono::seconds check;                      // the next creation, after the creation
    bool kept;
  };
  const Case cases[] = {
      {"changed 11 min ago, the member asked 12 min ago", 0min, 1min, 12min, false},
      {"changed 11 min ago, nobody ever asked", std::nullopt, 0min, 11min, false},
      {"changed 9 min ago, nobody ever asked", std::nullopt, 0min, 9min, true},
      {"changed 11 min ago, the member asked a minute ago", 10min, 0min, 11min, true},
      {"changed 5 h 59 min ago, the member asked a minute ago", 358min, 0min, 359min, true},
      {"changed 6 h 1 s ago, the member asked a minute ago", 359min, 0min, 6h + 1s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PartyParts p;
    const std::int64_t start = p.clock.unixMillis();
    // Times are set as offsets from the creation instead of added up, so the table's minutes can
    // be read directly.
    auto at = [&](std::chrono::milliseconds offset) { p.clock.set(start + offset.count()); };
    const std::string code = p.rooms.create("address:10.0.0.1", "m1", 0);
    ASSERT_FALSE(code.empty());
    // The member's question and the change, in the order of their times.
    std::vector<std::pair<std::chrono::milliseconds, bool>> events{{c.changed, false}};
    if (c.memberAsks) events.emplace_back(*c.memberAsks, true);
    // The clock should only move forward. In the first case the question at 0 min comes before the
    // change at 1 min, though the change was put in the list first.
    std::sort(events.begin(), events.end());
    for (const auto& [when, asks] : events) {
      at(when);
      if (asks) {
        ASSERT_TRUE(p.rooms.look(code, "guest", std::nullopt));
      } else if (when > 0ms) {
        // A change at 0 min is the creation itself, so no update is sent for it and the party
        // keeps rev 0.
        ASSERT_TRUE(p.rooms.update(code, PartyChange{.playing = true, .pos = 1}));
      }
    }
    at(c.check);
    // Reading the state here also does not count as a member's question: the parties expected to
    // go still go at the creation below.
    EXPECT_TRUE(p.rooms.state(code)) << "nothing but a creation removes a party";
    ASSERT_FALSE(p.rooms.create("address:10.0.0.2", "m2", 0).empty());
    EXPECT_EQ(p.rooms.state(code).has_value(), c.kept);
  }
}

TEST(PartyRooms, CodesAreFiveOfTheTwentyFourLettersDrawnAgainWhileInUse) {
  parties_testing::ScriptedBytes bytes;
  // The length is given because the first byte is zero, which would end a plain C string at once.
  bytes.push(std::string("\x00\x01\x02\x03\x04", 5));
  bytes.push(std::string("\x18\x19\x1a\x1b\x1c", 5));  // 24 to 28: the same letters again
  // Each byte is taken modulo 24 into the letters: 255 gives 15, an R; 254 gives 14, a Q; 23 is Z,
  // 8 is J and 14 is Q again.
  bytes.push(std::string("\xff\xfe\x17\x08\x0e", 5));
  PartyParts p({}, bytes);
  EXPECT_EQ(p.rooms.create("address:10.0.0.1", "m1", 0), "ABCDE");
  EXPECT_EQ(p.rooms.create("address:10.0.0.1", "m1", 0), "RQZJQ") << "ABCDE is in use: drawn again";

  // The secure random source.
  PartyParts real(PartyLimits{.partiesPerOwner = 1000, .partiesTotal = 1000});
  // The raised limits let one owner open all 300. A refusal would return an empty code, which the
  // size check catches.
  for (int i = 0; i < 300; ++i) {
    const std::string code = real.rooms.create("address:10.0.0.1", "m1", 0);
    ASSERT_EQ(code.size(), 5u);
    for (char c : code) EXPECT_NE(kPartyLetters.find(c), std::string_view::npos) << code;
  }
  // Had two parties been given the same code, the table would hold fewer than 300.
  EXPECT_EQ(real.rooms.count(), 300u);
}

TEST(PartyRooms, ThePositionRunsOnWhilePlayingAndStandsWhilePaused) {
  PartyParts p;
  const std::string code = p.rooms.create("address:10.0.0.1", "m1", -4);
  ASSERT_FALSE(code.empty());
  auto fresh = p.rooms.state(code);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->playing) << "a new party plays";
  EXPECT_EQ(fresh->pos, 0) << "a negative position starts at 0";
  EXPECT_EQ(fresh->rev, 0);

  ASSERT_TRUE(p.rooms.update(code, PartyChange{.playing = true, .pos = 100, .who = "a", .name = "Dana"}));
  p.clock.advance(30s);
  // The position is worked out when it is read: 100 at the change plus 30 s gives 130, and half a
  // second more gives 130.5, which a double holds exactly.
  EXPECT_EQ(p.rooms.state(code)->pos, 130);
  p.clock.advance(500ms);
  EXPECT_EQ(p.rooms.state(code)->pos, 130.5);

  auto paused = p.rooms.update(code, PartyChange{.playing = false, .pos = 200});
  ASSERT_TRUE(paused);
  // Creation leaves rev at 0 and the two updates make it 2.
  EXPECT_EQ(paused->rev, 2);
  p.clock.advance(30s);
  EXPECT_EQ(p.rooms.state(code)->pos, 200);
}

TEST(PartyRooms, TenThousandMemberWordsKeepTheRoomAtItsCap) {
  PartyParts p;
  const std::string code = p.rooms.create("address:10.0.0.1", "m1", 0);
  ASSERT_FALSE(code.empty());
  // The ten thousand questions take ten seconds of the test's clock, so none is too old to count
  // and only the cap holds the number at 32.
  for (int i = 0; i < 10'000; ++i) {
    p.clock.advance(1ms);
    ASSERT_TRUE(p.rooms.look(code, "word" + std::to_string(i), std::nullopt));
  }
  EXPECT_EQ(p.rooms.memberWords(code), 32u);
  EXPECT_EQ(p.rooms.state(code)->members, 32);

  // Only the members that asked within 40 s are counted; a word seen again is one member.
  p.clock.advance(41s);
  // By now the 32 kept words are all older than 40 s. Asking again makes word9999 recent, so it
  // alone is counted.
  EXPECT_EQ(p.rooms.look(code, "word9999", std::nullopt)->state.members, 1);
  EXPECT_EQ(p.rooms.look(code, "word9999", std::nullopt)->state.members, 1);
  // Counting and keeping are separate: words too old to count still hold their places, and a known
  // word takes no new one.
  EXPECT_EQ(p.rooms.memberWords(code), 32u);
}

}  // namespace
}  // namespace vimbrel::server
