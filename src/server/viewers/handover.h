// The hand-over of user data between the household's anonymous viewer and a profile: the
// first profile takes over what was watched and listed before profiles existed, and the
// last one, when it goes, hands everything back.
#pragma once

#include <string>

#include "profiles/profiles.h"
#include "profiles/userdata.h"

namespace vimbrel::server {

// Moves one viewer's data to another key, merging with what the target holds. Positions
// keep the more recent; list and hidden entries the later time; with `statistics`, the
// seconds watched per day and per title move too and add up.
void moveAll(profiles::UserData& d, const std::string& from, const std::string& to, bool statistics);

// The level of smallest age among the profiles, or "".
std::string strictestLevel(const profiles::ProfileFile& f);

}  // namespace vimbrel::server
