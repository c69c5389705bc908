// A library index file (library.v2.json) written by a test or a benchmark, so that a
// server starts with the items it is given as a scan would have left them.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "media/info.h"

namespace vimbrel::testing {

// One item of the index: its path and its record.
struct IndexEntry {
  std::string path;
  media::Info info;
};
inline void toJson(json::Writer& w, const IndexEntry& e) {
  w.beginObject();
  w.field("path", e.path);
  w.field("info", e.info);
  w.endObject();
}

// Writes the items (each under its own Path) as the index file at `file`.
inline bool writeLibraryIndex(const std::string& file, const std::vector<media::Info>& items) {
  std::vector<IndexEntry> entries;
  for (const media::Info& i : items) entries.push_back({i.Path, i});
  auto text = json::encode(entries);
  if (!text) return false;
  std::ofstream out(file);
  out << *text;
  return static_cast<bool>(out.flush());
}

}  // namespace vimbrel::testing
