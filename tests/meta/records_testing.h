// Records put in place as a job would leave them, without writing meta.json, and the
// records as they stand, for the tests of the metadata component.
#pragma once

#include <string>
#include <utility>

#include "meta/record_store.h"

namespace vimbrel::meta {

inline void put(RecordStore& s, const std::string& key, Meta m) {
  s.change([&](Records& items) { items[key] = std::move(m); });
}

inline void putAll(RecordStore& s, Records records) {
  s.change([&](Records& items) { items = std::move(records); });
}

inline Records all(const RecordStore& s) {
  Records out;
  s.read([&](const Records& items) { out = items; });
  return out;
}

}  // namespace vimbrel::meta
