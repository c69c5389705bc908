/*
 * Turns a list of episodes into stored skip ranges. detect groups the items by season and hands
 * each episode to examine, which decides from the stored entry what is still to be looked for. The
 * comparisons fetch fingerprints from the cache or from an FFmpeg run, and store puts the outcome
 * into items_ and the JSON file through change. Readers look only at items_, so they answer from
 * the last stored state while a pass runs.
 */
#include "server/intros/intros.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "log/log.h"
#include "proc/deadline.h"
#include "proc/proc.h"
#include "safefile/safefile.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

namespace {

namespace fs = std::filesystem;

using Entries = std::map<std::string, IntroEntry>;

const char* suffixOf(FingerprintPart part) {
  switch (part) {
    case FingerprintPart::head:
      return "";
    case FingerprintPart::tail:
      return "_tail";
    case FingerprintPart::whole:
      return "_whole";
  }
  return "";
}

class FfmpegFingerprints final : public FingerprintTool {
 public:
  Result<std::string> run(std::stop_token stop, const std::vector<std::string>& args,
                          std::chrono::seconds limit) override {
    proc::Deadline deadline(limit, std::move(stop));
    proc::Cmd cmd = proc::Command(deadline.token(), "ffmpeg", args);
    auto [out, done] = cmd.Output();
    // Tested before the run's own error, so that a run past its limit is reported as such and not
    // by how the process ended.
    if (deadline.reached()) return fail(errorf("ffmpeg: no fingerprint within %d s", limit.count()));
    if (!done) {
      const std::string& detail = done.error().detail();
      std::string_view tail = text::trim(detail, " \t\r\n");
      if (tail.empty()) return std::unexpected(done.error());
      return fail(errorf("ffmpeg: %v: %s", done.error(), tail));
    }
    return std::move(out);
  }
};

// The place of an episode in its season and the seasons of the items: the items with a
// show name and sound, by show name and season, each sorted by episode number.
std::vector<std::vector<const media::Info*>> seasonsOf(const std::vector<media::Item>& items) {
  std::unordered_map<std::string, std::vector<const media::Info*>> groups;
  for (const media::Item& item : items) {
    if (item->Show.empty() || item->Audio.empty()) continue;
    // The zero byte keeps name and number apart: without it "Show 1" season 2 and "Show " season
    // 12 would both give the key "Show 12".
    groups[item->Show + '\0' + std::to_string(item->Season)].push_back(item.get());
  }
  std::vector<std::vector<const media::Info*>> seasons;
  for (auto& [key, episodes] : groups) {
    // A lone episode has nothing to be compared with; examine would pick the episode itself as its
    // partner.
    if (episodes.size() < 2) continue;
    // Episodes with the same number keep their order from the list, so the choice of partner does
    // not change from pass to pass for the same list.
    std::stable_sort(episodes.begin(), episodes.end(),
                     [](const media::Info* x, const media::Info* y) { return x->Episode < y->Episode; });
    seasons.push_back(std::move(episodes));
  }
  return seasons;
}

// The seconds a fingerprint really covers. A file of 1500 s gives 600, 420 and 1500 for head, tail
// and whole; one of 300 s gives 300 for each.
double spanOf(const media::Info& item, FingerprintPart part) {
  switch (part) {
    case FingerprintPart::head:
      return std::min(item.Duration, kHeadSeconds);
    case FingerprintPart::tail:
      return std::min(item.Duration, kTailSeconds);
    case FingerprintPart::whole:
      return item.Duration;
  }
  return item.Duration;
}

std::string errorText(const Result<Fingerprint>& f) { return f ? std::string("ok") : f.error().message(); }

}  // namespace

std::vector<std::string> fingerprintArgs(const std::string& path, FingerprintPart part) {
  std::vector<std::string> args{"-v", "error", "-nostdin"};
  // Both -t and -sseof stand before -i, since FFmpeg applies an option to the file named after it:
  // here they limit what is read of the input.
  if (part == FingerprintPart::head) args.insert(args.end(), {"-t", strf("%d", static_cast<int>(kHeadSeconds))});
  if (part == FingerprintPart::tail) {
    args.insert(args.end(), {"-sseof", strf("%d", -static_cast<int>(kTailSeconds))});
  }
  // The first audio stream, mixed to one channel, goes as raw values to standard output, where run
  // picks it up.
  args.insert(args.end(), {"-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "11025", "-f", "chromaprint",
                           "-fp_format", "raw", "pipe:1"});
  return args;
}

FingerprintTool& ffmpegFingerprints() {
  static FfmpegFingerprints tool;
  return tool;
}

Intros::Intros(Needs needs) : n_(std::move(needs)) {
  bool keep = false;
  Entries entries;
  // Three cases: an error, no file (an empty optional, which leaves entries empty), and bytes to
  // decode. keep becomes true only when the file at the path must stay untouched.
  if (auto bytes = statefile::readIfPresent(n_.path); !bytes) {
    keep = !statefile::moveAside(n_.path, strf("cannot be read: %v", bytes.error()));
  } else if (*bytes) {
    keep = !statefile::decodeKept(n_.path, **bytes, entries);
  }
  // The same lock order as in change: saving_ first, then mu_.
  MutexLock saving(saving_);
  keepFile_ = keep;
  WriterLock lock(mu_);
  items_ = std::move(entries);
}

