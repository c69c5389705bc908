// The measurement's pure steps: a level from FFmpeg's raw samples, the blocks of a raw
// stream cut at any place, the cue spans of a WebVTT text, and the shift found between
// synthetic speech levels and cue spans at known lags, with the cases that give no result.
#include "server/subsync/sync_shift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "server/subsync/loudness.h"

namespace vimbrel::server::subsync {
namespace {

std::string samples(const std::vector<std::int16_t>& values) {
  std::string out;
  for (std::int16_t v : values) {
    const auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

TEST(SyncLevels, ALevelIsTheDecibelsOfTheMeanSquarePlusOne) {
  struct Case {
    std::vector<std::int16_t> values;
    double want;
  } cases[] = {
      {std::vector<std::int16_t>(kLevelSamples, 0), 0},
      {std::vector<std::int16_t>(kLevelSamples, 1000), 10 * std::log10(1e6 + 1)},
      // Little-endian and signed: 0x8000 is -32768.
      {std::vector<std::int16_t>(kLevelSamples, -32768), 10 * std::log10(32768.0 * 32768.0 + 1)},
      {[] {
         std::vector<std::int16_t> v(kLevelSamples, 0);
         for (std::size_t i = 0; i < v.size(); i += 2) v[i] = 300;  // half the samples
         return v;
       }(),
       10 * std::log10(300.0 * 300.0 / 2 + 1)},
  };
  for (const Case& c : cases) EXPECT_NEAR(levelOf(samples(c.values)), c.want, 1e-9);
}

TEST(SyncLevels, BlocksCutAnywhereGiveTheSameLevelsAndAShortTailGivesNone) {
  std::vector<std::int16_t> values;
  for (int i = 0; i < 5 * kLevelSamples + 123; ++i) values.push_back(static_cast<std::int16_t>((i * 37) % 20000 - 10000));
  const std::string raw = samples(values);
  std::vector<double> whole;
  for (std::size_t at = 0; at + kLevelBytes <= raw.size(); at += kLevelBytes) {
    whole.push_back(levelOf(std::string_view(raw).substr(at, kLevelBytes)));
  }
  ASSERT_EQ(whole.size(), 5u);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1599}, std::size_t{1600},
                            std::size_t{1601}, std::size_t{65536}}) {
    LevelReader reader;
    for (std::size_t at = 0; at < raw.size(); at += piece) reader.add(std::string_view(raw).substr(at, piece));
    EXPECT_EQ(reader.levels(), whole) << "pieces of " << piece;
  }
}

TEST(SyncSpans, EveryTimingLineIsASpanAndNothingElseIs) {
  const std::string vtt =
      "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHello\n\n01:02:03.250 --> 01:02:04.000 align:start\r\n"
      "00:00:09.000 is not a cue\n--> nor this\n\n00:10.000 --> 00:11.500\nShort form";
  const std::vector<Span> spans = spansOf(vtt);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_DOUBLE_EQ(spans[0].from, 1.0);
  EXPECT_DOUBLE_EQ(spans[0].to, 2.5);
  EXPECT_DOUBLE_EQ(spans[1].from, 3723.25);
  EXPECT_DOUBLE_EQ(spans[2].to, 11.5);
  EXPECT_TRUE(spansOf("WEBVTT\n").empty());
}

// A synthetic film: speech bursts at irregular times (chosen by `seed`) over `seconds`,
// as levels (quiet noise between, loud within) and as the bursts' times.
struct Film {
  std::vector<double> levels;
  std::vector<Span> speech;
};

Film film(double seconds, unsigned seed) {
  std::uint32_t state = seed * 2654435761u + 7;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
  };
  Film f;
  for (double at = 1.0 + 2 * next(); at < seconds - 2;) {
    const double len = 0.8 + 2.5 * next();
    f.speech.push_back({at, at + len});
    at += len + 0.8 + 4 * next();
  }
  const auto n = static_cast<std::size_t>(seconds / kLevelSeconds);
  f.levels.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * kLevelSeconds;
    bool talking = false;
    for (const Span& s : f.speech) talking = talking || (t >= s.from && t < s.to);
    f.levels[i] = (talking ? 55 : 20) + 10 * next();
  }
  return f;
}

