// Where the connect service keeps its records and problem reports. One implementation
// keeps them in a SQLite file (sqlite_records.h); a deployment that outgrows one machine
// puts the same interface on a shared database. Every change is one transaction, and the
// binding and time-stamp rules of a register are decided inside it, so two requests for
// one id can never both pass a check the other one changes.
//
// Times are Unix seconds. A record whose `registered` is before the `liveSince` a call
// passes has outlived its life: it is treated as absent (not served, free to be taken)
// until a sweep deletes it.
//
// Thread-safety: implementations are safe to call from any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vimbrel::connect_service {

// A failure of the storage itself (locked beyond its patience, the disk, a damaged
// file): the caller answers 503 and goes on.
extern const Error ErrStoreUnavailable;

// One record as kept: raw bytes, not their Base64.
struct Record {
  std::string id;               // 64 lower-case hex digits
  std::string pub;              // the Ed25519 key the id is bound to (32 bytes)
  std::string box;              // the sealed bytes
  std::string iv;               // their nonce (12 bytes)
  std::int64_t ts = 0;          // the time stamp of the request that stored it
  std::int64_t registered = 0;  // when it was stored (the service's clock)
};

enum class PutOutcome {
  stored,      // new, or replacing a record of the same key
  anotherKey,  // the id is held under another public key; nothing changed
  older,       // the time stamp is not greater than the id's last one; nothing changed
};

enum class RemoveOutcome {
  removed,  // the record is gone (or was not there)
  older,    // the time stamp is not greater than the record's; nothing changed
  changed,  // the record is no longer the one of that key; nothing changed
};

class RecordStore {
 public:
  virtual ~RecordStore() = default;

  // The live record of the id, or nothing.
  virtual Result<std::optional<Record>> get(std::string_view id, std::int64_t liveSince) = 0;

  // Stores the record unless its id is held (live) under another key, or its time stamp
  // is not greater than the last one of that id (a live record's, or what a forget left
  // behind for the clock window: see remove).
  virtual Result<PutOutcome> put(const Record& record, std::int64_t liveSince) = 0;

  // Forgets the live record of the id if it is still held under `pub` with a time stamp
  // below `ts`. What stays behind until `now` passes the clock window is the id's last
  // time stamp alone, never served, so that a captured register cannot bring the record
  // back while its own time stamp would still pass the clock.
  virtual Result<RemoveOutcome> remove(std::string_view id, std::string_view pub, std::int64_t ts,
                                       std::int64_t liveSince, std::int64_t now) = 0;

  // Deletes the records registered before `liveSince`, the forget marks made before
  // `forgottenSince` and the reports received before `reportsSince`; how many rows went.
  virtual Result<std::int64_t> sweep(std::int64_t liveSince, std::int64_t forgottenSince,
                                     std::int64_t reportsSince) = 0;

  // Keeps a problem report under its code unless `maxReports` are kept already. A code
  // taken already keeps the report out too: the caller draws another one.
  enum class ReportOutcome { kept, codeTaken, full };
  virtual Result<ReportOutcome> addReport(std::string_view code, std::string_view body, std::int64_t received,
                                          std::int64_t maxReports) = 0;

  // What is kept, live or not.
  struct Counts {
    std::int64_t records = 0;  // records and forget marks
    std::int64_t reports = 0;
  };
  virtual Result<Counts> count() = 0;
};

}  // namespace vimbrel::connect_service
