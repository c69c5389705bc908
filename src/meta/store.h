// The metadata store: one record per title key, in memory and in meta.json, with the
// artwork files in art/ beside it, and the sync that keeps them up to date after every
// library scan. Requests to the databases are made with no lock held: titles are chosen
// under the read lock, the network is asked with nothing held, and the results are
// stored under the write lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "media/info.h"
#include "meta/answers.h"
#include "meta/discover.h"
#include "meta/key.h"
#include "meta/record.h"
#include "net/client.h"

namespace vimbrel::meta {

// "not found": the database does not know the title (a 404, or no fitting hit). Every
// other error means the title may be asked for again later.
const Error& errNotFound();

// "lookups are switched off for this title": the store's lookup predicate refused a key.
const Error& errNotAllowed();

inline constexpr const char* userAgent = "Vimbrel/0.1 (self-hosted media server; metadata lookup)";

// One lookup per title key.
struct Ask {
  std::string key;
  std::string show;  // the series name; "" for a film
  std::string title;
  std::string folder;
  int year = 0;
};

// What chooseAsks answers: the asks in order of first occurrence, and the keys whose
// items are all home videos.
struct Asks {
  std::vector<Ask> asks;
  std::set<std::string> home;
};

// The folder-name reader: a folder's name → its title and year, and whether it read one.
struct FolderTitleResult {
  std::string title;
  int year = 0;
  bool ok = false;
};
using FolderTitleFunc = std::function<FolderTitleResult(const std::string& folder)>;
using AllowedFunc = std::function<bool(const std::string& key)>;

// The base addresses of the databases the store asks (no "/" at the end).
struct Bases {
  std::string TVMaze;
  std::string TMDB;       // ".../3"
  std::string TMDBImage;  // ".../t/p"
  std::string Wikipedia;
  std::string Wikidata;
  // The public addresses, or those the environment puts elsewhere (net/services.h).
  static Bases fromServices();
};

// A certification: the age label of a title and the age it stands for.
struct Certification {
  std::string label;  // "" when none
  int age = 0;
};

// The lookups the sync makes. Each unset one is the store's own (chooseAsks, fetchShow,
// lookupFilm, fetchMovieWiki, Pin); tests stand in for them to drive the sync's choices
// and bookkeeping without a database.
struct SyncLookups {
  std::function<Asks(const std::vector<media::Info>& items)> asks;
  std::function<Result<Meta>(const std::string& name, int year, const std::string& tmdbKey)> show;
  std::function<Result<Meta>(const std::string& tmdbKey, bool extended, const Ask& ask)> film;
  std::function<Result<Meta>(const std::string& title, int year)> wiki;
  std::function<Result<void>(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey)> pin;
};

// One entry of the manual match's search: a film-database id for a film, a
// series-database id for a series. The year, overview and poster are left out of the
// JSON when empty.
struct Candidate {
  std::int64_t id = 0;
  std::string title;
  int year = 0;
  std::string overview;
  std::string poster;  // the full address of a small picture
};
void toJson(json::Writer& w, const Candidate& c);
inline constexpr std::size_t maxCandidates = 12;

// Request headers and query values that carry a film-database key.
struct TmdbAuth {
  std::vector<net::Header> headers;
  std::vector<std::pair<std::string, std::string>> query;
};

class Store {
 public:
  // Makes the store and loads meta.json (a missing or unreadable file leaves it empty).
  Store(std::string path, std::string artDir, Bases bases = Bases::fromServices());
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // --- records -------------------------------------------------------------------------
  void SetAllowed(AllowedFunc allowed);
  AllowedFunc allowedFunc() const;
  std::string IMDb(const std::string& key) const;
  // Copies of the records not marked missing, for the answers: no certAt or tmdb, and
  // episodes with their air date only.
  std::map<std::string, Meta> Titles() const;
  std::optional<Episode> EpisodeOf(const std::string& key, int season, int episode) const;
  // A copy of the record of a key, as stored.
  std::optional<Meta> record(const std::string& key) const;
  void Forget(const std::vector<std::string>& keys);
  void ForgetMissing();
  Result<void> writeItems();
  std::uint64_t Gen() const { return gen.load(); }
  bool Syncing() const { return syncing.load(); }
  bool Working() const { return syncing.load() && total.load() > 0; }

  // --- the sync ------------------------------------------------------------------------
  // After a library scan: fetches or renews the records that need it, one title at a
  // time, writing meta.json after each. One run at a time; a second call returns at once.
  void Sync(const std::vector<media::Info>& items, const std::string& tmdbKey);

  // --- requests (no lock held) ---------------------------------------------------------
  // GET with the metadata User-Agent: 200 decodes into `out` (8 MiB at most), 404 is
  // errNotFound, any other status "host: code reason"; transport failures carry no address.
  template <class T>
  Result<void> getJSON(const std::string& url, const std::vector<net::Header>& headers, T& out) const;
  Result<std::string> getBody(const std::string& url, const std::vector<net::Header>& headers) const;
  // Downloads a picture into art/ and answers its file name; "" when there is no address
  // or the download failed (logged).
  std::string download(const std::string& url) const;

