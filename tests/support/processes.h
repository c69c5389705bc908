// The processes a test started, found by what their command lines name.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"

namespace vimbrel::testing {

// The process groups of running processes (not zombies) whose command line names
// `marker` (a folder of the test's own: a clip's path, a run's folder, a stand-in
// script's), one entry per process.
inline std::vector<int> groupsNaming(const std::string& marker) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = fileText(e.path().string() + "/cmdline");
    if (cmdline.find(marker) == std::string::npos) continue;
    const std::string stat = fileText(e.path().string() + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (state != 'Z' && state != 'X') out.push_back(pgrp);
  }
  return out;
}

}  // namespace vimbrel::testing
