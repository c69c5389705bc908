// The look-ups the background jobs make: which titles a library has (one ask per title
// key), a film's and a series' record, a film's record in the encyclopedia, and the
// renewal of a pinned record. OnlineLookups is the real one, over the title matching, the
// encyclopedia and the manual match; tests stand in for some or all of it to drive the
// jobs' choices and bookkeeping without a database.
//
// Thread-safety: called from the jobs' threads, more than one at a time, with no lock
// of the component held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "media/info.h"
#include "meta/match_rules.h"
#include "meta/record.h"

namespace vimbrel::meta {

class Encyclopedia;
class ManualMatch;
class Matcher;

class Lookups {
 public:
  virtual ~Lookups() = default;
  virtual Asks asks(const std::vector<media::Info>& items) = 0;
  // errNotFound when the database does not know the title; any other error means it may
  // be asked again later.
  virtual Result<Meta> film(const std::string& tmdbKey, bool extended, const Ask& ask) = 0;
  virtual Result<Meta> show(const std::string& name, int year, const std::string& tmdbKey) = 0;
  virtual Result<Meta> wiki(const std::string& title, int year) = 0;
  virtual Result<void> renewPin(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey) = 0;
};

class OnlineLookups : public Lookups {
 public:
  OnlineLookups(const Matcher& matcher, const Encyclopedia& encyclopedia, ManualMatch& manualMatch);
  Asks asks(const std::vector<media::Info>& items) override;
  Result<Meta> film(const std::string& tmdbKey, bool extended, const Ask& ask) override;
  Result<Meta> show(const std::string& name, int year, const std::string& tmdbKey) override;
  Result<Meta> wiki(const std::string& title, int year) override;
  Result<void> renewPin(const std::string& key, bool show, std::int64_t id, const std::string& tmdbKey) override;

 private:
  const Matcher& matcher_;
  const Encyclopedia& encyclopedia_;
  ManualMatch& manualMatch_;
};

}  // namespace vimbrel::meta