  // --- records from the databases ------------------------------------------------------
  Result<Meta> movieByID(std::int64_t id, const std::string& tmdbKey) const;
  Result<Meta> fetchMovie(const std::string& title, int year, const std::string& tmdbKey) const;
  Result<TvShow> getShow(const std::string& url) const;
  Meta buildShow(const TvShow& show, int yearHint, const std::string& tmdbKey) const;
  Result<Meta> showFrom(const std::string& url, const std::string& tmdbKey) const;
  void showExtras(Meta& m, int yearHint, const std::string& tmdbKey) const;
  void artwork(Meta& m, const std::vector<TmdbImage>& backdrops, const std::vector<TmdbImage>& logos) const;

  // --- title matching ------------------------------------------------------------------
  void SetFolderTitle(FolderTitleFunc f);
  FolderTitleFunc folderFunc() const;
  Result<Meta> lookupFilm(const std::string& tmdbKey, bool extended, const Ask& ask) const;
  Result<Meta> retryFilm(const std::string& tmdbKey, const Ask& ask) const;
  Result<std::vector<TmdbHit>> tmdbMovies(const std::string& query, int year, const std::string& tmdbKey) const;
  Result<Meta> fetchShow(const std::string& name, int year, const std::string& tmdbKey) const;
  Result<Meta> showSingle(const std::string& query, int year, const std::string& tmdbKey) const;
  Result<Meta> showListed(const std::string& name, int year, const std::string& country,
                          const std::string& tmdbKey) const;
  // The id of the listed series that fits, 0 when none does.
  Result<std::int64_t> listedShow(const std::string& name, int year, const std::string& country) const;
  // Gives titles marked missing one deep search each, at most n a run; answers how many
  // were handled.
  int RetryMisses(const std::vector<media::Info>& items, const std::string& tmdbKey, int n);

  // --- the manual match (manual_match.cpp) ------------------------------------------
  // Up to maxCandidates entries of the series database (show) or the film database for
  // a text of the user's, in the database's order. A film search needs a film-database key.
  Result<std::vector<Candidate>> Search(bool show, const std::string& query, const std::string& tmdbKey) const;
  // Removes the key's record so that the next sync matches the title afresh; a failed
  // write of meta.json is logged, not reported.
  void Unpin(const std::string& key);

  // --- certifications ------------------------------------------------------------------
  // The certification of a title; none when it has no record or no label is known.
  std::optional<Certification> Cert(const std::string& key) const;
  // Calls `visit` for every record with its title key, label, age and art file names.
  void ArtOf(const std::function<void(const std::string& key, const std::string& label, int age,
                                      const std::vector<std::string>& art)>& visit) const;
  // Fills in missing certifications, at most n titles a run; answers how many were handled.
  int TopUpCerts(const std::string& tmdbKey, int n);
  Result<Certification> showCert(const std::string& title, int year, const std::string& tmdbKey) const;

  // --- the encyclopedia and Hebrew titles ---------------------------------------------
  // The encyclopedia's record of a film: errNotFound when no search hit is a film that
  // fits, the search's own error when the search fails.
  Result<Meta> fetchMovieWiki(const std::string& title, int year) const;
  // The genre names (at most 3) of knowledge-base genre items; none when the labels
  // cannot be read.
  std::vector<std::string> wikiGenres(const std::vector<std::string>& ids) const;
  // Fills in the Hebrew title and overview of the records that need them, one run at a
  // time; a second call while one runs returns at once.
  void Localize(const std::string& tmdbKey);

  // --- discovery (discover.cpp) -------------------------------------------------------
  // lang "he" asks in Hebrew; anything else in English. Without a key each answers "no
  // TMDB key" and asks nothing.
  Result<std::vector<Found>> Discover(const std::string& query, const std::string& lang,
                                      const std::string& tmdbKey) const;
  // The certification of one title ("movie" or "tv", else "unknown kind"); an empty label
  // when the database gives none.
  Result<Certification> DiscoverCert(const std::string& kind, std::int64_t id, const std::string& tmdbKey) const;
  // One title in English, with the Hebrew title, overview and genres over it for "he".
  Result<FoundDetail> DiscoverDetail(const std::string& kind, std::int64_t id, const std::string& lang,
                                     const std::string& tmdbKey) const;
  Result<FoundDetail> detailIn(const std::string& kind, std::int64_t id, const std::string& lang,
                               const std::string& tmdbKey) const;
  // A picture of the image server in one of imageSizes, whole.
  Result<std::string> FetchImage(const std::string& size, const std::string& path) const;
  // Every record not marked missing, under the read lock; `visit` must not call the store.
  void Idents(const std::function<void(const std::string& key, const Ident& ident)>& visit) const;

  // --- pins (manual_match.cpp) ---------------------------------------------------------
  // A manual match: the record of the database's id, stored as pinned to it.
  Result<void> Pin(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey);
  // The sync's renewal of a pinned record: stored only while the record is still pinned to
  // that id (an unpin or another pin made meanwhile wins).
  Result<void> renewPin(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey);
  Result<void> pinTo(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey, bool renewing);

