// The records of wishlist.json and of the answers, and the request helpers of discovery
// and the wish list.
#include "server/wishes/records.h"

#include <charconv>

#include "base/format.h"

namespace vimbrel::server {

// ---- helpers ------------------------------------------------------------------------------

std::string lang(const http::Request& r) { return r.query("lang") == "he" ? "he" : ""; }

KindID kindIDOf(const http::Request& r) {
  KindID k;
  k.kind = std::string(r.pathValue("kind"));
  const std::string_view text = r.pathValue("id");
  // Digits only: from_chars alone would accept a leading minus sign.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return k;
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // A number too large for 64 bits, such as 9223372036854775808, ends here with id 0 and ok false.
  if (ec != std::errc() || end != text.data() + text.size()) return k;
  k.id = id;
  // The id is kept even when validTitle refuses it, so callers must look at `ok` and not at the
  // id.
  k.ok = meta::validTitle(k.kind, id);
  return k;
}

std::string titleID(std::string_view kind, std::int64_t id) { return strf("%s:%d", kind, id); }

Wish wishFrom(const meta::FoundDetail& d, const std::string& language) {
  Wish x;
  x.kind = d.kind;
  x.id = d.id;
  x.title = d.title;
  // A name equal to the title is stored as empty, so an empty `titleEn` or `orig` means there is
  // nothing different to show.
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
