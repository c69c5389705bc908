// The lookup switch: whether a title may be looked up online. The owner switches lookups
// off for the whole library ("noLookup") or for chosen media folders ("noLookupDirs");
// the metadata store, the library answer, the online subtitle search and the manual
// match all ask Server::lookupAllowed.
#pragma once

#include <chrono>
#include <string_view>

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

}  // namespace vimbrel::server
