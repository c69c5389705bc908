/*
 * Works out how far each external text subtitle is out of step with its video and remembers the
 * result in subsync.json. A pass walks the items, skips tracks whose key already has a result, and
 * for the others compares the subtitle's lines with the measured loudness. shiftOf measures
 * nothing: it looks up what a pass has stored. The results are guarded by mu_ and loaded on first
 * use, while running_ lets one pass run at a time.
 */
#include "server/subsync/subsync.h"

#include <filesystem>

#include "base/format.h"
#include "json/json.h"
#include "log/log.h"
#include "proc/deadline.h"
#include "safefile/safefile.h"
#include "server/subsync/loudness.h"
#include "server/subtitles/subtitle_files.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

namespace fs = std::filesystem;

std::string subShiftKey(const media::Info& item, const std::string& subPath) {
  const FileStamp sub = fileStamp(subPath);
  const FileStamp video = fileStamp(item.Path);
  // A changed modification time of either file, or a changed video size, makes a new key, so the
  // old result no longer matches and the track is measured again. The ID must stay first:
  // forgetItems reads it up to the first "|".
  return strf("%s|%s|%d|%d|%d", item.ID, pathDigest(subPath), sub.modTime, video.size, video.modTime);
}

SubtitleSync::SubtitleSync(Needs needs) : needs_(std::move(needs)) {}

void SubtitleSync::checkLibrary(std::stop_token stop) { syncSubtitles(needs_.main.All(), std::move(stop)); }

void SubtitleSync::checkItem(const media::Info& item, std::stop_token stop) {
  syncSubtitles({std::make_shared<const media::Info>(item)}, std::move(stop));
}

void SubtitleSync::syncSubtitles(const std::vector<media::Item>& items, std::stop_token stop) {
  // A call made during another pass returns at once and its items are not checked; it does not
  // wait.
  if (running_.exchange(true)) return;
  // Clears the flag on every way out, the early return on a stop included; left set, it would
  // block all later passes.
  struct Done {
    std::atomic<bool>& running;
    ~Done() { running.store(false); }
  } done{running_};
  for (const media::Item& item : items) {
    if (stop.stop_requested()) return;
    if (item) syncItem(*item, stop);
  }
}

void SubtitleSync::syncItem(const media::Info& item, std::stop_token stop) {
  const std::vector<media::Stream> list = needs_.subtitles.subsOf(item);
  // The item's loudness, measured at most once in a pass, when the first track needs it;
  // empty for the rest of the pass when it could not be measured.
  std::optional<std::vector<double>> levels;
  for (std::size_t n = 0; n < list.size(); ++n) {
    const media::Stream& track = list[n];
    // Skipped tracks still count in n, because subtitleLines and shiftOf use n as the position in
    // the full list.
    if (!track.External || !track.Text) continue;
    if (item.Audio.empty()) {
      MutexLock lock(mu_);
      if (toldNoAudio_.insert(item.ID).second) {
        log::logf("subtitle sync %s: %v", item.Title, Error("the video has no audio track to set its subtitles by"));
      }
      return;
    }
    const std::string key = subShiftKey(item, track.Path);
    // A stored result with `use` false counts as known too, so a track that needs no shift is not
    // measured in each pass.
    if (known(key)) continue;
    if (stop.stop_requested()) return;

    std::vector<subsync::Span> spans;
    {
      // The limit has a token of its own: running out of time ends this read without setting
      // `stop`, so the pass itself goes on.
      const proc::Deadline limit(needs_.trackLimit, stop);
      spans = subtitleLines(limit.token(), item, static_cast<int>(n));
    }
    // A track without lines does not cost a decoding of the audio.
    if (!levels && !spans.empty()) {
      Result<std::vector<double>> measured = measure(stop, item);
      // No place in the queue yet: nothing was measured, and the next pass tries again.
      if (!measured && measured.error().is(stream::ErrStopped)) return;
      if (!measured && !stop.stop_requested()) log::logf("subtitle sync %s: %v", item.Title, measured.error());
      levels = measured ? std::move(*measured) : std::vector<double>{};
    }
    // A pass ended early stores nothing it measured only in part.
    if (stop.stop_requested()) return;
    const subsync::SubShift result = subsync::shift(levels ? *levels : std::vector<double>{}, spans);
    if (result.use) {
      // The message gives the error and the result holds the correction, hence the sign: a shift
      // of -2.5 is logged as 2.5.
      log::logf("subtitles of %s (%s) were %.1f s out of step; served shifted", item.Title,
                fs::path(track.Path).filename().string(), -result.shift);
    }
    keep(key, result);
  }
}

