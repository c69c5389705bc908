/*
 * Opens an SQLite database, checks and sets it up, then serves look-ups from a rotating set of
 * read-only connections and changes from a single writer. A put, a removal or a new report begins
 * a transaction, reads what is kept, decides, and then either writes and commits or rolls back. A
 * removal empties the row into a forget mark whose time stamp still turns down older puts until a
 * sweep deletes it. The prepared statements are reused from call to call, so each use resets them
 * while its connection's lock is held.
 */
#include "connect_service/sqlite_records.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/format.h"

namespace vimbrel::connect_service {

// Goes with the errors of failure() and get, once the store is open; the errors of open do not
// carry it.
const Error ErrStoreUnavailable("the records cannot be reached");

namespace {

// A record or a forget mark (forgotten, when not 0, is the time of the forget; the mark
// keeps only the id and its last time stamp).
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS records ("
    " id TEXT PRIMARY KEY NOT NULL,"
    " pub BLOB NOT NULL, box BLOB NOT NULL, iv BLOB NOT NULL,"
    " ts INTEGER NOT NULL, registered INTEGER NOT NULL, forgotten INTEGER NOT NULL DEFAULT 0"
    ") WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS reports ("
    " code TEXT PRIMARY KEY NOT NULL, body TEXT NOT NULL, received INTEGER NOT NULL"
    ") WITHOUT ROWID;";

// The view points into SQLite's own memory and ends with the next step or reset, so callers copy
// it. A zero-length blob comes back as a null pointer, which is how the emptied columns of a
// forget mark read as empty views.
std::string_view columnBytes(sqlite3_stmt* s, int column) {
  const void* p = sqlite3_column_blob(s, column);
  const int n = sqlite3_column_bytes(s, column);
  return p == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n));
}

// An empty file, like a missing one or one that stat cannot reach, counts as new, and open then
// skips the check.
bool fileHasBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Ends a statement's use, whatever way the call leaves.
class Use {
 public:
  explicit Use(sqlite3_stmt* s) : s_(s) {}
  ~Use() {
    // The reset ends a SELECT still standing on its row, which would otherwise keep its read
    // transaction open. It leaves the bound values in place, so they are cleared separately.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  sqlite3_stmt* operator*() const { return s_; }

  void text(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
    // Parameter numbers start at 1, while column numbers start at 0.
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void blob(int i, std::string_view v) {
    // A null pointer would bind SQL NULL, which the NOT NULL columns refuse; an empty view
    // therefore passes a non-null pointer with length 0.
    sqlite3_bind_blob(s_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void integer(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }
  int step() { return sqlite3_step(s_); }

 private:
  sqlite3_stmt* s_;
};

// Shared by the writer and the readers. rowOf reads the columns by position, so the order here and
// there must change together. Forget marks and expired rows are returned too; the callers judge
// them.
constexpr const char* kSelect = "SELECT pub, box, iv, ts, registered, forgotten FROM records WHERE id = ?1";

}  // namespace

// One read-only connection of get and its prepared look-up.
struct SqliteRecords::Reader {
  // The connection is opened with SQLITE_OPEN_NOMUTEX, so SQLite does no locking for it and this
  // mutex must be held around every use.
  Mutex mu;
  sqlite3* db GUARDED_BY(mu) = nullptr;
  sqlite3_stmt* select GUARDED_BY(mu) = nullptr;
  ~Reader() {
    MutexLock lock(mu);
    // The statement goes first, since sqlite3_close refuses a connection that still has one. Both
    // calls accept null, so a reader whose opening failed halfway is released the same way.
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
};

namespace {

// The row of the look-up `s` has just stepped to.
SqliteRecords::Row rowOf(sqlite3_stmt* s, std::string_view id) {
  SqliteRecords::Row r;
  // The query matched on the id, so it is taken from the caller instead of being selected again.
  r.record.id = std::string(id);
  r.record.pub = std::string(columnBytes(s, 0));
  r.record.box = std::string(columnBytes(s, 1));
  r.record.iv = std::string(columnBytes(s, 2));
  r.record.ts = sqlite3_column_int64(s, 3);
  r.record.registered = sqlite3_column_int64(s, 4);
  r.forgotten = sqlite3_column_int64(s, 5);
  return r;
}

}  // namespace

// The writer's statements, null until prepare() fills them. A new one needs a place in the
// destructor's list as well as in prepare(), or the connection will not close.
struct SqliteRecords::Statements {
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;
  sqlite3_stmt* rollback = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* mark = nullptr;
  sqlite3_stmt* sweep = nullptr;
  sqlite3_stmt* sweepReports = nullptr;
  sqlite3_stmt* countRecords = nullptr;
  sqlite3_stmt* countReports = nullptr;
  sqlite3_stmt* addReport = nullptr;

  ~Statements() {
    for (sqlite3_stmt* s :
         {begin, commit, rollback, select, upsert, mark, sweep, sweepReports, countRecords, countReports, addReport}) {
      sqlite3_finalize(s);
    }
  }
};

// Takes over the connection; the destructor closes it.
SqliteRecords::SqliteRecords(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

SqliteRecords::~SqliteRecords() {
  // The readers close first: the last connection to close folds the WAL back into the
  // file, and only the writer may.
  for (std::unique_ptr<Reader>& reader : readers_) reader.reset();
  MutexLock lock(mu_);
  st_.reset();
  sqlite3_close(db_);
}

Result<std::unique_ptr<SqliteRecords>> SqliteRecords::open(const std::string& folder, Options options) {
  const std::string path = folder + "/" + std::string(kDatabaseName);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(errorf("the data folder %s cannot be made: %s", folder, ec.message()));
  const bool existed = fileHasBytes(path);
  // Reports may hold what people wrote about their homes: the file (and the journal
  // files SQLite makes beside it, which take its mode) are for the service alone.
  if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must be closed. It is
    // null when there was no memory for one, hence the text from the code alone. The message is
    // built before the close that would invalidate it.
    Error e = errorf("%s cannot be opened: %s", path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return fail(e);
  }
  std::unique_ptr<SqliteRecords> store(new SqliteRecords(db, path));
  // Declared after store, so an early return releases the lock before the store's destructor takes
  // it again.
  MutexLock lock(store->mu_);  // not shared yet; held for the analysis of what it guards
  sqlite3_busy_timeout(db, static_cast<int>(options.busyTimeout.count()));
  sqlite3_extended_result_codes(db, 1);

  // A file that is there is checked before anything is written to it, so that one which
  // is not a database, or a damaged one, stays exactly as it was for its owner to look at.
  if (existed) {
    sqlite3_stmt* check = nullptr;
    int crc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr);
    std::string verdict;
    if (crc == SQLITE_OK) {
      // A sound file gives the single row "ok"; a damaged one gives a row for each problem, joined
      // here into one sentence.
      while ((crc = sqlite3_step(check)) == SQLITE_ROW) {
        if (!verdict.empty()) verdict += "; ";
        verdict += std::string(columnBytes(check, 0));
      }
    }
    // Copied before the finalize, which may replace the connection's message.
    const std::string why = sqlite3_errmsg(db);
    sqlite3_finalize(check);
    // Extended codes keep the basic code in the low byte: SQLITE_BUSY_RECOVERY is 261, and 261 &
    // 0xff is 5, SQLITE_BUSY. A locked file is told apart here so that it is not reported as
    // damaged.
    if ((crc & 0xff) == SQLITE_BUSY || (crc & 0xff) == SQLITE_LOCKED) {
      return fail(errorf("%s is held by another program (%s); stop it first", path, why));
    }
    if (crc != SQLITE_DONE || verdict != "ok") {
      return fail(errorf("%s is not a sound database (%s); it was left as it is: move it aside or restore it", path,
                         crc != SQLITE_DONE ? why : verdict));
    }
  }
  // WAL mode is remembered by the file, but synchronous belongs to the connection and must be set
  // at each open. FULL syncs the WAL at every commit. The schema can run on a filled database
  // because it creates just what is absent.
  const char* setup[] = {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", kSchema};
  for (const char* sql : setup) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      Error e = errorf("%s cannot be set up: %s", path, message ? message : sqlite3_errmsg(db));
      sqlite3_free(message);
      return fail(e);
    }
  }
  // Preparing needs the tables to exist, so this follows the schema. The readers come last, as a
  // read-only connection cannot create the file.
  if (Result<void> ok = store->prepare(); !ok) return fail(ok.error());
  if (Result<void> ok = store->openReaders(options.busyTimeout); !ok) return fail(ok.error());
  return store;
}

Result<void> SqliteRecords::openReaders(std::chrono::milliseconds busyTimeout) {
  for (std::unique_ptr<Reader>& reader : readers_) {
    // Placed in the array before it opens, so that after a failure the Reader's destructor still
    // frees the handle.
    reader = std::make_unique<Reader>();
    MutexLock lock(reader->mu);
    if (sqlite3_open_v2(path_.c_str(), &reader->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(reader->db, kSelect, -1, SQLITE_PREPARE_PERSISTENT, &reader->select, nullptr) != SQLITE_OK) {
      return fail(errorf("%s cannot be opened for reading: %s", path_,
                         reader->db ? sqlite3_errmsg(reader->db) : "out of memory"));
    }
    sqlite3_busy_timeout(reader->db, static_cast<int>(busyTimeout.count()));
    sqlite3_extended_result_codes(reader->db, 1);
  }
  return {};
}

Result<void> SqliteRecords::prepare() {
  st_ = std::make_unique<Statements>();
  // BEGIN IMMEDIATE takes the write lock at the start, so what a change reads cannot be altered by
  // another writer before it writes. The upsert sets forgotten to 0, which turns a forget mark
  // back into a record. The sweep judges records by registered and marks by forgotten: with limits
  // 100 and 50, a record registered at 99 goes and one at 100 stays, a mark from 49 goes and one
  // from 50 stays.
  const std::pair<sqlite3_stmt**, const char*> all[] = {
      {&st_->begin, "BEGIN IMMEDIATE"},
      {&st_->commit, "COMMIT"},
      {&st_->rollback, "ROLLBACK"},
      {&st_->select, kSelect},
      {&st_->upsert,
       "INSERT OR REPLACE INTO records (id, pub, box, iv, ts, registered, forgotten) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
       "0)"},
      {&st_->mark, "UPDATE records SET pub = x'', box = x'', iv = x'', ts = ?2, forgotten = ?3 WHERE id = ?1"},
      {&st_->sweep,
       "DELETE FROM records WHERE (forgotten = 0 AND registered < ?1) OR (forgotten <> 0 AND forgotten < ?2)"},
      {&st_->sweepReports, "DELETE FROM reports WHERE received < ?1"},
      {&st_->countRecords, "SELECT count(*) FROM records"},
      {&st_->countReports, "SELECT count(*) FROM reports"},
      {&st_->addReport, "INSERT OR IGNORE INTO reports (code, body, received) VALUES (?1, ?2, ?3)"},
  };
  for (const auto& [slot, sql] : all) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, slot, nullptr) != SQLITE_OK) {
      return fail(errorf("%s: a statement does not prepare: %s", path_, sqlite3_errmsg(db_)));
    }
  }
  return {};
}

// Reads the connection's latest error, so it must be called before rollback() or another call on
// db_ replaces it.
Error SqliteRecords::failure(std::string_view what) {
  return Error(strf("%s: %s: %s", kDatabaseName, what, sqlite3_errmsg(db_)), ErrStoreUnavailable);
}

Result<void> SqliteRecords::begin() {
  Use s(st_->begin);
  // A failed begin leaves no transaction open, so callers return without a rollback.
  if (s.step() != SQLITE_DONE) return fail(failure("begin"));
  return {};
}

Result<void> SqliteRecords::commit() {
  Use s(st_->commit);
  if (s.step() != SQLITE_DONE) {
    Error e = failure("commit");
    // A COMMIT can fail and leave its transaction open, as when the database is busy. It is ended
    // here, so callers need not roll back after a failed commit.
    rollback();
    return fail(e);
  }
  return {};
}

void SqliteRecords::rollback() {
  if (sqlite3_get_autocommit(db_) != 0) return;  // nothing open (SQLite may have rolled back itself)
  Use s(st_->rollback);
  (void)s.step();  // a rollback that fails leaves the transaction to the connection's end, which drops it
}

Result<std::optional<SqliteRecords::Row>> SqliteRecords::row(std::string_view id) {
  Use s(st_->select);
  s.text(1, id);
  const int rc = s.step();
  if (rc == SQLITE_DONE) return std::optional<Row>();
  if (rc != SQLITE_ROW) return fail(failure("read"));
  // rowOf copies the columns before s is destroyed and resets the statement. The id is the primary
  // key, so one step is enough.
  return std::optional<Row>(rowOf(*s, id));
}

Result<std::optional<Record>> SqliteRecords::get(std::string_view id, std::int64_t liveSince) {
  // Takes the readers in turn: a counter of 5 gives 5 % 4 = 1. Relaxed order suffices because the
  // counter just spreads the load; the reader's lock guards the connection.
  Reader& reader = *readers_[nextReader_.fetch_add(1, std::memory_order_relaxed) % kReaders];
  MutexLock lock(reader.mu);
  Use s(reader.select);
  s.text(1, id);
  const int rc = s.step();
  if (rc == SQLITE_DONE) return std::optional<Record>();
  if (rc != SQLITE_ROW) {
    // failure() would report the writer's connection, so the message is taken from this reader.
    return fail(Error(strf("%s: read: %s", kDatabaseName, sqlite3_errmsg(reader.db)), ErrStoreUnavailable));
  }
  Row r = rowOf(*s, id);
  // A record registered exactly at liveSince is still live; put, remove and sweep draw the line at
  // the same place.
  if (r.forgotten != 0 || r.record.registered < liveSince) return std::optional<Record>();
  return std::optional<Record>(std::move(r.record));
}

Result<PutOutcome> SqliteRecords::put(const Record& record, std::int64_t liveSince) {
  MutexLock lock(mu_);
  if (Result<void> ok = begin(); !ok) return fail(ok.error());
  Result<std::optional<Row>> old = row(record.id);
  if (!old) {
    rollback();
    return fail(old.error());
  }
  // A false `old` was a failed read; an empty `*old` is a new id, which goes straight to the
  // upsert.
  if (*old) {
    const Row& o = **old;
    // An expired row blocks nothing: another key or an earlier time stamp may replace it. A live
    // record demands the same pub and a later ts. A forget mark has lost its pub, so its ts alone
    // decides: against a mark at 50, a put at 50 is older and one at 51 is stored.
    const bool live = o.forgotten == 0 && o.record.registered >= liveSince;
    std::optional<PutOutcome> refused;
    if (live && o.record.pub != record.pub) {
      refused = PutOutcome::anotherKey;
    } else if ((live || o.forgotten != 0) && record.ts <= o.record.ts) {
      refused = PutOutcome::older;
    }
    if (refused) {
      rollback();
      return *refused;
    }
  }
  {
    Use s(st_->upsert);
    s.text(1, record.id);
    s.blob(2, record.pub);
    s.blob(3, record.box);
    s.blob(4, record.iv);
    s.integer(5, record.ts);
    s.integer(6, record.registered);
    if (s.step() != SQLITE_DONE) {
      Error e = failure("write");
      rollback();
      return fail(e);
    }
  }
  if (Result<void> ok = commit(); !ok) return fail(ok.error());
  return PutOutcome::stored;
}

Result<RemoveOutcome> SqliteRecords::remove(std::string_view id, std::string_view pub, std::int64_t ts,
                                            std::int64_t liveSince, std::int64_t now) {
  MutexLock lock(mu_);
  if (Result<void> ok = begin(); !ok) return fail(ok.error());
  Result<std::optional<Row>> old = row(id);
  if (!old) {
    rollback();
    return fail(old.error());
  }
  const Row* o = old->has_value() ? &**old : nullptr;
  // An id that is absent, forgotten or expired is already gone, so repeating a removal succeeds,
  // with neither pub nor ts compared.
  if (o == nullptr || o->forgotten != 0 || o->record.registered < liveSince) {
    rollback();
    return RemoveOutcome::removed;
  }
  if (o->record.pub != pub) {
    rollback();
    return RemoveOutcome::changed;
  }
  if (ts <= o->record.ts) {
    rollback();
    return RemoveOutcome::older;
  }
  {
    Use s(st_->mark);
    s.text(1, id);
    // The mark takes the removal's ts, which a later put must exceed to be stored.
    s.integer(2, ts);
    // A forgotten of 0 means a record, so a time of 0 or below is kept as 1.
    s.integer(3, now > 0 ? now : 1);
    if (s.step() != SQLITE_DONE) {
      Error e = failure("write");
      rollback();
      return fail(e);
    }
  }
  if (Result<void> ok = commit(); !ok) return fail(ok.error());
  return RemoveOutcome::removed;
}

Result<std::int64_t> SqliteRecords::sweep(std::int64_t liveSince, std::int64_t forgottenSince,
                                          std::int64_t reportsSince) {
  // No transaction spans the two deletes: each commits by itself, so records already swept stay
  // gone if the reports' delete fails.
  MutexLock lock(mu_);
  std::int64_t gone = 0;
  {
    Use s(st_->sweep);
    s.integer(1, liveSince);
    s.integer(2, forgottenSince);
    if (s.step() != SQLITE_DONE) return fail(failure("sweep"));
    // Read at once, because the next delete replaces the count. The total returned adds records,
    // forget marks and reports together.
    gone += static_cast<std::int64_t>(sqlite3_changes64(db_));
  }
  Use s(st_->sweepReports);
  s.integer(1, reportsSince);
  if (s.step() != SQLITE_DONE) return fail(failure("sweep reports"));
  return gone + static_cast<std::int64_t>(sqlite3_changes64(db_));
}

Result<RecordStore::ReportOutcome> SqliteRecords::addReport(std::string_view code, std::string_view body,
                                                            std::int64_t received, std::int64_t maxReports) {
  MutexLock lock(mu_);
  // Counting and inserting share one transaction, so no other writer can add a report between them
  // and push the total past maxReports.
  if (Result<void> ok = begin(); !ok) return fail(ok.error());
  std::int64_t kept = 0;
  {
    // The count is stepped once and still stands on its row; leaving this scope resets it before
    // the insert and the commit.
    Use s(st_->countReports);
    if (s.step() != SQLITE_ROW) {
      Error e = failure("read");
      rollback();
      return fail(e);
    }
    kept = sqlite3_column_int64(*s, 0);
  }
  // With maxReports 3, a third report is taken and a fourth refused. This comes before the code is
  // looked at, so a full store answers full even for a code already taken.
  if (kept >= maxReports) {
    rollback();
    return ReportOutcome::full;
  }
  bool added = false;
  {
    Use s(st_->addReport);
    s.text(1, code);
    s.text(2, body);
    s.integer(3, received);
    if (s.step() != SQLITE_DONE) {
      Error e = failure("write");
      rollback();
      return fail(e);
    }
    // INSERT OR IGNORE finishes normally on a duplicate code but changes no row, which is how a
    // taken code is noticed.
    added = sqlite3_changes(db_) > 0;
  }
  if (!added) {
    rollback();
    return ReportOutcome::codeTaken;
  }
  if (Result<void> ok = commit(); !ok) return fail(ok.error());
  return ReportOutcome::kept;
}

Result<RecordStore::Counts> SqliteRecords::count() {
  MutexLock lock(mu_);
  Counts c;
  // Records are counted as rows, so forget marks and expired records not yet swept are included.
  // mu_ keeps this object's own changes from falling between the two counts.
  for (auto [stmt, into] : {std::pair{st_->countRecords, &c.records}, std::pair{st_->countReports, &c.reports}}) {
    Use s(stmt);
    if (s.step() != SQLITE_ROW) return fail(failure("read"));
    *into = sqlite3_column_int64(*s, 0);
  }
  return c;
}

}  // namespace vimbrel::connect_service
