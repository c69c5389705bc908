// A video file's library record as a scan leaves it, for the tests that play or read real
// files: probed, its ID from its path, titled by its file name, in the folder "media".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "media/library.h"
#include "media/probe.h"

namespace vimbrel::testing {

// A failure of the test, and a record without streams, when the file cannot be probed.
inline media::Info probedItem(const std::string& path) {
  auto probed = media::Probe(path);
  EXPECT_TRUE(probed) << (probed ? "" : probed.error().message());
  media::Info info = probed ? *probed : media::Info{};
  info.Path = path;
  info.ID = media::idFor(path);
  info.Title = std::filesystem::path(path).stem().string();
  info.Folder = "media";
  info.Size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  return info;
}

}  // namespace vimbrel::testing
