// The base addresses of the outside services the metadata component asks, each without
// a "/" at the end: the series database, the film database and its image server, the
// encyclopedia and its knowledge base.
#pragma once

#include <string>

namespace vimbrel::meta {

struct Bases {
  std::string tvmaze;
  std::string tmdb;       // ".../3"
  std::string tmdbImage;  // ".../t/p"
  std::string wikipedia;
  std::string wikidata;
  // The public addresses, or those the environment puts elsewhere (net/services.h).
  static Bases fromServices();
};

}  // namespace vimbrel::meta
