#include "meta/record.h"

namespace vimbrel::meta {

void toJson(json::Writer& w, const Episode& e) {
  w.beginObject();
  w.fieldOmitEmpty("title", e.title);
  w.fieldOmitEmpty("overview", e.overview);
  w.fieldOmitEmpty("aired", e.aired);
  w.fieldOmitEmpty("rating", e.rating);
  w.endObject();
}

void fromJson(json::Reader& r, Episode& e) {
  r.field("title", e.title);
  r.field("overview", e.overview);
  r.field("aired", e.aired);
  r.field("rating", e.rating);
}

void toJson(json::Writer& w, const Person& p) {
  w.beginObject();
  w.field("name", p.name);
  w.fieldOmitEmpty("role", p.role);
  w.fieldOmitEmpty("photo", p.photo);
  w.endObject();
}

void fromJson(json::Reader& r, Person& p) {
  r.field("name", p.name);
  r.field("role", p.role);
  r.field("photo", p.photo);
}

void toJson(json::Writer& w, const Local& l) {
  w.beginObject();
  w.fieldOmitEmpty("title", l.title);
  w.fieldOmitEmpty("overview", l.overview);
  w.fieldOmitEmpty("tried", l.tried);
  w.endObject();
}

void fromJson(json::Reader& r, Local& l) {
  r.field("title", l.title);
  r.field("overview", l.overview);
  r.field("tried", l.tried);
}

namespace {
bool empty(const Local& l) { return l.title.empty() && l.overview.empty() && l.tried == 0; }
}  // namespace

void toJson(json::Writer& w, const Meta& m) {
  w.beginObject();
  w.field("title", m.title);
  w.fieldOmitEmpty("overview", m.overview);
  w.fieldOmitEmpty("year", m.year);
  w.fieldOmitEmpty("released", m.released);
  w.fieldOmitEmpty("genres", m.genres);
  w.fieldOmitEmpty("rating", m.rating);
  w.fieldOmitEmpty("ratedBy", m.ratedBy);
  w.fieldOmitEmpty("top", m.top);
  w.fieldOmitEmpty("poster", m.poster);
  w.fieldOmitEmpty("backdrop", m.backdrop);
  w.fieldOmitEmpty("card", m.card);
  w.fieldOmitEmpty("logo", m.logo);
  w.fieldOmitEmpty("episodes", m.episodes);
  w.fieldOmitEmpty("missing", m.missing);
  w.fieldOmitEmpty("v", m.v);
  w.fieldOmitEmpty("source", m.source);
  w.fieldOmitEmpty("imdb", m.imdb);
  if (!empty(m.he)) w.field("he", m.he);
  w.fieldOmitEmpty("trailer", m.trailer);
  w.fieldOmitEmpty("collection", m.collection);
  w.fieldOmitEmpty("directors", m.directors);
  w.fieldOmitEmpty("cast", m.cast);
  w.fieldOmitEmpty("tmdbTried", m.tmdbTried);
  w.fieldOmitEmpty("pinned", m.pinned);
  w.fieldOmitEmpty("cert", m.cert);
  w.fieldOmitEmpty("age", m.age);
  w.fieldOmitEmpty("certAt", m.certAt);
  w.fieldOmitEmpty("tmdb", m.tmdb);
  w.fieldOmitEmpty("tries", m.tries);
  w.field("fetched", m.fetched);
  w.endObject();
}

void fromJson(json::Reader& r, Meta& m) {
  r.field("title", m.title);
  r.field("overview", m.overview);
  r.field("year", m.year);
  r.field("released", m.released);
  r.field("genres", m.genres);
  r.field("rating", m.rating);
  r.field("ratedBy", m.ratedBy);
  r.field("top", m.top);
  r.field("poster", m.poster);
  r.field("backdrop", m.backdrop);
  r.field("card", m.card);
  r.field("logo", m.logo);
  r.field("episodes", m.episodes);
  r.field("missing", m.missing);
  r.field("v", m.v);
  r.field("source", m.source);
  r.field("imdb", m.imdb);
  r.field("he", m.he);
  r.field("trailer", m.trailer);
  r.field("collection", m.collection);
  r.field("directors", m.directors);
  r.field("cast", m.cast);
  r.field("tmdbTried", m.tmdbTried);
  r.field("pinned", m.pinned);
  r.field("cert", m.cert);
  r.field("age", m.age);
  r.field("certAt", m.certAt);
  r.field("tmdb", m.tmdb);
  r.field("tries", m.tries);
  r.field("fetched", m.fetched);
}

std::vector<std::string> artNames(const Meta& m) {
  std::vector<std::string> out;
  for (const std::string* name : {&m.poster, &m.backdrop, &m.card, &m.logo}) {
    if (!name->empty()) out.push_back(*name);
  }
  for (const Person& p : m.cast) {
    if (!p.photo.empty()) out.push_back(p.photo);
  }
  return out;
}

}  // namespace vimbrel::meta
