// The library answer (GET /api/library): every item the caller may watch with the
// caller's own playback state, the metadata of their titles, friends' titles, My List,
// the progress of the work under way, and a few flags.
//
// The pages poll it again and again. Each server keeps, per variant of the answer (the
// profile, the guest device, the age limit, the wish-list offer), the last encoded bytes
// and their tag with a stamp of change counts and progress values read before building
// (answer_cache.h); while the stamp stays the same a poll is answered from memory, and a
// revalidation never builds, encodes or hashes.
#include "server/library_answer.h"

#include <atomic>
#include <tuple>
#include <unordered_set>

#include "server/answer_cache.h"
#include "server/answers.h"
#include "server/item_record.h"
#include "server/marks.h"
#include "server/server.h"

namespace vimbrel::server {

namespace {

std::atomic<std::uint64_t> answersBuilt{0};

// Guards the creation of each server's store on its first poll (the server object makes
// none itself).
std::mutex storeMade;

std::uint64_t generationOf(const std::function<std::uint64_t()>& gen) { return gen ? gen() : 0; }

// Already encoded JSON; an empty text (a part that gave nothing) stands for null.
void writeEncoded(json::Writer& w, std::string_view encoded) {
  if (encoded.empty()) {
    w.null();
  } else {
    w.raw(encoded);
  }
}

void writeMap(json::Writer& w, const std::map<std::string, JSONText>& m) {
  w.beginObject();
  for (const auto& [key, value] : m) {
    w.key(key);
    writeEncoded(w, value);
  }
  w.endObject();
}

// Whether the first If-None-Match value names the tag, weak or strong, alone or in a list
// (as writeEncodedTagged reads it; the kept answer has its tag already).
bool tagListed(std::string_view header, std::string_view tag) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t comma = header.find(',', start);
    if (comma == std::string_view::npos) comma = header.size();
    std::string_view piece = trim(header.substr(start, comma - start));
    if (piece.starts_with("W/")) piece.remove_prefix(2);
    if (piece == tag) return true;
    start = comma + 1;
  }
  return false;
}

// writeEncodedTagged for an answer whose tag is known.
void writeKept(http::ResponseWriter& w, const http::Request& r, const AnswerStore::Answer& a) {
  http::Headers& h = w.header();
  h.set("Etag", a.tag);
  h.set("Cache-Control", "no-cache");
  addVary(h, "X-Vimbrel-Profile");
  std::vector<std::string_view> inm = r.headers().values("If-None-Match");
  if (!inm.empty() && tagListed(inm.front(), a.tag)) {
    w.writeHeader(304);
    return;
  }
  h.set("Content-Type", "application/json");
  (void)w.write(a.bytes);
}

// One poll's view: who asks and what of the state was read for the stamp.
struct Poll {
  Server& s;
  const LibraryParts& parts;
  const http::Request& r;
  const std::string& profile;
  const devices::PairedDevice* guest;
  const AgeLimit* limit;
  bool wish;
  bool configured;
  WorkState work;
};

std::string variantOf(const Poll& p) {
  Stamp k;
  k.add(std::string_view(p.profile));
  k.add(p.guest != nullptr);
  if (p.guest != nullptr) k.add(std::string_view(p.guest->id));
  k.add(p.limit != nullptr);
  if (p.limit != nullptr) k.add(p.limit->max);
  k.add(p.wish);
  return k.take();
}

// Everything the answer is built from that can change without a new variant: the change
// counts first, then the values the answer shows as they are.
std::string stampOf(const Poll& p, const Config& cfg) {
  const LibraryParts& parts = p.parts;
  Stamp st;
  st.add(p.s.library().Generation());
  st.add(p.s.dataGeneration());
  for (const auto* gen : {&parts.metaGeneration, &parts.ratingsGeneration, &parts.lookupGeneration,
                          &parts.rangesGeneration, &parts.subsGeneration, &parts.friendsGeneration,
                          &parts.wishGeneration, &parts.agesGeneration}) {
    st.add(generationOf(*gen));
  }
  // What the answer and the parts it asks read of the configuration.
  st.add(p.configured);
  st.add(cfg.NoLookup);
  st.add(cfg.NoLookupDirs);
  st.add(!cfg.TMDBKey.empty());
  if (p.guest != nullptr) {
    st.add(p.guest->kbps);
    st.add(p.guest->folders);
  }
  const WorkState& w = p.work;
  st.add(w.scanning);
  st.add(w.reading);
  st.add(w.empty);
  st.add(w.done);
  st.add(w.total);
  st.add(w.fetching);
  st.add(w.details.has_value());
  if (w.details) {
    st.add(w.details->first);
    st.add(w.details->second);
  }
  st.add(w.tools.has_value());
  if (w.tools) {
    st.add(std::string_view(w.tools->state));
    st.add(w.tools->pct);
  }
  return st.take();
}

