/*
 * Looks up each service's base address by its fixed name and returns them as strings the caller
 * owns.
 */
#include "meta/bases.h"

#include "net/services.h"

namespace vimbrel::meta {

Bases Bases::fromServices() {
  Bases b;
  b.tvmaze = net::baseAddress("TVMAZE");
  b.tmdb = net::baseAddress("TMDB");
  b.tmdbImage = net::baseAddress("TMDB_IMAGE");
  b.wikipedia = net::baseAddress("WIKIPEDIA");
  b.wikidata = net::baseAddress("WIKIDATA");
  return b;
}

}  // namespace vimbrel::meta
