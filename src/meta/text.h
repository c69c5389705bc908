// Small text rules of the metadata component: dates, the databases' HTML summaries, path
// segments of addresses, and the Hebrew script. Plain functions, no state.
#pragma once

#include <string>
#include <string_view>

namespace vimbrel::meta {

// The first four characters of a date as a number; 0 when shorter or not digits.
int yearOf(std::string_view date);
// HTML to plain text: tags removed, character references replaced, blanks trimmed.
std::string plain(std::string_view html);
// One path segment: everything but letters, digits and "-._~" as %XX, and a segment of
// only dots escaped whole, so that it never walks up the path.
std::string pathSegment(std::string_view s);
// Whether the text holds a character of the Hebrew script.
bool hasHebrew(std::string_view text);

}  // namespace vimbrel::meta
