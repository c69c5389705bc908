// The lookup switch's own rules (the switch itself: seams/lookup_switch.h, answered by
// Ages): the life of its set of blocked title keys, the folder test, and what the manual
// match learns of a title key. Only the age rules' folder includes this.
#pragma once

#include <chrono>
#include <string_view>

#include "base/text.h"

namespace vimbrel::server {

// How long a set of blocked title keys serves before it is built again: a sync over
// thousands of titles asks once per title and must not walk the library each time.
inline constexpr std::chrono::seconds lookupCacheFor{10};

// Whether `path` is the folder `dir` or lies inside it: whole path elements, letter case
// counting, both sides cleaned. "/m/FilmsX" is not inside "/m/Films", nor is
// "/m/Films/../Other".
bool underDir(std::string_view path, std::string_view dir);

// What the main library says of a title key: whether an item has it, and whether the
// first such item is an episode of a series.
struct TitleKind {
  bool show = false;
  bool known = false;
};

// The text without the blanks around it.
inline std::string_view trimmed(std::string_view s) { return text::trim(s, text::kWhiteSpace); }

}  // namespace vimbrel::server
