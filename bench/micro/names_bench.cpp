// The file-name parser over a realistic mix of library paths: films with release tags,
// episodes, season folders, anime, home videos and Hebrew names. It runs for every video
// on every scan, so names per second is the figure that matters.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "media/names.h"

namespace {

// The list is built on the first call and then shared by reference. Every path lies under /media,
// the root that ParseNames passes to the parser, so a new entry should too. Adding or removing
// entries changes the time of one iteration, which covers the whole list.
const std::vector<std::string>& mix() {
  // Neighbouring literals with no comma between them join into one path, as in the two entries
  // that span two lines. A \x escape takes in every hex digit that follows it, so text starting
  // with 0-9 or a-f right after an escape needs a literal of its own.
  static const std::vector<std::string> paths = {
      "/media/Movies/The.Matrix.1999.1080p.BluRay.x264-GRP/The.Matrix.1999.1080p.BluRay.x264-GRP.mkv",
      "/media/Movies/Blade.Runner.2049.2017.2160p.UHD.BluRay.REMUX.HDR10.HEVC.DTS-HD.MA.7.1-GRP.mkv",
      "/media/Movies/2001.A.Space.Odyssey.1968.REMASTERED.720p.mkv",
      "/media/Movies/Movie.Name.2019.Directors.Cut.UNRATED.1080p.WEB-DL.DDP5.1.H.264-GRP.mkv",
      "/media/Movies/Alien (1979) {edition-Director's Cut}/Alien (1979) {imdb-tt0078748}.mkv",
      "/media/Movies/Matrix, The (1999)/movie.mkv",
      "/media/Movies/the-dark-knight-2008.mkv",
      "/media/Movies/www.example.com - Film.Title.2010.HDRip.XviD.avi",
      "/media/Movies/Heat.1995.EXTENDED.HDR.2160p.mkv",
      "/media/Movies/Toy.Story.2.1999.DVDRip/Toy.Story.2.1999.CD1.avi",
      "/media/Movies/The.Matrix.1999.1080p.BluRay.x264-GRP/grp-matrix1080.mkv",
      "/media/Movies/Film.2019.3D.HSBS.1080p.BluRay.x264.mkv",
      "/media/Movies/1917 (2019)/1917.2019.1080p.mkv",
      "/media/Movies/[ABC] Some Film 2015 [1080p] [5.1].mkv",
      "/media/TV/Breaking Bad/Season 1/Breaking.Bad.S01E01.720p.HDTV.x264.mkv",
      "/media/TV/Breaking Bad/Season 1/Breaking.Bad.S01E01E02.720p.mkv",
      "/media/TV/Show/Show.S02E05-E07.1080p.WEB-DL.mkv",
      "/media/TV/The Office (US)/Season 03/05 - Email Surveillance.mkv",
      "/media/TV/Show Name/Season 2/Episode 5.mkv",
      "/media/TV/Show Name/Season 1/105.mkv",
      "/media/TV/Show Name S03/Episode 4.mkv",
      "/media/TV/Show Name/Specials/Show Name - Episode 3.mkv",
      "/media/TV/The Daily Show/The.Daily.Show.2024.03.15.Guest.720p.mkv",
      "/media/TV/Show/Show 3x07 Title.mkv",
      "/media/TV/Show.Name.2019.S01.1080p.WEB-DL/sn.s01e02.mkv",
      "/media/TV/Show/Season 2/Pilot.mkv",
      "/media/Anime/[Group] Some Anime - 05 [1080p].mkv",
      "/media/Anime/[Group] Show - 12v2 [1080p][ABCD1234].mkv",
      "/media/Videos/VID_20240315_142530.mp4",
      "/media/Videos/WhatsApp Video 2024-03-15 at 14.25.30.mp4",
      "/media/Videos/GMT20240315-142530_Recording_1920x1080.mp4",
      "/media/Trip to Rome/IMG_0042.MOV",
      "/media/DCIM/100GOPRO/GOPR0042.MP4",
      "/media/Family/2023-07-04 Fireworks at the lake.mp4",
      "/media/Family/a1b2c3d4e5f6.mp4",
      "/media/Videos/PXL_20230102_121314.mp4",
      "/media/\xd7\xa1\xd7\xa8\xd7\x98\xd7\x99\xd7\x9d/\xd7\x94\xd7\xa1\xd7\xa8\xd7\x98 \xd7\xa9\xd7\x9c\xd7\x99 (2020)/"
      "\xd7\x94\xd7\xa1\xd7\xa8\xd7\x98.\xd7\xa9\xd7\x9c\xd7\x99.2020.1080p.mkv",
      "/media/TV/\xd7\x94\xd7\xa9\xd7\x95\xd7\x98\xd7\xa8/\xd7\xa2\xd7\x95\xd7\xa0\xd7\x94 1/"
      "\xd7\x94\xd7\xa9\xd7\x95\xd7\x98\xd7\xa8 \xd7\xa2\xd7\x95\xd7\xa0\xd7\x94 1 \xd7\xa4\xd7\xa8\xd7\xa7 3.mkv",
      "/media/TV/Show/\xd7\xa2\xd7\x95\xd7\xa0\xd7\x94 2 \xd7\xa4\xd7\xa8\xd7\xa7 5.mkv",
      "/media/Movies/\xd0\x91\xd1\x80\xd0\xb0\xd1\x82.1997.1080p.mkv",
  };
  return paths;
}

// One iteration parses all 40 paths, so the reported time is for the whole mix, not for one name.
// The list is fetched before the loop, which keeps its construction out of the figures.
void ParseNames(benchmark::State& state) {
  const auto& paths = mix();
  // One Naming serves all the calls, so constructing and destroying it is not timed. Each call
  // gets the object as the previous path left it.
  vimbrel::media::Naming n;
  for (auto _ : state) {
    for (const auto& p : paths) {
      vimbrel::media::parseName(n, p, "/media");
      // Keeps the compiler from dropping the parse, since nothing else reads n.
      benchmark::DoNotOptimize(n);
    }
  }
  // Converts passes to names: 1,000 iterations over 40 paths count as 40,000 items, which gives
  // the names per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
  // The label takes its count from the list itself, so results from mixes of different length can
  // be told apart.
  state.SetLabel(std::to_string(paths.size()) + " paths");
}
BENCHMARK(ParseNames);

// The metadata matching asks for folder titles outside the scan.
void FolderTitles(benchmark::State& state) {
  // Built before the timed loop, so only the FolderTitle calls count. The entries are bare folder
  // names, not paths, and include ones that carry no title of their own, such as a season folder.
  const std::vector<std::string> folders = {"The Matrix (1999)", "Show.Name.2019.S01.1080p.WEB-DL", "Season 1", "Movies",
                                            "Alien (1979) {edition-Director's Cut}", "Holiday 2019"};
  for (auto _ : state) {
    for (const auto& f : folders) benchmark::DoNotOptimize(vimbrel::media::FolderTitle(f));
  }
  // Six folders per iteration, so 100 iterations count as 600 titles.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * folders.size()));
}
BENCHMARK(FolderTitles);

}  // namespace
