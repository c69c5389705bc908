// The library answer (GET /api/library): every item the caller may watch with the
// caller's own playback state, the metadata of their titles, friends' titles, My List,
// the progress of the work under way, and a few flags.
//
// The pages poll it again and again. Each server keeps, per variant of the answer (the
// profile, the guest device, the age limit, the wish-list offer), the last encoded bytes
// and their tag with a stamp of change counts and progress values read before building
// (answer_cache.h); while the stamp stays the same a poll is answered from memory, and a
// revalidation never builds, encodes or hashes.
#include "server/library/library_answer.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "media/library.h"
#include "media/unicode.h"
#include "meta/key.h"
#include "server/ages/limits.h"
#include "server/answers.h"
#include "server/front/marks.h"
#include "server/library/answer_cache.h"
#include "server/library/item_record.h"
#include "server/library/meta_records.h"
#include "server/library/title_ratings.h"
#include "server/seams/downloaded_subtitles.h"
#include "server/seams/friend_shelf.h"
#include "server/seams/intro_ranges.h"
#include "server/seams/item_access.h"
#include "server/seams/lookup_switch.h"
#include "server/seams/own_ages.h"
#include "server/seams/tools_download.h"
#include "server/seams/wish_shelf.h"
#include "server/settings/config.h"
#include "server/viewers/viewers.h"

namespace vimbrel::server {

namespace {

std::atomic<std::uint64_t> answersBuilt{0};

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

// The answer object, assembled in one buffer with room for the variant's last answer (one
// that served before, when the store has it): a single writer for all of it would grow by
// doubling, copying megabytes again and again and touching twice the pages. Long lists
// and maps are written by a writer per chunk of entries, whose small buffer stays warm,
// and only their contents are taken over.
class Assembly {
 public:
  Assembly(AnswerBytes room, std::size_t estimate) : out_(std::move(room)) {
    out_.clear();
    if (out_.capacity() == 0) out_.reserve(estimate);
    out_.push_back('{');
  }

  // The next key of the answer (the answer's own keys: nothing in them needs escaping).
  void key(std::string_view k) {
    if (out_.size() > 1) out_.push_back(',');
    out_.push_back('"');
    out_.append(k);
    out_.append("\":");
  }
  template <class T>
  void field(std::string_view k, const T& v) {
    key(k);
    value([&](json::Writer& w) { w.value(v); });
  }
  // A value written by `fill` into a writer of its own.
  template <class F>
  void value(F&& fill) {
    json::Writer w;
    fill(w);
    if (w.failed()) failed_ = true;
    out_.append(w.text());
  }

  // A list or map written entry by entry: `open`, then inChunks (any number of times),
  // then `close`. `fill` writes entry i (a value, or a key and its value in a map).
  void open(char bracket) {
    out_.push_back(bracket);
    empty_ = true;
  }
  template <class F>
  void inChunks(std::size_t count, bool list, F&& fill) {
    constexpr std::size_t kChunk = 64;
    for (std::size_t from = 0; from < count; from += kChunk) {
      // The chunk's text goes in without its bracket, after a comma unless it is first.
      chunkAt_ = out_.size() + (empty_ ? 0 : 1) - 1;
      json::Writer w;
      if (list) {
        w.beginArray();
      } else {
        w.beginObject();
      }
      for (std::size_t i = from; i < count && i < from + kChunk; ++i) fill(w, i);
      if (list) {
        w.endArray();
      } else {
        w.endObject();
      }
      if (w.failed()) failed_ = true;
      const std::string_view text = w.text();
      if (!empty_) out_.push_back(',');
      out_.append(text.substr(1, text.size() - 2));
      empty_ = false;
    }
  }
  void close(char bracket) { out_.push_back(bracket); }
  // Entries already encoded, put into the open list or map as they are.
  void entries(std::string_view encoded) {
    if (encoded.empty()) return;
    if (!empty_) out_.push_back(',');
    out_.append(encoded);
    empty_ = false;
  }
  std::size_t size() const { return out_.size(); }
  // Where the byte at `inChunk` of the chunk's writer being filled lands in the answer.
  std::size_t placeOf(std::size_t inChunk) const { return chunkAt_ + inChunk; }

  // The whole answer with its line feed, or nothing when a value could not be encoded.
  std::optional<AnswerBytes> finish() {
    if (failed_) return std::nullopt;
    out_.append("}\n");
    return std::move(out_);
  }

