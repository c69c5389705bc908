// Certifications: the age label of a title and the age it stands for, read from the
// film database's release dates (films) and content ratings (series) by fixed tables,
// and the background top-up of the records that have none yet.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>

#include <boost/json.hpp>

#include "base/text.h"
#include "log/log.h"
#include "meta/discover.h"
#include "meta/store.h"

namespace vimbrel::meta {

namespace {

// A title without a label is asked again this long after its last attempt.
constexpr std::int64_t certRetry = 30 * 24 * 3600;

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

// One path segment with everything but unreserved characters escaped.
std::string segment(std::string_view s) { return text::percentEncode(s, text::PercentForm::component); }

struct Job {
  std::string key;
  std::string imdb;
  std::int64_t tmdb = 0;
  bool show = false;
  std::string title;
  int year = 0;
};

// The id of the first entry of a find answer's `movie_results`, 0 when there is none.
// Only that id is read, so no other member of the entries can spoil the answer.
Result<std::int64_t> firstFilmID(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  const boost::json::object* obj = parsed->if_object();
  if (obj == nullptr) return fail("find: the answer is not an object");
  const boost::json::value* list = obj->if_contains("movie_results");
  if (list == nullptr || !list->is_array() || list->as_array().empty()) return 0;
  const boost::json::object* first = list->as_array().front().if_object();
  if (first == nullptr) return 0;
  const boost::json::value* id = first->if_contains("id");
  if (id == nullptr) return 0;
  std::int64_t v = 0;
  if (id->is_int64()) {
    v = id->as_int64();
  } else if (id->is_uint64()) {
    v = id->as_uint64() <= static_cast<std::uint64_t>(kMaxTitleID) ? static_cast<std::int64_t>(id->as_uint64()) : 0;
  }
  return v >= 1 && v <= kMaxTitleID ? v : 0;
}

// Clears the flag when the run ends, however it ends.
struct FlagRelease {
  std::atomic<bool>& flag;
  ~FlagRelease() { flag.store(false); }
};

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
    std::vector<std::string>& list = labels[c.iso_3166_1];
    // A theatrical label outranks the television and home-video labels of its country.
    for (bool theatrical : {true, false}) {
      for (const TmdbReleaseDate& d : c.release_dates) {
        if ((d.type == 3) == theatrical && !d.certification.empty()) list.push_back(d.certification);
      }
    }
  }
  return certFrom(labels);
}

Certification cert(const TmdbRatings& ratings) {
  std::map<std::string, std::vector<std::string>> labels;
  for (const TmdbRating& r : ratings.results) {
    if (!r.rating.empty()) labels[r.iso_3166_1].push_back(r.rating);
  }
  return certFrom(labels);
}

std::optional<Certification> Store::Cert(const std::string& key) const {
  std::shared_lock lock(mu);
  auto it = items.find(key);
  if (it == items.end() || it->second.missing || it->second.cert.empty()) return std::nullopt;
  return Certification{it->second.cert, it->second.age};
}

void Store::ArtOf(const std::function<void(const std::string& key, const std::string& label, int age,
                                            const std::vector<std::string>& art)>& visit) const {
  std::shared_lock lock(mu);
  std::vector<std::string> names;
  for (const auto& [key, m] : items) {
    if (m.missing) continue;
    names.clear();
    names.push_back(m.poster);
    names.push_back(m.backdrop);
    names.push_back(m.card);
    names.push_back(m.logo);
    for (const Person& p : m.cast) names.push_back(p.photo);
    visit(key, m.cert, m.age, names);
  }
}

Result<Certification> Store::showCert(const std::string& title, int year, const std::string& tmdbKey) const {
  const TmdbAuth auth = tmdbAuth(tmdbKey);
  TmdbShows found;
  if (auto got = getJSON(bases.TMDB + "/search/tv?" + tmdbQuery({{"query", title}}, auth), auth.headers, found);
      !got) {
    return std::unexpected(got.error());
  }
  const std::int64_t id = pickShow(title, year, found.results);
  if (id == 0) return Certification{};
  TmdbRatings ratings;
  // The key goes as its query value and, for a bearer key, as its header too:
  // without it a bearer key would send no credentials at all.
  if (auto got = getJSON(bases.TMDB + "/tv/" + std::to_string(id) + "/content_ratings?" + tmdbQuery({}, auth),
                         auth.headers, ratings);
      !got) {
    return std::unexpected(got.error());
  }
  return cert(ratings);
}