// A list returned by value lives until detect returns, as the plain pointers that seasonsOf
// collects need.
void Intros::detectLibrary(std::stop_token stop) { detect(n_.library.List(), std::move(stop)); }

void Intros::detect(const std::vector<media::Item>& items, std::stop_token stop) {
  // exchange tests and sets in one step, so of two calls at the same moment only one goes on.
  if (running_.exchange(true)) return;
  // Clears the flag on every way out, the early return on stop included. It is declared after the
  // test, so a refused call cannot clear the flag of the running pass.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false); }
  } done{running_};
  int found = 0;
  for (const auto& season : seasonsOf(items)) {
    for (std::size_t i = 0; i < season.size(); ++i) {
      if (stop.stop_requested()) return;
      found += examine(season, i, stop);
    }
  }
  if (found > 0) log::logf("intros and credits: found %d new", found);
}

int Intros::examine(const std::vector<const media::Info*>& season, std::size_t i, std::stop_token stop) {
  const media::Info& episode = *season[i];
  const int peers = static_cast<int>(season.size());
  std::optional<IntroEntry> stored = entry(episode.ID);
  const bool current = stored && stored->modTime == episode.ModTime;
  // With 8 peers stored and 9 now, a missing intro is looked for again; an intro already found
  // stays until the file changes.
  const bool introDue = !current || (!stored->intro && stored->peers != peers);
  // An entry without the tail mark never had its credits looked for, so they are due whatever the
  // peer count says.
  const bool creditsDue = !(current && stored->tail && (stored->credits || stored->peers == peers));
  const bool recapDue = !(current && stored->recapped) && i != 0;
  if (!introDue && !creditsDue && !recapDue) return 0;

  // The last episode wraps round to the first: with three episodes the pairs are 0 and 1, 1 and 2,
  // 2 and 0.
  const media::Info& partner = *season[(i + 1) % season.size()];
  IntroEntry e;
  // store replaces the whole entry, so ranges that are not looked for now must be carried over. A
  // changed file starts with none, as the old ranges belong to other content.
  if (current) {
    e.intro = stored->intro;
    e.credits = stored->credits;
    e.recap = stored->recap;
  }
  int found = 0;
  if (introDue) {
    if (auto intro = shared(episode, partner, FingerprintPart::head, stop)) {
      e.intro = intro;
      ++found;
    }
  }
  if (creditsDue) {
    auto credits = shared(episode, partner, FingerprintPart::tail, stop);
    // In an episode of 1500 s the credits must start after 1125 s, while the tail begins at 1080
    // s: a match at 1110 s is dropped, one at 1140 s is kept.
    if (credits && credits->start > kCreditsAfter * episode.Duration) {
      e.credits = credits;
      ++found;
    }
  }
  if (recapDue) {
    // A fingerprint that cannot be made here goes unlogged: the comparisons above said so.
    std::optional<Range> recap;
    if (auto head = fingerprint(episode, FingerprintPart::head, stop)) {
      if (auto whole = fingerprint(*season[i - 1], FingerprintPart::whole, stop)) {
        recap = clips(*head, spanOf(episode, FingerprintPart::head), *whole);
      }
    }
    // Needs the intro, whether found above or carried over, so this step must come after the
    // intro's.
    if (recap) recap = recapBefore(*recap, e.intro);
    if (recap) {
      e.recap = recap;
      ++found;
    }
  }
  // A run ended by the server going away proves nothing about the file.
  if (stop.stop_requested()) return 0;
  // The marks are set even when nothing was found or a fingerprint failed; otherwise each later
  // pass would repeat the same work on an unchanged file.
  e.modTime = episode.ModTime;
  e.peers = peers;
  e.tail = true;
  e.recapped = true;
  store(episode.ID, std::move(e));
  return found;
}

std::optional<Range> Intros::shared(const media::Info& episode, const media::Info& partner, FingerprintPart part,
                                    std::stop_token stop) {
  auto mine = fingerprint(episode, part, stop);
  auto theirs = fingerprint(partner, part, stop);
  if (!mine || !theirs) {
    // A run ended by the server going away says nothing of the file.
    if (!stop.stop_requested()) log::logf("fingerprint %s: %s %s", episode.Title, errorText(mine), errorText(theirs));
    return std::nullopt;
  }
  const double span = spanOf(episode, part);
  const double shortest = part == FingerprintPart::tail ? kShortestCredits : kShortestIntro;
  auto run = common(*mine, *theirs, span, spanOf(partner, part), shortest);
  if (!run) return std::nullopt;
  Range r = run->inA;
  if (part == FingerprintPart::tail) {
    // The match counts from the start of the tail. For 1500 s and a span of 420 s the shift is
    // 1080 s, so 60 to 100 becomes 1140 to 1180. A file shorter than the tail has a shift of 0.
    r.start += episode.Duration - span;
    r.end += episode.Duration - span;
  }
  return r;
}

