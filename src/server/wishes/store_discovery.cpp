/*
 * Passes each discovery question on to the metadata store: searches, details, certifications and
 * pictures go to its discovery, identities and the change count to its records. The store pointer
 * may be null, so each method tests it before use. Nothing is cached or locked here, and an error
 * from the store goes back to the caller as it came.
 */
#include "server/wishes/store_discovery.h"

#include "base/format.h"

namespace vimbrel::server {

namespace {

// The metadata store comes with the data folder (Server::create); without it there is none
// to ask.
Error noStore() { return errorf("discovery is not available"); }

}  // namespace

Result<std::vector<meta::Found>> StoreDiscovery::search(const std::string& query, const std::string& lang,
                                                        const std::string& tmdbKey) {
  if (!meta_) return fail(noStore());
  return meta_->discovery().search(query, lang, tmdbKey);
}

Result<meta::FoundDetail> StoreDiscovery::detail(const std::string& kind, std::int64_t id, const std::string& lang,
                                                 const std::string& tmdbKey) {
  if (!meta_) return fail(noStore());
  return meta_->discovery().detail(kind, id, lang, tmdbKey);
}

Result<meta::Certification> StoreDiscovery::cert(const std::string& kind, std::int64_t id,
                                                 const std::string& tmdbKey) {
  if (!meta_) return fail(noStore());
  return meta_->discovery().cert(kind, id, tmdbKey);
}

Result<std::string> StoreDiscovery::picture(const std::string& size, const std::string& path) {
  if (!meta_) return fail(noStore());
  return meta_->discovery().picture(size, path);
}

// Without a store the visitor is never called, so an index built from this knows only the
// library's own names and years.
void StoreDiscovery::idents(const IdentVisitor& visit) {
  if (meta_) meta_->records().idents(visit);
}

std::uint64_t StoreDiscovery::generation() { return meta_ ? meta_->records().generation() : 0; }

}  // namespace vimbrel::server
