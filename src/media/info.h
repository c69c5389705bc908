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

void toJson(json::Writer& w, const Stream& s);
void fromJson(json::Reader& r, Stream& s);
void toJson(json::Writer& w, const Chapter& c);
void fromJson(json::Reader& r, Chapter& c);
void toJson(json::Writer& w, const SideFile& f);
void fromJson(json::Reader& r, SideFile& f);
// The record's wire form (never the paths, never `side`).
void toJson(json::Writer& w, const Info& i);
// Its fields without the braces, for records that extend it: the library answer's item
// record writes them (without "subs", which it writes later, after fields of its own)
// inside an object of its own. With `subs` true this is exactly what toJson writes.
void writeInfoFields(json::Writer& w, const Info& i, bool subs);
void fromJson(json::Reader& r, Info& i);

}  // namespace vimbrel::media
