/*
 * Finds a base folder from environment variables alone, without checking that it exists.
 */
#include "base/os.h"

#include <cstdlib>

#include "base/format.h"

namespace vimbrel::os {

Result<std::string> xdgDir(const char* variable, const char* underHome) {
  const char* xdg = std::getenv(variable);
  // An unset, empty or relative value falls through to $HOME.
  if (xdg && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/" + underHome;
  return fail(strf("neither $%s nor $HOME are defined", variable));
}

}  // namespace vimbrel::os
