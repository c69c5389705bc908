// What is kept per viewer, as userdata.json holds it: positions, My List, seconds watched
// per day and per title, and the titles hidden from Continue Watching. Every map goes from
// a profile key ("" for the anonymous viewer, a profile id, or "guest:" and a guest
// device's short id) to that viewer's own map.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "json/json.h"

namespace vimbrel::profiles {

// A saved position.
struct Position {
  double pos = 0;            // "pos", seconds
  std::int64_t updated = 0;  // "updated", Unix seconds

  bool operator==(const Position&) const = default;
};

template <class V>
using PerViewer = std::map<std::string, std::map<std::string, V>>;

struct UserData {
  PerViewer<Position> progress;     // "progress": item ID -> position
  PerViewer<std::int64_t> list;     // "list": My List key -> time added, Unix nanoseconds
  PerViewer<double> days;           // "days" (left out when empty): local date -> seconds
  PerViewer<double> titles;         // "titles" (left out when empty): title key -> seconds
  PerViewer<std::int64_t> cwHidden;  // "cwHidden" (left out when empty): key -> Unix seconds

  bool operator==(const UserData&) const = default;
};

template <class F>
void fields(F& f, Position& x) {
  f("pos", x.pos);
  f("updated", x.updated);
}

template <class F>
void fields(F& f, UserData& x) {
  f("progress", x.progress);
  f("list", x.list);
  f.omitEmpty("days", x.days);
  f.omitEmpty("titles", x.titles);
  f.omitEmpty("cwHidden", x.cwHidden);
}

}  // namespace vimbrel::profiles
