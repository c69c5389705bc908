// Every name a state file could be moved aside to, taken by a folder that is not empty,
// so that the move fails: for tests of a file that must then never be written over.
#pragma once

#include <filesystem>
#include <string>

#include "statefile/statefile.h"

namespace vimbrel::testing {

// `inside` names the entry each folder holds.
inline void takeEveryAsideName(const std::string& path, const std::string& inside = "in the way") {
  for (int n = 1; n <= statefile::kMostKeptAside; ++n) {
    std::filesystem::create_directories(std::filesystem::path(statefile::asideName(path, n)) / inside);
  }
}

}  // namespace vimbrel::testing
