// Parts of later features, standing in until they are built: the encyclopedia's film
// records.
#include "meta/store.h"

namespace vimbrel::meta {

Result<Meta> Store::fetchMovieWiki(const std::string&, int) const { return fail(errNotFound()); }

}  // namespace vimbrel::meta
