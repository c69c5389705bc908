// Reading and writing a whole file in tests.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace vimbrel::testing {

// The file's bytes, or nothing when it cannot be opened.
inline std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file's bytes, "" when it cannot be opened: for the checks that compare the text
// with what it should be, where a missing file fails all the same.
inline std::string fileText(const std::string& path) { return readFile(path).value_or(""); }

// Puts exactly `bytes` in the file, made or emptied first; false when they could not all
// be written.
inline bool writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

// The same, then gives the file the permission bits `mode`.
inline bool writeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  return writeFile(path, bytes) && ::chmod(path.c_str(), mode) == 0;
}

}  // namespace vimbrel::testing
