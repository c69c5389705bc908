// Home videos: camera and phone names, dated names with words, Zoom and screen
// recordings, hash-named files, and the labels they are shown with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/names.h"
#include "media/names_testing.h"

namespace vimbrel::media {
namespace {

using testing::expectNaming;
using testing::NameCase;
using testing::shown;
using testing::validUtf8;

class HomePaths : public ::testing::TestWithParam<NameCase> {};
TEST_P(HomePaths, Read) { expectNaming(GetParam().path, GetParam().root, GetParam().want); }

Naming home(std::string title, int year = 0) { return Naming{.Title = std::move(title), .Year = year, .Home = true}; }

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, HomePaths,
    ::testing::Values(
        NameCase{"/media/Videos/VID_20240315_142530.mp4", home("Video 15 Mar 2024, 14:25:30", 2024)},
        NameCase{"/media/Videos/WhatsApp Video 2024-03-15 at 14.25.30.mp4",
                 home("WhatsApp video 15 Mar 2024, 14:25:30", 2024)},
        NameCase{"/media/Videos/Screen Recording 2024-03-15 at 14.25.30.mov",
                 home("Screen recording 15 Mar 2024, 14:25:30", 2024)},
        NameCase{"/media/Videos/20240315.mp4", home("Video 15 Mar 2024", 2024)},
        NameCase{"/media/Videos/VID_20240315_142500.mp4", home("Video 15 Mar 2024, 14:25", 2024)},
        NameCase{"/media/Videos/GMT20240315-142530_Recording_1920x1080.mp4",
                 home("Zoom recording 15 Mar 2024, 14:25:30", 2024)},
        // Month 13: no home video; the strong tag cuts the film title.
        NameCase{"/media/Videos/GMT20241315-142530_Recording_1920x1080.mp4", {.Title = "GMT20241315-142530 Recording"}},
        NameCase{"/media/Videos/zoom_0.mp4", home("Zoom recording 1")},
        NameCase{"/media/Videos/zoom.mp4", home("Zoom recording")},
        NameCase{"/media/Trip to Rome/IMG_0042.MOV", home("Trip to Rome - 42")},
        NameCase{"/media/Camera/DSC_0042.MOV", home("Video 42")},
        NameCase{"/media/Family/2023-07-04 Fireworks at the lake.mp4", home("Fireworks at the lake - 4 Jul 2023", 2023)},
        NameCase{"/media/TV/Show/Season 1/2023-07-04 Fireworks at the lake.mp4",
                 home("Fireworks at the lake - 4 Jul 2023", 2023)},
        NameCase{"/media/Family/a1b2c3d4e5f6.mp4", home("Family - a1b2c3")},
        // A folder with a year: no home video; the hex title is not usable, the folder's is.
        NameCase{"/media/Holiday 2019/a1b2c3d4e5f6.mp4", {.Title = "Holiday", .Year = 2019}},
        // A slug name: the five hex groups joined by spaces make a usable film title.
        NameCase{"/media/Holiday 2019/123e4567-e89b-12d3-a456-426614174000.mp4",
                 {.Title = "123e4567 e89b 12d3 a456 426614174000"}},
        // Hex letters only: no home video, and the unusable title gives way to the folder's.
        NameCase{"/media/Family/abcdefabcdef.mp4", {.Title = "Family"}}));

INSTANTIATE_TEST_SUITE_P(
    Cameras, HomePaths,
    ::testing::Values(
        NameCase{"/media/Videos/IMG_1234.MOV", home("Video 1234")},
        NameCase{"/media/Videos/GOPR0042.MP4", home("Video 42")},
        NameCase{"/media/Videos/DJI_0001.MP4", home("Video 1")},
        NameCase{"/media/Videos/MVI_0001.MOV", home("Video 1")},
        NameCase{"/media/Videos/IMG_0000.MOV", home("Video 0")},
        NameCase{"/media/Videos/IMG_1234 (2).MOV", home("Video 1234")},
        NameCase{"/media/Videos/GX010042.MP4", home("Video 42")},
        NameCase{"/media/DCIM/100GOPRO/GOPR0042.MP4", home("Video 42")},
        NameCase{"/media/Videos/PXL_20230102_121314.mp4", home("Video 2 Jan 2023, 12:13:14", 2023)},
        NameCase{"/media/Videos/PXL_20230102_121314123.mp4", home("Video 2 Jan 2023, 12:13:14", 2023)},
        NameCase{"/media/Videos/IMG_20240315_142530.mp4", home("Video 15 Mar 2024, 14:25:30", 2024)},
        NameCase{"/media/Videos/Signal-2024-03-15-142530.mp4", home("Video 15 Mar 2024, 14:25:30", 2024)},
        NameCase{"/media/Videos/Screen_Recording_20240315_142530.mp4",
                 home("Screen recording 15 Mar 2024, 14:25:30", 2024)},
        NameCase{"/media/Videos/zoom_20240315_142530.mp4", home("Zoom recording 15 Mar 2024, 14:25:30", 2024)},
        NameCase{"/media/Videos/2024-03-15 14.25.30.mp4", home("Video 15 Mar 2024, 14:25:30", 2024)},
        NameCase{"/media/Videos/2024-03-15 (1).mp4", home("Video 15 Mar 2024", 2024)},
        // A dated name without show words, even beside a show: a home video.
        NameCase{"/media/TV/Show/2021.03.04.mp4", home("Video 4 Mar 2021", 2021)},
        NameCase{"/media/Videos/zoom_41.mp4", home("Zoom recording 42")},
        // A camera number under a folder of the trip, the folder's release tags cut off.
        NameCase{"/media/Rome.2019.1080p/IMG_0042.MOV", home("Rome 2019 - 42")},
        // Long lower-case letter names count as hashes.
        NameCase{"/media/Videos/abcdefghijklmnopqrstuvwxyz.mp4", home("Video abcdef")},
        // A hash stays one when a year or an episode marker inside it is not a release
        // name's: random letters after the year, a title of hex letters, a short marker.
        NameCase{"/media/Family/xk2019qpzrtvbnmwlkjhgfdsaq.mp4", home("Family - xk2019")},
        NameCase{"/media/Family/deadbeef2019cafe0123456789.mp4", home("Family - deadbe")},
        NameCase{"/media/Family/abcS1E5xyzqwertyuiopasdfghj.mp4", home("Family - abcs1e")},
        // Inside a release folder a hash name is a scene file of that film.
        NameCase{"/media/Movies/Arrival.2016.1080p.BluRay/a1b2c3d4e5f6.mkv", {.Title = "Arrival", .Year = 2016}},
        // Month 13 and day 32 are no dates: the digits then read as a hash and as a camera
        // number.
        NameCase{"/media/Videos/20241301.mp4", home("Video 202413")},
        NameCase{"/media/Videos/VID_20240332.mp4", home("Video 20240332")}));

TEST(HomeVideo, ShapesFromTheStem) {
  struct Case {
    std::string stem;
    std::vector<std::string> dirs;
    FolderFilm want;
  };
  const std::vector<Case> cases = {
      {"Screen Recording 2024-03-15 at 14.25.30", {}, {"Screen recording 15 Mar 2024, 14:25:30", 2024, true}},
      {"VID_20240315_142530", {"Videos"}, {"Video 15 Mar 2024, 14:25:30", 2024, true}},
      {"IMG_0042", {"Season 1", "Trip to Rome"}, {"Trip to Rome - 42", 0, true}},
      {"IMG_0042", {"DCIM", "100GOPRO"}, {"Video 42", 0, true}},
      // Full-width digits are folded before the shapes are tried.
      {"IMG_\xef\xbc\x90\xef\xbc\x90\xef\xbc\x94\xef\xbc\x92", {}, {"Video 42", 0, true}},
      {"GMT20241315-142530_Recording", {}, {"", 0, false}},
      {"Holiday", {}, {"", 0, false}},
      {"abcdefabcdef", {}, {"", 0, false}},
      {"", {}, {"", 0, false}},
  };
  for (const auto& c : cases) {
    const FolderFilm got = homeVideo(c.stem, c.dirs);
    EXPECT_EQ(got.ok, c.want.ok) << "homeVideo(" << shown(c.stem) << ").ok";
    EXPECT_EQ(got.title, c.want.title) << "homeVideo(" << shown(c.stem) << ").title";
    EXPECT_EQ(got.year, c.want.year) << "homeVideo(" << shown(c.stem) << ").year";
  }
}

TEST(HomeVideo, AZoomNumberPastEveryIntegerStillCounts) {
  Naming n;
  parseName(n, "/media/Videos/zoom_99999999999999999999999999999999.mp4");
  EXPECT_TRUE(n.Home);
  EXPECT_EQ(n.Title.rfind("Zoom recording ", 0), 0u) << n.Title;
  EXPECT_TRUE(validUtf8(n.Title));
}

TEST(HomeVideo, DateText) {
  EXPECT_EQ(dateText(2024, 3, 15, "14", "25", "30"), "15 Mar 2024, 14:25:30");
  EXPECT_EQ(dateText(2024, 3, 15, "14", "25", "00"), "15 Mar 2024, 14:25");
  EXPECT_EQ(dateText(2024, 3, 15, "14", "25", ""), "15 Mar 2024, 14:25");
  EXPECT_EQ(dateText(2024, 3, 15, "", "", ""), "15 Mar 2024");
  EXPECT_EQ(dateText(2023, 7, 4, "", "", ""), "4 Jul 2023");
  EXPECT_EQ(dateText(2000, 1, 1, "00", "00", "00"), "1 Jan 2000, 00:00");
  EXPECT_EQ(dateText(2024, 12, 31, "23", "59", "59"), "31 Dec 2024, 23:59:59");
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m)
    EXPECT_EQ(dateText(2020, m, 2, "", "", ""), std::string("2 ") + months[m - 1] + " 2020") << "month " << m;
  // Months outside the table are never looked up out of range.
  for (int m : {0, 13, -1, 1000}) EXPECT_TRUE(validUtf8(dateText(2020, m, 1, "", "", ""))) << "month " << m;
}

