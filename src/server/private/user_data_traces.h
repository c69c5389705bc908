// What the viewers' user data keeps of private items, and its removal: each viewer's
// positions of the items, My List entries of the items and of the gone title keys, and
// the gone keys' seconds per title and hidden Continue Watching entries.
//
// Pure; the caller holds the viewers' lock.
#pragma once

#include <set>
#include <string>

#include "profiles/userdata.h"

namespace vimbrel::server {

// Removes the entries; true when anything went. A viewer whose entries of a kind all went
// loses that kind's map too.
bool dropTraces(profiles::UserData& d, const std::set<std::string>& items, const std::set<std::string>& goneKeys);

}  // namespace vimbrel::server
