// Parts of later features, standing in until they are built: the encyclopedia's film
// records.
#include "meta/store.h"

namespace vimbrel::meta {


}  // namespace vimbrel::meta
