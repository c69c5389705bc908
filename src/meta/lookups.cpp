/*
 * Hands each look-up to the matcher, the encyclopedia or the manual match and returns the answer
 * or error unchanged, so callers can still tell "not found" from other failures. It holds only
 * references, so those three objects must outlive it. Of its calls, only renewPin goes to an
 * object it may change.
 */
#include "meta/lookups.h"

#include "meta/encyclopedia.h"
#include "meta/manual_match.h"
#include "meta/matcher.h"

namespace vimbrel::meta {

OnlineLookups::OnlineLookups(const Matcher& matcher, const Encyclopedia& encyclopedia, ManualMatch& manualMatch)
    : matcher_(matcher), encyclopedia_(encyclopedia), manualMatch_(manualMatch) {}

Asks OnlineLookups::asks(const std::vector<media::Info>& items) { return chooseAsks(items); }

Result<Meta> OnlineLookups::film(const std::string& tmdbKey, bool extended, const Ask& ask) {
  return matcher_.film(tmdbKey, extended, ask);
}

Result<Meta> OnlineLookups::show(const std::string& name, int year, const std::string& tmdbKey) {
  return matcher_.show(name, year, tmdbKey);
}

Result<Meta> OnlineLookups::wiki(const std::string& title, int year) { return encyclopedia_.film(title, year); }

Result<void> OnlineLookups::renewPin(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey) {
  return manualMatch_.renewPin(key, show, id, tmdbKey);
}

}  // namespace vimbrel::meta