std::vector<subsync::Span> SubtitleSync::subtitleLines(std::stop_token stop, const media::Info& item, int n) {
  auto text = needs_.text.rawText(std::move(stop), item, n);
  if (!text) return {};
  return subsync::spansOf(*text);
}

Result<std::vector<double>> SubtitleSync::measure(std::stop_token stop, const media::Info& item) {
  // Needs at least one audio track, which syncItem has checked. The first track marked default is
  // taken, otherwise the first in the list.
  int audio = item.Audio.front().Index;
  for (const media::Stream& s : item.Audio) {
    if (s.Default) {
      audio = s.Index;
      break;
    }
  }
  Result<std::vector<double>> measured = std::vector<double>{};
  auto placed = needs_.conversions.inPlace(stop, [&] {
    // Made inside the callback, so time spent waiting for a place does not count against the
    // limit.
    const proc::Deadline limit(needs_.trackLimit, stop);
    measured = subsync::loudness(limit.token(), item.Path, audio);
  });
  // Two failures are kept apart: `placed` tells that no place was given, `measured` carries
  // FFmpeg's own error.
  if (!placed) return fail(placed.error());
  return measured;
}

double SubtitleSync::shiftOf(const media::Info& item, int n) const {
  const std::vector<media::Stream> list = needs_.subtitles.subsOf(item);
  if (n < 0 || static_cast<std::size_t>(n) >= list.size()) return 0;
  const media::Stream& track = list[static_cast<std::size_t>(n)];
  if (!track.External || !track.Text) return 0;
  // The key is made from the files as they are now, so an edited subtitle is served unshifted
  // until a pass has checked it again.
  const std::optional<subsync::SubShift> result = stored(subShiftKey(item, track.Path));
  return result && result->use ? result->shift : 0;
}

std::optional<subsync::SubShift> SubtitleSync::stored(const std::string& key) const {
  MutexLock lock(mu_);
  loadLocked();
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

bool SubtitleSync::known(const std::string& key) const { return stored(key).has_value(); }

template <class Edit>
void SubtitleSync::change(Edit edit) {
  Result<std::string> encoded;
  bool kept = false;
  {
    MutexLock lock(mu_);
    loadLocked();
    // The edit answers whether it changed anything; if not, nothing is written.
    if (!edit(items_)) return;
    kept = keepFile_;
    // Encoded under the lock, since items_ may change once it is released; the file is written
    // afterwards, so a slow disk does not hold up lookups.
    if (!kept && !needs_.dataDir.empty()) encoded = json::encode(items_);
  }
  if (needs_.dataDir.empty()) return;
  Result<void> saved;
  if (kept) {
    saved = fail(errorf("%s could not be read, and is kept as it is", path()));
  } else if (!encoded) {
    saved = fail(encoded.error());
  } else {
    saved = safefile::WriteFile(path(), *encoded, 0600);
  }
  if (!saved) log::logf("save subtitle sync: %v", saved.error());
}

void SubtitleSync::keep(const std::string& key, const subsync::SubShift& result) {
  change([&](std::map<std::string, subsync::SubShift>& items) {
    items[key] = result;
    return true;
  });
}

void SubtitleSync::forgetItems(const std::set<std::string>& ids) {
  // A sync key begins with the item's ID and "|".
  change([&](std::map<std::string, subsync::SubShift>& items) {
    // For the key "a1|..." the part compared is "a1". The count of erased entries becomes the
    // "changed" answer, so forgetting unknown IDs leaves the file alone.
    return std::erase_if(items, [&](const auto& kv) { return ids.contains(kv.first.substr(0, kv.first.find('|'))); }) > 0;
  });
}

void SubtitleSync::loadLocked() const {
  if (loaded_) return;
  loaded_ = true;
  if (needs_.dataDir.empty()) return;
  const std::string file = path();
  // Three outcomes: a read error moves the file aside, bytes are decoded into items_, and an
  // absent file leaves items_ empty with writing allowed.
  if (auto bytes = statefile::readIfPresent(file); !bytes) {
    keepFile_ = !statefile::moveAside(file, strf("cannot be read: %v", bytes.error()));
  } else if (*bytes) {
    keepFile_ = !statefile::decodeKept(file, **bytes, items_);
  }
}

std::string SubtitleSync::path() const { return (fs::path(needs_.dataDir) / "subsync.json").string(); }

}  // namespace vimbrel::server
