// A generated household library as the index file holds it, for the benchmarks that need
// a large one: the answer over it and the start-up that reads it.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "media/info.h"
#include "media/library.h"

namespace vimbrel::bench {

inline media::Stream stream(std::string codec, std::string lang = "") {
  media::Stream s;
  s.Codec = std::move(codec);
  s.Lang = std::move(lang);
  return s;
}

// The i-th item under the root: films in folders of their own with chapters, series in
// season folders, two audio tracks each, an embedded subtitle, and a sidecar beside every
// tenth video.
inline media::Info itemAt(const std::string& root, int i) {
  media::Info it;
  if (i % 2 == 0) {
    const int film = i / 2;
    const std::string name = "Film Number " + std::to_string(film);
    const int year = 1950 + film % 70;
    it.Folder = name + " (" + std::to_string(year) + ")";
    it.Path = root + "/Films/" + it.Folder + "/" + name + "." + std::to_string(year) + ".1080p.BluRay.x264-GROUP.mkv";
    it.Title = name;
    it.Year = year;
    it.Duration = 6543.21;
    for (int c = 0; c < 6; ++c) it.Chapters.push_back({c * 900.0, (c + 1) * 900.0, "Chapter " + std::to_string(c + 1)});
  } else {
    const int ep = i / 2;
    const int show = ep / 100, season = (ep / 10) % 10 + 1, episode = ep % 10 + 1;
    char code[16];
    std::snprintf(code, sizeof code, "S%02dE%02d", season, episode);
    const std::string name = "Show " + std::to_string(show);
    it.Folder = "Season " + std::to_string(season);
    it.Path = root + "/Series/" + name + "/" + it.Folder + "/" + name + "." + code + ".720p.WEB-DL.mkv";
    it.Title = name + " " + std::to_string(season) + "x" + (episode < 10 ? "0" : "") + std::to_string(episode);
    it.Show = name;
    it.Season = season;
    it.Episode = episode;
    it.Duration = 2701.5;
  }
  it.ID = media::idFor(it.Path);
  it.Container = "matroska";
  it.Size = 1'500'000'000 + i;
  it.ModTime = 1'600'000'000 + i;
  media::Stream v = stream("h264", "und");
  v.Profile = "High";
  v.Width = 1920;
  v.Height = 1080;
  v.BitDepth = 8;
  it.Video = v;
  media::Stream a1 = stream("eac3", "eng");
  a1.Default = true;
  a1.Channels = 6;
  media::Stream a2 = stream("aac", "fre");
  a2.Index = 1;
  a2.Channels = 2;
  it.Audio = {a1, a2};
  media::Stream s1 = stream("subrip", "eng");
  s1.Text = true;
  it.Subs = {s1};
  if (i % 10 == 0) {
    media::Stream side = stream("srt", "en.forced");
    side.Index = 1;
    side.Text = true;
    side.External = true;
    it.Subs.push_back(side);
  }
  return it;
}

// The index file of the items, as the library writes it.
inline void writeIndex(const std::string& file, const std::vector<media::Info>& items) {
  json::Writer w;
  w.beginArray();
  for (const media::Info& i : items) {
    w.beginObject();
    w.field("path", i.Path);
    w.field("info", i);
    w.endObject();
  }
  w.endArray();
  std::ofstream(file) << w.text();
}

}  // namespace vimbrel::bench
