// Stand-ins until the certifications are built.
#include "meta/store.h"

namespace vimbrel::meta {
// The empty optional keeps "no age known" apart from an age of 0, so callers must test it before
// use.
std::optional<int> ageOfLabel(std::string_view, std::string_view) { return std::nullopt; }
Certification certFrom(const std::map<std::string, std::vector<std::string>>&) { return {}; }
Certification cert(const TmdbReleases&) { return {}; }
Certification cert(const TmdbRatings&) { return {}; }
std::optional<Certification> Store::Cert(const std::string&) const { return std::nullopt; }
// The callback is not called, not even once with empty arguments.
void Store::ArtOf(const std::function<void(const std::string&, const std::string&, int, const std::vector<std::string>&)>&) const {}
int Store::TopUpCerts(const std::string&, int) { return 0; }
// Reports an error, unlike cert(), whose empty Certification looks like a normal answer.
Result<Certification> Store::showCert(const std::string&, int, const std::string&) const { return fail("not built"); }
}  // namespace vimbrel::meta
