/*
 * Asks the subtitle services in turn and returns the first file that reads as a subtitle.
 * searchSubs calls fetch on each provider that supports the language; fetch queries the service's
 * list, picks the upload whose name best matches the item's file name, and downloads it. The
 * requests all pass through SubExchange::send, which applies the search's deadline, the size cap
 * and the stop signal. Errors come in two kinds that callers tell apart: errNoSubs means a service
 * has nothing to offer, any other means the asking itself went wrong.
 */
#include "server/online_subs/sub_providers.h"

#include <boost/json.hpp>

#include <atomic>
#include <charconv>

#include "base/format.h"
#include "base/text.h"
#include "net/services.h"
#include "server/online_subs/sub_rules.h"

namespace vimbrel::server {
namespace {

namespace bj = boost::json;

constexpr std::string_view kUserAgent = "Vimbrel v0.1";

// The parsed answer, or null for bytes that are no JSON.
bj::value parsed(std::string_view body) {
  boost::system::error_code ec;
  bj::value v = bj::parse(body, ec);
  // This becomes a JSON null, so the callers' is_array and is_object checks reject a malformed
  // body without a separate error path.
  if (ec) return nullptr;
  return v;
}

// A missing member and one of another type both give "", which lets callers test the text alone.
std::string textOf(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

// An integer member (a whole number in any JSON form), or none.
std::optional<std::int64_t> integerOf(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  // A value above INT64_MAX gives none instead of wrapping to a negative id.
  if (v->is_uint64() && v->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v->as_uint64());
  }
  return std::nullopt;
}

// Either number is enough, so season 0 with episode 3 still counts as an episode; both at zero
// means a film.
bool isEpisode(const SubQuery& q) { return q.season > 0 || q.episode > 0; }

}  // namespace

// One shared value that callers recognise with is(), so a provider must return this very error,
// not a similar text, for the search to count as a miss.
const Error& errNoSubs() {
  static const Error e("no subtitles found");
  return e;
}

// ---- one exchange ---------------------------------------------------------------------

Result<std::string> SubExchange::get(const SubContext& ctx, const std::string& url,
                                     std::vector<net::Header> headers) const {
  net::Get g;
  g.url = url;
  g.headers = std::move(headers);
  return send(ctx, std::move(g));
}

Result<std::string> SubExchange::post(const SubContext& ctx, const std::string& url, std::string body,
                                      std::vector<net::Header> headers) const {
  net::Get g;
  g.url = url;
  g.headers = std::move(headers);
  g.postBody = std::move(body);
  return send(ctx, std::move(g));
}

Result<std::string> SubExchange::send(const SubContext& ctx, net::Get g) const {
  g.userAgent = std::string(kUserAgent);
  g.maxBody = kMaxSubAnswer;
  // A redirect is not followed: its 3xx status fails the check for 200 below and comes back as an
  // error.
  g.followRedirects = false;
  // No transfer compression: the cap counts the bytes as they arrive.
  g.compressed = false;
  const auto left = ctx.until - std::chrono::steady_clock::now();
  // A deadline of time_point::max() means no limit, and the request then keeps the client's own
  // timeout settings.
  if (ctx.until != std::chrono::steady_clock::time_point::max()) {
    if (left <= std::chrono::steady_clock::duration::zero()) return fail("request failed");
    // Rounded up, so 300 microseconds left become 1 ms and not 0.
    g.deadline = std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(left));
  }
  std::atomic<bool> stopped{false};
  // Carries the stop token over to the flag the client takes. If a stop was already requested, the
  // callback runs right here, before the request starts. It is declared after the flag so that it
  // is unregistered before the flag goes away.
  std::stop_callback onStop(ctx.stop, [&stopped] { stopped = true; });
  g.stop = &stopped;
  auto answer = client_.get(g);
  if (!answer) return fail("request failed");  // nothing of the address or the cause
  // Read as "nothing here", so the search moves on without recording a failure.
  if (answer->status == 404) return fail(errNoSubs());
  if (answer->status != 200) return fail(strf("answered %s", answer->statusLine()));
  return std::move(answer->body);
}

// ---- Wizdom ---------------------------------------------------------------------------