using Shown = std::unordered_set<std::string_view>;

std::optional<std::string> build(const Poll& p) {
  const LibraryParts& parts = p.parts;
  Server& s = p.s;

  std::shared_ptr<const MetaMap> all = parts.titles ? parts.titles() : nullptr;
  std::map<std::string, std::vector<std::string>> downloaded;
  if (parts.onlineSubFiles && parts.subsWith) downloaded = parts.onlineSubFiles();

  std::vector<media::Item> items = s.library().List();
  std::erase_if(items, [&](const media::Item& it) { return !s.mayWatch(p.r, *it); });
  const std::size_t n = items.size();

  // Every position of the profile in one read of the user data.
  std::vector<profiles::Position> positions(n);
  s.readData([&](const profiles::UserData& d) {
    auto viewer = d.progress.find(p.profile);
    if (viewer == d.progress.end()) return;
    for (std::size_t i = 0; i < n; ++i) {
      auto it = viewer->second.find(items[i]->ID);
      if (it != viewer->second.end()) positions[i] = it->second;
    }
  });

  // The records' extras, each title key once per item; the titles' metadata with them.
  std::vector<ItemExtras> extras(n);
  MetaMap titles;
  for (std::size_t i = 0; i < n; ++i) {
    fillExtras(extras[i], parts, *items[i], positions[i]);
    if (all) {
      if (auto it = all->find(extras[i].metaKey); it != all->end()) titles.try_emplace(it->first, it->second);
    }
  }
  if (parts.rated) parts.rated(titles);

  // Friends' titles: never for a guest device, and never one whose ID is an own item.
  std::vector<JSONText> friendItems;
  std::vector<std::pair<std::string, std::string>> friendShown;  // ID and title key
  std::map<std::string, JSONText> friends;
  if (p.guest == nullptr && parts.libraryFor) {
    FriendShelf shelf = parts.libraryFor();
    for (const FriendShelf::Title& t : shelf.titles) {
      if (s.library().Get(t.id)) continue;
      const bool allowed = parts.friendOK ? parts.friendOK(p.limit, t) : p.limit == nullptr;
      if (!allowed) continue;
      friendItems.push_back(parts.friendItemFor ? parts.friendItemFor(t, p.profile) : JSONText());
      friendShown.emplace_back(t.id, t.key);
      if (titles.contains(t.key)) continue;
      if (all) {
        if (auto it = all->find(t.key); it != all->end()) {
          titles.emplace(t.key, it->second);
          continue;
        }
      }
      if (auto fm = shelf.meta.find(t.friendID); fm != shelf.meta.end()) {
        if (auto it = fm->second.find(t.key); it != fm->second.end()) titles.emplace(t.key, it->second);
      }
    }
    friends = std::move(shelf.status);
  }
  if (parts.applyOwnAges) parts.applyOwnAges(titles);

  // My List, under an age limit only what the answer shows (own or a friend's).
  std::vector<std::string> list = s.myList(p.profile);
  if (p.limit != nullptr && !list.empty()) {
    Shown shown;
    for (std::size_t i = 0; i < n; ++i) {
      shown.insert(items[i]->ID);
      shown.insert(extras[i].metaKey);
    }
    for (const auto& [id, key] : friendShown) {
      shown.insert(id);
      shown.insert(key);
    }
    std::erase_if(list, [&](const std::string& k) { return !shown.contains(k); });
  }
  const std::optional<std::map<std::string, std::int64_t>> hidden = s.hiddenFor(p.profile);

  std::vector<JSONText> arrived;
  if (p.wish && parts.arrivalsFor) {
    // Only own items' titles count; the set is made once, when first asked.
    std::optional<Shown> keys;
    arrived = parts.arrivalsFor(p.profile, [&](std::string_view key) {
      if (!keys) {
        keys.emplace();
        for (const ItemExtras& x : extras) keys->insert(x.metaKey);
      }
      return keys->contains(key);
    });
  }

  // The answer is a map: its keys go out in ascending byte order.
  json::Writer w;
  w.beginObject();
  if (p.wish) {
    w.key("arrived");
    w.beginArray();
    for (const JSONText& a : arrived) writeEncoded(w, a);
    w.endArray();
  }
  w.field("configured", p.configured);
  if (hidden && !hidden->empty()) w.field("cwHidden", *hidden);
  w.key("friends");
  writeMap(w, friends);
  w.field("guest", p.guest != nullptr);
  w.key("items");
  w.beginArray();
  std::vector<media::Stream> withFiles;
  std::vector<media::Stream> copy;
  for (std::size_t i = 0; i < n; ++i) {
    const media::Info& item = *items[i];
    const std::vector<media::Stream>* subs = &item.Subs;
    if (!downloaded.empty()) {
      if (auto it = downloaded.find(item.ID); it != downloaded.end()) {
        withFiles = parts.subsWith(item, it->second);
        subs = &withFiles;
      }
    }
    writeItemRecord(w, item, extras[i], &sidecarFacts(*subs, copy));
  }
  for (const JSONText& f : friendItems) writeEncoded(w, f);
  w.endArray();
  w.field("limit", p.guest != nullptr ? p.guest->kbps : 0);
  w.field("list", list);
  w.key("meta");
  writeMap(w, titles);
  w.field("progress", scanProgress(p.work));
  w.field("scanning", busy(p.work));
  w.field("tools", p.work.tools);
  if (p.wish) w.field("wish", true);
  w.endObject();
  if (w.failed()) return std::nullopt;
  std::string out = w.take();
  out.push_back('\n');
  return out;
}

}  // namespace

