// The item record: one video of the library, with the names read from its path, the
// facts of its file and the facts of its streams. Its JSON form is a wire format (the
// API, the library cache files and friends' servers all carry it), so the fields are
// written in declaration order with fixed omission rules, and the file paths of the
// video and of its subtitle files are never written.
//
// A record in a library index is never changed once stored: a rescan builds a new one.
// Readers therefore share records (std::shared_ptr<const Info>) without a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "media/unicode.h"

namespace vimbrel::media {

struct Naming;

// One video, audio or subtitle stream: embedded in the file, a sidecar file beside the
// video, or a downloaded subtitle.
struct Stream {
  int Index = 0;        // "index": position among the item's streams of its kind (video: 0)
  std::string Codec;    // "codec": FFprobe's codec name, or a sidecar's extension
  std::string Profile;  // "profile"
  std::string Lang;     // "lang": the language tag as stored (or a sidecar's name tag)
  std::string Title;    // "title"
  bool Default = false;  // "default"
  bool Forced = false;   // "forced"
  int Channels = 0;      // "channels" (audio)
  int Width = 0;         // "width" (video)
  int Height = 0;        // "height" (video)
  int BitDepth = 0;      // "bitDepth" (video): 8, 10 or 12
  std::string HDR;       // "hdr" (video): "hdr10", "hlg", "dv" or ""
  bool DVOnly = false;   // "dvOnly": Dolby Vision without a base layer others can show
  bool Text = false;     // "text": a text subtitle (can become WebVTT)
  bool External = false;  // "external": a file of its own (sidecar or downloaded)
  std::string Path;       // never written: the subtitle file's path
  bool Downloaded = false;  // "downloaded"

  bool operator==(const Stream&) const = default;
};

struct Chapter {
  double Start = 0;  // "start", seconds
  double End = 0;    // "end", seconds
  std::string Title;  // "title"

  bool operator==(const Chapter&) const = default;
};

// What a scan learnt by reading an untagged sidecar (its Hebrew sniff), remembered by
// the file's exact name, size and modification second so it is not read again.
struct SideFile {
  std::string Name;      // "n"
  std::int64_t Size = 0;     // "s", bytes
  std::int64_t ModTime = 0;  // "m", Unix seconds
  std::string Lang;      // "l": "he" or "" (left out when empty)

  bool operator==(const SideFile&) const = default;
};

struct Info {
  std::string ID;      // "id": 16 lower-case hex digits (see idFor in library.h)
  std::string Path;    // never written: the file's full path on this computer
  std::string Title;   // "title", always written
  std::string Folder;  // "folder", always written: the name of the folder holding the file
  int Year = 0;        // "year"
  std::string Show;    // "show"
  int Season = 0;      // "season"
  int Episode = 0;     // "episode"
  int EpisodeEnd = 0;  // "episodeEnd"
  std::string Aired;   // "aired": YYYY-MM-DD
  std::string Edition;  // "edition"
  bool Home = false;    // "home"
  std::string Container;  // "container", always written
  double Duration = 0;    // "duration", always written, seconds
  std::int64_t Size = 0;     // "size", always written, bytes
  std::int64_t ModTime = 0;  // "modTime", always written, Unix seconds
  std::optional<Stream> Video;  // "video", always written (null when absent)
  std::vector<Stream> Audio;    // "audio", always written ([] when empty)
  std::vector<Stream> Subs;     // "subs", always written: embedded first, then sidecars
  std::vector<Chapter> Chapters;  // "chapters", left out when empty
  std::vector<SideFile> side;     // never written here: the cache entry carries it

  // The Index of the first audio stream marked default, else 0.
  int DefaultAudio() const;
  // Takes the names the file-name parser read.
  void setNames(const Naming& n);

  bool operator==(const Info&) const = default;
};

// FFprobe's subtitle codecs that are text: "subrip", "ass", "ssa", "webvtt", "mov_text",
// "text".
bool isTextSubtitle(std::string_view codec);

template <class F>
void fields(F& f, Stream& x) {
  f("index", x.Index);
  f("codec", x.Codec);
  f.omitEmpty("profile", x.Profile);
  f.omitEmpty("lang", x.Lang);
  f.omitEmpty("title", x.Title);
  f.omitEmpty("default", x.Default);
  f.omitEmpty("forced", x.Forced);
  f.omitEmpty("channels", x.Channels);
  f.omitEmpty("width", x.Width);
  f.omitEmpty("height", x.Height);
  f.omitEmpty("bitDepth", x.BitDepth);
  f.omitEmpty("hdr", x.HDR);
  f.omitEmpty("dvOnly", x.DVOnly);
  f.omitEmpty("text", x.Text);
  f.omitEmpty("external", x.External);
  f.omitEmpty("downloaded", x.Downloaded);
}

template <class F>
void fields(F& f, Chapter& x) {
  f("start", x.Start);
  f("end", x.End);
  f("title", x.Title);
}

// A file name (or path) as its bytes in hex, for a name that is not valid UTF-8 and so
// would not come back from JSON text as it was (library_cache.cpp): written as lower-case
// hex digits; read back into the name when the digits are well formed.
struct HexBytes {
  void write(json::Writer& w, const std::string& bytes) const;
  void read(json::Reader& r, std::string& bytes) const;
};

template <class F>
void fields(F& f, SideFile& x) {
  f("n", x.Name);
  f("s", x.Size);
  f("m", x.ModTime);
  f.omitEmpty("l", x.Lang);
  f.omitEmptyIf(uni::valid(x.Name), "nHex", x.Name, HexBytes{});
}

// The record's wire form (never the paths, never `side`).
template <class F>
void fields(F& f, Info& x) {
  f("id", x.ID);
  f("title", x.Title);
  f("folder", x.Folder);
  f.omitEmpty("year", x.Year);
  f.omitEmpty("show", x.Show);
  f.omitEmpty("season", x.Season);
  f.omitEmpty("episode", x.Episode);
  f.omitEmpty("episodeEnd", x.EpisodeEnd);
  f.omitEmpty("aired", x.Aired);
  f.omitEmpty("edition", x.Edition);
  f.omitEmpty("home", x.Home);
  f("container", x.Container);
  f("duration", x.Duration);
  f("size", x.Size);
  f("modTime", x.ModTime);
  f("video", x.Video);
  f("audio", x.Audio);
  f("subs", x.Subs);
  f.omitEmpty("chapters", x.Chapters);
}
// Its fields without the braces, for records that extend it: the library answer's item
// record writes them (without "subs", which it writes later, after fields of its own)
// inside an object of its own. With `subs` true this is exactly what the record writes.
void writeInfoFields(json::Writer& w, const Info& i, bool subs);

}  // namespace vimbrel::media
