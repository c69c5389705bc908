/*
 * Binds the shared conversion queue and builds the cache folders' resolver.
 */
#include "server/pictures/pictures.h"

namespace vimbrel::server {

Pictures::Pictures(Needs needs) : conversions_(needs.conversions), dirs_(std::move(needs.dataDir), needs.own) {}

}  // namespace vimbrel::server