TEST(HomeVideo, KindLabel) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"WhatsApp Video", "WhatsApp video"}, {"whatsapp_video", "WhatsApp video"},
      {"Screen Recording", "Screen recording"}, {"screenrecording", "Screen recording"},
      {"screen-recording", "Screen recording"}, {"zoom", "Zoom recording"},
      {"ZOOM", "Zoom recording"}, {"zoomx", "Video"},
      {"VID", "Video"}, {"PXL", "Video"},
      {"", "Video"},
  };
  for (const auto& [prefix, want] : cases) EXPECT_EQ(labelOf(prefix), want) << "labelOf(" << shown(prefix) << ")";
}

TEST(HomeVideo, FolderLabel) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"Trip to Rome", "media"}, "Trip to Rome"},
      {{"Season 1", "Trip"}, "Trip"},
      {{"DCIM", "100GOPRO"}, ""},
      // A strong tag cuts the words, a year does not.
      {{"Trip.2019.1080p"}, "Trip 2019"},
      {{"[Group] Trip"}, "Trip"},
      // A name without a letter is no label.
      {{"1234", "Rome"}, "Rome"},
      {{"Camera", "Family"}, "Family"},
      {{}, ""},
  };
  for (const auto& [dirs, want] : cases) EXPECT_EQ(folderLabel(dirs), want) << "folderLabel of " << dirs.size() << " folders";
}

}  // namespace
}  // namespace vimbrel::media
