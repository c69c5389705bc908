// The item record, and the facts read from an item's names for it: the part number and
// the tags of sidecar subtitles.
#include "server/library/item_record.h"

#include <re2/re2.h>

#include <array>

#include "media/unicode.h"
#include "meta/key.h"
#include "server/library/meta_records.h"
#include "server/seams/downloaded_subtitles.h"
#include "server/seams/intro_ranges.h"
#include "server/seams/lookup_switch.h"
#include "server/viewers/viewers.h"

namespace vimbrel::server {

namespace {

// The record's own keys between the Info's and "subs". Explicit: they are spliced into
// the record's object between the Info's keys and "subs", and "from" follows "subs".
void writeExtras(json::Writer& w, const ItemExtras& x) {
  w.field("progress", x.progress);
  w.field("watchedAt", x.watchedAt);
  w.field("metaKey", x.metaKey);
  w.fieldOmitEmpty("noLookup", x.noLookup);
  w.fieldOmitEmpty("part", x.part);
  w.fieldOmitEmpty("epTitle", x.epTitle);
  w.fieldOmitEmpty("epOverview", x.epOverview);
  w.fieldOmitEmpty("intro", x.ranges.intro);
  w.fieldOmitEmpty("credits", x.ranges.credits);
  w.fieldOmitEmpty("recap", x.ranges.recap);
}

}  // namespace

// A null `subs` still writes the key, with null as its value.
void writeItemRecord(json::Writer& w, const media::Info& info, const ItemExtras& x,
                     const std::vector<media::Stream>* subs) {
  w.beginObject();
  media::writeInfoFields(w, info, false);
  writeExtras(w, x);
  if (subs != nullptr) {
    w.field("subs", *subs);
  } else {
    w.key("subs");
    w.null();
  }
  w.fieldOmitEmpty("from", x.from);
  w.endObject();
}

// Encodes the Info's fields as an object of their own, the form the text overload of
// writeItemRecord takes as `infoPart`.
void writeInfoPart(json::Writer& w, const media::Info& info) {
  w.beginObject();
  media::writeInfoFields(w, info, false);
  w.endObject();
}

// Gives the same keys in the same order as the overload above, so a change to one belongs in both.
// The outer braces of `infoPart` are cut off: {"a":1} adds "a":1, and {} adds nothing. `subs` must
// be one whole JSON value, because it goes in unchecked behind its key.
void writeItemRecord(json::Writer& w, std::string_view infoPart, const ItemExtras& x, std::string_view subs) {
  w.beginObject();
  // The Info's fields go in as they were encoded: a run of "key":value pairs.
  if (infoPart.size() > 2) w.raw(infoPart.substr(1, infoPart.size() - 2));
  writeExtras(w, x);
  w.key("subs");
  w.raw(subs);
  w.fieldOmitEmpty("from", x.from);
  w.endObject();
}

void toJson(json::Writer& w, const ItemRecord& r) {
  if (r.info == nullptr) {
    w.null();
    return;
  }
  writeItemRecord(w, *r.info, r.extras, r.subs ? &*r.subs : nullptr);
}

void fillExtras(ItemExtras& x, const LibraryParts& parts, const media::Info& item, const profiles::Position& pos) {
  fillExtras(x, parts, item, pos, meta::Key(item), partOf(item.Path));
}

// Sets every field that the record writes, so an `x` used before for another item carries nothing
// over. The caller passes the key and part it already has; the shorter overload works them out
// from the item.
void fillExtras(ItemExtras& x, const LibraryParts& parts, const media::Info& item, const profiles::Position& pos,
                std::string_view key, int part) {
  x.progress = pos.pos;
  x.watchedAt = pos.updated;
  x.metaKey.assign(key);
  x.part = part;
  x.ranges = parts.ranges.rangesOf(item.ID);
  x.noLookup = parts.lookups != nullptr && !parts.lookups->lookupAllowed(x.metaKey);
  // Cleared first, since an item without a show, or an episode the metadata lacks, sets neither
  // text.
  x.epTitle.clear();
  x.epOverview.clear();
  if (!item.Show.empty()) {
    if (auto ep = parts.meta.episode(x.metaKey, item.Season, item.Episode)) {
      x.epTitle = std::move(ep->title);
      x.epOverview = std::move(ep->overview);
    }
  }
  x.from.clear();
}

// Copies the position out while the data is being read, so no reference into it escapes. An
// unknown profile or item gives a default position.
profiles::Position savedPosition(const Viewers& viewers, const std::string& profileKey, const std::string& id) {
  return viewers.readData([&](const profiles::UserData& d) {
    auto viewer = d.progress.find(profileKey);
    if (viewer == d.progress.end()) return profiles::Position{};
    auto it = viewer->second.find(id);
    return it == viewer->second.end() ? profiles::Position{} : it->second;
  });
}

ItemRecord itemWith(const Viewers& viewers, const LibraryParts& parts, const media::Info& item,
                    const std::string& profileKey, const std::vector<media::Stream>& subs) {
  ItemRecord rec;
  // The record only points at the item, which must outlive it.
  rec.info = &item;
  fillExtras(rec.extras, parts, item, savedPosition(viewers, profileKey, item.ID));
  std::vector<media::Stream> copy;
  const std::vector<media::Stream>& facts = sidecarFacts(subs, copy);
  // The address tells which list came back: the local copy can be moved into the record, while the
  // caller's own list has to be copied.
  if (&facts == &copy) {
    rec.subs = std::move(copy);
  } else {
    rec.subs = subs;
  }
  return rec;
}

std::vector<media::Stream> subsOf(const LibraryParts& parts, const media::Info& item) {
  return parts.subtitles.subsOf(item);
}

ItemRecord item(const Viewers& viewers, const LibraryParts& parts, const media::Info& item, const std::string& profileKey) {
  return itemWith(viewers, parts, item, profileKey, subsOf(parts, item));
}

// Reads one digit from the file name alone, and 0 means no part. "Film.cd2.mkv" becomes the stem
// "Film.cd2" and gives 2. "Film.cd12.mkv" gives 0, because a separator or the end must follow the
// digit, and "depart 2" gives 0, because the word must begin the stem or follow a separator.
int partOf(std::string_view path) {
  // Compiled once, on first use, and shared by every thread (RE2 is safe for that).
  static const RE2 partName(R"((?i)(?:^|[._ \-\[(])(?:part|pt|cd|disc|disk)[._ -]?([1-9])(?:[._ \-\])]|$))");
  const std::size_t slash = path.rfind('/');
  std::string_view stem = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (const std::size_t dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
  int digit = 0;
  if (!RE2::PartialMatch(re2::StringPiece(stem.data(), stem.size()), partName, &digit)) return 0;
  return digit;
}

namespace {

constexpr std::array<std::string_view, 7> kHearing = {"cc", "hi", "sdh", "closed", "hearing", "captions", "impaired"};
// Words that say nothing worth showing. "sub" has the shape of a language code, so readTag must
// test this list before languageLike.
constexpr std::array<std::string_view, 8> kNoise = {"sub", "subs", "subtitle", "subtitles",
                                                    "full", "default", "hans", "hant"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& words, std::string_view w) {
  for (std::string_view x : words) {
    if (x == w) return true;
  }
  return false;
}

// Tests the shape only, not whether such a language exists; the text must already be in lower
// case.
bool languageLike(std::string_view w) {
  if (w.size() < 2 || w.size() > 3) return false;
  for (char c : w) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

struct TagFacts {
  std::string lang;
  bool forced = false;
  // Points only at string literals, so it stays valid after the tag is gone.
  std::string_view title;
};

// Splits the tag into words and sorts each by the first test that fits. "en.forced.sdh" gives the
// language "en", forced set and the title "SDH"; "pt-BR" gives "pt", as the first language-like
// word wins. Unknown words are skipped.
TagFacts readTag(std::string_view tag) {
  TagFacts f;
  const std::string lower = media::uni::lower(tag);
  std::string_view rest = lower;
  while (!rest.empty()) {
    const std::size_t cut = rest.find_first_of("-._ ");
    const std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty()) continue;
    if (among(kHearing, part)) {
      if (f.title.empty()) f.title = "SDH";
    } else if (part == "signs" || part == "songs") {
      if (f.title.empty()) f.title = "Signs & Songs";
    } else if (part == "commentary") {
      // Replaces a title set by an earlier word, while the other titles fill only an empty one, so
      // commentary wins in any order.
      f.title = "Commentary";
    } else if (part == "forced" || part == "foreign") {
      f.forced = true;
    } else if (among(kNoise, part)) {
    } else if (languageLike(part)) {
      if (f.lang.empty()) f.lang = part;
    }
  }
  return f;
}

}  // namespace

// Returns `subs` itself when no entry changes, so the usual list costs no copy; otherwise it
// returns `copy`, which must live as long as the result is used.
const std::vector<media::Stream>& sidecarFacts(const std::vector<media::Stream>& subs,
                                               std::vector<media::Stream>& copy) {
  bool copied = false;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    const media::Stream& s = subs[i];
    if (!s.External || s.Downloaded || s.Lang.empty()) continue;
    TagFacts f = readTag(s.Lang);
    // A plain tag such as "en" already says all there is, while "EN" goes on and is stored in
    // lower case.
    if (f.lang == s.Lang && !f.forced && f.title.empty()) continue;
    if (!copied) {
      // The whole list is copied at the first change, so the same index names the same stream in
      // both.
      copy = subs;
      copied = true;
    }
    media::Stream& c = copy[i];
    // The language may end up empty: the tag "forced" leaves none and only sets the flag. A title
    // the stream already has is kept.
    c.Lang = std::move(f.lang);
    if (f.forced) c.Forced = true;
    if (!f.title.empty() && c.Title.empty()) c.Title = f.title;
  }
  return copied ? copy : subs;
}

}  // namespace vimbrel::server
