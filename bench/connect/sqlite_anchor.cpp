// The anchor of the connect benchmark (bench/connect/run.sh): what SQLite alone does
// with the connect service's records, with nothing of HTTP, JSON or signatures around
// it. The same schema and pragmas as connect_service/sqlite_records.cpp (WAL,
// synchronous=FULL, WITHOUT ROWID), rows of the sizes the service keeps, and the same
// statements a register and a find make there:
//   register  BEGIN IMMEDIATE; SELECT the row by id; INSERT OR REPLACE it; COMMIT
//   find      SELECT the row by id, its columns copied out
//   sqlite_anchor DB_FILE register|find RECORDS THREADS SECONDS
// An empty file is first filled with RECORDS rows (in one transaction, not timed). Each
// thread has a connection of its own and cycles over its share of the ids for SECONDS
// (at most 50 million statements). Prints one JSON object: operations, seconds, per
// second, failures, and the registers that found the write lock busy past the timeout
// (tried again, not counted).
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench_records.h"
#include "connect/wire.h"
#include "crypto/crypto.h"

namespace cr = vimbrel::bench::connect_records;
namespace connect = vimbrel::connect;
namespace crypto = vimbrel::crypto;
using Clock = std::chrono::steady_clock;

namespace {

// The service's schema and pragmas, word for word.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS records ("
    " id TEXT PRIMARY KEY NOT NULL,"
    " pub BLOB NOT NULL, box BLOB NOT NULL, iv BLOB NOT NULL,"
    " ts INTEGER NOT NULL, registered INTEGER NOT NULL, forgotten INTEGER NOT NULL DEFAULT 0"
    ") WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS reports ("
    " code TEXT PRIMARY KEY NOT NULL, body TEXT NOT NULL, received INTEGER NOT NULL"
    ") WITHOUT ROWID;";
constexpr const char* kSelect = "SELECT pub, box, iv, ts, registered, forgotten FROM records WHERE id = ?1";
constexpr const char* kUpsert =
    "INSERT OR REPLACE INTO records (id, pub, box, iv, ts, registered, forgotten) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)";
constexpr long kMaxStatements = 50'000'000;

struct Row {
  std::string id, pub, box, iv;
};

// One connection and its prepared statements.
class Db {
 public:
  ~Db() {
    for (sqlite3_stmt* s : {begin_, commit_, rollback_, select_, upsert_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  bool open(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      return say("open");
    }
    sqlite3_busy_timeout(db_, 2000);
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", kSchema}) {
      if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return say(sql);
    }
    const std::pair<sqlite3_stmt**, const char*> all[] = {
        {&begin_, "BEGIN IMMEDIATE"}, {&commit_, "COMMIT"}, {&rollback_, "ROLLBACK"},
        {&select_, kSelect},          {&upsert_, kUpsert},
    };
    for (const auto& [slot, sql] : all) {
      if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, slot, nullptr) != SQLITE_OK) return say(sql);
    }
    return true;
  }

