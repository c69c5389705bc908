// The rules of title matching, as plain functions: one lookup per title key, the one way
// titles are compared, which search hit is a library title, and the queries of a deep
// film search. Matching, the encyclopedia fallback and the wish list compare through
// these rules so that they agree on what "the same title" is. No state, no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "media/info.h"
#include "meta/answers.h"
#include "meta/lookup_rules.h"

namespace vimbrel::meta {

// A deep film search sends at most this many more queries, and takes a year read from a
// name as this many years off at most.
inline constexpr int maxExtraRequests = 4;
inline constexpr int maxYearGap = 3;

// --- one lookup per title key --------------------------------------------------------------

struct Ask {
  std::string key;
  std::string show;  // the series name; "" for a film
  std::string title;
  std::string folder;
  int year = 0;
};

// What chooseAsks answers: the asks in order of first occurrence, and the keys whose
// items are all home videos.
struct Asks {
  std::vector<Ask> asks;
  std::set<std::string> home;
};
Asks chooseAsks(const std::vector<media::Info>& items);

// --- comparing titles ------------------------------------------------------------------------

// The words of a title: lower-cased, accents and "&" folded, a leading article dropped.
std::vector<std::string> words(std::string_view text);
bool sameWords(std::string_view a, std::string_view b);
bool sameTitle(std::string_view title, int year, std::string_view found, int foundYear);
// Whether the text holds a letter of a script other than Latin.
bool otherScript(std::string_view text);

// --- films ----------------------------------------------------------------------------------

bool movieHitOK(std::string_view title, int year, const TmdbHit& hit);
// The parts of a bilingual name ("Title (Other Title)", "A - B"), Latin ones first.
std::vector<std::string> splitParts(std::string_view title);

// The film-database search steps of a deep search.
struct Step {
  std::string query;
  int year = 0;
  std::function<std::int64_t(const std::vector<TmdbHit>&)> pick;  // 0 = none fits
};
std::vector<Step> filmSteps(const Ask& ask, const FolderTitles& folders);

// --- series ---------------------------------------------------------------------------------

// A country named after a series' name: "The Office (US)" (explicit) or "The Office US".
struct CountryTag {
  std::string base;
  std::string country;  // "" when none
  bool explicitTag = false;
};
CountryTag countryTag(std::string_view name);
std::int64_t pickListed(const std::vector<TvHit>& hits, std::string_view name, int year,
                        std::string_view country);  // 0 = none
// The film database's series of a title, for a series' extras and certification.
std::int64_t pickShow(std::string_view title, int year, const std::vector<TmdbShow>& results);  // 0 = none

}  // namespace vimbrel::meta