Result<Fingerprint> Intros::fingerprint(const media::Info& item, FingerprintPart part, std::stop_token stop) {
  // With the modification time in the name, a changed file misses its old cache and gets a new
  // fingerprint.
  const std::string cached =
      (fs::path(n_.fpDir) / strf("%s_%d%s.fp", item.ID, item.ModTime, suffixOf(part))).string();
  std::string bytes;
  // A cache that cannot be read is treated like one that is absent: the tool runs again.
  if (auto read = statefile::readIfPresent(cached); read && *read) {
    bytes = std::move(**read);
  } else {
    auto out = runTool(fingerprintArgs(item.Path, part),
                       part == FingerprintPart::whole ? kWholeRunLimit : kPartRunLimit, stop);
    if (!out) return std::unexpected(out.error());
    // Written whole or not at all, so that a later pass never reads a cut-off cache, and
    // not once saving is frozen for a restore. A cache that cannot be kept is made again.
    (void)safefile::WriteFile(cached, *out, 0600);
    bytes = std::move(*out);
  }
  // Checked for cached and new bytes alike. A short result is cached before this test, so a later
  // pass can refuse it without another run.
  if (bytes.size() < kShortestFingerprint) return fail("fingerprint too short");
  return valuesOf(bytes);
}

Result<std::string> Intros::runTool(const std::vector<std::string>& args, std::chrono::seconds limit,
                                    std::stop_token stop) {
  // A place in the conversion queue for the run; the time limit counts from when it has one.
  Result<std::string> out = std::string();
  // placed tells whether the run got its place, out how the run went. placed is tested first,
  // because without a run out still holds an empty success.
  auto placed = n_.conversions.inPlace(stop, [&] { out = n_.tool.run(stop, args, limit); });
  if (!placed) return fail(placed.error());
  return out;
}

template <class Edit>
void Intros::change(Edit edit) {
  // Held from the edit to the end of the write, so an older text can never land on top of a newer
  // one. The text is encoded in the same hold of mu_ as the edit and so shows exactly that state.
  MutexLock saving(saving_);
  Result<std::string> text;
  {
    WriterLock lock(mu_);
    if (!edit(items_)) return;
    text = json::encode(items_);
  }
  // The edit stays in memory and is served until the program ends; only the file is left alone.
  if (keepFile_) {
    log::logf("save intros: %v", errorf("%s could not be read, and is kept as it is", n_.path));
    return;
  }
  Result<void> saved = text ? safefile::WriteFile(n_.path, *text, 0600) : Result<void>(std::unexpected(text.error()));
  // A failed write loses nothing in memory, and the next change writes the whole map again.
  if (!saved) log::logf("save intros: %v", saved.error());
}

void Intros::store(const std::string& id, IntroEntry e) {
  change([&](std::map<std::string, IntroEntry>& items) {
    IntroEntry& slot = items[id];
    // Compared before the move below empties e. Only a change of ranges counts: a new modTime or
    // peer count alone leaves the generation as it was.
    if (slot.intro != e.intro || slot.credits != e.credits || slot.recap != e.recap) ++generation_;
    slot = std::move(e);
    return true;
  });
}

void Intros::forgetItems(const std::set<std::string>& ids) {
  change([&](std::map<std::string, IntroEntry>& items) {
    // When no entry was erased, false spares the encoding and the write.
    if (std::erase_if(items, [&](const auto& kv) { return ids.contains(kv.first); }) == 0) return false;
    ++generation_;
    return true;
  });
}

std::optional<IntroEntry> Intros::entry(std::string_view id) const {
  ReaderLock lock(mu_);
  // The map's default comparison takes no string_view, hence the copy to a string.
  auto it = items_.find(std::string(id));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::optional<Range> Intros::intro(std::string_view id) const {
  ReaderLock lock(mu_);
  auto it = items_.find(std::string(id));
  if (it == items_.end() || !it->second.intro) return std::nullopt;
  const Range& r = *it->second.intro;
  // Entries read from the file may hold a shorter range: 12 to 30 s lasts 18 s and is withheld
  // here, though entry still returns it.
  if (r.end - r.start < kShortestIntro) return std::nullopt;
  return r;
}

std::optional<Range> Intros::credits(std::string_view id) const {
  ReaderLock lock(mu_);
  auto it = items_.find(std::string(id));
  return it == items_.end() ? std::nullopt : it->second.credits;
}

std::optional<Range> Intros::recap(std::string_view id) const {
  ReaderLock lock(mu_);
  auto it = items_.find(std::string(id));
  return it == items_.end() ? std::nullopt : it->second.recap;
}

ItemRanges Intros::rangesOf(std::string_view id) const {
  return ItemRanges{.intro = intro(id), .credits = credits(id), .recap = recap(id)};
}

}  // namespace vimbrel::server
