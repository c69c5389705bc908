#include "media/sidecars.h"

namespace vimbrel::media {

Result<std::string> readFileStart(const std::string&, std::size_t) { return fail("not built"); }
std::pair<std::vector<Stream>, std::vector<SideFile>> withSidecars(const std::vector<Stream>& subs, const std::string&,
                                                                   const FolderSubs&, const std::vector<SideFile>&,
                                                                   const OpenSub&) {
  return {subs, {}};
}
bool sidecarTag(std::string_view) { return false; }
Sniff sniffHebrew(const std::string&, const OpenSub&) { return {}; }

}  // namespace vimbrel::media
