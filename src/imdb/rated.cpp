// The library answer's ratings: metadata records, already encoded, edited in place.
// The record's members keep the order the metadata store wrote them in (the answer's
// bytes, and so its tag, depend on it), so a record is parsed into Boost.JSON's object,
// which keeps its members in the text's order, and written back member by member.
#include <boost/json.hpp>

#include <string_view>

#include "imdb/store.h"

namespace vimbrel::imdb {

namespace {

namespace bj = boost::json;

void writeInOrder(json::Writer& w, const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: w.null(); break;
    case bj::kind::bool_: w.boolean(v.get_bool()); break;
    case bj::kind::int64: w.integer(v.get_int64()); break;
    case bj::kind::uint64: w.unsignedInteger(v.get_uint64()); break;
    case bj::kind::double_: w.number(v.get_double()); break;
    case bj::kind::string: w.string(std::string_view(v.get_string())); break;
    case bj::kind::array:
      w.beginArray();
      for (const bj::value& e : v.get_array()) writeInOrder(w, e);
      w.endArray();
      break;
    case bj::kind::object:
      w.beginObject();
      for (const auto& kv : v.get_object()) {
        w.key(std::string_view(kv.key()));
        writeInOrder(w, kv.value());
      }
      w.endObject();
      break;
  }
}

// The members a record writes before "rating"; "ratedBy" and "top" follow it.
bool beforeRating(std::string_view key) {
  return key == "title" || key == "overview" || key == "year" || key == "released" || key == "genres";
}

// An episode's members are title, overview, aired, rating: the rating goes last.
bj::value rateEpisode(const bj::value& ep, double rating) {
  const bj::object* o = ep.if_object();
  if (o == nullptr) return ep;
  bj::object out;
  for (const auto& kv : *o) {
    if (kv.key() != "rating") out.emplace(kv.key(), kv.value());
  }
  if (rating > 0) out.emplace("rating", rating);
  return out;
}

}  // namespace

void Store::rate(std::map<std::string, std::string>& records) const {
  std::shared_ptr<const Data> d;
  {
    std::shared_lock lock(mu_);
    d = data_;
  }
  if (d->titles.empty() && d->top.empty() && d->episodes.empty()) return;
  for (auto& [key, text] : records) {
    // Most records of a library without ratings need no parsing at all.
    if (text.find("\"imdb\"") == std::string::npos) continue;
    auto parsed = json::parse(text);
    if (!parsed) continue;
    const bj::object* rec = parsed->if_object();
    if (rec == nullptr) continue;
    const bj::value* idv = rec->if_contains("imdb");
    if (idv == nullptr || !idv->is_string() || idv->get_string().empty()) continue;
    const std::string id(idv->get_string());

    double rating = 0;
    if (auto it = d->titles.find(id); it != d->titles.end()) rating = it->second;
    int top = 0;
    if (auto it = d->top.find(id); it != d->top.end()) top = it->second;
    const std::map<std::string, double>* eps = nullptr;
    if (auto it = d->episodes.find(id); it != d->episodes.end() && !it->second.empty()) eps = &it->second;
    const bool hasTop = rec->if_contains("top") != nullptr;
    if (rating <= 0 && top <= 0 && eps == nullptr && !hasTop) continue;

    bj::object out;
    bool placed = false;
    const bj::value* ownRating = rec->if_contains("rating");
    const bj::value* ownRatedBy = rec->if_contains("ratedBy");
    auto place = [&] {
      placed = true;
      if (rating > 0) {
        out.emplace("rating", rating);
        out.emplace("ratedBy", "imdb");
      } else {
        if (ownRating != nullptr) out.emplace("rating", *ownRating);
        if (ownRatedBy != nullptr) out.emplace("ratedBy", *ownRatedBy);
      }
      if (top > 0) out.emplace("top", top);
    };
    for (const auto& kv : *rec) {
      const std::string_view k = kv.key();
      if (k == "rating" || k == "ratedBy" || k == "top") continue;
      if (!placed && !beforeRating(k)) place();
      if (k == "episodes" && eps != nullptr && kv.value().is_object()) {
        bj::object episodes;
        for (const auto& ep : kv.value().get_object()) {
          auto r = eps->find(std::string(ep.key()));
          episodes.emplace(ep.key(), rateEpisode(ep.value(), r == eps->end() ? 0 : r->second));
        }
        out.emplace(k, std::move(episodes));
        continue;
      }
      out.emplace(k, kv.value());
    }
    if (!placed) place();

    json::Writer w;
    writeInOrder(w, bj::value(std::move(out)));
    if (!w.failed()) text = w.take();
  }
}

}  // namespace vimbrel::imdb
