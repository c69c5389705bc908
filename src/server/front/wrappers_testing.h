// Hooks that tests of the front's wrappers need; the server itself never calls them.
#pragma once

#include <cstddef>
#include <string>

namespace vimbrel::server {

// Replaces the computer's host name that the Host check accepts (lower case expected).
// After this call the name is never read from the system.
void setOwnHostForTesting(std::string name);

// How many compressors wait in the pool for their next answer.
std::size_t idleCompressorsForTesting();

}  // namespace vimbrel::server
