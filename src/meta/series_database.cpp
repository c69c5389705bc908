// The series database's client (series_database.h).
#include "meta/series_database.h"

#include "base/format.h"
#include "meta/text.h"

namespace vimbrel::meta {

namespace {

// Lists of a record taken from an answer are kept to a size a page can show; an answer
// may carry any number of entries.
constexpr std::size_t maxGenres = 20;
constexpr std::size_t maxEpisodes = 20000;

// The name "embed[]" goes in twice, once per part, so the values are a list of pairs in which a
// repeated name is kept.
std::string embedQuery() { return net::formEncode({{"embed[]", "episodes"}, {"embed[]", "cast"}}); }

}  // namespace

std::string showAddress(std::string_view base, std::int64_t id) {
  return strf("%s/shows/%d?%s", base, id, embedQuery());
}

// Only a reference to `requests` is held, so that object must outlive this one. Paths are appended
// with their own leading "/", so `base` comes without one at its end.
SeriesDatabase::SeriesDatabase(const Requests& requests, std::string base)
    : requests_(requests), base_(std::move(base)) {}

Result<TvShow> SeriesDatabase::show(const std::string& url) const {
  TvShow show;
  if (auto got = requests_.getJSON(url, {}, show); !got) return std::unexpected(got.error());
  return show;
}

// Asks for the same embeds as showAddress, so that the answer can go straight to record() with its
// episodes and cast.
Result<TvShow> SeriesDatabase::bestHit(const std::string& query) const {
  return show(base_ + "/singlesearch/shows?" +
              net::formEncode({{"q", query}, {"embed[]", "episodes"}, {"embed[]", "cast"}}));
}

Result<std::vector<TvHit>> SeriesDatabase::hits(const std::string& name) const {
  std::vector<TvHit> hits;
  auto got = requests_.getJSON(base_ + "/search/shows?" + net::formEncode({{"q", name}}), {}, hits);
  if (!got) return std::unexpected(got.error());
  return hits;
}

Result<std::vector<TvFound>> SeriesDatabase::searchForMatch(const std::string& query) const {
  std::vector<TvFound> entries;
  auto got = requests_.getJSON(base_ + "/search/shows?" + net::formEncode({{"q", query}}), {}, entries);
  if (!got) return std::unexpected(got.error());
  return entries;
}

// Reports no error: a failed request for the picture list costs the record its backdrop and
// nothing else.
Meta SeriesDatabase::record(const TvShow& show) const {
  Meta m;
  m.title = show.name;
  m.overview = plain(show.summary);
  m.released = show.premiered;
  m.year = yearOf(show.premiered);
  for (const std::string& g : show.genres) {
    if (m.genres.size() == maxGenres) break;
    m.genres.push_back(g);
  }
  m.rating = show.rating.average;
  m.source = "tvmaze";
  m.imdb = show.externals.imdb;
  for (const TvEpisode& e : show.embedded.episodes) {
    // Season 2, number 5 gives "2-5", the form in which Store::EpisodeOf looks an episode up.
    std::string key = strf("%d-%d", e.season, e.number);
    // At the cap new keys are skipped, but the loop goes on: an entry repeating a stored key still
    // replaces it, so the last duplicate wins throughout.
    if (m.episodes.size() == maxEpisodes && !m.episodes.contains(key)) continue;
    m.episodes[key] = Episode{e.name, plain(e.summary), e.airdate, 0};
  }
  if (show.image) m.poster = requests_.download(show.image->original);
  for (const TvCast& c : show.embedded.cast) {
    // Checked before the download, so no photo is fetched for a person who would not be kept.
    if (m.cast.size() == static_cast<std::size_t>(maxCast)) break;
    Person p{c.person, c.character, {}};
    if (!c.personImage.empty()) p.photo = requests_.download(c.personImage);
    m.cast.push_back(std::move(p));
  }
  std::vector<TvPicture> pictures;
  // Backgrounds are not part of the series answer and need a request of their own. The first one
  // listed is taken, and the loop stops there so that only one is downloaded.
  if (requests_.getJSON(strf("%s/shows/%d/images", base_, show.id), {}, pictures)) {
    for (const TvPicture& p : pictures) {
      if (p.type == "background") {
        m.backdrop = requests_.download(p.resolutions.original.url);
        break;
      }
    }
  }
  return m;
}

}  // namespace vimbrel::meta
