// The item record (an item's Info followed by what one viewer sees of it), the facts read
// from a file's name for it, and the file facts of the information panel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "media/info.h"
#include "profiles/userdata.h"
#include "server/library/library_answer.h"

namespace vimbrel::server {

class Viewers;

// What the record adds to the Info, in the order it is written after it.
struct ItemExtras {
  double progress = 0;          // "progress": the viewer's saved position, seconds
  std::int64_t watchedAt = 0;   // "watchedAt": Unix seconds of its last update
  std::string metaKey;          // "metaKey": the title key
  bool noLookup = false;        // "noLookup", left out when false
  int part = 0;                 // "part", left out when 0
  std::string epTitle;          // "epTitle", left out when empty
  std::string epOverview;       // "epOverview", left out when empty
  ItemRanges ranges;            // "intro", "credits", "recap", each left out when absent
  // "subs" comes here, always written (null for a record without a list).
  std::string from;             // "from", left out when empty: a friend's title
};

// Writes the record: the Info's keys but its "subs", the extras, `subs` (null when null)
// and "from".
void writeItemRecord(json::Writer& w, const media::Info& info, const ItemExtras& extras,
                     const std::vector<media::Stream>* subs);

// What an item's record takes from its Info alone, encoded once and kept while the
// record is (the library answer keeps them per state of the library): the Info's keys
// but "subs" as an object of their own, and a subtitle list.
void writeInfoPart(json::Writer& w, const media::Info& info);
// The record from those: `infoPart` as writeInfoPart wrote it, `subs` an encoded list.
void writeItemRecord(json::Writer& w, std::string_view infoPart, const ItemExtras& extras, std::string_view subs);

// An item record as a value, for answers that carry one.
struct ItemRecord {
  const media::Info* info = nullptr;  // not owned: the item outlives the record
  ItemExtras extras;
  std::optional<std::vector<media::Stream>> subs;  // null when absent
};
// Explicit: the Info's own keys are spliced in before the extras, and no item is null.
void toJson(json::Writer& w, const ItemRecord& r);

// The extras of an own item for a viewer with that saved position: the title key, the
// part number, the lookup switch's answer, the episode's title and overview, the ranges.
void fillExtras(ItemExtras& x, const LibraryParts& parts, const media::Info& item, const profiles::Position& pos);
// The same with the item's title key and part number already known.
void fillExtras(ItemExtras& x, const LibraryParts& parts, const media::Info& item, const profiles::Position& pos,
                std::string_view key, int part);

// The profile's saved position of the item (none: zeros), read under the viewers' lock.
profiles::Position savedPosition(const Viewers& viewers, const std::string& profileKey, const std::string& id);

// The item record for the profile with the subtitle list given (passed through
// sidecarFacts), and with the item's list from subsOf.
ItemRecord itemWith(const Viewers& viewers, const LibraryParts& parts, const media::Info& item,
                    const std::string& profileKey, const std::vector<media::Stream>& subs);
ItemRecord item(const Viewers& viewers, const LibraryParts& parts, const media::Info& item, const std::string& profileKey);

// The item's subtitle list as the downloaded subtitles give it (subsOf).
std::vector<media::Stream> subsOf(const LibraryParts& parts, const media::Info& item);

// The part number 1 to 9 of a film split into parts, from the file name without its
// extension ("Film.Part2.mkv" gives 2, "cd1.avi" 1); 0 when it names none.
int partOf(std::string_view path);

// The subtitle list with the tags of its sidecars read into a language, a forced flag and
// a title. Returns `subs` itself when no stream changes; else a copy put in `copy`.
const std::vector<media::Stream>& sidecarFacts(const std::vector<media::Stream>& subs,
                                               std::vector<media::Stream>& copy);

// At most the last two folder names of the file's folder, without the home folder and
// without account names: the user's home folder ($HOME, read once) and a given one.
std::vector<std::string> shownFolder(std::string_view path);
std::vector<std::string> shownFolderFrom(std::string_view path, std::string_view home);

// GET /api/media/{id}/fileinfo: the facts of the item's file for the information panel.
struct FileInfoReply {
  const media::Info* info = nullptr;  // not owned
  std::vector<std::string> folder;
  std::vector<media::Stream> subs;
  int part = 0;
};
// Explicit: an answer only, with the file's name taken from its path and the facts read
// from its names nested under "read".
void toJson(json::Writer& w, const FileInfoReply& f);

}  // namespace vimbrel::server
