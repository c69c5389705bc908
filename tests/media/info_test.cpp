/*
 * Checks the JSON form of a media record: which keys are written, in what order, and what stays
 * out of it. File paths and the list of side files are never written, so a decoded record equals
 * the original only once those are cleared. Two small tests cover the choice of the default audio
 * stream and the short form of a side file.
 */
#include "media/info.h"

#include <gtest/gtest.h>

namespace vimbrel::media {
namespace {

// Zero duration, size and time, a null video and empty lists are still written, so a reader can
// count on these keys. Unset fields such as year, show or chapters leave no key.
TEST(InfoJson, EmptyRecordWritesItsFixedKeysOnly) {
  Info i;
  i.ID = "0123456789abcdef";
  i.Title = "Film";
  i.Folder = "Films";
  i.Container = "mkv";
  auto text = json::encode(i);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"id":"0123456789abcdef","title":"Film","folder":"Films","container":"mkv","duration":0,"size":0,)"
            R"("modTime":0,"video":null,"audio":[],"subs":[]})");
}

// Sets nearly every field, because the exact text is compared and a moved or renamed key must show
// up. A stream's index and a chapter's start are written even when zero.
TEST(InfoJson, FullRecordKeepsFieldOrderAndNeverThePaths) {
  Info i;
  i.ID = "00000000000000ff";
  i.Path = "/secret/media/Show/S01E02.mkv";
  i.Title = "Pilot";
  i.Folder = "Season 1";
  i.Year = 2020;
  i.Show = "Show";
  i.Season = 1;
  i.Episode = 2;
  i.EpisodeEnd = 3;
  i.Aired = "2020-01-02";
  i.Edition = "Extended";
  i.Home = true;
  i.Container = "mp4";
  // 61.5, like 12.25 below, is exact in binary, so its decimal text is certain.
  i.Duration = 61.5;
  // 2^40 does not fit in 32 bits, so a narrowing anywhere on the way would change the number.
  i.Size = 1LL << 40;
  i.ModTime = 1700000000;
  Stream v;
  v.Codec = "hevc";
  v.Profile = "Main 10";
  v.Width = 3840;
  v.Height = 2160;
  v.BitDepth = 10;
  v.HDR = "dv";
  v.DVOnly = true;
  i.Video = v;
  Stream a;
  a.Index = 1;
  a.Codec = "aac";
  a.Lang = "eng";
  a.Title = "Commentary";
  a.Default = true;
  a.Forced = true;
  a.Channels = 6;
  i.Audio = {a};
  Stream s;
  s.Codec = "srt";
  s.Text = true;
  s.External = true;
  s.Downloaded = true;
  s.Path = "/secret/media/Show/S01E02.he.srt";
  i.Subs = {s};
  i.Chapters = {{0, 12.25, "Intro"}};
  i.side = {{"S01E02.srt", 10, 20, "he"}};
  auto text = json::encode(i);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"id":"00000000000000ff","title":"Pilot","folder":"Season 1","year":2020,"show":"Show","season":1,)"
            R"("episode":2,"episodeEnd":3,"aired":"2020-01-02","edition":"Extended","home":true,"container":"mp4",)"
            R"("duration":61.5,"size":1099511627776,"modTime":1700000000,)"
            R"("video":{"index":0,"codec":"hevc","profile":"Main 10","width":3840,"height":2160,"bitDepth":10,)"
            R"("hdr":"dv","dvOnly":true},)"
            R"("audio":[{"index":1,"codec":"aac","lang":"eng","title":"Commentary","default":true,"forced":true,)"
            R"("channels":6}],)"
            R"("subs":[{"index":0,"codec":"srt","text":true,"external":true,"downloaded":true}],)"
            R"("chapters":[{"start":0,"end":12.25,"title":"Intro"}]})");
  // Both paths set above contain this word, so one search covers the record and its subtitle
  // stream.
  EXPECT_EQ(text->find("secret"), std::string::npos);

  // Reading it back gives the record without what is never written.
  Info back;
  ASSERT_TRUE(json::decode(*text, back));
  Info expected = i;
  expected.Path.clear();
  expected.Subs[0].Path.clear();
  expected.side.clear();
  EXPECT_EQ(back, expected);
}

// Without audio the answer is 0, and of two marked streams the earlier one wins.
TEST(InfoJson, DefaultAudioIsTheFirstMarkedStream) {
  Info i;
  EXPECT_EQ(i.DefaultAudio(), 0);
  i.Audio.resize(3);
  for (int k = 0; k < 3; ++k) i.Audio[k].Index = k;
  i.Audio[1].Default = true;
  i.Audio[2].Default = true;
  EXPECT_EQ(i.DefaultAudio(), 1);
}

TEST(InfoJson, SideFileOmitsAnEmptyLanguage) {
  EXPECT_EQ(*json::encode(SideFile{"a.srt", 5, 6, ""}), R"({"n":"a.srt","s":5,"m":6})");
  EXPECT_EQ(*json::encode(SideFile{"a.srt", 5, 6, "he"}), R"({"n":"a.srt","s":5,"m":6,"l":"he"})");
}

}  // namespace
}  // namespace vimbrel::media