 private:
  AnswerBytes out_;
  std::size_t chunkAt_ = 0;
  bool empty_ = true;
  bool failed_ = false;
};

// One poll's view: who asks and what of the state was read for the stamp.
struct Poll {
  const LibraryAnswerReads& s;
  const LibraryParts& parts;
  const http::Request& r;
  const std::string& profile;
  const devices::PairedDevice* guest;
  const AgeLimit* limit;
  bool wish;
  bool configured;
  WorkState work;
  std::uint64_t libraryGeneration = 0;  // read before anything of the library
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

// What the item records are built from besides the records themselves (kept by their
// identity: a stored record never changes), the viewers' data (the positions, compared
// item by item) and the work under way: while it stays the same, the records of a
// variant's last answer serve again (see KeptRecords).
void addSteady(Stamp& st, const Poll& p, const Config& cfg) {
  const LibraryParts& parts = p.parts;
  st.add(parts.meta.generation());
  st.add(parts.ratings.generation());
  st.add(parts.lookups != nullptr ? parts.lookups->lookupGeneration() : 0);
  st.add(parts.ranges.generation());
  st.add(parts.subtitles.generation());
  st.add(parts.friends.generation());
  st.add(parts.wishes ? parts.wishes->generation() : 0);
  st.add(parts.ownAges != nullptr ? parts.ownAges->agesGeneration() : 0);
  // What the answer and the parts it asks read of the configuration.
  st.add(p.configured);
  st.add(cfg.NoLookup);
  st.add(cfg.NoLookupDirs);
  st.add(!cfg.TMDBKey.empty());
  if (p.guest != nullptr) {
    st.add(p.guest->kbps);
    st.add(p.guest->folders);
  }
}

std::string steadyOf(const Poll& p, const Config& cfg) {
  Stamp st;
  addSteady(st, p, cfg);
  return st.take();
}

// What the "meta" map is built from: the same and the library's index.
std::string metaStampOf(const Poll& p, const std::string& steady) {
  Stamp st;
  st.add(p.libraryGeneration);
  st.add(std::string_view(steady));
  return st.take();
}

// Everything the answer is built from that can change without a new variant: the change
// counts first, then the values the answer shows as they are.
std::string stampOf(const Poll& p, const Config& cfg) {
  Stamp st;
  st.add(p.libraryGeneration);
  st.add(p.s.viewers.dataGeneration());
  addSteady(st, p, cfg);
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
using MetaView = ShownMeta::Views;

// What an item's record takes from the item alone: its title key, its part number, its
// title in lower case (what the library orders by) and the encoded parts of the record
// that depend on nothing else. A stored record never changes (a changed file is stored as
// a new record), so these hold for as long as the record lives, and a view of the library
// made after a change of its index takes them from the view before for every record it
// already had.
struct ItemPieces {
  media::Item item;  // held: the pieces are found again by the record's identity
  std::string key;
  int part = 0;
  std::string lower;
  std::string text;  // writeInfoPart of the item, then its own subtitle list after sidecarFacts
  std::size_t infoSize = 0;
};
using Pieces = std::shared_ptr<const ItemPieces>;

// What the answer takes from the main library alone, made once per state of its index
// and shared by the builds of every variant: the items in the library's order (see
// media::Library::List) and the pieces of their records. A moved position, a new metadata
// record or another viewer then costs a build of the viewer's own parts only; a changed
// file, the pieces of its new record.
struct LibraryView {
  std::uint64_t generation = 0;
  std::vector<media::Item> items;
  std::vector<Pieces> pieces;  // by place in items
  std::size_t bytes = 0;       // the pieces' texts together

  const std::string& key(std::size_t i) const { return pieces[i]->key; }
  int part(std::size_t i) const { return pieces[i]->part; }
  std::string_view info(std::size_t i) const {
    return std::string_view(pieces[i]->text).substr(0, pieces[i]->infoSize);
  }
  std::string_view subs(std::size_t i) const { return std::string_view(pieces[i]->text).substr(pieces[i]->infoSize); }
};

Pieces piecesOf(const media::Item& item, json::Writer& w, std::vector<media::Stream>& copy) {
  auto made = std::make_shared<ItemPieces>();
  made->item = item;
  made->key = meta::Key(*item);
  made->part = partOf(item->Path);
  made->lower = media::uni::lower(item->Title);
  // Values one after another at the top of the writer, whose buffer stays warm from one
  // record to the next.
  if (w.text().size() > 64 * 1024) w = json::Writer();
  const std::size_t from = w.text().size();
  writeInfoPart(w, *item);
  made->infoSize = w.text().size() - from;
  w.value(sidecarFacts(item->Subs, copy));
  if (w.failed()) return nullptr;
  made->text.assign(std::string_view(w.text()).substr(from));
  return made;
}

bool listedBefore(const Pieces& a, const Pieces& b) {
  return media::Library::listedBefore(a->lower, *a->item, b->lower, *b->item);
}

// The view of the library's records now. The records the view before had keep its order
// and its pieces; only the new ones are encoded and sorted, then merged in.
std::shared_ptr<LibraryView> makeView(const media::Library& lib, std::uint64_t generation, const LibraryView* before) {
  std::unordered_map<const media::Info*, std::size_t> place;  // the view before's items
  if (before != nullptr) {
    place.reserve(before->items.size());
    for (std::size_t n = 0; n < before->items.size(); ++n) place.emplace(before->items[n].get(), n);
  }
  std::vector<bool> stays(before != nullptr ? before->items.size() : 0);
  std::vector<Pieces> fresh;
  std::vector<media::Stream> copy;
  json::Writer w;
  for (const media::Item& item : lib.All()) {
    if (auto it = place.find(item.get()); it != place.end()) {
      stays[it->second] = true;
      continue;
    }
    Pieces made = piecesOf(item, w, copy);
    if (!made) return nullptr;
    fresh.push_back(std::move(made));
  }
  std::sort(fresh.begin(), fresh.end(), listedBefore);
  std::vector<Pieces> kept;
  kept.reserve(stays.size());
  for (std::size_t n = 0; n < stays.size(); ++n) {
    if (stays[n]) kept.push_back(before->pieces[n]);
  }
  auto v = std::make_shared<LibraryView>();
  v->generation = generation;
  v->pieces.reserve(kept.size() + fresh.size());
  std::merge(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
             std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()),
             std::back_inserter(v->pieces), listedBefore);
  v->items.reserve(v->pieces.size());
  for (const Pieces& p : v->pieces) {
    v->items.push_back(p->item);
    v->bytes += p->text.size();
  }
  return v;
}

// The view of the library at a generation read before asking: the kept one when it was
// made at that generation, else a new one (one maker at a time; the others wait for it),
// made from the pieces of the one it replaces wherever its records are the same.
class LibraryViews {
 public:
  std::shared_ptr<const LibraryView> get(const media::Library& lib, std::uint64_t generation) {
    if (auto v = kept(generation)) return v;
    std::lock_guard making(making_);
    if (auto v = kept(generation)) return v;
    std::shared_ptr<const LibraryView> old;
    {
      std::lock_guard lock(mu_);
      old = view_;
    }
    std::shared_ptr<const LibraryView> v = makeView(lib, generation, old.get());
    if (v) {
      std::lock_guard lock(mu_);
      view_ = v;
    }
    return v;
  }

