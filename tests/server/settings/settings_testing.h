// Stand-ins for what the settings read and start, shared by the tests that build a server.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/seams/built_in_keys.h"
#include "server/settings/effects.h"

namespace vimbrel::server::settingstest {

// A settings change starts no folder watcher and no refresh.
struct StillRuns final : LibraryRuns {
  void watchFolders(const std::vector<std::string>&) override {}
  void startRefresh() override {}
};

// The program's own keys as a test gives them.
struct FixedKeys final : BuiltInKeys {
  std::string film;
  std::string video;
  explicit FixedKeys(std::string filmKey, std::string videoKey = "")
      : film(std::move(filmKey)), video(std::move(videoKey)) {}
  std::string filmDatabase() const override { return film; }
  std::string videoSite() const override { return video; }
  std::string subDL() const override { return {}; }
  std::string openSubtitles() const override { return {}; }
};

}  // namespace vimbrel::server::settingstest
