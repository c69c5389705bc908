// Stand-ins until the title matching is built.
#include "meta/store.h"

namespace vimbrel::meta {
// The function given is dropped, so folderFunc() below returns a default value whatever was set
// before.
void Store::SetFolderTitle(FolderTitleFunc) {}
FolderTitleFunc Store::folderFunc() const { return {}; }
// When a not-found error reaches Jobs::syncOnce, it stores a record marked missing; another error
// is only logged and noted as a failure for a later retry.
Result<Meta> Store::lookupFilm(const std::string&, bool, const Ask&) const { return fail(errNotFound()); }
Result<Meta> Store::retryFilm(const std::string&, const Ask&) const { return fail(errNotFound()); }
Result<std::vector<TmdbHit>> Store::tmdbMovies(const std::string&, int, const std::string&) const { return fail(errNotFound()); }
Result<Meta> Store::fetchShow(const std::string&, int, const std::string&) const { return fail(errNotFound()); }
Result<Meta> Store::showSingle(const std::string&, int, const std::string&) const { return fail(errNotFound()); }
Result<Meta> Store::showListed(const std::string&, int, const std::string&, const std::string&) const { return fail(errNotFound()); }
// Unlike its neighbours this succeeds, with the id 0, so a caller has to check the value as well
// as the Result.
Result<std::int64_t> Store::listedShow(const std::string&, int, const std::string&) const { return 0; }
// A count of 0 tells the caller that no title was asked again.
int Store::RetryMisses(const std::vector<media::Info>&, const std::string&, int) { return 0; }
Asks chooseAsks(const std::vector<media::Info>&) { return {}; }
std::vector<std::string> words(std::string_view) { return {}; }
bool sameWords(std::string_view, std::string_view) { return false; }
bool sameTitle(std::string_view, int, std::string_view, int) { return false; }
bool otherScript(std::string_view) { return false; }
bool movieHitOK(std::string_view, int, const TmdbHit&) { return false; }
std::vector<std::string> splitParts(std::string_view) { return {}; }
CountryTag countryTag(std::string_view) { return {}; }
// The id 0 stands for no pick, here as in pickShow().
std::int64_t pickListed(const std::vector<TvHit>&, std::string_view, int, std::string_view) { return 0; }
std::int64_t pickShow(std::string_view, int, const std::vector<TmdbShow>&) { return 0; }
std::string showAddress(std::string_view, std::int64_t) { return {}; }
std::vector<Step> filmSteps(const Ask&, const FolderTitleFunc&) { return {}; }
}  // namespace vimbrel::meta