Result<SubFile> WizdomProvider::fetch(const SubContext& ctx, const SubQuery& q) const {
  std::vector<std::pair<std::string, std::string>> params = {{"action", "by_id"}, {"imdb", q.imdb}};
  if (isEpisode(q)) {
    params.emplace_back("season", std::to_string(q.season));
    params.emplace_back("episode", std::to_string(q.episode));
  }
  // The language is not part of this query; searchSubs has already checked it with supports().
  auto body = http_.get(ctx, base_ + "/api/search?" + net::formEncode(std::move(params)));
  if (!body) return fail(body.error());
  const bj::value answer = parsed(*body);
  if (!answer.is_array()) return fail(errNoSubs());
  std::vector<std::int64_t> ids;
  std::vector<std::string> names;
  for (const bj::value& v : answer.as_array()) {
    // One malformed entry turns the whole answer into "no subtitles". The two lists grow together,
    // so a position in names is also the position of its id.
    if (!v.is_object()) return fail(errNoSubs());
    const auto id = integerOf(v.as_object(), "id");
    const bj::value* name = v.as_object().if_contains("versioname");
    if (!id || name == nullptr || !name->is_string()) return fail(errNoSubs());
    ids.push_back(*id);
    names.emplace_back(name->as_string());
  }
  if (ids.empty()) return fail(errNoSubs());
  std::size_t pick = bestMatch(names, q.fileName);
  if (q.skip > 0) {
    // With three uploads, skip 1 takes the second in rank and skip 3 is past the end, which tells
    // fetchAnotherSubs to start over.
    if (names.size() <= static_cast<std::size_t>(q.skip)) return fail(errNoSubs());
    pick = ranked(names, q.fileName)[static_cast<std::size_t>(q.skip)];
  }
  auto zip = http_.get(ctx, strf("%s/api/files/sub/%d", base_, ids[pick]));
  if (!zip) return fail(zip.error());
  return unzipSubtitle(*zip, q.season, q.episode);
}

// ---- SubDL ----------------------------------------------------------------------------

Result<SubFile> SubDLProvider::fetch(const SubContext& ctx, const SubQuery& q) const {
  // Only the best upload is offered here, so a request for a further version passes this service
  // by.
  if (q.skip > 0) return fail(errNoSubs());
  std::vector<std::pair<std::string, std::string>> params = {
      {"api_key", key_}, {"imdb_id", q.imdb}, {"languages", text::asciiUpper(q.lang)}, {"subs_per_page", "30"}};
  if (isEpisode(q)) {
    params.emplace_back("type", "tv");
    params.emplace_back("season_number", std::to_string(q.season));
    params.emplace_back("episode_number", std::to_string(q.episode));
  } else {
    params.emplace_back("type", "movie");
  }
  auto body = http_.get(ctx, base_ + "/api/v1/subtitles?" + net::formEncode(std::move(params)));
  if (!body) return fail(body.error());
  const bj::value answer = parsed(*body);
  if (!answer.is_object()) return fail(errNoSubs());
  const bj::value* status = answer.as_object().if_contains("status");
  const bj::value* subs = answer.as_object().if_contains("subtitles");
  // The status must be the JSON value true; a text "true" or a missing member counts as no
  // subtitles.
  if (status == nullptr || !status->is_bool() || !status->as_bool() || subs == nullptr || !subs->is_array()) {
    return fail(errNoSubs());
  }
  std::vector<std::string> names;
  std::vector<std::string> urls;
  for (const bj::value& v : subs->as_array()) {
    if (!v.is_object()) return fail(errNoSubs());
    // Missing members are added as "" to keep both lists the same length, since the index
    // bestMatch picks from names is used on urls.
    names.push_back(textOf(v.as_object(), "release_name"));
    urls.push_back(textOf(v.as_object(), "url"));
  }
  if (names.empty()) return fail(errNoSubs());
  const std::string& url = urls[bestMatch(names, q.fileName)];
  // The path is joined straight onto download_. The leading slash keeps it from running on into
  // the host name, and an empty url is turned away here too.
  if (!url.starts_with('/')) return fail(errNoSubs());
  auto zip = http_.get(ctx, download_ + url);
  if (!zip) return fail(zip.error());
  return unzipSubtitle(*zip, q.season, q.episode);
}

// ---- OpenSubtitles --------------------------------------------------------------------

std::vector<net::Header> OpenSubtitlesProvider::headers() const {
  // Sent with the two API calls only. The download link from the answer is fetched without these
  // headers, so the key does not travel to whatever host it names.
  return {{"Accept", "application/json"}, {"Content-Type", "application/json"}, {"Api-Key", key_}};
}

