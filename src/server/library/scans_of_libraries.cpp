/*
 * Passes each call straight to its library; scanning() reports the main one alone.
 */
#include "server/library/scans_of_libraries.h"

namespace vimbrel::server {

void ScansOfLibraries::scanPrivate() { private_.Scan(); }

void ScansOfLibraries::scan() { main_.Scan(); }

bool ScansOfLibraries::scanning() const { return main_.Scanning(); }

}  // namespace vimbrel::server
