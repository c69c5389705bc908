// The records store: one metadata record per title key, in memory and in meta.json, with
// the artwork files in the art folder beside it. It answers the reads by title key (the
// records as the answers show them, an episode, a certification, the artwork names, the
// identities) and keeps the generation count that moves on every change the answers may
// show. The jobs, the manual match and the tests change records through change(), and
// write them with save().
//
// Thread-safety: safe from any thread. The records are under one reader-writer lock, a
// leaf: nothing else is locked and nothing outside is called while it is held (the
// visitors of artOf and idents run under the read lock and must not call the store).
// meta.json's own lock is taken before the records' one, never the other way round, so
// that two writes never overlap and the last one written is the last one encoded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "meta/certification.h"
#include "meta/discover.h"
#include "meta/record.h"

namespace vimbrel::meta {

using Records = std::map<std::string, Meta>;
using ArtVisitor =
    std::function<void(const std::string& key, const std::string& label, int age, const std::vector<std::string>& art)>;
using IdentVisitor = std::function<void(const std::string& key, const Ident& ident)>;

class RecordStore {
 public:
  // Loads meta.json (a missing or unreadable file leaves the store empty; "" keeps the
  // records in memory only).
  RecordStore(std::string path, std::string artDir);
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  const std::string& path() const { return path_; }
  const std::string& artDir() const { return artDir_; }

  // --- reads by title key ------------------------------------------------------------------
  // Copies of the records not marked missing, for the answers: no certAt or tmdb, and
  // episodes with their air date only.
  Records titles() const;
  std::optional<Episode> episodeOf(const std::string& key, int season, int episode) const;
  // A copy of the record of a key, as stored.
  std::optional<Meta> record(const std::string& key) const;
  // The IMDb id of a key's record; "" when none.
  std::string imdb(const std::string& key) const;
  // The certification of a title; none when it has no record standing or no label.
  std::optional<Certification> cert(const std::string& key) const;
  // Calls `visit` for every record not marked missing with its title key, label, age and
  // art file names (poster, backdrop, card, logo, cast photos; empty ones too).
  void artOf(const ArtVisitor& visit) const;
  // Every record not marked missing as discovery and the wish list compare with it.
  void idents(const IdentVisitor& visit) const;
  // Moves on every change the answers may show.
  std::uint64_t generation() const { return gen_.load(); }

  // --- changes -------------------------------------------------------------------------------
  // Drops the keys' records, and their art files that no other record names, and writes
  // meta.json; nothing happens when none of the keys has a record.
  void forget(const std::vector<std::string>& keys);
  // Drops the records marked missing, in memory only: the next sync asks for them afresh.
  void forgetMissing();
  // Writes every record to meta.json (0600); the generation moves first.
  Result<void> save();
  // Runs `fn` over the records under the read lock, or the write lock; `fn` must not call
  // the store. A change made so is seen by the answers once the generation moves
  // (noteChange, or the save that follows).
  void read(const std::function<void(const Records&)>& fn) const;
  void change(const std::function<void(Records&)>& fn);
  void noteChange() { gen_.fetch_add(1); }

  // Whether the write lock, or a read lock, could be taken at this moment (neither waits):
  // the probes of the rule that the records are never locked while a database or the
  // lookup switch is asked.
  bool writable() const;
  bool readable() const;

 private:
  std::string path_;
  std::string artDir_;
  Mutex fileMu_;  // around every write of meta.json
  mutable SharedMutex mu_;
  Records items_ GUARDED_BY(mu_);
  std::atomic<std::uint64_t> gen_{0};
};

}  // namespace vimbrel::meta