 private:
  std::shared_ptr<const LibraryView> kept(std::uint64_t generation) {
    std::lock_guard lock(mu_);
    if (view_ && view_->generation == generation) return view_;
    return nullptr;
  }

  std::mutex making_;
  std::mutex mu_;
  std::shared_ptr<const LibraryView> view_;
};

// The metadata store's map of titles as the builds look titles up in it: every entry by
// its key in a hash table, with its place in the map's order, so that the titles of ten
// thousand items are found without comparing keys and come out in the map's order. Made
// once per map (the store gives a new one after every change) and shared by the builds
// of every variant.
struct MetaIndex {
  std::shared_ptr<const MetaMap> all;
  std::vector<MetaMap::const_iterator> entries;             // in the map's order
  std::unordered_map<std::string_view, std::size_t> place;  // key -> place in entries
};

class MetaIndexes {
 public:
  std::shared_ptr<const MetaIndex> get(const std::shared_ptr<const MetaMap>& all) {
    std::lock_guard lock(mu_);
    if (kept_ && kept_->all == all) return kept_;
    auto index = std::make_shared<MetaIndex>();
    index->all = all;
    index->entries.reserve(all->size());
    index->place.reserve(all->size());
    for (auto it = all->begin(); it != all->end(); ++it) {
      index->place.emplace(it->first, index->entries.size());
      index->entries.push_back(it);
    }
    kept_ = index;
    return index;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<const MetaIndex> kept_;
};

// What one build gathers before it writes. The records point into `all`, `owned` and the
// shelf's maps, so a Gathered stays where it was made.
struct Gathered {
  std::shared_ptr<const MetaMap> all;
  std::map<std::string, std::vector<std::string>> downloaded;
  std::shared_ptr<const LibraryView> view;
  std::vector<std::size_t> shown;  // the view's items this request may watch
  std::vector<profiles::Position> positions;  // by place in shown
  MetaView records;
  MetaMap owned;
  std::deque<JSONText> replaced;  // the records a part replaced (ShownMeta)
  std::vector<JSONText> friendItems;
  std::vector<std::pair<std::string, std::string>> friendShown;  // ID and title key
  FriendShelf shelf;
  std::vector<std::string> list;
  std::optional<std::map<std::string, std::int64_t>> hidden;
  std::vector<JSONText> arrived;

