// Certifications (certification.h): the fixed tables of labels and ages, and the choice
// of one label among the film database's release dates and content ratings.
#include "meta/certification.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::meta {

namespace {

struct LabelAge {
  std::string_view label;
  int age;
};

constexpr LabelAge usAges[] = {
    {"G", 0},     {"PG", 7},     {"PG-13", 13},   {"R", 17},     {"NC-17", 18},  {"TV-Y", 0},
    {"TV-G", 0},  {"TV-Y7", 7},  {"TV-Y7-FV", 7}, {"TV-PG", 7},  {"TV-14", 14},  {"TV-MA", 17},
};

struct CountryLabels {
  std::string_view country;
  std::vector<LabelAge> labels;
};

// Named labels of other countries; a label not named here is read by its digits.
const std::vector<CountryLabels>& countryAges() {
  static const std::vector<CountryLabels> table = {
      {"GB", {{"U", 0}, {"UC", 0}, {"PG", 7}, {"12A", 12}, {"12", 12}, {"15", 15}, {"18", 18}, {"R18", 18}}},
      {"FR", {{"U", 0}, {"TP", 0}, {"TOUS PUBLICS", 0}}},
      {"AU",
       {{"E", 0}, {"G", 0}, {"P", 0}, {"C", 0}, {"PG", 7}, {"M", 15}, {"MA15+", 15}, {"MA 15+", 15}, {"AV15+", 15},
        {"R18+", 18}, {"R 18+", 18}, {"X18+", 18}}},
      {"CA",
       {{"G", 0}, {"C", 0}, {"C8", 8}, {"PG", 7}, {"14A", 14}, {"14+", 14}, {"18A", 18}, {"18+", 18}, {"R", 18},
        {"A", 18}}},
      {"NL", {{"AL", 0}}},
      {"ES", {{"A", 0}, {"APTA", 0}, {"TP", 0}, {"X", 18}}},
      {"BR", {{"L", 0}, {"LIVRE", 0}, {"AL", 0}}},
      {"IL", {{"ALL", 0}}},
  };
  return table;
}

// The countries consulted after the US, in this order.
constexpr std::string_view otherCountries[] = {"GB", "DE", "FR", "IL", "AU", "CA", "NL", "ES", "BR"};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Blanks trimmed and ASCII letters upper-cased; bytes of other scripts stay as they are,
// so such a label matches no table and is read by its digits alone.
std::string normalised(std::string_view label) {
  while (!label.empty() && blank(label.front())) label.remove_prefix(1);
  while (!label.empty() && blank(label.back())) label.remove_suffix(1);
  std::string out(label);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::optional<int> lookup(std::string_view label, const LabelAge* begin, const LabelAge* end) {
  for (const LabelAge* it = begin; it != end; ++it) {
    if (it->label == label) return it->age;
  }
  return std::nullopt;
}

std::string written(int age) { return age == 0 ? std::string("All") : std::to_string(age) + "+"; }

}  // namespace

std::optional<int> ageOfLabel(std::string_view country, std::string_view label) {
  const std::string l = normalised(label);
  if (l.empty()) return std::nullopt;
  if (country == "US") return lookup(l, std::begin(usAges), std::end(usAges));
  for (const CountryLabels& c : countryAges()) {
    if (c.country != country) continue;
    if (auto age = lookup(l, c.labels.data(), c.labels.data() + c.labels.size())) return age;
  }
  int digits = 0;
  int value = 0;
  for (char c : l) {
    if (c < '0' || c > '9') continue;
    if (++digits > 2) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (digits == 0 || value > 21) return std::nullopt;
  return value;
}

Certification certFrom(const std::map<std::string, std::vector<std::string>>& labels) {
  if (auto us = labels.find("US"); us != labels.end()) {
    for (const std::string& label : us->second) {
      if (auto age = ageOfLabel("US", label)) return {normalised(label), *age};
    }
  }
  for (std::string_view country : otherCountries) {
    auto it = labels.find(std::string(country));
    if (it == labels.end()) continue;
    for (const std::string& label : it->second) {
      if (auto age = ageOfLabel(country, label)) return {written(*age), *age};
    }
  }
  return {};
}

Certification cert(const TmdbReleases& releases) {
  std::map<std::string, std::vector<std::string>> labels;
  for (const TmdbReleaseCountry& c : releases.results) {
    std::vector<std::string>& list = labels[c.country];
    // A theatrical label outranks the television and home-video labels of its country.
    for (bool theatrical : {true, false}) {
      for (const TmdbReleaseDate& d : c.dates) {
        if ((d.type == 3) == theatrical && !d.certification.empty()) list.push_back(d.certification);
      }
    }
  }
  return certFrom(labels);
}

Certification cert(const TmdbRatings& ratings) {
  std::map<std::string, std::vector<std::string>> labels;
  for (const TmdbRating& r : ratings.results) {
    if (!r.rating.empty()) labels[r.country].push_back(r.rating);
  }
  return certFrom(labels);
}

}  // namespace vimbrel::meta
