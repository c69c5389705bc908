// The ratings the library answer puts into the titles' metadata records, and the count
// that moves when they change.
//
// Thread-safety: safe from any thread; an implementation takes only locks of its own, as
// leaves. The library answer asks it while it builds, holding its own locks
// (library/library_api.h).
#pragma once

#include <cstdint>

#include "server/library/library_answer.h"

namespace vimbrel::server {

class TitleRatings {
 public:
  virtual ~TitleRatings() = default;
  // Puts the ratings into the records of the map, in place (rated).
  virtual void rate(MetaMap& titles) const = 0;
  // Whether there is any rating to put in; while there is none the records are not
  // copied for `rate` at all.
  virtual bool known() const = 0;
  virtual std::uint64_t generation() const = 0;
};

}  // namespace vimbrel::server
