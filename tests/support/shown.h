// A readable form of bytes under test: control bytes as \xNN escapes, in quotes, so that a
// failure message or a test's name in the list never breaks the terminal or ctest's files.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vimbrel::testing {

inline std::string shown(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace vimbrel::testing
