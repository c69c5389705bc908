/*
 * Keeps the fields in one flat list that lookups scan from the front, so list order decides which
 * of several values get returns. The views handed out point into the stored strings and may dangle
 * once the list changes.
 */
#include "http/headers.h"

#include <algorithm>

#include "base/text.h"

namespace vimbrel::http {

using text::equalsIgnoreCase;

std::string_view Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (equalsIgnoreCase(n, name)) return v;
  }
  return {};
}

// Tells a field with an empty value from a missing one, which get cannot.
bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : fields_) {
    if (equalsIgnoreCase(n, name)) out.emplace_back(v);
  }
  return out;
}

// Overwrites the first match in place, so the field keeps its position and its original spelling.
void Headers::set(std::string_view name, std::string_view value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(std::string(name), std::string(value));
    return;
  }
  it->second.assign(value);
  // Starts after the field just updated, which would otherwise be erased with its duplicates.
  fields_.erase(std::remove_if(std::next(it), fields_.end(), [&](const Field& f) { return equalsIgnoreCase(f.first, name); }),
                fields_.end());
}

void Headers::add(std::string_view name, std::string_view value) { fields_.emplace_back(std::string(name), std::string(value)); }

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
}

}  // namespace vimbrel::http