  // The records stay where they are (the store's snapshot, the friends' maps) unless a
  // part edits them: then the answer edits copies.
  void edit(const std::function<void(MetaMap&)>& fn) {
    // Both maps go in one order (bytes): each entry goes in at the end, with no search.
    MetaMap next;
    for (const auto& [key, record] : records) next.emplace_hint(next.end(), key, record);
    fn(next);
    owned = std::move(next);
    records.clear();
    for (const auto& [key, record] : owned) records.emplace_hint(records.end(), key, record);
  }
};

// The library's view, the items this request may watch, and every position of the
// profile in one read of the user data; false when no view could be made.
bool gatherItems(const Poll& p, LibraryViews& views, Gathered& g) {
  const LibraryAnswerReads& s = p.s;
  g.view = views.get(s.library, p.libraryGeneration);
  if (!g.view) return false;
  const LibraryView& view = *g.view;
  g.shown.reserve(view.items.size());
  for (std::size_t i = 0; i < view.items.size(); ++i) {
    if (s.access.mayWatch(p.r, *view.items[i])) g.shown.push_back(i);
  }
  const std::size_t n = g.shown.size();
  g.positions.resize(n);
  s.viewers.readData([&](const profiles::UserData& d) {
    auto viewer = d.progress.find(p.profile);
    if (viewer == d.progress.end()) return;
    for (std::size_t k = 0; k < n; ++k) {
      auto it = viewer->second.find(view.items[g.shown[k]]->ID);
      if (it != viewer->second.end()) g.positions[k] = it->second;
    }
  });
  return true;
}

// The own titles' metadata, with the ratings when they are known.
void gatherOwnMeta(const Poll& p, MetaIndexes& indexes, Gathered& g) {
  if (g.all) {
    const std::shared_ptr<const MetaIndex> index = indexes.get(g.all);
    std::vector<bool> found(index->entries.size());
    for (std::size_t i : g.shown) {
      if (auto it = index->place.find(g.view->key(i)); it != index->place.end()) found[it->second] = true;
    }
    for (std::size_t n = 0; n < found.size(); ++n) {
      if (found[n]) g.records.emplace_hint(g.records.end(), index->entries[n]->first, index->entries[n]->second);
    }
  }
  if (p.parts.ratings.known()) g.edit([&](MetaMap& m) { p.parts.ratings.rate(m); });
}

// Friends' titles: never for a guest device, and never one whose ID is an own item.
void gatherFriends(const Poll& p, Gathered& g) {
  if (p.guest != nullptr) return;
  const LibraryParts& parts = p.parts;
  g.shelf = parts.friends.shelf();
  for (const FriendShelf::Title& t : g.shelf.titles) {
    if (p.s.library.Get(t.id)) continue;
    if (!parts.friends.allowed(p.limit, t)) continue;
    g.friendItems.push_back(parts.friends.itemFor(t, p.profile));
    g.friendShown.emplace_back(t.id, t.key);
    if (g.records.contains(t.key)) continue;
    if (g.all) {
      if (auto it = g.all->find(t.key); it != g.all->end()) {
        g.records.emplace(it->first, it->second);
        continue;
      }
    }
    if (auto fm = g.shelf.meta.find(t.friendID); fm != g.shelf.meta.end()) {
      if (auto it = fm->second.find(t.key); it != fm->second.end()) g.records.emplace(it->first, it->second);
    }
  }
}

// My List, under an age limit only what the answer shows (own or a friend's), and the
// titles the profile hid.
void gatherList(const Poll& p, Gathered& g) {
  g.list = p.s.viewers.myList(p.profile);
  if (p.limit != nullptr && !g.list.empty()) {
    Shown keys;
    for (std::size_t i : g.shown) {
      keys.insert(g.view->items[i]->ID);
      keys.insert(g.view->key(i));
    }
    for (const auto& [id, key] : g.friendShown) {
      keys.insert(id);
      keys.insert(key);
    }
    std::erase_if(g.list, [&](const std::string& k) { return !keys.contains(k); });
  }
  g.hidden = p.s.viewers.hiddenFor(p.profile);
}

// The wished titles that arrived; only own items' titles count, the set of them made
// once, when first asked.
void gatherArrivals(const Poll& p, Gathered& g) {
  if (!p.wish || !p.parts.wishes) return;
  std::optional<Shown> own;
  g.arrived = p.parts.wishes->arrivalsFor(p.profile, [&](std::string_view key) {
    if (!own) {
      own.emplace();
      for (std::size_t i : g.shown) own->insert(g.view->key(i));
    }
    return own->contains(key);
  });
}

// The record of the k-th item shown, with the viewer's position and the other parts' facts.
void encodeRecord(json::Writer& w, const Poll& p, const Gathered& g, std::size_t k, ItemExtras& x,
                  std::vector<media::Stream>& copy) {
  const LibraryView& view = *g.view;
  const std::size_t i = g.shown[k];
  const media::Info& item = *view.items[i];
  fillExtras(x, p.parts, item, g.positions[k], view.key(i), view.part(i));
  if (!g.downloaded.empty()) {
    if (auto it = g.downloaded.find(item.ID); it != g.downloaded.end()) {
      const std::vector<media::Stream> withFiles = p.parts.subtitles.subsWith(item, it->second);
      json::Writer subs;
      subs.value(sidecarFacts(withFiles, copy));
      if (subs.failed()) w.fail(subs.failure());
      writeItemRecord(w, view.info(i), x, subs.text());
      return;
    }
  }
  writeItemRecord(w, view.info(i), x, view.subs(i));
}

// A stretch of an answer's bytes.
struct Span {
  std::size_t at = 0;
  std::size_t size = 0;
};

// The records of one variant's last answer: its own items' records as they were encoded,
// each with its record (by identity: a stored record never changes) and the position it
// was encoded with, and the entries of its "meta" map. The variant's next answer encodes
// again only the records whose item or position moved, and the map only when anything it
// is built from moved. The texts are where the answer has them: only the places are kept,
// and the answer with them (held here even after the store let it go). One build of the
// variant uses them at a time.
struct KeptRecords {
  std::mutex building;
  bool built = false;  // holds the records of a build that succeeded, and their answer
  std::string steady;  // steadyOf the build that encoded the records
  std::vector<media::Item> items;
  std::vector<profiles::Position> positions;
  std::vector<Span> spans;  // where each record is in the answer
  std::unordered_map<const media::Info*, std::size_t> place;  // made when first needed
  std::string metaStamp;  // metaStampOf the build that wrote the "meta" map
  Span meta;              // the map's entries in the answer
  // The answer the records are in; taken after the build that wrote them, before another
  // build of the variant can read them (it waits for `building`).
  AnswerStore::Kept answer;

