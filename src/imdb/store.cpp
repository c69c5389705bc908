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
  s->data_ = std::make_shared<const Data>(std::move(d));
  return s;
}

std::int64_t Store::now() const {
  if (options_.now) return options_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double Store::Title(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = data_->titles.find(id);
  return it == data_->titles.end() ? 0 : it->second;
}

int Store::Top(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = data_->top.find(id);
  return it == data_->top.end() ? 0 : it->second;
}

std::shared_ptr<const std::map<std::string, double>> Store::Episodes(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = data_->episodes.find(id);
  if (it == data_->episodes.end()) return nullptr;
  // Shares the whole content, which an update replaces rather than changes.
  return std::shared_ptr<const std::map<std::string, double>>(data_, &it->second);
}

Data Store::content() const {
  std::shared_lock lock(mu_);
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
  std::lock_guard busy(busy_);
  if (stop_.load()) return;
  const std::int64_t started = now();
  if (started < retryAt_) return;  // a recent failure: not again yet

  std::shared_ptr<const Data> current;
  {
    std::shared_lock lock(mu_);
    current = data_;
  }
  TextSet wanted, seriesSet;
  bool newID = false;
  for (const auto* list : {&films, &series}) {
    for (const std::string& id : *list) {
      if (id.empty()) continue;
      if (!current->asked.contains(id)) newID = true;
      wanted.insert(id);
      if (list == &series) seriesSet.insert(id);
    }
  }
  // A time ahead of the clock (the clock was set back) gives no age: read again.
  auto olderThan = [&](std::int64_t at, std::int64_t age) { return started - at > age || at > started; };
  const bool chart = olderThan(current->topFetched, chartEvery) && started >= chartRetryAt_;
  if (!olderThan(current->fetched, renewEvery) && !newID && !chart) return;

  auto failed = [&] {
    ++failures_;
    retryAt_ = started + backoff(failures_, retryFirst, retryMost);
  };
  EachOptions eo;
  eo.timeout = options_.timeout;
  eo.stop = &stop_;

  // Episodes of the wanted series: episode id -> its series and key.
  TextMap<Noted> noted;
  bool tooManyEpisodes = false;
  if (!seriesSet.empty()) {
    auto read = each(
        base_ + "/title.episode.tsv.gz",
        [&](Fields f) {
          if (f.size() < 4) return;
          auto s = seriesSet.find(f[1]);
          if (s == seriesSet.end() || f[2] == "\\N" || f[3] == "\\N") return;
          auto season = integer(f[2]);
          auto episode = integer(f[3]);
          if (!season || !episode || *season < 0 || *episode < 0) return;
          if (noted.size() >= options_.maxEpisodes && !noted.contains(f[0])) {
            tooManyEpisodes = true;
            return;
          }
          noted.insert_or_assign(std::string(f[0]), Noted{*s, strf("%d-%d", *season, *episode)});
        },
        eo);
    if (read && tooManyEpisodes) {
      read = fail(strf("more than %d episodes of the library's series", options_.maxEpisodes));
    }
    if (!read) {
      log::logf("imdb episodes: %v", read.error());
      failed();
      return;
    }
  }

  Data next;
  next.fetched = now();
  for (const std::string& id : wanted) next.asked.emplace(id, true);
  next.top = current->top;
  next.topFetched = current->topFetched;

  TextMap<Candidate> candidates;
  bool tooManyCandidates = false;
  auto read = each(
      base_ + "/title.ratings.tsv.gz",
      [&](Fields f) {
        if (f.size() < 2) return;
        auto r = rating(f[1]);
        if (!r) return;
        if (chart && f.size() >= 3) {
          auto votes = integer(f[2]);
          if (votes && *votes >= chartVotes) {
            if (candidates.size() >= options_.maxCandidates && !candidates.contains(f[0])) {
              tooManyCandidates = true;
            } else {
              candidates.insert_or_assign(std::string(f[0]), Candidate{*r, *votes});
            }
          }
        }
        if (wanted.contains(f[0])) next.titles.insert_or_assign(std::string(f[0]), *r);
        if (auto e = noted.find(f[0]); e != noted.end()) next.episodes[e->second.series][e->second.key] = *r;
      },
      eo);
  if (!read) {
    log::logf("imdb ratings: %v", read.error());
    failed();
    return;
  }

  if (chart) {
    std::vector<Film> list;
    double sum = 0;
    Result<void> basics;
    if (tooManyCandidates) {
      // Not worth the basics file: a list made of part of the candidates would be wrong.
      basics = fail(strf("more than %d titles with %d votes or more", options_.maxCandidates, chartVotes));
    } else {
      basics = each(
          base_ + "/title.basics.tsv.gz",
          [&](Fields f) {
            if (f.size() < 9) return;
            auto c = candidates.find(f[0]);
            if (c == candidates.end() || f[1] != "movie" || hasGenre(f[8], "Documentary")) return;
            // Taken out, so that a title listed twice is not ranked twice.
            auto node = candidates.extract(c);
            sum += node.mapped().rating;
            list.push_back(Film{std::move(node.key()), node.mapped().rating, node.mapped().votes, 0});
          },
          eo);
    }
    if (!basics || list.size() < static_cast<std::size_t>(chartSize)) {
      std::optional<Error> why;
      if (!basics) why = basics.error();
      log::logf("imdb top 250: %v (%d films)", why, list.size());
      ++chartFailures_;
      chartRetryAt_ = started + backoff(chartFailures_, chartRetryFirst, chartRetryMost);
    } else {
      const double m = static_cast<double>(chartVotes);
      const double c = sum / static_cast<double>(list.size());
      for (Film& film : list) {
        const double v = static_cast<double>(film.votes);
        film.score = m / (m + v) * c + v / (m + v) * film.rating;
      }
      // Equal scores go by id, so that the same data always gives the same list.
      std::partial_sort(list.begin(), list.begin() + chartSize, list.end(), [](const Film& a, const Film& b) {
        return a.score != b.score ? a.score > b.score : a.id < b.id;
      });
      next.top.clear();
      for (int rank = 1; rank <= chartSize; ++rank) next.top.emplace(std::move(list[rank - 1].id), rank);
      next.topFetched = now();
      chartFailures_ = 0;
      chartRetryAt_ = 0;
    }
  }

  auto replaced = std::make_shared<const Data>(std::move(next));
  const bool changed = replaced->titles != current->titles || replaced->episodes != current->episodes ||
                       replaced->top != current->top;
  {
    std::unique_lock lock(mu_);
    data_ = replaced;
  }
  if (changed) gen_.fetch_add(1);
  failures_ = 0;
  retryAt_ = 0;
  save(*replaced);
  log::logf("imdb: ratings for %d titles and %d episodes", replaced->titles.size(), episodeCount(*replaced));
}

}  // namespace vimbrel::imdb
