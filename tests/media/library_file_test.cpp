// The library index files (library.v2.json, private.v1.json) as kept under
// tests/data/state: the records every kind of item makes, written by the library's own
// cache writer, read back by its loader and written again unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "media/library.h"
#include "media/library_testing.h"
#include "media/unicode.h"
#include "support/files.h"
#include "support/state_files.h"
#include "support/temp_dir.h"

namespace vimbrel::media {
namespace {

// Pins the exact bytes of the index files from both sides: records built here must be saved as the
// kept bytes, and the kept bytes must come back unchanged after a load and a save. Each record
// goes through item(), which derives the ID from the path, so changing a path changes the ID as
// well. kFiles ties each file name to the function that makes its records, and both tests run over
// that table. No library here has a root and none scans; saving goes straight through
// LibraryTestAccess. A change to a record, to the sort order or to the writer's format therefore
// shows up as a difference in bytes.
Item item(Info i) {
  i.ID = idFor(i.Path);
  return std::make_shared<const Info>(std::move(i));
}

// A film with every stream fact, an episode pair, a home video, a sound-only file whose
// path and sidecar name are not UTF-8, and a plain file with nothing but the facts
// always written.
std::vector<Item> mainItems() {
  // Designated initializers must follow the order in which Info declares its members, and whatever
  // is not named keeps its default.
  Info film{.Path = "/media/Films/Heat (1995)/Heat.1995.Director's Cut.mkv",
            .Title = "Heat",
            .Folder = "Heat (1995)",
            .Year = 1995,
            .Edition = "Director's Cut",
            .Container = "matroska,webm",
            .Duration = 10242.5,
            .Size = 32'212'254'720,
            .ModTime = 1'700'000'123};
  film.Video = Stream{.Index = 0,
                      .Codec = "hevc",
                      .Profile = "Main 10",
                      .Width = 3840,
                      .Height = 1606,
                      .BitDepth = 10,
                      .HDR = "dv",
                      .DVOnly = true};
  // Index counts within one kind of stream, so audio starts again at 0 beside the video's 0. The
  // title holds <, > and &, which JSON lets a writer leave plain or escape; the kept bytes settle
  // which.
  film.Audio = {Stream{.Index = 0, .Codec = "truehd", .Lang = "eng", .Title = "Atmos <7.1> & more", .Default = true,
                       .Channels = 8},
                Stream{.Index = 1, .Codec = "ac3", .Lang = "heb", .Channels = 6}};
  // Four different kinds: embedded text, embedded pictures (PGS, so Text stays unset), a file
  // beside the film, and a downloaded one stored elsewhere.
  film.Subs = {Stream{.Index = 0, .Codec = "subrip", .Lang = "eng", .Forced = true, .Text = true},
               Stream{.Index = 1, .Codec = "hdmv_pgs_subtitle", .Lang = "heb"},
               Stream{.Index = 2, .Codec = "srt", .Lang = "he", .Text = true, .External = true,
                      .Path = "/media/Films/Heat (1995)/Heat.he.srt"},
               Stream{.Index = 3, .Codec = "vtt", .Lang = "en", .Text = true, .External = true,
                      .Path = "/data/subs/x.vtt", .Downloaded = true}};
  // The second chapter has no title and ends at the film's own duration, 10242.5.
  film.Chapters = {Chapter{.Start = 0, .End = 312.75, .Title = "Opening"}, Chapter{.Start = 312.75, .End = 10242.5}};
  // One sidecar with a language and one without, so both forms of a side entry are pinned.
  film.side = {SideFile{.Name = "Heat.he.srt", .Size = 81'234, .ModTime = 1'700'000'200, .Lang = "he"},
               SideFile{.Name = "Heat.srt", .Size = 79'000, .ModTime = 1'700'000'201}};

  // Episode and EpisodeEnd span the pair E01E02. The duration 6000.041 pins how a fraction with no
  // exact binary value is written.
  Info episode{.Path = "/media/Shows/Dark/Season 1/Dark S01E01E02.mkv",
               .Title = "Secrets",
               .Folder = "Season 1",
               .Show = "Dark",
               .Season = 1,
               .Episode = 1,
               .EpisodeEnd = 2,
               .Container = "matroska,webm",
               .Duration = 6000.041,
               .Size = 2'000'000'000,
               .ModTime = 1'600'000'000};
  episode.Video = Stream{.Codec = "h264", .Profile = "High", .Width = 1920, .Height = 1080, .BitDepth = 8};
  episode.Audio = {Stream{.Codec = "aac", .Lang = "ger", .Default = true, .Channels = 2}};

  // Dated by Aired alone, without season or episode. Its duration is a whole number held as a
  // double, whose written form is pinned too.
  Info daily{.Path = "/media/Shows/News/News 2024-03-09.mp4",
             .Title = "News",
             .Folder = "News",
             .Show = "News",
             .Aired = "2024-03-09",
             .Container = "mov,mp4,m4a,3gp,3g2,mj2",
             .Duration = 1800,
             .Size = 400'000'000,
             .ModTime = 1'710'000'000};
  daily.Video = Stream{.Codec = "h264", .Width = 1280, .Height = 720, .HDR = "hlg"};

  Info home{.Path = "/media/Home/2019/Birthday.mov",
            .Title = "Birthday",
            .Folder = "2019",
            .Year = 2019,
            .Home = true,
            .Container = "mov,mp4,m4a,3gp,3g2,mj2",
            .Duration = 95.2,
            .Size = 150'000'000,
            .ModTime = 1'560'000'000};
  home.Video = Stream{.Codec = "h264", .Width = 1080, .Height = 1920};

  // A lone byte e9 is not valid UTF-8, so this path, like the sidecar name below, has to be saved
  // with its hex form.
  Info sound{.Path = "/media/Films/Concert/Live \xe9t\xe9.mka",
             .Title = "Live",
             .Folder = "Concert",
             .Container = "matroska,webm",
             .Duration = 3600,
             .Size = 90'000'000,
             .ModTime = 1'500'000'000};
  sound.Audio = {Stream{.Codec = "flac", .Channels = 2}};
  sound.side = {SideFile{.Name = "Live.\xff\xfe.srt", .Size = 10, .ModTime = 1'500'000'001}};

  Info bare{.Path = "/media/Films/clip.avi", .Title = "clip", .Folder = "Films", .Container = "avi"};

  // Listed by lower-cased title: birthday, clip, heat, live, news, secrets. Plain byte order would
  // put clip last, because capitals sort before small letters.
  return {item(std::move(home)), item(std::move(bare)), item(std::move(film)), item(std::move(sound)),
          item(std::move(daily)), item(std::move(episode))};
}

std::vector<Item> privateItems() {
  Info film{.Path = "/home/me/Private/Old Film (1931).mp4",
            .Title = "Old Film",
            .Folder = "Private",
            .Year = 1931,
            .Container = "mov,mp4,m4a,3gp,3g2,mj2",
            .Duration = 4800,
            .Size = 700'000'000,
            .ModTime = 1'400'000'000};
  film.Video = Stream{.Codec = "mpeg4", .Width = 720, .Height = 540};
  return {item(std::move(film))};
}

struct IndexFile {
  const char* name;
  // A function and not a ready list, so each test gets fresh records and no ID is computed before
  // main() runs.
  std::vector<Item> (*items)();
};
const IndexFile kFiles[] = {{"library.v2.json", mainItems}, {"private.v1.json", privateItems}};

// The states are written in the library's own order (List), which is what a load and a
// save of the written file give back.
TEST(LibraryIndexFile, TheCacheWriterWritesTheKeptBytes) {
  for (const IndexFile& f : kFiles) {
    SCOPED_TRACE(f.name);
    testing::TempDir dir;
    // No file exists at this path yet, so the library starts empty and what it writes comes from
    // the items passed to save().
    Library lib({}, dir / f.name, linuxLibraryFiles());
    std::vector<Item> items = f.items();
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      const std::string x = uni::lower(a->Title), y = uni::lower(b->Title);
      // Titles decide without regard to letter case, and the ID settles equal ones; without that
      // second key std::sort could leave equal titles in either order and the bytes would vary.
      return x != y ? x < y : a->ID < b->ID;
    });
    ASSERT_TRUE(LibraryTestAccess::save(lib, items));
    testing::expectStateFile(f.name, testing::readFile(dir / f.name).value_or(""));
  }
}

TEST(LibraryIndexFile, TheKeptBytesLoadAndSaveUnchanged) {
  for (const IndexFile& f : kFiles) {
    SCOPED_TRACE(f.name);
    testing::TempDir dir;
    // The file has to be in place before the library is made, since that is when it is read.
    testing::putStateFile(f.name, dir.path());
    Library lib({}, dir / f.name, linuxLibraryFiles());
    // A refused file loads as an empty index, so the count tells a failed load apart from a
    // difference in writing.
    ASSERT_EQ(lib.Size(), f.items().size());
    // Writes over the very file that was loaded, in the order List() gives.
    ASSERT_TRUE(LibraryTestAccess::save(lib, lib.List()));
    EXPECT_EQ(testing::readFile(dir / f.name).value_or(""), testing::keptStateFile(f.name));
  }
}

}  // namespace
}  // namespace vimbrel::media
