// The fingerprint comparisons on made-up fingerprints (fingerprints_testing.h): a stretch
// copied between two lists (with a few bits flipped here and there, as a second recording
// of the same sound has) stands for what two episodes share.
#include "server/intros/fingerprint_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "server/intros/fingerprints_testing.h"

namespace vimbrel::server {
namespace {

using synthetic::kMiddle;
using synthetic::kStep;
using synthetic::noise;
using synthetic::own;
using synthetic::values;

double spanOf(const Fingerprint& f) { return static_cast<double>(f.size() + kValuesShort) * kStep; }

// One value in `every` gets up to three of its bits flipped.
Fingerprint flipped(Fingerprint f, int every, unsigned seed) {
  std::mt19937 gen(seed);
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (gen() % every != 0) continue;
    for (unsigned k = gen() % 3 + 1; k > 0; --k) f[i] ^= 1u << (gen() % 32);
  }
  return f;
}

// `part` written over f from place `at`.
Fingerprint with(Fingerprint f, const Fingerprint& part, int at) {
  std::copy(part.begin(), part.end(), f.begin() + at);
  return f;
}

TEST(FingerprintValues, LittleEndianWordsAndTheTrailingBytesIgnored) {
  const std::string bytes("\x01\x00\x00\x00\xff\xee\xdd\xcc\x07\x08", 10);
  EXPECT_EQ(valuesOf(bytes), (Fingerprint{1u, 0xccddeeffu}));
  EXPECT_TRUE(valuesOf("abc").empty());
}

TEST(CommonRun, FoundWhereTheSharedStretchLies) {
  struct Case {
    const char* name;
    double lengthA, lengthB;  // seconds of sound of each list
    double sharedSeconds;     // the stretch they share
    double atA, atB;          // where it lies in each
    int flipEvery;            // 0: exact copies
    bool found;
  };
  const Case cases[] = {
      {"an intro at different offsets", 600, 600, 45, 7, 31, 0, true},
      {"the same with bit noise in both", 600, 600, 45, 7, 31, 4, true},
      {"at the very start of both", 300, 300, 30, 0, 0, 5, true},
      {"a long list beside a short one", 600, 70, 40, 400, 20, 6, true},
      {"nineteen seconds is no intro", 300, 300, 19, 10, 50, 0, false},
      {"two hundred and fifty seconds is none", 420, 420, 250, 60, 100, 0, false},
      {"nothing shared", 600, 600, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fingerprint shared = noise(c.sharedSeconds, 99);
    Fingerprint a = with(own(c.lengthA, 1, 0), shared, values(c.atA));
    Fingerprint b = with(own(c.lengthB, 2, 1), shared, values(c.atB));
    if (c.flipEvery > 0) {
      a = flipped(a, c.flipEvery, 3);
      b = flipped(b, c.flipEvery, 4);
    }
    auto run = common(a, b, spanOf(a), spanOf(b), 20);
    ASSERT_EQ(run.has_value(), c.found);
    if (!run) continue;
    // A run from a list's first place starts at 0.
    EXPECT_NEAR(run->inA.start, c.atA == 0 ? 0 : c.atA + kMiddle, 0.5);
    EXPECT_NEAR(run->inA.end, c.atA + c.sharedSeconds + kMiddle, 0.5);
    EXPECT_NEAR(run->inB.start, c.atB == 0 ? 0 : c.atB + kMiddle, 0.5);
    EXPECT_NEAR(run->inB.end, c.atB + c.sharedSeconds + kMiddle, 0.5);
  }
}

TEST(CommonRun, ShortGapsStayInsideOneRunAndLongOnesSplitIt) {
  const Fingerprint shared = noise(60, 7);
  Fingerprint a = with(own(300, 1, 0), shared, values(20));
  const Fingerprint b = with(own(300, 2, 1), shared, values(20));
  // Two seconds of other sound in the middle of a's copy: still one run.
  const Fingerprint gapShort = with(a, own(2, 5, 0), values(50));
  auto one = common(gapShort, b, spanOf(a), spanOf(b), 20);
  ASSERT_TRUE(one);
  EXPECT_NEAR(one->inA.start, 20 + kMiddle, 0.5);
  EXPECT_NEAR(one->inA.end, 80 + kMiddle, 0.5);
  // Ten seconds: two runs, the longer one (40 s from 40 s on) wins.
  a = with(a, own(10, 6, 0), values(30));
  auto split = common(a, b, spanOf(a), spanOf(b), 20);
  ASSERT_TRUE(split);
  EXPECT_NEAR(split->inA.start, 40 + kMiddle, 0.5);
  EXPECT_NEAR(split->inA.end, 80 + kMiddle, 0.5);
}

TEST(CommonRun, ARunToTheLastPlaceEndsWhereTheSoundEnds) {
  const Fingerprint shared = noise(30, 7);
  const Fingerprint a = with(own(200, 1, 0), shared, values(170));
  const Fingerprint b = with(own(100, 2, 1), shared, values(70));
  auto run = common(a, b, spanOf(a), spanOf(b), 15);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->inA.end, spanOf(a));
  EXPECT_EQ(run->inB.end, spanOf(b));
}

TEST(CommonRun, EmptyListsShareNothing) {
  const Fingerprint some = noise(60, 1);
  EXPECT_FALSE(common({}, some, 0, spanOf(some), 20));
  EXPECT_FALSE(common(some, {}, spanOf(some), 0, 20));
}

TEST(CommonRun, ListsWithoutALengthOfSoundShareNothing) {
  // Forty-five seconds shared, but one list's span is unknown or makes no sense.
  const Fingerprint shared = noise(45, 9);
  const Fingerprint a = with(own(300, 1, 0), shared, values(10));
  const Fingerprint b = with(own(300, 2, 1), shared, values(30));
  ASSERT_TRUE(common(a, b, spanOf(a), spanOf(b), 20));
  for (double bad : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(common(a, b, bad, spanOf(b), 20));
    EXPECT_FALSE(common(a, b, spanOf(a), bad, 20));
    EXPECT_FALSE(clips(a, bad, b));
  }
}

// Sound that stands still: one value throughout (silence, a steady tone), or values a bit
// or two apart (hiss).
Fingerprint still(double seconds, std::uint32_t base, unsigned seed) {
  std::mt19937 gen(seed);
  Fingerprint f(values(seconds), base);
  if (seed != 0) {
    for (auto& v : f) v ^= 1u << (gen() % 32) | 1u << (gen() % 32);
  }
  return f;
}

TEST(SteadySound, PlacesWhereTheSoundStandsStillAreOfNoUse) {
  const Fingerprint moving = noise(60, 5);
  const std::vector<bool> all = usablePlaces(moving);
  EXPECT_EQ(std::count(all.begin(), all.end(), true), static_cast<long>(moving.size()));
  for (unsigned seed : {0u, 7u}) {
    SCOPED_TRACE(seed);
    const std::vector<bool> none = usablePlaces(still(60, 0x256df977u, seed));
    EXPECT_EQ(std::count(none.begin(), none.end(), true), 0);
    // Ten seconds of it inside moving sound: those places, give or take half the reach at
    // their edges, where as many neighbours move as stand still.
    const std::vector<bool> some = usablePlaces(with(moving, still(10, 0x256df977u, seed), values(20)));
    const int from = values(20), to = values(20) + values(10), edge = kSteadyReach / 2;
    for (int i = 0; i < static_cast<int>(some.size()); ++i) {
      if (i < from || i >= to) {
        EXPECT_TRUE(some[i]) << i;
      } else if (i >= from + edge && i < to - edge) {
        EXPECT_FALSE(some[i]) << i;
      }
    }
  }
}

TEST(SteadySound, SharedStillnessIsNoRunAndNoRecap) {
  for (unsigned seed : {0u, 7u}) {
    SCOPED_TRACE(seed);
    // Two episodes that are still for a minute at their start, besides their own sound.
    const Fingerprint a = with(own(300, 1, 0), still(60, 0x256df977u, seed), 0);
    const Fingerprint b = with(own(300, 2, 1), still(60, 0x256df977u, seed + 1), 0);
    EXPECT_FALSE(common(a, b, spanOf(a), spanOf(b), 20));
    EXPECT_FALSE(clips(a, spanOf(a), b));
    // All of both still: nothing either.
    const Fingerprint silentA = still(240, 0x256df977u, seed), silentB = still(240, 0x256df977u, seed + 3);
    EXPECT_FALSE(common(silentA, silentB, spanOf(silentA), spanOf(silentB), 20));
    EXPECT_FALSE(clips(silentA, spanOf(silentA), silentB));
  }
}

TEST(RecapClips, ClipsOfThePreviousEpisodeAtTheStart) {
  // The previous episode, 20 minutes; clips of it from its middle put in the head.
  const Fingerprint whole = own(1200, 11, 0);
  auto clipOf = [&](double from, double seconds) {
    return Fingerprint(whole.begin() + values(from), whole.begin() + values(from) + values(seconds));
  };
  struct Clip {
    double at, from, seconds;
  };
  struct Case {
    const char* name;
    std::vector<Clip> clips;
    bool found;
    double start, end;
  };
  const Case cases[] = {
      {"four clips from five seconds", {{5, 300, 5}, {10, 620, 6}, {16, 700, 4}, {21, 900, 5}}, true, 5, 26},
      {"one long clip", {{2, 100, 20}}, true, 2, 22},
      {"clips too short in all", {{5, 300, 3}, {10, 620, 3}, {16, 700, 3}}, false, 0, 0},
      {"starting too late", {{40, 300, 6}, {46, 620, 6}, {52, 700, 6}}, false, 0, 0},
      {"too far apart", {{5, 300, 6}, {60, 620, 7}}, false, 0, 0},
      {"none at all", {}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fingerprint head = own(600, 12, 1);
    for (const Clip& clip : c.clips) head = with(head, clipOf(clip.from, clip.seconds), values(clip.at));
    head = flipped(head, 5, 13);
    auto recap = clips(head, spanOf(head), whole);
    ASSERT_EQ(recap.has_value(), c.found);
    if (!recap) continue;
    EXPECT_NEAR(recap->start, c.start + kMiddle, 0.5);
    EXPECT_NEAR(recap->end, c.end + kMiddle, 0.5);
  }
}

TEST(RecapClips, KeptBeforeTheIntroOnly) {
  struct Case {
    Range recap;
    std::optional<Range> intro;
    std::optional<Range> kept;
  };
  const Case cases[] = {
      {{5, 70}, Range{60, 105}, Range{5, 60}},
      {{5, 30}, Range{60, 105}, Range{5, 30}},
      {{25, 50}, Range{20, 65}, std::nullopt},
      {{20, 50}, Range{20, 65}, std::nullopt},
      {{3, 40}, std::nullopt, Range{3, 40}},
  };
  for (const Case& c : cases) EXPECT_EQ(recapBefore(c.recap, c.intro), c.kept);
}

}  // namespace
}  // namespace vimbrel::server
