/*
 * Answers each key request from the matching function of keys/keys.h, keeping no copy.
 */
#include "server/seams/program_keys.h"

#include "keys/keys.h"

namespace vimbrel::server {

std::string ProgramKeys::filmDatabase() const { return keys::TMDB(); }

std::string ProgramKeys::videoSite() const { return keys::YouTube(); }

std::string ProgramKeys::subDL() const { return keys::SubDL(); }

std::string ProgramKeys::openSubtitles() const { return keys::OpenSubtitles(); }

const BuiltInKeys& programKeys() {
  // Built on the first call, once even if threads race.
  static const ProgramKeys keys;
  return keys;
}

}  // namespace vimbrel::server
