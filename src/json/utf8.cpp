#include "base/text.h"
#include "json/json.h"

namespace vimbrel::json::detail {

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII are the common case; copy them without looking at sequences.
    std::size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    out.append(s, i, j - i);
    i = j;
    if (i == s.size()) break;
    const std::size_t len = text::utf8Length(s.substr(i));
    if (len == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace vimbrel::json::detail
