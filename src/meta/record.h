// The metadata record of a title: what the film database, the series database or the
// encyclopedia say of it, its artwork file names and the bookkeeping of when it is
// asked for again. Its JSON is an outside format: meta.json, the library answer's
// `meta` map and what friends' servers read from each other.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"

namespace vimbrel::meta {

inline constexpr int metaVersion = 7;
inline constexpr int retryVersion = 1;
inline constexpr int maxCast = 10;

struct Episode {
  std::string title;
  std::string overview;
  std::string aired;
  double rating = 0;
};

struct Person {
  std::string name;
  std::string role;
  std::string photo;
};

struct Local {
  std::string title;
  std::string overview;
  std::int64_t tried = 0;
};

// Members in the order of the JSON; every one but `title` and `fetched` is left out when
// empty, zero or false.
struct Meta {
  std::string title;
  std::string overview;
  int year = 0;
  std::string released;
  std::vector<std::string> genres;
  double rating = 0;
  std::string ratedBy;  // only in answers, never stored
  int top = 0;          // only in answers, never stored
  std::string poster;
  std::string backdrop;
  std::string card;
  std::string logo;
  std::map<std::string, Episode> episodes;  // by "season-episode"
  bool missing = false;
  int v = 0;
  std::string source;  // "tmdb", "tvmaze" or "wikipedia"
  std::string imdb;
  Local he;
  std::string trailer;
  std::string collection;
  std::vector<std::string> directors;
  std::vector<Person> cast;
  bool tmdbTried = false;
  std::int64_t pinned = 0;
  std::string cert;
  int age = 0;
  std::int64_t certAt = 0;
  std::int64_t tmdb = 0;
  int tries = 0;
  std::int64_t fetched = 0;
};

void toJson(json::Writer& w, const Episode& e);
void fromJson(json::Reader& r, Episode& e);
void toJson(json::Writer& w, const Person& p);
void fromJson(json::Reader& r, Person& p);
void toJson(json::Writer& w, const Local& l);
void fromJson(json::Reader& r, Local& l);
void toJson(json::Writer& w, const Meta& m);
void fromJson(json::Reader& r, Meta& m);

// The art file names a record uses (poster, backdrop, card, logo, cast photos), empty
// ones left out.
std::vector<std::string> artNames(const Meta& m);

}  // namespace vimbrel::meta
