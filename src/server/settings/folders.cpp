// The folder helpers of the settings endpoints.
#include "server/settings/folders.h"

#include <algorithm>
#include <filesystem>

#include "server/settings/config.h"

namespace vimbrel::server {

namespace fs = std::filesystem;

std::vector<std::string> keepMediaFolders(const std::vector<std::string>& dirs, const std::vector<std::string>& media) {
  std::vector<std::string> out;
  for (const auto& d : dirs) {
    auto m = std::find_if(media.begin(), media.end(), [&](const std::string& f) { return sameFolder(f, d); });
    // Since the media folder's own spelling is stored, plain equality is enough to drop repeats:
    // with media "/m/A", both "/m/A/" and "/m/./A" find that element and give one entry.
    if (m != media.end() && std::find(out.begin(), out.end(), *m) == out.end()) out.push_back(*m);
  }
  return out;
}

std::string cleanFolder(std::string_view folder) {
  // Normalising keeps a final slash: "/m/x/../Films//" becomes "/m/Films/", and the loop then cuts
  // it to "/m/Films".
  std::string out = fs::path(folder).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool sameFolder(std::string_view a, std::string_view b) { return cleanFolder(a) == cleanFolder(b); }

std::vector<std::string> newlyAdded(const std::vector<std::string>& current, const std::vector<std::string>& next) {
  std::vector<std::string> out;
  for (const auto& n : next) {
    const bool known = std::any_of(current.begin(), current.end(), [&](const std::string& c) { return sameFolder(c, n); });
    // Entries of next are not compared with each other, so a new folder listed twice comes back
    // twice.
    if (!known) out.push_back(n);
  }
  return out;
}

std::vector<std::string> unreachable(std::initializer_list<std::vector<std::string>> lists) {
  std::vector<std::string> out;
  for (const auto& list : lists) {
    for (const auto& folder : list) {
      // The lists are not merged: a folder that fails here and stands in two lists is reported
      // twice.
      if (!isDir(folder)) out.push_back(folder);
    }
  }
  return out;
}

}  // namespace vimbrel::server
