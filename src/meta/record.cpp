/*
 * Lists a record's non-empty picture names, the four title pictures first, then the cast photos;
 * repeated names stay repeated.
 */
#include "meta/record.h"

namespace vimbrel::meta {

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
