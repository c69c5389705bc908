#include "meta/metadata.h"

#include <utility>

namespace vimbrel::meta {

Metadata::Metadata(std::string path, std::string artDir, Bases bases, StandIns standIns, LookupRules rules,
                   net::Client client)
    : bases_(std::move(bases)),
      clock_(standIns.clock != nullptr ? *standIns.clock : wallClock()),
      pause_(standIns.pause != nullptr ? *standIns.pause : sleepingPause()),
      rules_(rules),
      requests_(artDir, client),
      films_(requests_, bases_.tmdb, bases_.tmdbImage, clock_),
      series_(requests_, bases_.tvmaze),
      encyclopedia_(requests_, bases_.wikipedia, bases_.wikidata),
      matcher_(films_, series_, rules_),
      records_(std::move(path), std::move(artDir)),
      manualMatch_(records_, films_, series_, matcher_, rules_, clock_),
      online_(matcher_, encyclopedia_, manualMatch_),
      jobs_(records_, standIns.lookups != nullptr ? *standIns.lookups : online_, films_, rules_, clock_, pause_),
      discovery_(films_) {}

}  // namespace vimbrel::meta