  long count() {
    sqlite3_stmt* s = nullptr;
    long n = -1;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM records", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      n = static_cast<long>(sqlite3_column_int64(s, 0));
    }
    sqlite3_finalize(s);
    return n;
  }

  bool step(sqlite3_stmt* s, int want) { return stepCode(s) == want; }
  int stepCode(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc;
  }

  // What a find does: the row by id, its bytes copied out.
  bool find(const Row& r, std::string& sink) {
    sqlite3_bind_text(select_, 1, r.id.data(), static_cast<int>(r.id.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(select_);
    bool ok = rc == SQLITE_ROW;
    if (ok) {
      for (int c = 0; c < 3; ++c) {
        sink.assign(static_cast<const char*>(sqlite3_column_blob(select_, c)),
                    static_cast<std::size_t>(sqlite3_column_bytes(select_, c)));
      }
      ok = sqlite3_column_int64(select_, 3) > 0;
    }
    sqlite3_reset(select_);
    sqlite3_clear_bindings(select_);
    return ok;
  }

  // The upsert alone, inside a transaction the caller holds.
  bool upsert(const Row& r, std::int64_t ts) {
    sqlite3_bind_text(upsert_, 1, r.id.data(), static_cast<int>(r.id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(upsert_, 2, r.pub.data(), static_cast<int>(r.pub.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(upsert_, 3, r.box.data(), static_cast<int>(r.box.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(upsert_, 4, r.iv.data(), static_cast<int>(r.iv.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(upsert_, 5, ts);
    sqlite3_bind_int64(upsert_, 6, ts);
    const int rc = sqlite3_step(upsert_);
    sqlite3_reset(upsert_);
    sqlite3_clear_bindings(upsert_);
    return rc == SQLITE_DONE;
  }

  // What a register does: its own transaction around the look and the write. `busy`
  // when the write lock stayed with other connections past the busy timeout (SQLite's
  // waiting is not fair, so with several writers one may wait that long): nothing was
  // done and the caller tries again.
  enum class Outcome { done, busy, failed };
  Outcome registerRow(const Row& r, std::int64_t ts, std::string& sink) {
    const int rc = stepCode(begin_);
    if (rc == SQLITE_BUSY) return Outcome::busy;
    if (rc != SQLITE_DONE) {
      say("begin");
      return Outcome::failed;
    }
    if (!find(r, sink) || !upsert(r, ts)) {
      say("register");
      (void)step(rollback_, SQLITE_DONE);  // the next register starts afresh either way
      return Outcome::failed;
    }
    if (!step(commit_, SQLITE_DONE)) {
      say("commit");
      if (sqlite3_get_autocommit(db_) == 0) (void)step(rollback_, SQLITE_DONE);
      return Outcome::failed;
    }
    return Outcome::done;
  }

  bool fill(const std::vector<Row>& rows, std::int64_t ts) {
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return say("begin");
    for (const Row& r : rows) {
      if (!upsert(r, ts)) return say("fill");
    }
    return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK || say("commit");
  }

 private:
  // Tells of a failure, the first few of a connection only.
  bool say(const char* what) {
    if (told_++ < 3) std::fprintf(stderr, "sqlite_anchor: %s: %s\n", what, db_ ? sqlite3_errmsg(db_) : "no connection");
    return false;
  }

  int told_ = 0;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
};

// The rows of the benchmark's codes, sealed and keyed as the service stores them.
bool makeRows(std::size_t n, std::vector<Row>& rows) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::string code = cr::codeOf(i);
    auto pub = crypto::ed25519PublicOf(cr::seedOf(i));
    auto iv = crypto::randomBytes(crypto::kNonceSize);
    if (!pub || !iv) return false;
    auto box = crypto::sealWith(cr::addressOf(i), *iv, connect::recordKey(code));
    if (!box) return false;
    rows.push_back(Row{connect::recordId(code), std::move(*pub), std::move(*box), std::move(*iv)});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: sqlite_anchor DB_FILE register|find RECORDS THREADS SECONDS\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string mode = argv[2];
  const long records = std::atol(argv[3]);
  const int threads = std::atoi(argv[4]);
  const double seconds = std::atof(argv[5]);
  if ((mode != "register" && mode != "find") || records <= 0 || records > 1000000 || threads <= 0 || threads > 64 ||
      seconds <= 0 || seconds > 600) {
    std::fprintf(stderr, "sqlite_anchor: register|find, RECORDS 1..1000000, THREADS 1..64, SECONDS 0..600\n");
    return 2;
  }
  std::vector<Row> rows;
  if (!makeRows(static_cast<std::size_t>(records), rows)) {
    std::fprintf(stderr, "sqlite_anchor: the rows cannot be made\n");
    return 1;
  }
  // Time stamps grow past every earlier run's, as a register's must.
  const std::int64_t base = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
  {
    Db db;
    if (!db.open(path)) return 1;
    const long have = db.count();
    if (have < 0) return 1;
    if (have == 0 && !db.fill(rows, base)) return 1;
    if (db.count() != records) {
      std::fprintf(stderr, "sqlite_anchor: %s holds %ld rows, not %ld\n", path.c_str(), db.count(), records);
      return 1;
    }
  }

  std::atomic<long> ops{0}, failures{0}, busy{0};
  std::atomic<bool> opened{true};
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        Db db;
        if (!db.open(path)) {
          opened = false;
          return;
        }
        std::string sink;
        long done = 0, failed = 0, waited = 0;
        std::size_t i = static_cast<std::size_t>(t);
        for (std::int64_t ts = base + 1; done < kMaxStatements / threads; ++ts) {
          if ((done & 15) == 0 && Clock::now() >= until) break;
          if (mode == "register") {
            const Db::Outcome o = db.registerRow(rows[i], ts, sink);
            if (o == Db::Outcome::busy) {
              ++waited;
              if (Clock::now() >= until) break;
              continue;
            }
            if (o == Db::Outcome::failed) ++failed;
          } else if (!db.find(rows[i], sink)) {
            ++failed;
          }
          ++done;
          i += static_cast<std::size_t>(threads);
          if (i >= rows.size()) i = static_cast<std::size_t>(t);
        }
        ops += done;
        failures += failed;
        busy += waited;
      });
    }
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  if (!opened) return 1;
  std::printf(
      "{\"mode\": \"%s\", \"threads\": %d, \"ops\": %ld, \"seconds\": %.3f, \"per_second\": %.1f, \"failures\": %ld, "
      "\"busy\": %ld}\n",
      mode.c_str(), threads, ops.load(), took, static_cast<double>(ops.load()) / took, failures.load(), busy.load());
  return failures.load() == 0 ? 0 : 1;
}
