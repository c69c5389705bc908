// The HLS table as its tests make one: over a data folder of the test's, the libx264
// encoder (no hardware probe is run), real FFmpeg started through a counting launch, and
// requests handed straight to the handler.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/probe.h"
#include "server/front/marks.h"
#include "server/hls/hls.h"
#include "server/seams/clock.h"
#include "stream/encoder.h"
#include "stream/features.h"
#include "stream/slots.h"
#include "stream/test_runs.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace vimbrel::server::hls_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::groupsNaming;

using testing::eventually;

// No hardware encoder, no extras of the tool: nothing is run.
class NoHardware final : public stream::TestRuns {
 public:
  Result<std::string> run(std::stop_token, const std::vector<std::string>&, bool, const std::string&) override {
    return fail("not here");
  }
  void letOut(std::string_view, const std::vector<std::string>&) override {}
  std::string tool() override { return ""; }
};

// Every item is the main library's.
class MainItems final : public OwnItems {
 public:
  bool mayWatch(const http::Request&, const media::Info&) const override { return true; }
  std::shared_ptr<const media::Info> mainItem(std::string_view) const override { return nullptr; }
  std::shared_ptr<const media::Info> privateItem(std::string_view) const override { return nullptr; }
  bool privateOK(const http::Request&, std::string_view) const override { return false; }
  bool isPrivate(const media::Info&) const override { return false; }
};

// An item that claims a picture and a duration, with no file behind it.
inline media::Info claimed(int width, int height, double duration) {
  media::Info item;
  item.ID = "item1";
  item.Title = "Claimed";
  item.Path = "/nowhere/claimed.mkv";
  item.Duration = duration;
  item.Video = media::Stream{.Codec = "h264", .Width = width, .Height = height};
  item.Audio = {media::Stream{.Codec = "aac", .Channels = 2}};
  return item;
}

// A clip made by ffmpeg: `seconds` long, 160x120 at 10 frames a second with a keyframe
// each second, with sound; probed as a scan would. `container` is its extension, `extra`
// more output options.
inline std::optional<media::Info> makeClip(const std::string& folder, const std::string& name, int seconds,
                                           const std::string& container = "mp4", const std::string& extra = "") {
  const std::string path = folder + "/" + name + "." + container;
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i sine=f=440:sample_rate=8000 -t " +
      std::to_string(seconds) + " -c:v libx264 -preset ultrafast -g 10 -c:a aac -shortest " + extra + " '" + path + "' </dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  auto probed = media::Probe(path);
  if (!probed) return std::nullopt;
  probed->Path = path;
  probed->ID = name;
  probed->Title = name;
  return *probed;
}

// The answer of one request.
struct Got {
  int status = 0;
  std::string body;
  std::string type;
  std::string cache;
  std::string retryAfter;
};

class HlsTable : public ::testing::Test {
 protected:
  void TearDown() override {
    table.reset();
    EXPECT_EQ(slots.inUse(), 0);
    EXPECT_TRUE(groupsNaming(data.path()).empty());
  }

  // The table over the test's folder, with `times` and the folder maker given.
  void make(HlsTimes times = {}, const Clock* clock = nullptr,
            std::function<Result<void>(const std::string&)> makeFolder = proc::makeWritable) {
    tools.folder = std::move(makeFolder);
    table = std::make_unique<HlsSessions>(HlsSessions::Needs{
        .folder = hlsFolder(),
        .clock = clock != nullptr ? *clock : systemClock(),
        .slots = slots,
        .encoder = encoder,
        .features = features,
        .own = own,
        .tools = tools,
        .times = times});
  }

  std::string hlsFolder() const { return data / "hls"; }
  // The runs' folders there now.
  std::set<std::string> folders() const {
    return fs::is_directory(hlsFolder()) ? testing::TempDir::namesIn(hlsFolder()) : std::set<std::string>{};
  }

  struct Ask {
    std::string rest;
    std::string query = "a=0&sid=s1";
    std::string remote = "127.0.0.1:40000";
    std::optional<devices::PairedDevice> guest;
    std::stop_token stop;
  };
  Got get(const media::Info& item, const Ask& ask) {
    http::Request r = testing::makeRequest(
        {.target = "/api/media/" + item.ID + "/hls/" + ask.rest + "?" + ask.query, .remoteAddr = ask.remote},
        ask.stop);
    r.setPathValue("rest", ask.rest);
    if (ask.guest) r.setMark(guestKey, *ask.guest);
    testing::Recorder w;
    table->handleHLS(r, w, item);
    return Got{.status = w.status(),
               .body = w.body(),
               .type = std::string(w.sentHeader("Content-Type")),
               .cache = std::string(w.sentHeader("Cache-Control")),
               .retryAfter = std::string(w.sentHeader("Retry-After"))};
  }
  Got segment(const media::Info& item, int n, const std::string& query = "a=0&sid=s1") {
    return get(item, Ask{.rest = "1080/" + std::to_string(n) + ".ts", .query = query});
  }

  testing::TempDir data;
  stream::Slots slots;
  NoHardware noHardware;
  stream::Encoder encoder{noHardware};
  stream::FeatureProbe features{noHardware};
  MainItems own;
  // The system's tools, counting the processes started; the folder maker a test gives.
  struct CountingTools final : HlsRunTools {
    explicit CountingTools(std::atomic<int>& n) : launched(n) {}
    Result<void> makeFolder(const std::string& dir) override { return folder(dir); }
    proc::Cmd launch(std::stop_token stop, std::vector<std::string> args) override {
      ++launched;
      return systemHlsRunTools().launch(std::move(stop), std::move(args));
    }
    std::atomic<int>& launched;
    std::function<Result<void>(const std::string&)> folder = proc::makeWritable;
  };
  std::atomic<int> launched{0};
  CountingTools tools{launched};
  std::unique_ptr<HlsSessions> table;
};

}  // namespace vimbrel::server::hls_testing
