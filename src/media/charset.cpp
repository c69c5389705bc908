#include "media/charset.h"

namespace vimbrel::media {

std::string SubtitleCharset(std::string_view, std::string_view, std::string_view) { return ""; }
std::string langInName(std::string_view) { return ""; }
bool isUnicode(std::string_view) { return true; }
std::string_view scoreBytes(std::string_view) { return "ascii"; }
Result<std::string> toUTF8(std::string_view content, std::string_view) { return std::string(content); }

}  // namespace vimbrel::media
