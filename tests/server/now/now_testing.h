// Stand-ins for what the now-playing table asks of other parts, for its tests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/now/now.h"
#include "support/fake_clock.h"
#include "support/main_library.h"

namespace vimbrel::server::now_testing {

// Tasks that are never run: the tests drive the meter themselves.
class HeldTasks final : public Tasks {
 public:
  // Counts the request and drops the callable unrun; the true tells the table that its task was
  // accepted.
  bool spawn(std::function<void(std::stop_token)>) override {
    ++spawned;
    return true;
  }
  int spawned = 0;
};

class Names final : public ProfileNames {
 public:
  std::string profileName(std::string_view id) const override {
    auto it = names.find(std::string(id));
    // An unknown profile ID gives an empty name, not an error.
    return it == names.end() ? std::string() : it->second;
  }
  // The map has no transparent comparison, so each lookup first copies the string_view into a
  // std::string.
  std::map<std::string, std::string> names{{"p1", "Dana"}};
};

using Items = testing::MainLibrary;

class Hub final : public FriendItems {
 public:
  std::optional<FriendTitle> friendItem(std::string_view id) const override {
    auto it = titles.find(std::string(id));
    if (it == titles.end()) return std::nullopt;
    // Just the film's info is set; the other member keeps its empty value.
    return FriendTitle{it->second, {}};
  }
  bool friendOK(const http::Request&, const FriendTitle&) const override { return true; }
  void serveFriend(http::ResponseWriter& w, http::Request&, const FriendTitle&) const override {
    http::writeNotFound(w);
  }
  std::map<std::string, std::shared_ptr<const media::Info>> titles;
};

class Records final : public TitleRecords {
 public:
  std::optional<TitleFacts> factsOf(std::string_view key) const override {
    auto it = names.find(std::string(key));
    if (it == names.end()) return std::nullopt;
    // The facts beyond the name stay at their defaults.
    return TitleFacts{.name = it->second};
  }
  std::map<std::string, std::string> names;
};

class Runs final : public HlsRuns {
 public:
  void stopViewer(std::string_view key) override {
    // The lock lets a stop arrive on another thread than the test's. A test that reads the list
    // while stops may still come must hold mu itself.
    std::lock_guard lock(mu);
    stopped.emplace_back(key);
  }
  std::mutex mu;
  std::vector<std::string> stopped;
};

inline std::shared_ptr<const media::Info> film(std::string id, std::string title, double duration = 5400) {
  auto i = std::make_shared<media::Info>();
  i->ID = std::move(id);
  i->Title = std::move(title);
  i->Year = 2010;
  i->Duration = duration;
  return i;
}

// The stand-ins together, and a table over them with a clock the test moves.
struct NowParts {
  // Members are built in this order and destroyed in reverse. The table refers to the members
  // above it, so it has to stay last.
  testing::FakeClock clock;
  HeldTasks tasks;
  Names names;
  Items items;
  Hub hub;
  Records records;
  Runs runs;
  NowTable table{NowTable::Needs{.clock = clock,
                                 .tasks = tasks,
                                 .profiles = names,
                                 .items = items,
                                 .friends = hub,
                                 .titles = records,
                                 .hls = runs}};
};

}  // namespace vimbrel::server::now_testing
