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

// Each record says its fields once (json.h), in the order of the JSON.
struct Episode {
  std::string title;
  std::string overview;
  std::string aired;
  double rating = 0;
};
template <class F>
void fields(F& f, Episode& e) {
  f.omitEmpty("title", e.title);
  f.omitEmpty("overview", e.overview);
  f.omitEmpty("aired", e.aired);
  f.omitEmpty("rating", e.rating);
}

struct Person {
  std::string name;
  std::string role;
  std::string photo;
};
template <class F>
void fields(F& f, Person& p) {
  f("name", p.name);
  f.omitEmpty("role", p.role);
  f.omitEmpty("photo", p.photo);
}

// The Hebrew title and overview, and when they were last asked for; a record leaves the
// whole of it out while it is empty.
struct Local {
  std::string title;
  std::string overview;
  std::int64_t tried = 0;
  bool empty() const { return title.empty() && overview.empty() && tried == 0; }
};
template <class F>
void fields(F& f, Local& l) {
  f.omitEmpty("title", l.title);
  f.omitEmpty("overview", l.overview);
  f.omitEmpty("tried", l.tried);
}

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

template <class F>
void fields(F& f, Meta& m) {
  f("title", m.title);
  f.omitEmpty("overview", m.overview);
  f.omitEmpty("year", m.year);
  f.omitEmpty("released", m.released);
  f.omitEmpty("genres", m.genres);
  f.omitEmpty("rating", m.rating);
  f.omitEmpty("ratedBy", m.ratedBy);
  f.omitEmpty("top", m.top);
  f.omitEmpty("poster", m.poster);
  f.omitEmpty("backdrop", m.backdrop);
  f.omitEmpty("card", m.card);
  f.omitEmpty("logo", m.logo);
  f.omitEmpty("episodes", m.episodes);
  f.omitEmpty("missing", m.missing);
  f.omitEmpty("v", m.v);
  f.omitEmpty("source", m.source);
  f.omitEmpty("imdb", m.imdb);
  f.omitEmpty("he", m.he);
  f.omitEmpty("trailer", m.trailer);
  f.omitEmpty("collection", m.collection);
  f.omitEmpty("directors", m.directors);
  f.omitEmpty("cast", m.cast);
  f.omitEmpty("tmdbTried", m.tmdbTried);
  f.omitEmpty("pinned", m.pinned);
  f.omitEmpty("cert", m.cert);
  f.omitEmpty("age", m.age);
  f.omitEmpty("certAt", m.certAt);
  f.omitEmpty("tmdb", m.tmdb);
  f.omitEmpty("tries", m.tries);
  f("fetched", m.fetched);
}

// The art file names a record uses (poster, backdrop, card, logo, cast photos), empty
// ones left out.
std::vector<std::string> artNames(const Meta& m);

}  // namespace vimbrel::meta
