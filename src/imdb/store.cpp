#include "imdb/store.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "imdb/dataset.h"
#include "log/log.h"
#include "net/services.h"
#include "safefile/safefile.h"
#include "statefile/statefile.h"

namespace vimbrel::imdb {

namespace {

// Lets the sets and maps of an update be asked with a field's view, without making a
// string for every line of a file of millions.
struct TextHash {
  using is_transparent = void;  // NOLINT(readability-identifier-naming): the name the standard looks for
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// A whole field as a decimal integer; nothing for anything else ("\N", "12a", "").
std::optional<std::int64_t> integer(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A whole field as an average rating. IMDb averages votes of 1 to 10; anything outside
// (0, 10], and NaN or an infinity that a damaged file might spell, is not a rating: it
// would show as nonsense, and JSON cannot even carry the last two.
std::optional<double> rating(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  if (!std::isfinite(v) || v <= 0 || v > 10) return std::nullopt;
  return v;
}

bool hasGenre(std::string_view genres, std::string_view genre) {
  while (true) {
    std::size_t comma = genres.find(',');
    if (genres.substr(0, comma) == genre) return true;
    if (comma == std::string_view::npos) return false;
    genres.remove_prefix(comma + 1);
  }
}

// An episode noted from title.episode: its series and its "season-episode" key.
struct Noted {
  std::string series;
  std::string key;
};

// A title with enough votes for the top list, from title.ratings.
struct Candidate {
  double rating = 0;
  std::int64_t votes = 0;
};

struct Film {
  std::string id;
  double rating = 0;
  std::int64_t votes = 0;
  double score = 0;
};

std::size_t episodeCount(const Data& d) {
  std::size_t n = 0;
  for (const auto& [series, eps] : d.episodes) n += eps.size();
  return n;
}

// The ids an update asks for, and the series among them.
struct Wanted {
  TextSet ids;
  TextSet series;
  bool newID = false;  // an id the last update did not ask for
};

Wanted wantedOf(const std::vector<std::string>& films, const std::vector<std::string>& series, const Data& current) {
  Wanted w;
  for (const auto* list : {&films, &series}) {
    for (const std::string& id : *list) {
      if (id.empty()) continue;
      if (!current.asked.contains(id)) w.newID = true;
      w.ids.insert(id);
      if (list == &series) w.series.insert(id);
    }
  }
  return w;
}

// A time ahead of the clock (the clock was set back) gives no age: read again.
bool olderThan(std::int64_t started, std::int64_t at, std::int64_t age) { return started - at > age || at > started; }

// Episodes of the wanted series from title.episode: episode id -> its series and key.
Result<TextMap<Noted>> readEpisodes(const std::string& base, const TextSet& seriesSet, const Options& options,
                                    const EachOptions& eo) {
  TextMap<Noted> noted;
  if (seriesSet.empty()) return noted;
  bool tooManyEpisodes = false;
  auto read = each(
      base + "/title.episode.tsv.gz",
      [&](Fields f) {
        if (f.size() < 4) return;
        auto s = seriesSet.find(f[1]);
        if (s == seriesSet.end() || f[2] == "\\N" || f[3] == "\\N") return;
        auto season = integer(f[2]);
        auto episode = integer(f[3]);
        if (!season || !episode || *season < 0 || *episode < 0) return;
        if (noted.size() >= options.maxEpisodes && !noted.contains(f[0])) {
          tooManyEpisodes = true;
          return;
        }
        noted.insert_or_assign(std::string(f[0]), Noted{*s, strf("%d-%d", *season, *episode)});
      },
      eo);
  if (read && tooManyEpisodes) {
    read = fail(strf("more than %d episodes of the library's series", options.maxEpisodes));
  }
  if (!read) return fail(read.error());
  return noted;
}

// The titles with enough votes for the top list, and whether there were more of them than
// an update keeps.
struct Candidates {
  TextMap<Candidate> titles;
  bool tooMany = false;
};

// title.ratings: the wanted titles' and the noted episodes' ratings into `next`, and the
// top list's candidates when the list is due (`chart`).
Result<Candidates> readRatings(const std::string& base, const TextSet& wanted, const TextMap<Noted>& noted, bool chart,
                               const Options& options, const EachOptions& eo, Data& next) {
  Candidates candidates;
  auto read = each(
      base + "/title.ratings.tsv.gz",
      [&](Fields f) {
        if (f.size() < 2) return;
        auto r = rating(f[1]);
        if (!r) return;
        if (chart && f.size() >= 3) {
          auto votes = integer(f[2]);
          if (votes && *votes >= chartVotes) {
            if (candidates.titles.size() >= options.maxCandidates && !candidates.titles.contains(f[0])) {
              candidates.tooMany = true;
            } else {
              candidates.titles.insert_or_assign(std::string(f[0]), Candidate{*r, *votes});
            }
          }
        }
        if (wanted.contains(f[0])) next.titles.insert_or_assign(std::string(f[0]), *r);
        if (auto e = noted.find(f[0]); e != noted.end()) next.episodes[e->second.series][e->second.key] = *r;
      },
      eo);
  if (!read) return fail(read.error());
  return candidates;
}

// The candidates that title.basics calls films and not documentaries, in the file's
// order, and the sum of their ratings.
struct ChartFilms {
  Result<void> basics;
  std::vector<Film> list;
  double sum = 0;
};

ChartFilms readChartFilms(const std::string& base, Candidates& candidates, const Options& options,
                          const EachOptions& eo) {
  ChartFilms out;
  if (candidates.tooMany) {
    // Not worth the basics file: a list made of part of the candidates would be wrong.
    out.basics = fail(strf("more than %d titles with %d votes or more", options.maxCandidates, chartVotes));
    return out;
  }
  out.basics = each(
      base + "/title.basics.tsv.gz",
      [&](Fields f) {
        if (f.size() < 9) return;
        auto c = candidates.titles.find(f[0]);
        if (c == candidates.titles.end() || f[1] != "movie" || hasGenre(f[8], "Documentary")) return;
        // Taken out, so that a title listed twice is not ranked twice.
        auto node = candidates.titles.extract(c);
        out.sum += node.mapped().rating;
        out.list.push_back(Film{std::move(node.key()), node.mapped().rating, node.mapped().votes, 0});
      },
      eo);
  return out;
}

// The top list of at least chartSize films: each film's rating weighed against the mean
// by its votes, the best chartSize by rank.
std::map<std::string, int> rankedTop(ChartFilms& films) {
  std::vector<Film>& list = films.list;
  const double m = static_cast<double>(chartVotes);
  const double c = films.sum / static_cast<double>(list.size());
  for (Film& film : list) {
    const double v = static_cast<double>(film.votes);
    film.score = m / (m + v) * c + v / (m + v) * film.rating;
  }
  // Equal scores go by id, so that the same data always gives the same list.
  std::partial_sort(list.begin(), list.begin() + chartSize, list.end(), [](const Film& a, const Film& b) {
    return a.score != b.score ? a.score > b.score : a.id < b.id;
  });
  std::map<std::string, int> top;
  for (int rank = 1; rank <= chartSize; ++rank) top.emplace(std::move(list[rank - 1].id), rank);
  return top;
}

// The new top list, or nothing (logged) when the films are not enough for one.
std::optional<std::map<std::string, int>> chartOf(ChartFilms films) {
  if (!films.basics || films.list.size() < static_cast<std::size_t>(chartSize)) {
    std::optional<Error> why;
    if (!films.basics) why = films.basics.error();
    log::logf("imdb top 250: %v (%d films)", why, films.list.size());
    return std::nullopt;
  }
  return rankedTop(films);
}

}  // namespace

std::int64_t backoff(int failures, std::int64_t first, std::int64_t most) {
  std::int64_t wait = first;
  for (int i = 1; i < failures && wait < most; ++i) wait *= 2;
  return std::min(wait, most);
}

Store::Store(std::string path, Options options)
    : path_(std::move(path)), options_(std::move(options)), data_(std::make_shared<const Data>()) {
  base_ = options_.base.empty() ? net::baseAddress("IMDB") : options_.base;
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

std::unique_ptr<Store> Store::Open(std::string path, Options options) {
  std::unique_ptr<Store> s(new Store(std::move(path), std::move(options)));
  auto bytes = statefile::readIfPresent(s->path_);
  if (!bytes) {
    // The content is IMDb's public data, read again at the first update.
    log::logf("%v", bytes.error());
    return s;
  }
  if (!*bytes) return s;
  Data d;
  if (auto decoded = json::decode(**bytes, d); !decoded) {
    statefile::keepUnreadable(s->path_, **bytes);
    return s;
  }
  WriterLock lock(s->mu_);
  s->data_ = std::make_shared<const Data>(std::move(d));
  return s;
}

std::int64_t Store::now() const {
  if (options_.now) return options_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double Store::Title(const std::string& id) const {
  ReaderLock lock(mu_);
  auto it = data_->titles.find(id);
  return it == data_->titles.end() ? 0 : it->second;
}

int Store::Top(const std::string& id) const {
  ReaderLock lock(mu_);
  auto it = data_->top.find(id);
  return it == data_->top.end() ? 0 : it->second;
}

std::shared_ptr<const std::map<std::string, double>> Store::Episodes(const std::string& id) const {
  ReaderLock lock(mu_);
  auto it = data_->episodes.find(id);
  if (it == data_->episodes.end()) return nullptr;
  // Shares the whole content, which an update replaces rather than changes.
  return std::shared_ptr<const std::map<std::string, double>>(data_, &it->second);
}

Data Store::content() const {
  ReaderLock lock(mu_);
  return *data_;
}

void Store::Stop() { stop_.store(true); }

void Store::save(const Data& d) {
  auto text = json::encode(d);
  if (!text) {
    log::logf("save imdb ratings: %v", text.error());
    return;
  }
  if (auto written = safefile::WriteFile(path_, *text, 0600); !written) {
    log::logf("save imdb ratings: %v", written.error());
  }
}

void Store::Update(const std::vector<std::string>& films, const std::vector<std::string>& series) {
  MutexLock busy(busy_);
  if (stop_.load()) return;
  const std::int64_t started = now();
  if (started < retryAt_) return;  // a recent failure: not again yet

  std::shared_ptr<const Data> current;
  {
    ReaderLock lock(mu_);
    current = data_;
  }
  const Wanted wanted = wantedOf(films, series, *current);
  const bool chart = olderThan(started, current->topFetched, chartEvery) && started >= chartRetryAt_;
  if (!olderThan(started, current->fetched, renewEvery) && !wanted.newID && !chart) return;

  auto failed = [&]() REQUIRES(busy_) {
    ++failures_;
    retryAt_ = started + backoff(failures_, retryFirst, retryMost);
  };
  EachOptions eo;
  eo.timeout = options_.timeout;
  eo.stop = &stop_;

  auto noted = readEpisodes(base_, wanted.series, options_, eo);
  if (!noted) {
    log::logf("imdb episodes: %v", noted.error());
    failed();
    return;
  }

  Data next;
  next.fetched = now();
  for (const std::string& id : wanted.ids) next.asked.emplace(id, true);
  next.top = current->top;
  next.topFetched = current->topFetched;
  auto candidates = readRatings(base_, wanted.ids, *noted, chart, options_, eo, next);
  if (!candidates) {
    log::logf("imdb ratings: %v", candidates.error());
    failed();
    return;
  }

  if (chart) {
    if (auto top = chartOf(readChartFilms(base_, *candidates, options_, eo))) {
      next.top = std::move(*top);
      next.topFetched = now();
      chartFailures_ = 0;
      chartRetryAt_ = 0;
    } else {
      ++chartFailures_;
      chartRetryAt_ = started + backoff(chartFailures_, chartRetryFirst, chartRetryMost);
    }
  }
  publish(*current, std::move(next));
}

// The update's content in place of `current`, the failures forgotten, and the file saved.
void Store::publish(const Data& current, Data next) {
  auto replaced = std::make_shared<const Data>(std::move(next));
  const bool changed =
      replaced->titles != current.titles || replaced->episodes != current.episodes || replaced->top != current.top;
  {
    WriterLock lock(mu_);
    data_ = replaced;
  }
  if (changed) gen_.fetch_add(1);
  failures_ = 0;
  retryAt_ = 0;
  save(*replaced);
  log::logf("imdb: ratings for %d titles and %d episodes", replaced->titles.size(), episodeCount(*replaced));
}

}  // namespace vimbrel::imdb
