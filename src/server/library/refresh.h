// The library refresh: one pipeline that brings everything derived from the media
// folders up to date (scans, lookups, metadata, wishes, ratings, a queued history
// import, intro detection and subtitle timing), and the folder watchers that start it
// when files change.
//
// A refresh has no schedule of its own: the start-up loop runs it every 300 s, the
// quiet-refresh task 8 s after the last change in a watched folder, and POST
// /api/rescan, a settings change and the set-up guide start one in the background
// (Refresher::startRefresh, library/refresher.h). Until FFmpeg and FFprobe are usable no
// refresh gets past its wait for the tools; of the background starts only one waits, the
// others are absorbed by it, since a refresh always covers everything.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vimbrel::server {

struct Config;
class LookupSwitch;

// One entry of the main library's item list, as the ratings step reads it.
struct RatedItem {
  std::string titleKey;
  bool isEpisode = false;  // the item has a show name
};

// The steps of the refresh that belong to other parts; each does nothing until set,
// except the scans, which default to the server's own libraries.
struct RefreshSteps {
  // Scans the private library and cleans the private caches (default: the scan alone).
  std::function<void()> scanPrivate;
  // Scans the main library. When a scan is running it returns at once and the running
  // scan makes one more pass.
  std::function<void()> scan;
  // Whether the main library is scanning now (default: the server's main library).
  std::function<bool()> scanRunning;
  // The lookup switch, whose online lookup state the refresh resets (seams/lookup_switch.h).
  LookupSwitch* lookups = nullptr;
  // Removes every trace of private items from shared caches, profiles, the watch log
  // and the metadata.
  std::function<void()> forgetPrivate;
  // Fetches the Hebrew titles (run in the background, not waited for) with the
  // film-database key.
  std::function<void(const std::string& key)> localize;
  // Brings the metadata of every title of the main library up to date.
  std::function<void(const std::string& key)> sync;
  // Checks the wish lists for titles that have arrived.
  std::function<void()> checkWishArrivals;
  // The main library's item list, in its order.
  std::function<std::vector<RatedItem>()> items;
  // The title's IMDb id from the metadata store, absent when it has none.
  std::function<std::optional<std::string>(const std::string& titleKey)> imdbID;
  // The IMDb ratings store's update: the films' ids, then the shows' ids.
  std::function<void(const std::vector<std::string>& films, const std::vector<std::string>& shows)> updateRatings;
  // Runs the history import that the set-up guide queued, when it waits for a refresh
  // that began after it was queued.
  std::function<void(std::chrono::system_clock::time_point began)> runQueuedHistory;
  // Intro, credits and recap detection over the main library.
  std::function<void()> detect;
  // The subtitle timing check over the main library.
  std::function<void()> syncSubtitles;
  // The program's own film-database key, used when the settings give none.
  std::function<std::string()> builtInKey;

  // How long the watched folders must stay quiet before a refresh, and how often the
  // quiet-refresh task looks again while a scan is running. Tests shorten them.
  std::chrono::milliseconds quietTime{8000};
  std::chrono::milliseconds scanPoll{2000};
};

// The film-database key: the setting when it is not empty, else the built-in key.
std::string filmDatabaseKey(const Config& cfg, const RefreshSteps& steps);

// The server's tasks, which the refresh runs and the folder watchers run as (watching.h).
class Watching;

}  // namespace vimbrel::server
