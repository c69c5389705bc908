// The records and reports in one SQLite file, connect.db in the data folder: WAL
// journal, every change one transaction synced before it is acknowledged, so a record
// acknowledged is there after a crash and nothing is ever torn. Requests reach SQL only
// as bound values of statements prepared at open.
//
// Thread-safety: the changes go through one connection behind mu_, taken for the whole
// call; the look-ups of get go through a few read-only connections of their own, each
// behind its own lock, so that finds do not queue behind one another or behind a commit
// (WAL lets readers work beside the writer, each seeing the last commit).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "connect_service/record_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vimbrel::connect_service {

inline constexpr std::string_view kDatabaseName = "connect.db";

class SqliteRecords final : public RecordStore {
 public:
  struct Options {
    // How long a change waits for another connection's lock before it fails with
    // ErrStoreUnavailable.
    std::chrono::milliseconds busyTimeout{2000};
  };

  // Opens (or makes) connect.db in `folder`. A file that is not a database, or one that
  // fails its check, is refused with a sentence saying so, and left as it is.
  static Result<std::unique_ptr<SqliteRecords>> open(const std::string& folder, Options options);
  static Result<std::unique_ptr<SqliteRecords>> open(const std::string& folder) { return open(folder, Options{}); }
  ~SqliteRecords() override;
  SqliteRecords(const SqliteRecords&) = delete;
  SqliteRecords& operator=(const SqliteRecords&) = delete;

  Result<std::optional<Record>> get(std::string_view id, std::int64_t liveSince) override;
  Result<PutOutcome> put(const Record& record, std::int64_t liveSince) override;
  Result<RemoveOutcome> remove(std::string_view id, std::string_view pub, std::int64_t ts, std::int64_t liveSince,
                               std::int64_t now) override;
  Result<std::int64_t> sweep(std::int64_t liveSince, std::int64_t forgottenSince, std::int64_t reportsSince) override;
  Result<ReportOutcome> addReport(std::string_view code, std::string_view body, std::int64_t received,
                                  std::int64_t maxReports) override;
  Result<Counts> count() override;

  const std::string& path() const { return path_; }

  // The row of an id as kept, forget marks included.
  struct Row {
    Record record;
    std::int64_t forgotten = 0;
  };

 private:
  struct Statements;
  struct Reader;
  // The read-only connections of get.
  static constexpr std::size_t kReaders = 4;
  SqliteRecords(sqlite3* db, std::string path);
  Result<void> openReaders(std::chrono::milliseconds busyTimeout);
  Result<void> prepare() REQUIRES(mu_);
  Result<std::optional<Row>> row(std::string_view id) REQUIRES(mu_);
  Result<void> begin() REQUIRES(mu_);
  Result<void> commit() REQUIRES(mu_);
  void rollback() REQUIRES(mu_);
  Error failure(std::string_view what) REQUIRES(mu_);

  Mutex mu_;
  sqlite3* db_ GUARDED_BY(mu_) = nullptr;
  std::unique_ptr<Statements> st_ GUARDED_BY(mu_);
  std::array<std::unique_ptr<Reader>, kReaders> readers_;
  std::atomic<std::size_t> nextReader_{0};
  std::string path_;
};

}  // namespace vimbrel::connect_service
