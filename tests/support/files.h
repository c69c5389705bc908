// Reading a whole file in tests.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vimbrel::testing {

// The file's bytes, or nothing when it cannot be opened.
inline std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vimbrel::testing
