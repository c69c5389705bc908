// Discovery's questions to the film database (discover.h). Not answered yet: each
// question says so.
#include "base/format.h"
#include "meta/store.h"

namespace vimbrel::meta {

namespace {
Error notYet() { return errorf("discovery is not available"); }
}  // namespace

bool imageSize(std::string_view size) {
  for (std::string_view s : imageSizes) {
    if (s == size) return true;
  }
  return false;
}

std::string imagePath(std::string_view) { return ""; }

Result<std::vector<Found>> Store::Discover(const std::string&, const std::string&, const std::string&) const {
  return std::unexpected(notYet());
}
Result<Certification> Store::DiscoverCert(const std::string&, std::int64_t, const std::string&) const {
  return std::unexpected(notYet());
}
Result<FoundDetail> Store::DiscoverDetail(const std::string&, std::int64_t, const std::string&,
                                          const std::string&) const {
  return std::unexpected(notYet());
}
Result<FoundDetail> Store::detailIn(const std::string&, std::int64_t, const std::string&, const std::string&) const {
  return std::unexpected(notYet());
}
Result<std::string> Store::FetchImage(const std::string&, const std::string&) const {
  return std::unexpected(notYet());
}
void Store::Idents(const std::function<void(const std::string&, const Ident&)>&) const {}

}  // namespace vimbrel::meta
