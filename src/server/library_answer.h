// The library answer (GET /api/library) and the item records of the item routes.
#pragma once

namespace vimbrel::server {

// The blocks of the library answer that belong to other parts (metadata, ratings,
// friends, wishes, the tools download, downloaded subtitles, intro ranges); each gives its
// empty form until set.
struct LibraryParts {};

}  // namespace vimbrel::server