Result<SubFile> OpenSubtitlesProvider::fetch(const SubContext& ctx, const SubQuery& q) const {
  if (q.skip > 0) return fail(errNoSubs());
  std::string_view digits = q.imdb;
  // The service is given the bare number: "tt0012345" becomes "12345".
  if (digits.starts_with("tt")) digits.remove_prefix(2);
  while (digits.starts_with('0')) digits.remove_prefix(1);
  const std::string id(digits);
  std::vector<std::pair<std::string, std::string>> params = {{"languages", q.lang}, {"order_by", "download_count"}};
  if (isEpisode(q)) {
    // For an episode the id is sent as the parent's, with season and episode numbers to narrow it
    // down.
    params.emplace_back("parent_imdb_id", id);
    params.emplace_back("season_number", std::to_string(q.season));
    params.emplace_back("episode_number", std::to_string(q.episode));
  } else {
    params.emplace_back("imdb_id", id);
  }
  auto body = http_.get(ctx, base_ + "/subtitles?" + net::formEncode(std::move(params)), headers());
  if (!body) return fail(body.error());
  const bj::value answer = parsed(*body);
  const bj::value* data = answer.is_object() ? answer.as_object().if_contains("data") : nullptr;
  // Deliberately not errNoSubs: an answer of the wrong shape must not be remembered as a miss for
  // this item.
  if (data == nullptr || !data->is_array()) return fail("unexpected answer");
  std::vector<std::string> releases;
  std::vector<std::int64_t> fileIds;
  // An incomplete entry is skipped and the rest still count. Both lists are filled only after the
  // checks, so their positions agree.
  for (const bj::value& entry : data->as_array()) {
    const bj::value* attrs = entry.is_object() ? entry.as_object().if_contains("attributes") : nullptr;
    if (attrs == nullptr || !attrs->is_object()) continue;
    const bj::value* files = attrs->as_object().if_contains("files");
    if (files == nullptr || !files->is_array() || files->as_array().empty()) continue;
    // An upload may list several files; the first one stands for it.
    const bj::value& first = files->as_array().front();
    const auto fileId = first.is_object() ? integerOf(first.as_object(), "file_id") : std::nullopt;
    if (!fileId) continue;
    releases.push_back(textOf(attrs->as_object(), "release"));
    fileIds.push_back(*fileId);
  }
  if (releases.empty()) return fail(errNoSubs());
  const std::int64_t fileId = fileIds[bestMatch(releases, q.fileName)];
  // The list holds file ids, not addresses: this call trades the id for a link, and the link is
  // then fetched for the subtitle itself, which comes unzipped.
  auto link = http_.post(ctx, base_ + "/download", strf("{\"file_id\":%d}", fileId), headers());
  if (!link) return fail(link.error());
  const bj::value dl = parsed(*link);
  if (!dl.is_object()) return fail("unexpected answer");
  const std::string url = textOf(dl.as_object(), "link");
  std::string name = textOf(dl.as_object(), "file_name");
  if (!url.starts_with("https://")) return fail("unexpected download link");
  auto bytes = http_.get(ctx, url);
  if (!bytes) return fail(bytes.error());
  // The name is kept without folders; one of another kind is called what it most likely is.
  if (std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  if (subtitleExtension(name).empty()) name = "subtitle.srt";
  return SubFile{std::move(*bytes), std::move(name)};
}

// ---- the search -----------------------------------------------------------------------

Result<FoundSub> searchSubs(const SubContext& ctx, const std::vector<const SubProvider*>& providers,
                            const SubQuery& q) {
  // Holds the latest real failure, which outweighs any number of "no subtitles". If one service
  // finds nothing, the next times out and the last finds nothing, the timeout is returned and
  // fetchSubs writes no miss marker. A later success still wins over it.
  std::optional<Error> kept;
  for (const SubProvider* p : providers) {
    if (!p->supports(q.lang)) continue;
    auto got = p->fetch(ctx, q);
    if (got) {
      // What a service calls a subtitle must read as one: a page of HTML or a binary
      // under a subtitle's name is never kept.
      if (looksLikeSubtitle(got->bytes, subtitleExtension(got->name))) return FoundSub{std::move(*got), p->name()};
      kept = errorf("%s: %q is not a subtitle file", p->name(), got->name);
      continue;
    }
    if (got.error().is(errNoSubs())) continue;
    kept = errorf("%s: %w", p->name(), got.error());
  }
  if (kept) return fail(*kept);
  return fail(errNoSubs());
}

std::vector<std::unique_ptr<SubProvider>> makeSubProviders(const std::string& subdlKey,
                                                           const std::string& openSubtitlesKey,
                                                           std::chrono::milliseconds timeout,
                                                           const std::string& authorities) {
  // This order is the order of asking, and the first usable file ends the search, so moving an
  // entry changes which service is preferred.
  std::vector<std::unique_ptr<SubProvider>> out;
  out.push_back(std::make_unique<WizdomProvider>(net::baseAddress("WIZDOM"), net::Client(timeout, authorities)));
  out.push_back(std::make_unique<SubDLProvider>(subdlKey, net::baseAddress("SUBDL"), net::baseAddress("SUBDL_DOWNLOAD"),
                                                net::Client(timeout, authorities)));
  out.push_back(std::make_unique<OpenSubtitlesProvider>(openSubtitlesKey, net::baseAddress("OPENSUBTITLES"),
                                                        net::Client(timeout, authorities)));
  return out;
}

}  // namespace vimbrel::server