int Store::TopUpCerts(const std::string& tmdbKey, int n) {
  if (tmdbKey.empty() || n <= 0 || syncing.load()) return 0;
  bool expected = false;
  if (!toppingUp.compare_exchange_strong(expected, true)) return 0;
  FlagRelease release{toppingUp};

  const auto clock = [this] { return now ? now() : static_cast<std::int64_t>(std::time(nullptr)); };
  const std::int64_t started = clock();

  std::vector<Job> jobs;
  AllowedFunc allow;
  {
    std::shared_lock lock(mu);
    allow = allowed;
    // The walk starts at a random record: a title whose request keeps failing ends every
    // run, and a fixed order would put it first each time and starve all the others.
    std::size_t start = 0;
    if (!items.empty()) {
      static std::mutex rngMu;
      static std::minstd_rand rng(std::random_device{}());
      std::lock_guard g(rngMu);
      start = std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(rng);
    }
    auto it = items.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(start));
    for (std::size_t seen = 0; seen < items.size(); ++seen, ++it) {
      if (it == items.end()) it = items.begin();
      const auto& [key, m] = *it;
      if (m.missing || home.contains(key) || !m.cert.empty()) continue;
      if (started - m.certAt < certRetry) continue;
      Job job;
      job.key = key;
      if (key.starts_with("movie:") && m.source == "tmdb") {
        job.tmdb = m.tmdb != 0 ? m.tmdb : m.pinned;
        job.imdb = m.imdb;
        if (job.tmdb == 0 && job.imdb.empty()) continue;
      } else if (key.starts_with("show:")) {
        job.show = true;
        job.title = m.title;
        job.year = m.year;
      } else {
        continue;  // a film the encyclopedia described: the film database does not know it
      }
      jobs.push_back(std::move(job));
    }
  }
  // The lookup switch is the server's and takes its locks: asked with none of ours held.
  if (allow) std::erase_if(jobs, [&](const Job& j) { return !allow(j.key); });
  if (jobs.size() > static_cast<std::size_t>(n)) jobs.resize(static_cast<std::size_t>(n));

  const TmdbAuth auth = tmdbAuth(tmdbKey);
  // The film-database id of a film known by its IMDb id alone; 0 when none is listed.
  const auto findFilm = [this](const std::string& imdb, const TmdbAuth& a) -> Result<std::int64_t> {
    auto body = getBody(bases.TMDB + "/find/" + segment(imdb) + "?" + tmdbQuery({{"external_source", "imdb_id"}}, a),
                        a.headers);
    if (!body) return std::unexpected(body.error());
    return firstFilmID(*body);
  };
  int handled = 0;
  for (const Job& job : jobs) {
    Certification found;
    std::int64_t foundID = 0;
    Result<void> asked;
    if (job.show) {
      auto c = showCert(job.title, job.year, tmdbKey);
      if (c) {
        found = *c;
      } else {
        asked = std::unexpected(c.error());
      }
    } else {
      std::int64_t id = job.tmdb;
      if (id == 0) {
        auto got = findFilm(job.imdb, auth);
        if (got) {
          id = *got;
        } else {
          asked = std::unexpected(got.error());
        }
        foundID = id;
      }
      if (asked && id != 0) {
        TmdbReleases releases;
        asked = getJSON(bases.TMDB + "/movie/" + std::to_string(id) + "/release_dates?" + tmdbQuery({}, auth),
                        auth.headers, releases);
        if (asked) found = cert(releases);
      }
    }
    if (!asked) {
      if (!asked.error().is(errNotFound())) {
        log::logf("age rating %s: %v", job.key, asked.error());
        break;
      }
      found = {};  // the database does not know the title: no label, asked again later
    }
    {
      std::unique_lock lock(mu);
      auto it = items.find(job.key);
      if (it != items.end() && it->second.cert.empty()) {
        Meta& m = it->second;
        m.cert = found.label;
        m.age = found.age;
        m.certAt = clock();
        if (foundID != 0 && m.tmdb == 0) m.tmdb = foundID;
        gen.fetch_add(1);
      }
    }
    ++handled;
    if (pause) {
      pause(std::chrono::milliseconds(200));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  if (!jobs.empty()) {
    if (auto saved = writeItems(); !saved) log::logf("save metadata: %v", saved.error());
  }
  return handled;
}

}  // namespace vimbrel::meta
