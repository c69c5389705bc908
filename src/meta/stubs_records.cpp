// Stand-ins until the store and the records are built.
#include "meta/store.h"

namespace vimbrel::meta {

// The error is built at the first call and lives as long as the process, so the reference may be
// kept. Initialisation of a function-local static is thread-safe, and Jobs::syncOnce hands this
// same object to is() to tell "not found" from other failures.
const Error& errNotFound() {
  static const Error e("not found");
  return e;
}
// Nothing is written, not even an empty object, so the writer is left as it was.
void toJson(json::Writer&, const Episode&) {}
void fromJson(json::Reader&, Episode&) {}
void toJson(json::Writer&, const Person&) {}
void fromJson(json::Reader&, Person&) {}
void toJson(json::Writer&, const Local&) {}
void fromJson(json::Reader&, Local&) {}
void toJson(json::Writer&, const Meta&) {}
void fromJson(json::Reader&, Meta&) {}
std::vector<std::string> artNames(const Meta&) { return {}; }
Bases Bases::fromServices() { return {}; }
// The strings and bases are taken by value and moved into the members, so a caller passing
// temporaries pays for no copy.
Store::Store(std::string p, std::string a, Bases b) : path(std::move(p)), artDir(std::move(a)), bases(std::move(b)) {}
// The function is dropped, and allowedFunc() gives back a default value.
void Store::SetAllowed(AllowedFunc) {}
AllowedFunc Store::allowedFunc() const { return {}; }
std::string Store::IMDb(const std::string&) const { return {}; }
std::map<std::string, Meta> Store::Titles() const { return {}; }
std::optional<Episode> Store::EpisodeOf(const std::string&, int, int) const { return std::nullopt; }
std::optional<Meta> Store::record(const std::string&) const { return std::nullopt; }
void Store::Forget(const std::vector<std::string>&) {}
void Store::ForgetMissing() {}
// A default Result<void> means success, so the caller sees no error although nothing reaches the
// disk.
Result<void> Store::writeItems() { return {}; }
void Store::Sync(const std::vector<media::Info>&, const std::string&) {}
// This error carries another text than errNotFound(), and callers that branch on "not found" treat
// the two differently.
Result<std::string> Store::getBody(const std::string&, const std::vector<net::Header>&) const { return fail("not built"); }
std::string Store::download(const std::string&) const { return {}; }
Result<Meta> Store::movieByID(std::int64_t, const std::string&) const { return fail("not built"); }
Result<Meta> Store::fetchMovie(const std::string&, int, const std::string&) const { return fail("not built"); }
Result<TvShow> Store::getShow(const std::string&) const { return fail("not built"); }
Meta Store::buildShow(const TvShow&, int, const std::string&) const { return {}; }
Result<Meta> Store::showFrom(const std::string&, const std::string&) const { return fail("not built"); }
// The record is passed by reference and stays as it was, as in artwork().
void Store::showExtras(Meta&, int, const std::string&) const {}
void Store::artwork(Meta&, const std::vector<TmdbImage>&, const std::vector<TmdbImage>&) const {}
Result<Meta> Store::fetchMovieWiki(const std::string&, int) const { return fail(errNotFound()); }
Result<void> Store::Pin(const std::string&, bool, std::int64_t, const std::string&) { return fail("not built"); }
TmdbAuth tmdbAuth(const std::string&) { return {}; }
int yearOf(std::string_view) { return 0; }
std::string plain(std::string_view) { return {}; }
std::string artName(std::string_view) { return {}; }
std::string best(const std::vector<TmdbImage>&, bool) { return {}; }
std::string trailer(const std::vector<TmdbVideo>&) { return {}; }

}  // namespace vimbrel::meta
