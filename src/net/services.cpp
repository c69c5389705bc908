/*
 * Maps a service name to the base address that requests should start from. The fixed table holds
 * the public addresses; baseAddress searches it and lets an environment variable take the place of
 * the entry it finds.
 */
#include "net/services.h"

#include <cstdlib>

namespace vimbrel::net {

const std::vector<Service>& services() {
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // reference. The entries are views of string literals and own nothing.
  static const std::vector<Service> all = {
      {"TMDB", "https://api.themoviedb.org/3", "the film database's API"},
      {"TMDB_IMAGE", "https://image.tmdb.org/t/p", "the film database's image server"},
      {"TVMAZE", "https://api.tvmaze.com", "the series database's API"},
      {"WIKIPEDIA", "https://en.wikipedia.org", "the English encyclopedia"},
      {"WIKIDATA", "https://www.wikidata.org", "the knowledge base"},
      {"IMDB", "https://datasets.imdbws.com", "the IMDb rating datasets"},
      {"YOUTUBE_API", "https://www.googleapis.com/youtube/v3", "the video site's search API"},
      {"YOUTUBE_WEB", "https://www.youtube.com", "the video site's pages"},
      {"WIZDOM", "https://wizdom.xyz", "the Hebrew subtitle site"},
      {"SUBDL", "https://api.subdl.com", "a subtitle service's API"},
      {"SUBDL_DOWNLOAD", "https://dl.subdl.com", "that subtitle service's download server"},
      {"OPENSUBTITLES", "https://api.opensubtitles.com/api/v1", "another subtitle service's REST API"},
      {"CONNECT", "https://connect.vimbrel.app", "the connect service: short codes that lead to a server"},
  };
  return all;
}

std::string baseAddress(std::string_view name) {
  for (const Service& s : services()) {
    // The environment is read only for a name in the table, so a variable alone cannot add a
    // service.
    if (s.name != name) continue;
    std::string var = "VIMBREL_SERVICE_" + std::string(name);
    // Read anew at each call, with no cached result.
    const char* v = std::getenv(var.c_str());
    std::string base = (v != nullptr && *v != '\0') ? std::string(v) : std::string(s.publicBase);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
  }
  return {};
}

}  // namespace vimbrel::net
