// The encyclopedia's client, with its knowledge base: films the film database does not
// know (or every film while no film-database key is in force) are looked up there. The
// search finds at most three pages, and the first whose knowledge-base item is a film of
// the right title and year gives a smaller record. It owns the two services' addresses;
// it keeps nothing between calls.
//
// Thread-safety: every member is const and safe from any thread; nothing is locked.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "meta/record.h"
#include "meta/requests.h"

namespace vimbrel::meta {

class Encyclopedia {
 public:
  Encyclopedia(const Requests& requests, std::string wikipedia, std::string wikidata);

  // The encyclopedia's record of a film: errNotFound when no search hit is a film that
  // fits, the search's own error when the search fails.
  Result<Meta> film(const std::string& title, int year) const;
  // The genre names (at most 3) of knowledge-base genre items; none when the labels
  // cannot be read.
  std::vector<std::string> genres(const std::vector<std::string>& ids) const;

 private:
  const Requests& requests_;
  std::string wikipedia_;
  std::string wikidata_;
};

}  // namespace vimbrel::meta
