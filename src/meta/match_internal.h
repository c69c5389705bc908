// What the title-matching files share among themselves (and with their tests): the fixed
// word tables and the rules that choose a film among search hits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meta/answers.h"

namespace vimbrel::meta::match {

// A release word ("1080p", "x264", ...) given in lower case.
bool isJunk(std::string_view lowerWord);
// The country code a bracketed tag stands for ("UK" → "GB"); "" when the tag is not one.
// The tag is given upper-cased.
std::string_view tagCountry(std::string_view tag);
// The country code of a trailing word that names a country, exactly as written ("US");
// "" when the word is not one.
std::string_view lastWordCountry(std::string_view word);

// The words of a text joined by single blanks.
std::string joinedWords(std::string_view text);
// The text lower-cased by Unicode simple case mapping (invalid bytes kept as U+FFFD).
std::string lowerText(std::string_view text);
// Blanks trimmed from both ends.
std::string_view trimBlanks(std::string_view s);

// The picks of a deep search; each walks the hits in the database's order and answers a
// film id, 0 when none fits.
std::int64_t standardPick(std::string_view title, int year, const std::vector<TmdbHit>& hits);
std::int64_t exactPick(std::string_view title, int year, int gap, const std::vector<TmdbHit>& hits);
std::int64_t partPick(std::string_view part, int year, const std::vector<TmdbHit>& hits);

}  // namespace vimbrel::meta::match
