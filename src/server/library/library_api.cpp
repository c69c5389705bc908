#include "server/library/library_api.h"

#include <utility>

namespace vimbrel::server {

LibraryApi::LibraryApi(Needs needs) : n_(std::move(needs)) {}

}  // namespace vimbrel::server
