#include "media/info.h"

#include <array>

#include "media/names.h"

namespace vimbrel::media {

int Info::DefaultAudio() const {
  for (const Stream& a : Audio) {
    if (a.Default) return a.Index;
  }
  return 0;
}

void Info::setNames(const Naming& n) {
  Title = n.Title;
  Year = n.Year;
  Show = n.Show;
  Season = n.Season;
  Episode = n.Episode;
  EpisodeEnd = n.EpisodeEnd;
  Aired = n.Aired;
  Edition = n.Edition;
  Home = n.Home;
}

bool isTextSubtitle(std::string_view codec) {
  static constexpr std::array<std::string_view, 6> kText = {"subrip", "ass", "ssa", "webvtt", "mov_text", "text"};
  for (std::string_view t : kText) {
    if (codec == t) return true;
  }
  return false;
}

void toJson(json::Writer& w, const Stream& s) {
  w.beginObject();
  w.field("index", s.Index);
  w.field("codec", s.Codec);
  w.fieldOmitEmpty("profile", s.Profile);
  w.fieldOmitEmpty("lang", s.Lang);
  w.fieldOmitEmpty("title", s.Title);
  w.fieldOmitEmpty("default", s.Default);
  w.fieldOmitEmpty("forced", s.Forced);
  w.fieldOmitEmpty("channels", s.Channels);
  w.fieldOmitEmpty("width", s.Width);
  w.fieldOmitEmpty("height", s.Height);
  w.fieldOmitEmpty("bitDepth", s.BitDepth);
  w.fieldOmitEmpty("hdr", s.HDR);
  w.fieldOmitEmpty("dvOnly", s.DVOnly);
  w.fieldOmitEmpty("text", s.Text);
  w.fieldOmitEmpty("external", s.External);
  w.fieldOmitEmpty("downloaded", s.Downloaded);
  w.endObject();
}

void fromJson(json::Reader& r, Stream& s) {
  r.field("index", s.Index);
  r.field("codec", s.Codec);
  r.field("profile", s.Profile);
  r.field("lang", s.Lang);
  r.field("title", s.Title);
  r.field("default", s.Default);
  r.field("forced", s.Forced);
  r.field("channels", s.Channels);
  r.field("width", s.Width);
  r.field("height", s.Height);
  r.field("bitDepth", s.BitDepth);
  r.field("hdr", s.HDR);
  r.field("dvOnly", s.DVOnly);
  r.field("text", s.Text);
  r.field("external", s.External);
  r.field("downloaded", s.Downloaded);
}

void toJson(json::Writer& w, const Chapter& c) {
  w.beginObject();
  w.field("start", c.Start);
  w.field("end", c.End);
  w.field("title", c.Title);
  w.endObject();
}

void fromJson(json::Reader& r, Chapter& c) {
  r.field("start", c.Start);
  r.field("end", c.End);
  r.field("title", c.Title);
}

void toJson(json::Writer& w, const SideFile& f) {
  w.beginObject();
  w.field("n", f.Name);
  w.field("s", f.Size);
  w.field("m", f.ModTime);
  w.fieldOmitEmpty("l", f.Lang);
  w.endObject();
}

void fromJson(json::Reader& r, SideFile& f) {
  r.field("n", f.Name);
  r.field("s", f.Size);
  r.field("m", f.ModTime);
  r.field("l", f.Lang);
}

void toJson(json::Writer& w, const Info& i) {
  w.beginObject();
  writeInfoFields(w, i, true);
  w.endObject();
}

void writeInfoFields(json::Writer& w, const Info& i, bool subs) {
  w.field("id", i.ID);
  w.field("title", i.Title);
  w.field("folder", i.Folder);
  w.fieldOmitEmpty("year", i.Year);
  w.fieldOmitEmpty("show", i.Show);
  w.fieldOmitEmpty("season", i.Season);
  w.fieldOmitEmpty("episode", i.Episode);
  w.fieldOmitEmpty("episodeEnd", i.EpisodeEnd);
  w.fieldOmitEmpty("aired", i.Aired);
  w.fieldOmitEmpty("edition", i.Edition);
  w.fieldOmitEmpty("home", i.Home);
  w.field("container", i.Container);
  w.field("duration", i.Duration);
  w.field("size", i.Size);
  w.field("modTime", i.ModTime);
  w.field("video", i.Video);
  w.field("audio", i.Audio);
  if (subs) w.field("subs", i.Subs);
  w.fieldOmitEmpty("chapters", i.Chapters);
}

void fromJson(json::Reader& r, Info& i) {
  r.field("id", i.ID);
  r.field("title", i.Title);
  r.field("folder", i.Folder);
  r.field("year", i.Year);
  r.field("show", i.Show);
  r.field("season", i.Season);
  r.field("episode", i.Episode);
  r.field("episodeEnd", i.EpisodeEnd);
  r.field("aired", i.Aired);
  r.field("edition", i.Edition);
  r.field("home", i.Home);
  r.field("container", i.Container);
  r.field("duration", i.Duration);
  r.field("size", i.Size);
  r.field("modTime", i.ModTime);
  r.field("video", i.Video);
  r.field("audio", i.Audio);
  r.field("subs", i.Subs);
  r.field("chapters", i.Chapters);
}

}  // namespace vimbrel::media
