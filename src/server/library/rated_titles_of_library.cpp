/*
 * Lists the library's items by title key for the ratings step and finds their IMDb ids.
 */
#include "server/library/rated_titles_of_library.h"

#include "meta/key.h"
#include "meta/metadata.h"

namespace vimbrel::server {

std::vector<RatedItem> RatedTitlesOfLibrary::items() {
  std::vector<RatedItem> out;
  // One entry per item in list order; equal keys are not merged.
  for (const media::Item& item : library_.List()) out.push_back({meta::Key(*item), !item->Show.empty()});
  return out;
}

std::optional<std::string> RatedTitlesOfLibrary::imdbID(const std::string& titleKey) {
  if (store_ == nullptr) return std::nullopt;
  std::string id = store_->records().imdb(titleKey);
  // The records give an empty id for none; callers see it as absent.
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace vimbrel::server
