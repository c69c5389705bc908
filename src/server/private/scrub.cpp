/*
 * Takes names from a private item's path and swaps them for its ID in a message, with scrub
 * passing what namesOf finds to replaceNames, while messages about other items are only trimmed.
 */
#include "server/private/scrub.h"

#include <algorithm>

#include "base/text.h"

namespace vimbrel::server {

std::vector<std::string> namesOf(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const std::size_t cut = path.find_last_of("/\\");
  const std::string_view file = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // A leading dot starts a name (".hidden"), it does not begin an extension.
  const std::size_t dot = file.rfind('.');
  // For "a/film.en.mkv" the file is "film.en.mkv", its last dot is at 7 and the stem is "film.en".
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot);

  std::vector<std::string> names;
  for (std::string_view name : {path, std::string_view(slashed), file, stem}) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  return names;
}

std::string replaceNames(std::string_view text, const std::vector<std::string>& names, std::string_view id) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t longest = 0;
    for (const std::string& name : names) {
      // Only a strictly longer match wins: at "film.mkv: error" the names "film" and "film.mkv"
      // give 8, so no ".mkv" is left behind the ID. An empty name never wins, so the loop always
      // moves on.
      if (name.size() > longest && text.substr(at).starts_with(name)) longest = name.size();
    }
    if (longest > 0) {
      out.append(id);
      at += longest;
    } else {
      out.push_back(text[at++]);
    }
  }
  return out;
}

std::string scrub(const media::Info& item, std::string_view message, bool isPrivate) {
  const std::string_view trimmed = text::trim(message, text::kWhiteSpace);
  if (!isPrivate) return std::string(trimmed);
  return replaceNames(trimmed, namesOf(item.Path), item.ID);
}

}  // namespace vimbrel::server
