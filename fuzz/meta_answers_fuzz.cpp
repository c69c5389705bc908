// Feeds arbitrary bytes to the readers of the outside services' answers (meta/answers.h):
// the film database's searches, details, certifications and find answers, the series
// database's series, hits and pictures, and the encyclopedia's search, summary and
// knowledge-base answers. Besides the sanitizers' checks it holds the readers to their
// promises: a reader that fails leaves no half-read list behind, the find answer names a
// film id or none, the knowledge base's lenient walks never fail a reader, and a
// certification without a label stands for no age.
#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "meta/answers.h"
#include "meta/certification.h"
#include "meta/discover.h"

namespace fuzzed {

namespace json = vimbrel::json;
namespace meta = vimbrel::meta;

[[noreturn]] void broken(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n text: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// Decodes the text as T; a failed read must leave the results as they were (empty).
template <class T, class Results>
void decodeAs(std::string_view text, Results T::* results) {
  T v;
  if (!json::decode(text, v) && !(v.*results).empty()) broken("a failed read left results behind", text);
}

template <class T>
void decodeAs(std::string_view text) {
  T v;
  (void)json::decode(text, v);
}

template <class T>
void decodeList(std::string_view text) {
  std::vector<T> v;
  if (!json::decode(text, v) && !v.empty()) broken("a failed read left a list behind", text);
}

void certOf(std::string_view text) {
  meta::TmdbReleases releases;
  if (json::decode(text, releases)) {
    const meta::Certification c = meta::cert(releases);
    if (c.label.empty() && c.age != 0) broken("an age without a label", text);
    if (c.age < 0 || c.age > 21) broken("an age past the tables", text);
  }
  meta::TmdbRatings ratings;
  if (json::decode(text, ratings)) {
    const meta::Certification c = meta::cert(ratings);
    if (c.label.empty() && c.age != 0) broken("an age without a label", text);
    if (c.age < 0 || c.age > 21) broken("an age past the tables", text);
  }
}

// Every item and property the answer names, walked as the encyclopedia's client walks it.
void knowledgeBase(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return;
  json::Reader answer(*parsed);
  std::optional<json::Reader> entities = answer.member("entities");
  if (!entities) return;
  for (const std::string& item : entities->keys()) {
    (void)meta::englishLabel(*entities, item);
    std::optional<json::Reader> entry = entities->member(item);
    std::optional<json::Reader> claims = entry && entry->isObject() ? entry->member("claims") : std::nullopt;
    if (!claims) {
      (void)meta::claimValues(*entities, item, "P31");
      continue;
    }
    for (const std::string& property : claims->keys()) (void)meta::claimValues(*entities, item, property);
  }
  if (!answer.ok()) broken("a lenient walk failed the reader", text);
}

}  // namespace fuzzed

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzzed;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The film database.
  decodeAs(text, &meta::TmdbHits::results);
  decodeAs(text, &meta::TmdbShows::results);
  decodeAs(text, &meta::TmdbFounds::results);
  decodeAs(text, &meta::TmdbFoundFilms::results);
  decodeAs<meta::TmdbMovie>(text);
  decodeAs<meta::TmdbTV>(text);
  decodeAs<meta::TmdbDetail>(text);
  decodeAs<meta::TmdbFind>(text);
  certOf(text);
  if (auto id = meta::firstFilmID(text); id && (*id < 0 || *id > meta::kMaxTitleID)) {
    broken("the find answer named no film id", text);
  }

  // The series database.
  decodeAs<meta::TvShow>(text);
  decodeList<meta::TvHit>(text);
  decodeList<meta::TvPicture>(text);
  decodeList<meta::TvFound>(text);

  // The encyclopedia and its knowledge base.
  decodeAs<meta::WikiSearch>(text);
  decodeAs<meta::WikiSummary>(text);
  knowledgeBase(text);
  return 0;
}
