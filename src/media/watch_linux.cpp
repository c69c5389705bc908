#include "media/watch.h"

namespace vimbrel::media {

Result<void> Watch(const std::string&, std::stop_token, const std::function<void()>&) { return fail("watch: not built"); }
bool matters(std::string_view) { return false; }

}  // namespace vimbrel::media
