// What a profile's age limit hides from its viewing statistics, as a test of title keys,
// and the real answer: the profile's own level (ViewerLookup::profileMax) over the age
// rules (ages.h).
//
// Thread-safety: safe from any thread; the caller holds none of the viewers' or the
// history's locks (the answer asks the viewers).
#pragma once

#include <string>

#include "server/history/stats.h"

namespace vimbrel::server {

class AgeStore;
class ViewerLookup;

class ProfileHides {
 public:
  virtual ~ProfileHides() = default;
  // The profile's age limit as a test of title keys (true: hidden); empty when the
  // profile has no limit.
  virtual TitleTest hidesFor(const std::string& profileKey) const = 0;
};

// The statistics go by the profile's own level.
class AgeHides final : public ProfileHides {
 public:
  AgeHides(const ViewerLookup& viewers, const AgeStore& ages) : viewers_(viewers), ages_(ages) {}
  TitleTest hidesFor(const std::string& profileKey) const override;

 private:
  const ViewerLookup& viewers_;
  const AgeStore& ages_;
};

}  // namespace vimbrel::server
