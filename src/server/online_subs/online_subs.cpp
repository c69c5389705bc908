/*
 * Keeps downloaded subtitles as files in one flat folder and reads that folder afresh for each
 * listing, so the file names are the index from item and language to file. A fetch takes fetch_,
 * looks for a kept file or a recent miss, asks the providers through searchSubs and stores the
 * result with keep, which advances the generation counter. Asking for another version skips that
 * look and steps through the ranked uploads instead, with a count held in memory. An empty folder_
 * turns both listing and fetching off.
 */
#include "server/online_subs/online_subs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/text.h"
#include "log/log.h"
#include "meta/key.h"
#include "safefile/safefile.h"
#include "server/online_subs/sub_rules.h"

namespace vimbrel::server {

namespace fs = std::filesystem;

namespace {

// Shaped like a subtitle's extension, so "42.he.none" falls under the same "42.he." prefix as
// "42.he.srt" and one scan finds either.
constexpr std::string_view kMissMarker = ".none";

// The Unix second a file was last written, or none when it cannot be examined.
std::optional<std::int64_t> writtenAt(const std::string& path) {
  std::error_code ec;
  const fs::file_time_type t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // The file clock's epoch need not be 1970, so the time is converted to system time before its
  // seconds are counted.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(t).time_since_epoch())
      .count();
}

void removeQuietly(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

OnlineSubs::OnlineSubs(Needs needs) : n_(std::move(needs)) {
  // order_ borrows pointers that n_.providers owns, so that list must stay unchanged while this
  // object lives.
  for (const auto& p : n_.providers) order_.push_back(p.get());
  if (!n_.dataDir.empty()) folder_ = (fs::path(n_.dataDir) / "dlsubs").string();
}

// ---- the subtitle lists ----------------------------------------------------------------

std::vector<std::string> OnlineSubs::filesWith(const std::string& prefix) const {
  std::vector<std::string> out;
  if (folder_.empty()) return out;
  std::error_code ec;
  // The error_code forms end the loop instead of throwing: a folder that does not exist yet simply
  // lists nothing.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > prefix.size() && name.starts_with(prefix)) out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::map<std::string, std::vector<std::string>> OnlineSubs::files() const {
  std::map<std::string, std::vector<std::string>> out;
  if (folder_.empty()) return out;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Two dots are the least a stored name has: "42.he.srt" is grouped under "42", while
    // "notes.txt" is passed over. Miss markers pass this test too and are dropped later, in
    // subsWith.
    if (std::count(name.begin(), name.end(), '.') < 2) continue;
    out[name.substr(0, name.find('.'))].push_back(it->path().string());
  }
  for (auto& [id, paths] : out) std::sort(paths.begin(), paths.end());
  return out;
}

std::vector<media::Stream> OnlineSubs::subsWith(const media::Info& item, const std::vector<std::string>& paths) const {
  if (paths.empty()) return item.Subs;
  std::vector<media::Stream> out = item.Subs;
  for (const std::string& path : paths) {
    const std::string name = fs::path(path).filename().string();
    const std::string ext = subtitleExtension(name);
    if (ext.empty()) continue;  // a miss marker
    const std::string stem = name.substr(0, name.size() - ext.size());
    media::Stream s;
    // Numbering continues after the item's own tracks: with three of those, the first downloaded
    // file gets index 3 and the next 4.
    s.Index = static_cast<int>(out.size());
    s.Codec = ext.substr(1);
    // The language is what follows the last dot of the stem: "42.he.srt" has the stem "42.he" and
    // gives "he". A stem without a dot is taken whole.
    s.Lang = stem.substr(stem.rfind('.') == std::string::npos ? 0 : stem.rfind('.') + 1);
    s.Text = true;
    s.External = true;
    s.Downloaded = true;
    s.Path = path;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<media::Stream> OnlineSubs::subsOf(const media::Info& item) const {
  // "<id>." and at least one more dot: "<id>.<lang>.<ext>".
  std::vector<std::string> paths;
  for (std::string& p : filesWith(item.ID + ".")) {
    const std::string name = fs::path(p).filename().string();
    if (name.find('.', item.ID.size() + 1) != std::string::npos) paths.push_back(std::move(p));
  }
  return subsWith(item, paths);
}

// ---- the fetches -------------------------------------------------------------------------

bool OnlineSubs::anySupports(const std::string& lang) const {
  return std::any_of(order_.begin(), order_.end(), [&](const SubProvider* p) { return p->supports(lang); });
}

Result<FoundSub> OnlineSubs::search(std::stop_token stop, const media::Info& item, const std::string& lang,
                                    const std::string& imdb, int skip) const {
  SubQuery q{.imdb = imdb,
             .season = item.Season,
             .episode = item.Episode,
             .lang = lang,
             .fileName = fs::path(item.Path).filename().string(),
             .skip = skip};
  // One deadline covers all the providers together, so a slow first service leaves less time for
  // the next.
  const SubContext ctx{.stop = std::move(stop), .until = std::chrono::steady_clock::now() + n_.searchTime};
  return searchSubs(ctx, order_, q);
}

Result<std::string> OnlineSubs::keep(const media::Info& item, const std::string& lang, const FoundSub& found) {
  // The providers hand on subtitle files only; the name is the store's own whatever the
  // service called the file.
  const std::string ext = subtitleExtension(found.file.name);
  if (ext.empty()) return fail(errorf("%q is not a subtitle file", found.file.name));
  const std::string path = (fs::path(folder_) / (item.ID + "." + lang + ext)).string();
  if (auto wrote = safefile::WriteFile(path, found.file.bytes, 0600); !wrote) return fail(wrote.error());
  generation_.fetch_add(1);
  return path;
}

bool OnlineSubs::fetchSubs(std::stop_token stop, const media::Info& item, const std::string& lang) {
  if (folder_.empty()) return false;  // nowhere to keep a file: nothing is asked
  // Held through the whole search: a second request for the same item and language waits here,
  // then finds the first one's file or marker below instead of asking again.
  MutexLock lock(fetch_);
  const std::string prefix = item.ID + "." + lang + ".";
  const std::int64_t now = n_.clock.unixSeconds();
  for (const std::string& path : filesWith(prefix)) {
    if (path.ends_with(kMissMarker)) {
      const std::optional<std::int64_t> at = writtenAt(path);
      if (!at || now - *at >= kSubMissSeconds) continue;  // passed over, left in place
      return false;
    }
    // Only a kept subtitle is a find: the temporary file of a write cut short is not.
    if (subtitleExtension(path).empty()) continue;
    return true;
  }
  // Checked after the folder, so a file already kept counts even if no provider supports its
  // language now. Neither this exit nor the missing IMDb id leaves a marker, so a later request
  // tries again at once.
  if (!anySupports(lang)) return false;
  const std::string imdb = n_.ids.imdbOf(meta::Key(item));
  if (imdb.empty()) return false;

  auto found = search(std::move(stop), item, lang, imdb, 0);
  const std::string marker = (fs::path(folder_) / (item.ID + "." + lang + std::string(kMissMarker))).string();
  if (!found) {
    // Only a plain "nothing found" is remembered. A timeout or a refused request leaves no marker,
    // so the next request asks the services again.
    if (found.error().is(errNoSubs())) {
      if (auto wrote = safefile::WriteFile(marker, "", 0600); wrote) {
        // The marker's time is the miss's on the server's clock.
        std::error_code ignored;
        fs::last_write_time(marker, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(now))),
                            ignored);
      } else {
        log::logf("subtitles %s: %v", item.Title, wrote.error());
      }
      return false;
    }
    log::logf("subtitles %s: %v", item.Title, found.error());
    return false;
  }
  if (auto kept = keep(item, lang, *found); !kept) {
    log::logf("subtitles %s: %v", item.Title, kept.error());
    return false;
  }
  // Only a marker the loop above passed over can still be here, since a recent one has already
  // returned false.
  removeQuietly(marker);
  log::logf("subtitles %s: %s from %s (%s)", item.Title, lang, found->provider, found->file.name);
  return true;
}

// The count works as the number of versions to skip. With no entry, steps is 0 and the search
// skips 1, giving the second best; success stores 1, so the next call skips 2. When the versions
// run out, -1 is stored and the next call skips 0, the best again.
bool OnlineSubs::fetchAnotherSubs(std::stop_token stop, const media::Info& item, const std::string& lang) {
  if (folder_.empty()) return false;
  MutexLock lock(fetch_);
  const std::string imdb = n_.ids.imdbOf(meta::Key(item));
  if (imdb.empty()) return false;
  const std::string tryKey = item.ID + "." + lang;
  int steps = 0;
  {
    // Released before the search so that triesMu_ is not held during network calls; fetch_ keeps
    // the count from changing in between.
    MutexLock t(triesMu_);
    auto it = tries_.find(tryKey);
    if (it != tries_.end()) steps = it->second;
  }
  auto found = search(std::move(stop), item, lang, imdb, steps + 1);
  if (!found) {
    if (found.error().is(errNoSubs())) {
      // The versions ran out: the next request starts again from the best one.
      MutexLock t(triesMu_);
      tries_[tryKey] = -1;
    } else {
      log::logf("subtitles %s: %v", item.Title, found.error());
    }
    return false;
  }
  // Old files go only once a replacement is in hand. The prefix also catches a file with another
  // extension, which keep would not overwrite, and a miss marker. The generation advances here as
  // well as in keep, because the list has changed even if the write then fails.
  for (const std::string& path : filesWith(tryKey + ".")) removeQuietly(path);
  generation_.fetch_add(1);
  if (auto kept = keep(item, lang, *found); !kept) {
    log::logf("subtitles %s: %v", item.Title, kept.error());
    return false;
  }
  {
    MutexLock t(triesMu_);
    // Stored only after the file is kept, so a failed write offers the same version again next
    // time.
    tries_[tryKey] = steps + 1;
  }
  log::logf("subtitles %s: another %s upload from %s (%s)", item.Title, lang, found->provider, found->file.name);
  return true;
}

bool OnlineSubs::mayAsk(const std::string& client) {
  MutexLock lock(asksMu_);
  return tvAllow(asks_, client, kSubSearchesPerMinute, std::chrono::minutes(1), n_.clock.steady());
}

}  // namespace vimbrel::server