// The speech's spans as a subtitle file that runs `early` seconds before it shows them.
std::vector<Span> early(const std::vector<Span>& speech, double by) {
  std::vector<Span> out;
  for (const Span& s : speech) {
    if (s.from - by >= 0) out.push_back({s.from - by, s.to - by});
  }
  return out;
}

TEST(SyncShift, FindsKnownLagsAndLeavesSmallOnesAndOtherFilmsAlone) {
  const Film f = film(300, 1);
  const Film other = film(300, 2);
  struct Case {
    const char* name;
    std::vector<double> levels;
    std::vector<Span> spans;
    bool use;
    double shift;  // NAN: any
  } cases[] = {
      {"7.3 s late", f.levels, early(f.speech, -7.3), true, -7.3},
      {"2.0 s early", f.levels, early(f.speech, 2.0), true, 2.0},
      {"41 s early", f.levels, early(f.speech, 41), true, 41},
      {"in step", f.levels, f.speech, false, 0},
      {"0.2 s early: too small to move", f.levels, early(f.speech, 0.2), false, 0.2},
      {"another film's subtitles", f.levels, other.speech, false, NAN},
      // The sound ends after 90 s; the subtitles go on to the end of the film.
      {"audio shorter than the subtitles",
       std::vector<double>(f.levels.begin(), f.levels.begin() + 900), early(f.speech, 2.0), true, 2.0},
  };
  for (const Case& c : cases) {
    const SubShift got = shift(c.levels, c.spans);
    EXPECT_EQ(got.use, c.use) << c.name << ": shift " << got.shift << " sure " << got.sure;
    if (!std::isnan(c.shift)) {
      EXPECT_NEAR(got.shift, c.shift, 0.15) << c.name;
    }
    if (c.use) {
      EXPECT_GE(got.sure, kMinSure) << c.name;
    }
  }
}

TEST(SyncShift, TooLittleToCompareOrNothingToTellApartGivesNoResult) {
  const Film f = film(300, 3);
  const SubShift none;
  std::vector<Span> oneCue = {{10, 12}};
  std::vector<Span> nineteen(f.speech.begin(), f.speech.begin() + 19);
  std::vector<Span> twenty(f.speech.begin(), f.speech.begin() + 20);
  // Every cue covering the whole film (and far past it either way): the text curve is flat.
  std::vector<Span> everywhere(100000, Span{-1e12, 1e12});
  struct Case {
    const char* name;
    std::vector<double> levels;
    std::vector<Span> spans;
  } cases[] = {
      {"one cue", f.levels, oneCue},
      {"19 cues", f.levels, nineteen},
      {"59.9 s of sound", std::vector<double>(f.levels.begin(), f.levels.begin() + 599), f.speech},
      {"silent audio", std::vector<double>(f.levels.size(), 0), f.speech},
      {"no audio", {}, f.speech},
      {"100,000 cues over everything", f.levels, everywhere},
      {"cues of no length or backwards", f.levels, std::vector<Span>(40, Span{50, 49.95})},
  };
  for (const Case& c : cases) EXPECT_EQ(shift(c.levels, c.spans), none) << c.name;
  // Twenty cues are enough.
  EXPECT_NE(shift(f.levels, twenty), none);
}

TEST(SyncShift, OneHundredThousandShortCuesStillFindTheLag) {
  const Film f = film(1200, 4);
  // Each burst of speech cut into many short cues, 2.0 s early.
  std::vector<Span> cues;
  double total = 0;
  for (const Span& s : f.speech) total += s.to - s.from;
  const double step = total / 110000;
  for (const Span& s : early(f.speech, 2.0)) {
    for (double t = s.from; t < s.to; t += step) cues.push_back({t, std::min(t + step, s.to)});
  }
  ASSERT_GE(cues.size(), 100000u);
  const SubShift got = shift(f.levels, cues);
  EXPECT_TRUE(got.use);
  EXPECT_NEAR(got.shift, 2.0, 0.15);
}

}  // namespace
}  // namespace vimbrel::server::subsync
