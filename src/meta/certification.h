// Certifications: the age label of a title and the age it stands for, read from the film
// database's release dates (films) and content ratings (series) by fixed tables. Plain
// functions, no state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/answers.h"

namespace vimbrel::meta {

struct Certification {
  std::string label;  // "" when none
  int age = 0;
};

// The age a country's label stands for; none for a label the tables and its digits do
// not name.
std::optional<int> ageOfLabel(std::string_view country, std::string_view label);
// The label of the first country that has one the tables know, the US first, from the
// labels of each country in order of preference.
Certification certFrom(const std::map<std::string, std::vector<std::string>>& labels);
Certification cert(const TmdbReleases& releases);
Certification cert(const TmdbRatings& ratings);

}  // namespace vimbrel::meta