  std::string_view text(Span s) const { return answer->keptBytes().substr(s.at, s.size); }

  // The kept record of the item at the position, or "" when there is none.
  std::string_view record(std::size_t k, const media::Item& item, const profiles::Position& pos) {
    std::size_t j = k;
    if (j >= items.size() || items[j] != item) {
      if (place.empty() && !items.empty()) {
        place.reserve(items.size());
        for (std::size_t n = 0; n < items.size(); ++n) place.emplace(items[n].get(), n);
      }
      auto it = place.find(item.get());
      if (it == place.end()) return {};
      j = it->second;
    }
    if (positions[j] != pos) return {};
    return text(spans[j]);
  }
  void add(const media::Item& item, const profiles::Position& pos, Span span) {
    items.push_back(item);
    positions.push_back(pos);
    spans.push_back(span);
  }
};

// The answer's "items": the own items shown, then the friends' items. The own items'
// records come from `last` where they still hold, and all of them go into `next`.
void writeItems(Assembly& a, const Poll& p, const Gathered& g, KeptRecords* last, KeptRecords& next) {
  const LibraryView& view = *g.view;
  a.key("items");
  a.open('[');
  std::vector<media::Stream> copy;
  ItemExtras x;
  next.items.reserve(g.shown.size());
  next.positions.reserve(g.shown.size());
  next.spans.reserve(g.shown.size());
  a.inChunks(g.shown.size(), true, [&](json::Writer& w, std::size_t k) {
    const std::size_t i = g.shown[k];
    const media::Item& kept = view.items[i];
    std::size_t from = w.text().size();
    const std::string_view record = last != nullptr ? last->record(k, kept, g.positions[k]) : std::string_view();
    if (!record.empty()) {
      w.raw(record);
    } else {
      encodeRecord(w, p, g, k, x, copy);
    }
    if (from < w.text().size() && w.text()[from] == ',') ++from;
    next.add(kept, g.positions[k], Span{a.placeOf(from), w.text().size() - from});
  });
  a.inChunks(g.friendItems.size(), true, [&](json::Writer& w, std::size_t i) { writeEncoded(w, g.friendItems[i]); });
  a.close(']');
}


// The answer is a map: its keys go out in ascending byte order.
// What one build takes from the variant's last one and leaves for its next.
struct Reuse {
  KeptRecords* last = nullptr;  // null: the records are all encoded afresh
  bool metaKept = false;        // the last build's "meta" map holds
  KeptRecords next;
};

std::optional<AnswerBytes> writeAnswer(const Poll& p, const Gathered& g, Reuse& reuse, AnswerBytes room) {
  Assembly a(std::move(room), g.view->bytes + g.shown.size() * 128 + 4096);
  if (p.wish) {
    a.key("arrived");
    a.value([&](json::Writer& w) {
      w.beginArray();
      for (const JSONText& e : g.arrived) writeEncoded(w, e);
      w.endArray();
    });
  }
  a.field("configured", p.configured);
  if (g.hidden && !g.hidden->empty()) a.field("cwHidden", *g.hidden);
  a.key("friends");
  a.value([&](json::Writer& w) { writeMap(w, g.shelf.status); });
  a.field("guest", p.guest != nullptr);
  writeItems(a, p, g, reuse.last, reuse.next);
  a.field("limit", p.guest != nullptr ? p.guest->kbps : 0);
  a.field("list", g.list);
  a.key("meta");
  a.open('{');
  const std::size_t metaFrom = a.size();
  if (reuse.metaKept) {
    a.entries(reuse.last->text(reuse.last->meta));
  } else {
    auto title = g.records.begin();
    a.inChunks(g.records.size(), false, [&](json::Writer& w, std::size_t) {
      w.key(title->first);
      writeEncoded(w, title->second);
      ++title;
    });
  }
  reuse.next.meta = Span{metaFrom, a.size() - metaFrom};
  a.close('}');
  a.field("progress", scanProgress(p.work));
  a.field("scanning", busy(p.work));
  a.field("tools", p.work.tools);
  if (p.wish) a.field("wish", true);
  return a.finish();
}

// Builds the variant's answer, taking from `kept` (its last build's records) what still
// holds and leaving this build's records there; the caller hands kept.answer the new
// answer before the records are read again.
std::optional<AnswerBytes> build(const Poll& p, LibraryViews& views, MetaIndexes& indexes, KeptRecords& kept,
                                 const std::string& steady, AnswerBytes room) {
  const std::string metaStamp = metaStampOf(p, steady);
  Reuse reuse;
  if (kept.built && kept.steady == steady) reuse.last = &kept;
  reuse.metaKept = reuse.last != nullptr && kept.metaStamp == metaStamp;
  Gathered g;
  g.all = p.parts.meta.titles();
  g.downloaded = p.parts.subtitles.files();
  if (!gatherItems(p, views, g)) return std::nullopt;
  if (!reuse.metaKept) gatherOwnMeta(p, indexes, g);
  gatherFriends(p, g);
  if (!reuse.metaKept && p.parts.ownAges != nullptr) {
    ShownMeta shown(g.records, g.replaced);
    p.parts.ownAges->applyOwnAges(shown);
  }
  gatherList(p, g);
  gatherArrivals(p, g);
  std::optional<AnswerBytes> bytes = writeAnswer(p, g, reuse, std::move(room));
  if (!bytes) return bytes;  // the records of the last answer stay as they were
  kept.built = false;  // until the records' answer is taken
  kept.answer = nullptr;
  kept.steady = steady;
  kept.items = std::move(reuse.next.items);
  kept.positions = std::move(reuse.next.positions);
  kept.spans = std::move(reuse.next.spans);
  kept.place.clear();
  kept.meta = reuse.next.meta;
  kept.metaStamp = metaStamp;
  return bytes;
}

}  // namespace

std::uint64_t libraryAnswersBuilt() { return answersBuilt.load(); }

WorkState workOf(const media::Library& lib, const LibraryParts& parts) {
  WorkState w;
  w.scanning = lib.Scanning();
  std::tie(w.done, w.total) = lib.Progress();
  w.reading = lib.Reading();
  w.empty = lib.Empty();
  w.fetching = parts.meta.working();
  w.details = parts.meta.syncProgress();
  w.tools = parts.tools.status();
  return w;
}

bool busy(const WorkState& w) { return w.reading || w.fetching || (w.scanning && w.empty); }

std::optional<ScanProgress> scanProgress(const WorkState& w) {
  if (w.reading) return ScanProgress{"files", w.done, w.total};
  if (w.fetching && w.details) return ScanProgress{"details", w.details->first, w.details->second};
  return std::nullopt;
}

struct LibraryAnswerMemory::Kept : AnswerStore {
  LibraryViews views;
  MetaIndexes metaIndexes;

