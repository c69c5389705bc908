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
#include <string>

#include "server/seams/intro_detection.h"
#include "server/seams/subtitle_timing.h"

namespace vimbrel::server {

struct Config;
class BuiltInKeys;
class LibraryScans;
class LookupSwitch;
class MetadataSync;
class RatedTitles;
class RatingsUpdate;
class SubtitleTiming;
class WishArrivals;

// The parts the steps of the refresh belong to, where a test stands in for them; each
// absent one is the server's own, chosen once (server/refresh_parts.cpp). The private
// folders' forgetting, the queued history import and the built-in film-database key are
// asked of the server's private folders, imports and keys (ServerParts).
struct RefreshSteps {
  // The scans of the private and the main library. Absent: the server's two libraries.
  LibraryScans* scans = nullptr;
  // The lookup switch, whose online lookup state the refresh resets (seams/lookup_switch.h).
  LookupSwitch* lookups = nullptr;
  // The fetch of the Hebrew titles (run in the background, not waited for) and the
  // metadata sync. Absent: the metadata store (a server without a data folder has none,
  // and fetches and syncs nothing).
  MetadataSync* metadata = nullptr;
  // The wish lists' check for titles that have arrived. Absent: the server's wish list.
  WishArrivals* arrivals = nullptr;
  // The ratings step's titles and their IMDb ids, and the update it hands them to.
  // Absent: the main library with the metadata store's ids, and the IMDb ratings store.
  RatedTitles* ratedTitles = nullptr;
  RatingsUpdate* ratings = nullptr;
  // Intro, credits and recap detection over the main library. Absent: the server's own
  // (a server without a data folder has none, and detects nothing).
  IntroDetection* introDetection = nullptr;
  // The subtitle timing check over the main library. Absent: the server's own
  // (subsync/subsync.h).
  SubtitleTiming* subtitleTiming = nullptr;

  // How long the watched folders must stay quiet before a refresh, and how often the
  // quiet-refresh task looks again while a scan is running. Tests shorten them.
  std::chrono::milliseconds quietTime{8000};
  std::chrono::milliseconds scanPoll{2000};
};

// The film-database key: the setting when it is not empty, else the built-in key.
std::string filmDatabaseKey(const Config& cfg, const BuiltInKeys& keys);

// The server's tasks, which the refresh runs and the folder watchers run as (watching.h).
class Watching;

}  // namespace vimbrel::server
