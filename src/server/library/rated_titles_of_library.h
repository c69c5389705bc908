// The titles the ratings step rates, over the main library and the metadata store.
#pragma once

#include "media/library.h"
#include "server/library/rated_titles.h"

namespace vimbrel::meta {
class Metadata;
}

namespace vimbrel::server {

class RatedTitlesOfLibrary final : public RatedTitles {
 public:
  // Both outlive this; without a metadata store (null) no title has an IMDb id.
  RatedTitlesOfLibrary(const media::Library& library, const meta::Metadata* store)
      : library_(library), store_(store) {}
  // The ratings step reads the main library's titles: without them it would ask the
  // datasets for no title at all.
  std::vector<RatedItem> items() override;
  std::optional<std::string> imdbID(const std::string& titleKey) override;

 private:
  const media::Library& library_;
  const meta::Metadata* store_;
};

}  // namespace vimbrel::server
