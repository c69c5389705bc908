// The records of wishlist.json and of the answers, and the request helpers of discovery
// and the wish list.
#include "server/wishes/records.h"

#include <charconv>

#include "base/format.h"

namespace vimbrel::server {

// ---- records ----------------------------------------------------------------------------

void toJson(json::Writer& w, const Wish& x) {
  w.beginObject();
  w.field("kind", x.kind);
  w.field("id", x.id);
  w.field("title", x.title);
  if (x.titleEn != x.title) w.fieldOmitEmpty("titleEn", x.titleEn);
  if (x.orig != x.title) w.fieldOmitEmpty("orig", x.orig);
  w.fieldOmitEmpty("year", x.year);
  w.fieldOmitEmpty("overview", x.overview);
  w.fieldOmitEmpty("genres", x.genres);
  w.fieldOmitEmpty("cert", x.cert);
  w.fieldOmitEmpty("age", x.age);
  w.fieldOmitEmpty("imdb", x.imdb);
  w.fieldOmitEmpty("poster", x.poster);
  w.fieldOmitEmpty("backdrop", x.backdrop);
  w.fieldOmitEmpty("trailer", x.trailer);
  w.fieldOmitEmpty("lang", x.lang);
  w.field("added", x.added);
  w.endObject();
}

void fromJson(json::Reader& r, Wish& x) {
  r.field("kind", x.kind);
  r.field("id", x.id);
  r.field("title", x.title);
  r.field("titleEn", x.titleEn);
  r.field("orig", x.orig);
  r.field("year", x.year);
  r.field("overview", x.overview);
  r.field("genres", x.genres);
  r.field("cert", x.cert);
  r.field("age", x.age);
  r.field("imdb", x.imdb);
  r.field("poster", x.poster);
  r.field("backdrop", x.backdrop);
  r.field("trailer", x.trailer);
  r.field("lang", x.lang);
  r.field("added", x.added);
}

void toJson(json::Writer& w, const Arrival& x) {
  w.beginObject();
  w.field("key", x.key);
  w.field("kind", x.kind);
  w.field("id", x.id);
  w.field("title", x.title);
  w.field("at", x.at);
  w.fieldOmitEmpty("seen", x.seen);
  w.endObject();
}

void fromJson(json::Reader& r, Arrival& x) {
  r.field("key", x.key);
  r.field("kind", x.kind);
  r.field("id", x.id);
  r.field("title", x.title);
  r.field("at", x.at);
  r.field("seen", x.seen);
}

void toJson(json::Writer& w, const WishProfile& x) {
  w.beginObject();
  w.fieldOmitEmpty("wishes", x.wishes);
  w.fieldOmitEmpty("arrived", x.arrived);
  w.endObject();
}

void fromJson(json::Reader& r, WishProfile& x) {
  r.field("wishes", x.wishes);
  r.field("arrived", x.arrived);
}

void toJson(json::Writer& w, const WishData& x) {
  w.beginObject();
  w.field("v", x.v);
  w.field("profiles", x.profiles);
  w.endObject();
}

void toJson(json::Writer& w, const WishOut& x) {
  w.beginObject();
  w.field("kind", x.kind);
  w.field("id", x.id);
  w.field("title", x.title);
  w.fieldOmitEmpty("orig", x.orig);
  w.fieldOmitEmpty("year", x.year);
  w.fieldOmitEmpty("overview", x.overview);
  w.fieldOmitEmpty("genres", x.genres);
  w.fieldOmitEmpty("cert", x.cert);
  w.fieldOmitEmpty("poster", x.poster);
  w.fieldOmitEmpty("backdrop", x.backdrop);
  w.fieldOmitEmpty("trailer", x.trailer);
  w.fieldOmitEmpty("wished", x.wished);
  w.fieldOmitEmpty("added", x.added);
  w.endObject();
}

// ---- helpers ------------------------------------------------------------------------------

std::string lang(const http::Request& r) { return r.query("lang") == "he" ? "he" : ""; }

KindID kindIDOf(const http::Request& r) {
  KindID k;
  k.kind = std::string(r.pathValue("kind"));
  const std::string_view text = r.pathValue("id");
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return k;
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return k;
  k.id = id;
  k.ok = meta::validTitle(k.kind, id);
  return k;
}

std::string titleID(std::string_view kind, std::int64_t id) { return strf("%s:%d", kind, id); }

Wish wishFrom(const meta::FoundDetail& d, const std::string& language) {
  Wish x;
  x.kind = d.kind;
  x.id = d.id;
  x.title = d.title;
  x.titleEn = d.titleEn == d.title ? "" : d.titleEn;
  x.orig = d.orig == d.title ? "" : d.orig;
  x.year = d.year;
  x.overview = d.overview;
  x.genres = d.genres;
  x.cert = d.cert;
  x.age = d.age;
  x.imdb = d.imdb;
  x.poster = d.poster;
  x.backdrop = d.backdrop;
  x.trailer = d.trailer;
  x.lang = language;
  return x;
}

}  // namespace vimbrel::server
