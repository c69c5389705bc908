// The item record's key order and omissions, the part number of split films, and the
// tags of sidecar subtitles read into language, forced flag and title.
#include "server/library/item_record.h"

#include <gtest/gtest.h>

#include "media/sidecars.h"
#include "server/library/library_testing.h"
#include "server/seams/intro_ranges.h"
#include "server/seams/lookup_switch.h"

namespace vimbrel::server {
namespace {

// Checks the steps that turn a media item into its JSON record, from one sample episode that each
// test copies or changes. fillExtras gathers what the item itself lacks, such as position, episode
// titles and ranges, from the library's parts into an ItemExtras; the encoder then writes item,
// extras and subtitle list in a fixed key order. partOf reads a part number from the file name,
// and sidecarFacts splits a subtitle's tag into language, forced flag and title. sidecarFacts
// returns a reference either to the list it was given or to the caller's copy, so both must
// outlive the result.
media::Info sample() {
  media::Info i;
  i.ID = "00112233445566aa";
  i.Path = "/m/Show/Season 2/Show.S02E03.mkv";
  i.Title = "Show 2x03";
  i.Folder = "Season 2";
  i.Show = "Show";
  i.Season = 2;
  i.Episode = 3;
  i.Container = "mkv";
  i.Duration = 1500;
  i.Size = 7;
  i.ModTime = 9;
  i.Chapters = {{0, 60, "One"}};
  i.Subs = {media::Stream{.Codec = "subrip", .Lang = "eng", .Text = true}};
  return i;
}

// The comparison is on exact text, so a moved key fails it as surely as a wrong value. Whole
// seconds print without a fraction (65) while 4.5 keeps its own, and the item's Path does not
// appear in the record.
TEST(ItemRecord, KeysInOrderWithTheExtrasAfterTheChapters) {
  const media::Info i = sample();
  ItemExtras x;
  x.progress = 12.5;
  x.watchedAt = 1700000000;
  x.metaKey = "show:show";
  x.noLookup = true;
  x.part = 2;
  x.epTitle = "Third";
  x.epOverview = "More.";
  x.ranges.intro = Range{5, 65};
  x.ranges.credits = Range{1400, 1500};
  x.ranges.recap = Range{0, 4.5};
  x.from = "friend1";
  json::Writer w;
  // The subtitle list is passed beside the item, so a caller can hand in a list other than i.Subs.
  writeItemRecord(w, i, x, &i.Subs);
  EXPECT_EQ(w.text(),
            R"({"id":"00112233445566aa","title":"Show 2x03","folder":"Season 2","show":"Show","season":2,)"
            R"("episode":3,"container":"mkv","duration":1500,"size":7,"modTime":9,"video":null,"audio":[],)"
            R"("chapters":[{"start":0,"end":60,"title":"One"}],"progress":12.5,"watchedAt":1700000000,)"
            R"("metaKey":"show:show","noLookup":true,"part":2,"epTitle":"Third","epOverview":"More.",)"
            R"("intro":{"start":5,"end":65},"credits":{"start":1400,"end":1500},"recap":{"start":0,"end":4.5},)"
            R"("subs":[{"index":0,"codec":"subrip","lang":"eng","text":true}],"from":"friend1"})");
}

// Three extras are written even when empty: progress and watchedAt as 0, metaKey as "". The other
// extras and the cleared chapters vanish with their keys. Subs was never pointed at a list, hence
// null, while the item's empty audio list still gives [].
TEST(ItemRecord, EmptyExtrasAreLeftOutAndAMissingListIsNull) {
  media::Info i = sample();
  i.Chapters.clear();
  ItemRecord rec;
  rec.info = &i;
  EXPECT_EQ(*json::encode(rec),
            R"({"id":"00112233445566aa","title":"Show 2x03","folder":"Season 2","show":"Show","season":2,)"
            R"("episode":3,"container":"mkv","duration":1500,"size":7,"modTime":9,"video":null,"audio":[],)"
            R"("progress":0,"watchedAt":0,"metaKey":"","subs":null})");
}

TEST(ItemRecord, ExtrasComeFromTheParts) {
  const media::Info i = sample();
  std::vector<std::string> asked;
  // The lookup switch refuses every title, noting the keys it is asked about.
  struct Refusing final : LookupSwitch {
    explicit Refusing(std::vector<std::string>& keys) : asked(keys) {}
    // A const method may still append here, because asked is a reference to the test's vector.
    bool lookupAllowed(std::string_view key) const override {
      asked.emplace_back(key);
      return false;
    }
    std::uint64_t lookupGeneration() const override { return 0; }
    void lookupReset() override {}
    std::vector<std::string>& asked;
  } refusing{asked};
  librarytest::GivenRecords records;
  records.episodes[{"show:show", 2, 3}] = EpisodeFacts{"Third", "More."};
  const struct : IntroRanges {
    ItemRanges rangesOf(std::string_view id) const override {
      return id == "00112233445566aa" ? ItemRanges{.intro = Range{5, 65}} : ItemRanges{};
    }
    std::uint64_t generation() const override { return 0; }
  } ranges{};
  LibraryParts parts = librarytest::partsWith(records, ranges);
  parts.lookups = &refusing;
  ItemExtras x;
  fillExtras(x, parts, i, profiles::Position{30, 40});
  EXPECT_EQ(x.progress, 30);
  EXPECT_EQ(x.watchedAt, 40);
  EXPECT_EQ(x.metaKey, "show:show");
  EXPECT_TRUE(x.noLookup);
  // One question only, and it carries the title's key: the show "Show" in lower case behind
  // "show:".
  EXPECT_EQ(asked, std::vector<std::string>{"show:show"});
  EXPECT_EQ(x.epTitle, "Third");
  EXPECT_EQ(x.epOverview, "More.");
  EXPECT_EQ(x.ranges.intro, (Range{5, 65}));
  EXPECT_FALSE(x.ranges.credits);

  // Parts with nothing to give leave the empty forms; a film asks no episode.
  media::Info filmItem = sample();
  // Season 2 and episode 3 stay set; the empty Show alone makes this a film, keyed by lower-case
  // title and year.
  filmItem.Show.clear();
  filmItem.Title = "Film";
  filmItem.Year = 2001;
  const librarytest::GivenRecords none;
  // x still holds the values of the first call, so this also proves that fillExtras resets
  // noLookup, the episode title and the intro instead of leaving them from the item before.
  fillExtras(x, librarytest::partsWith(none), filmItem, {});
  EXPECT_EQ(x.metaKey, "movie:film:2001");
  EXPECT_FALSE(x.noLookup);
  EXPECT_EQ(x.epTitle, "");
  EXPECT_FALSE(x.ranges.intro);
}

// A part is one digit from 1 to 9 after part, pt, cd, disc or disk in either case; 0 means no
// part. In "Film part 10" the 1 is followed by another digit, so the word does not end there and
// the result is 0. The start of the file name counts as a separator, as "cd1.avi" shows.
TEST(PartOf, Table) {
  struct Case {
    const char* path;
    int part;
  } cases[] = {
      {"/m/Film.Part2.mkv", 2},
      {"/m/Film part 10.mkv", 0},
      {"/m/cd1.avi", 1},
      {"/m/Film CD2.avi", 2},
      {"/m/Film-disc_3.mkv", 3},
      {"/m/Film (pt 4).mkv", 4},
      {"/m/Film [Disk5].mkv", 5},
      {"/m/Film.part0.mkv", 0},
      {"/m/Counterpart2.mkv", 0},  // not after a separator
      {"/m/Film.Part2x.mkv", 0},   // the digit must end the word
      {"/m/part1/Film.mkv", 0},    // folders do not count
      {"/m/Film.mkv.part3", 0},    // the extension does not count
      {"/m/Film.cd1.cd2.mkv", 1},  // the leftmost one
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(partOf(c.path), c.part) << c.path;
}

// Lang carries the whole tag from the file name, not yet a language; External without Downloaded
// is what marks the stream as a sidecar.
media::Stream sidecar(std::string lang, std::string title = "") {
  return media::Stream{.Codec = "srt", .Lang = std::move(lang), .Title = std::move(title), .Text = true,
                       .External = true};
}

// Tags are split at dots, dashes, underscores and spaces, with runs of them skipped, and matched
// without regard to case. Where two words could give the title, one wins by rank and not by place:
// Commentary beats SDH in both orders. In "hi.songs" the "hi" reads as a mark for SDH, not as a
// language, and beats the songs. A word that is no known code, such as "english", leaves the
// language empty.
TEST(SidecarFacts, Table) {
  struct Case {
    const char* tag;
    const char* lang;
    bool forced;
    const char* title;
  } cases[] = {
      {"EN.Forced.SDH", "en", true, "SDH"},
      {"en.forced", "en", true, ""},
      {"Commentary.SDH", "", false, "Commentary"},
      {"SDH.Commentary", "", false, "Commentary"},
      {"pt-BR", "pt", false, ""},
      {"chi.sdh", "chi", false, "SDH"},
      {"en_signs", "en", false, "Signs & Songs"},
      {"hi.songs", "", false, "SDH"},
      {"zh-Hans", "zh", false, ""},
      {"foreign", "", true, ""},
      {"eng.full.subs", "eng", false, ""},
      {"english", "", false, ""},
      {"..de  cc", "de", false, "SDH"},
  };
  for (const Case& c : cases) {
    const std::vector<media::Stream> subs = {sidecar(c.tag)};
    std::vector<media::Stream> copy;
    const auto& out = sidecarFacts(subs, copy);
    ASSERT_EQ(out.size(), 1u) << c.tag;
    EXPECT_EQ(out[0].Lang, c.lang) << c.tag;
    EXPECT_EQ(out[0].Forced, c.forced) << c.tag;
    EXPECT_EQ(out[0].Title, c.title) << c.tag;
    EXPECT_EQ(subs[0].Lang, c.tag) << "the given list stays as it was";
  }
}

// Addresses are compared, not contents, since an equal copy would hide that the list had been
// duplicated for nothing.
TEST(SidecarFacts, OnlySidecarsChangeAndAnUnchangedListIsTheSameList) {
  media::Stream embedded{.Codec = "subrip", .Lang = "en.forced", .Text = true};
  media::Stream downloaded = sidecar("pt-BR");
  downloaded.Downloaded = true;
  media::Stream titled = sidecar("en.sdh", "Mine");
  media::Stream forcedAlready = sidecar("en");
  forcedAlready.Forced = true;
  // Each entry has its own reason to stay: not external, downloaded, already a plain code, no tag
  // at all, and a forced flag that "en" does not clear.
  const std::vector<media::Stream> untouched = {embedded, downloaded, sidecar("en"), sidecar(""), forcedAlready};
  std::vector<media::Stream> copy;
  EXPECT_EQ(&sidecarFacts(untouched, copy), &untouched);
  EXPECT_TRUE(copy.empty());

  // Only the middle entry needs a change, yet the whole list moves into copy, with its neighbours
  // equal and in the same places.
  const std::vector<media::Stream> subs = {embedded, titled, downloaded};
  const auto& out = sidecarFacts(subs, copy);
  ASSERT_EQ(&out, &copy);
  EXPECT_EQ(out[0], embedded);
  EXPECT_EQ(out[1].Lang, "en");
  EXPECT_EQ(out[1].Title, "Mine");  // a title of its own stays
  EXPECT_EQ(out[2], downloaded);
}

// The walk's sidecar reader and the answer agree on the tag: "Film.foreign.srt" is
// listed beside the film, and answered as its forced track.
TEST(SidecarFacts, AForeignSidecarIsListedAndForced) {
  const media::FolderSubs folder{"/m/Film", {media::SubFile{.name = "Film.foreign.srt", .lower = "film.foreign.srt"}}};
  // Every read fails, so the track must be found from its file name alone.
  const auto open = [](const std::string&, std::size_t) -> Result<std::string> { return fail("not read"); };
  const auto [subs, side] = media::withSidecars({}, "/m/Film/Film.mkv", folder, {}, open);
  ASSERT_EQ(subs.size(), 1u);
  std::vector<media::Stream> copy;
  const auto& out = sidecarFacts(subs, copy);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].Forced);
  // "foreign" sets the flag but names no language, so the tag must not remain in Lang.
  EXPECT_EQ(out[0].Lang, "");
  EXPECT_EQ(out[0].Path, "/m/Film/Film.foreign.srt");
}

}  // namespace
}  // namespace vimbrel::server