std::uint64_t libraryAnswersBuilt() { return answersBuilt.load(); }

void toJson(json::Writer& w, const ToolsStatus& t) {
  w.beginObject();
  w.field("pct", t.pct);
  w.field("state", t.state);
  w.endObject();
}

WorkState workOf(const media::Library& lib, const LibraryParts& parts) {
  WorkState w;
  w.scanning = lib.Scanning();
  std::tie(w.done, w.total) = lib.Progress();
  w.reading = lib.Reading();
  w.empty = lib.Empty();
  w.fetching = parts.working && parts.working();
  if (parts.syncProgress) w.details = parts.syncProgress();
  if (parts.toolsStatus) w.tools = parts.toolsStatus();
  return w;
}

bool busy(const WorkState& w) { return w.reading || w.fetching || (w.scanning && w.empty); }

std::optional<ScanProgress> scanProgress(const WorkState& w) {
  if (w.reading) return ScanProgress{"files", w.done, w.total};
  if (w.fetching && w.details) return ScanProgress{"details", w.details->first, w.details->second};
  return std::nullopt;
}

void toJson(json::Writer& w, const ScanProgress& p) {
  w.beginObject();
  w.field("done", p.done);
  w.field("phase", p.phase);
  w.field("total", p.total);
  w.endObject();
}

struct Server::AnswerCache : AnswerStore {};

void Server::handleLibrary(http::Request& r, http::ResponseWriter& w) {
  auto profile = requireProfile(w, r);
  if (!profile) return;
  const LibraryParts& parts = parts_.library;
  const devices::PairedDevice* guest = guestOf(r);
  const Config cfg = config();
  Poll p{*this, parts, r, *profile, guest, limitOf(r), guest == nullptr && parts.wishFor && parts.wishFor(r),
         !cfg.mediaDirs().empty(), workOf(*lib_, parts)};
  const std::string variant = variantOf(p);
  const std::string stamp = stampOf(p, cfg);

  std::shared_ptr<AnswerCache> store;
  {
    std::lock_guard lock(storeMade);
    if (!answers_) answers_ = std::make_shared<AnswerCache>();
    store = answers_;
  }
  AnswerStore::Kept answer = store->get(variant, stamp, [&] {
    ++answersBuilt;
    return build(p);
  });
  if (!answer) {
    http::writeError(w, 500, "cannot encode");
    return;
  }
  writeKept(w, r, *answer);
}

}  // namespace vimbrel::server