  // --- settings and seams --------------------------------------------------------------
  std::string path;
  std::string artDir;
  Bases bases;
  net::Client client{std::chrono::seconds(20)};
  // Unix seconds now, and the pause between titles; tests replace them.
  std::function<std::int64_t()> now;
  std::function<void(std::chrono::milliseconds)> pause;
  SyncLookups lookups;

  // --- state -----------------------------------------------------------------------------
  mutable std::shared_mutex mu;
  std::map<std::string, Meta> items;             // under mu
  AllowedFunc allowed;                           // under mu
  std::optional<std::map<std::string, std::int64_t>> failed;  // under mu; in memory only
  std::set<std::string> home;                    // under mu
  FolderTitleFunc folderTitle;                   // under mu
  std::atomic<bool> syncing{false};
  std::atomic<int> done{0};
  std::atomic<int> total{0};
  std::atomic<std::uint64_t> gen{0};
  std::atomic<bool> retrying{false};
  std::atomic<bool> toppingUp{false};
  std::atomic<bool> localizing{false};
  // The keys whose Hebrew request failed last, with the order of the failures; under mu,
  // in memory only. A run asks them after every other title.
  std::map<std::string, std::uint64_t> hebrewFailed;
  std::uint64_t hebrewFailures = 0;  // under mu
};

// --- helpers of the records and the matching (no store needed) --------------------------
inline constexpr std::int64_t retryFailed = 6 * 3600;
inline constexpr std::int64_t retryMissing = 7 * 24 * 3600;
inline constexpr std::int64_t renewShows = 3 * 24 * 3600;
inline constexpr int maxReasksPerSync = 10;
inline constexpr int maxExtraRequests = 4;
inline constexpr int maxYearGap = 3;
inline constexpr std::int64_t retryHebrew = 30 * 24 * 3600;

TmdbAuth tmdbAuth(const std::string& key);
// The query of a film-database request: the given values and the key's own, form-encoded.
std::string tmdbQuery(std::vector<std::pair<std::string, std::string>> values, const TmdbAuth& auth);
// A transport error of the client as the store reports it: named, and free of the address.
Error withoutURL(const Error& e);
// The first four characters of a date as a number; 0 when shorter or not digits.
int yearOf(std::string_view date);
// HTML to plain text: tags removed, character references replaced, blanks trimmed.
std::string plain(std::string_view html);
// The art file name of a picture address: 16 hex digits of its SHA-1 and ".png"/".jpg".
std::string artName(std::string_view url);
// Whether a film-database picture path looks like its image server's own ("/" and
// letters, digits, "._-", no ".."), so that an address made of it stays on that server.
bool picturePath(std::string_view p);
// The chosen English picture's path ("" when none), PNG only when asked.
std::string best(const std::vector<TmdbImage>& pictures, bool pngOnly);
std::string trailer(const std::vector<TmdbVideo>& videos);
// One path segment: everything but letters, digits and "-._~" as %XX, and a segment of
// only dots escaped whole, so that it never walks up the path.
std::string pathSegment(std::string_view s);
// The values of a property of a knowledge-base item in `entities` (the answer's
// `entities` object), in order: item ids, times without their leading "+", or texts.
std::vector<std::string> claimValues(const boost::json::value& entities, std::string_view item,
                                     std::string_view property);
// Whether the text holds a character of the Hebrew script.
bool hasHebrew(std::string_view text);

Asks chooseAsks(const std::vector<media::Info>& items);
std::vector<std::string> words(std::string_view text);
bool sameWords(std::string_view a, std::string_view b);
bool sameTitle(std::string_view title, int year, std::string_view found, int foundYear);
bool otherScript(std::string_view text);
bool movieHitOK(std::string_view title, int year, const TmdbHit& hit);
std::vector<std::string> splitParts(std::string_view title);
struct CountryTag {
  std::string base;
  std::string country;  // "" when none
  bool explicitTag = false;
};
CountryTag countryTag(std::string_view name);
std::int64_t pickListed(const std::vector<TvHit>& hits, std::string_view name, int year,
                        std::string_view country);  // 0 = none
std::int64_t pickShow(std::string_view title, int year, const std::vector<TmdbShow>& results);  // 0 = none
std::string showAddress(std::string_view base, std::int64_t id);

// The film-database search steps of a deep search.
struct Step {
  std::string query;
  int year = 0;
  std::function<std::int64_t(const std::vector<TmdbHit>&)> pick;  // 0 = none fits
};
std::vector<Step> filmSteps(const Ask& ask, const FolderTitleFunc& folder);

// --- certifications ------------------------------------------------------------------------
std::optional<int> ageOfLabel(std::string_view country, std::string_view label);
Certification certFrom(const std::map<std::string, std::vector<std::string>>& labels);
Certification cert(const TmdbReleases& releases);
Certification cert(const TmdbRatings& ratings);

template <class T>
Result<void> Store::getJSON(const std::string& url, const std::vector<net::Header>& headers, T& out) const {
  auto body = getBody(url, headers);
  if (!body) return std::unexpected(body.error());
  return json::decode(*body, out);
}

}  // namespace vimbrel::meta
