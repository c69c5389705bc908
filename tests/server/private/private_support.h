// What the private traces' tests share: stand-ins for the linked phones, the settings,
// the private positions and the viewing stores, and a data folder with a main and a
// private library over real files that a fake prober reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "media/library_testing.h"
#include "server/private/private_traces.h"
#include "server/seams/clock.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::server {

// A phone store whose answer the test sets: linked or not, and the rescan pause of 20 s
// on a clock the test moves.
class FakePhones final : public PrivatePhones {
 public:
  explicit FakePhones(const Clock& clock) : clock_(clock) {}
  bool linkedPhone(const http::Request&) override { return linked; }
  bool rescanDue() override {
    const auto now = clock_.steady();
    if (scanned_ && now - *scanned_ <= std::chrono::seconds(20)) return false;
    scanned_ = now;
    return true;
  }
  void writeStatus(json::Writer& w) override {
    w.beginObject();
    w.field("phones", forgets);
    w.endObject();
  }
  void forgetPhones() override { ++forgets; }

  bool linked = true;
  int forgets = 0;

 private:
  const Clock& clock_;
  std::optional<std::chrono::steady_clock::time_point> scanned_;
};

class FixedConfig final : public ConfigSource {
 public:
  Config config() const override { return cfg; }
  std::string filmDatabaseKey() const override { return ""; }
  Config cfg;
};

class FixedPositions final : public PrivatePositions {
 public:
  double position(std::string_view id) const override {
    auto it = pos.find(std::string(id));
    return it == pos.end() ? 0 : it->second;
  }
  void store(std::string_view id, double p) override { pos[std::string(id)] = p; }
  void carry(const media::Moves&) override {}
  std::map<std::string, double> pos;
};

// Keeps what the traces asked the viewing stores to forget.
class RecordedViewing final : public ViewingTraces {
 public:
  void forgetViewing(const std::set<std::string>& items, const std::set<std::string>& goneKeys) override {
    ++viewingCalls;
    forgottenItems = items;
    forgottenKeys = goneKeys;
  }
  void forgetTitles(const std::set<std::string>& goneKeys) override { titles.push_back(goneKeys); }

  int viewingCalls = 0;
  std::set<std::string> forgottenItems, forgottenKeys;
  std::vector<std::set<std::string>> titles;
};

// Keeps the IDs the traces asked a store of item notes to forget.
class RecordedNotes final : public ItemNotes {
 public:
  void forgetItems(const std::set<std::string>& ids) override { forgotten.push_back(ids); }
  std::vector<std::set<std::string>> forgotten;
};

// A data folder, a media folder and a private folder with libraries over them.
struct TracesFixture {
  TracesFixture() {
    std::filesystem::create_directories(mediaDir);
    std::filesystem::create_directories(privateDir);
    config.cfg.MediaDirs = std::vector<std::string>{mediaDir};
    config.cfg.PrivateDirs = {privateDir};
  }

  // A file of the folder (parents made), as the fake prober reads it.
  std::string file(const std::string& path) { return media::libtest::writeFile(path, 16); }
  PrivateTraces& traces() {
    if (!made) {
      made = std::make_unique<PrivateTraces>(PrivateTraces::Needs{.dataDir = data.path(),
                                                                  .priv = priv,
                                                                  .main = main,
                                                                  .phones = phones,
                                                                  .positions = positions,
                                                                  .config = config,
                                                                  .viewing = viewing,
                                                                  .notes = {&notes}});
    }
    return *made;
  }
  // Makes an entry of a cache folder of the data folder ("thumbs/x.jpg"); a name ending
  // in "/" is a folder with one file in it.
  std::string entry(const std::string& rel) {
    const std::string path = data / rel;
    if (rel.ends_with("/")) {
      std::filesystem::create_directories(path);
      testing::writeFile(path + "0.jpg", "j");
    } else {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      testing::writeFile(path, "j");
    }
    return path;
  }
  bool has(const std::string& rel) const { return std::filesystem::exists(data / rel); }

  testing::TempDir data, folders;
  std::string mediaDir = folders / "media";
  std::string privateDir = folders / "Private";
  media::libtest::FakeProbe probe;
  media::libtest::FakeFiles files{probe};
  media::Library main{{mediaDir}, "", files};
  media::Library priv{{privateDir}, "", files};
  testing::FakeClock clock;
  FakePhones phones{clock};
  FixedConfig config;
  FixedPositions positions;
  RecordedViewing viewing;
  RecordedNotes notes;
  std::unique_ptr<PrivateTraces> made;
};

}  // namespace vimbrel::server
