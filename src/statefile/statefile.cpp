#include "statefile/statefile.h"

#include <boost/json/value.hpp>

#include "log/log.h"

namespace vimbrel::statefile {

namespace {

bool blank(std::string_view bytes) {
  return bytes.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void keepUnreadable(const std::string& path, std::string_view bytes) {
  if (blank(bytes) || json::parse(bytes)) return;
  const std::string name = baseName(path);
  if (auto kept = safefile::WriteFile(path + ".unreadable", bytes, 0600); !kept) {
    log::logf("%s cannot be read, and no copy of it could be kept: %v", name, kept.error());
    return;
  }
  log::logf("%s cannot be read; a copy was kept as %s.unreadable", name, name);
}

}  // namespace vimbrel::statefile
