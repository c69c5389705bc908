// What the online subtitle tests share: zip archives made in the test, subtitle bytes,
// and the services' answers in their own shapes.
#pragma once

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::server::subtesting {

// A zip archive of (name, bytes) entries, deflated.
inline std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  testing::TempDir dir;
  const std::string path = dir / "a.zip";
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (z == nullptr) return {};
  for (const auto& [name, bytes] : entries) {
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(src);
  }
  if (zip_close(z) != 0) return {};
  return testing::fileText(path);
}

inline std::string srtOf(const std::string& line) { return "1\n00:00:01,000 --> 00:00:02,000\n" + line + "\n"; }

}  // namespace vimbrel::server::subtesting