  // The kept records of the variant; those of the least recently built variants go
  // beyond a few (each holds its answer).
  std::shared_ptr<KeptRecords> recordsOf(const std::string& variant) {
    constexpr std::size_t kVariants = 4;
    std::lock_guard lock(recordsMu);
    auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.first == variant; });
    if (it != records.end()) {
      records.splice(records.begin(), records, it);
    } else {
      records.emplace_front(variant, std::make_shared<KeptRecords>());
      if (records.size() > kVariants) records.pop_back();
    }
    return records.front().second;
  }
  std::mutex recordsMu;
  std::list<std::pair<std::string, std::shared_ptr<KeptRecords>>> records;  // most recently built first
};

LibraryAnswerMemory::LibraryAnswerMemory() : kept_(std::make_unique<Kept>()) {}
LibraryAnswerMemory::~LibraryAnswerMemory() = default;

void answerLibrary(LibraryAnswerMemory& memory, const LibraryAnswerReads& reads, const Config& cfg,
                   const std::string& profile, http::Request& r, http::ResponseWriter& w) {
  const LibraryParts& parts = reads.parts;
  const devices::PairedDevice* guest = guestOf(r);
  Poll p{reads, parts, r, profile, guest, limitOf(r), guest == nullptr && parts.wishes && parts.wishes->offeredTo(r),
         !cfg.mediaDirs().empty(), workOf(reads.library, parts), reads.library.Generation()};
  const std::string variant = variantOf(p);
  const std::string stamp = stampOf(p, cfg);

  LibraryAnswerMemory::Kept* store = memory.kept_.get();
  // The variant's records, held from the build until they point into its answer.
  std::shared_ptr<KeptRecords> kept;
  std::unique_lock<std::mutex> building;
  AnswerStore::Kept answer = store->get(variant, stamp, [&](AnswerBytes room) {
    ++answersBuilt;
    kept = store->recordsOf(variant);
    building = std::unique_lock(kept->building);
    return build(p, store->views, store->metaIndexes, *kept, steadyOf(p, cfg), std::move(room));
  });
  if (building) {
    // This call built the answer, and still holds the records: the next build of the
    // variant reads them only once they point into the answer they were written in.
    if (answer) {
      kept->answer = answer;
      kept->built = true;
    }
    building.unlock();
  }
  if (!answer) {
    http::writeError(w, 500, "cannot encode");
    return;
  }
  writeKept(w, r, std::move(answer));
}

}  // namespace vimbrel::server
