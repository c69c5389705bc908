#include "media/probe.h"

namespace vimbrel::media {

Result<Info> Probe(const std::string& path) { return Probe(path, kProbeTimeLimit); }
Result<Info> Probe(const std::string&, std::chrono::milliseconds) { return fail("probe: not built"); }
Result<Info> readReport(std::string_view, std::string_view) { return fail("probe: not built"); }

}  // namespace vimbrel::media
