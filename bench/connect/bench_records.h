// What the connect benchmark's programs share: the codes of the records they file, the
// seeds that sign them and the address each record seals, so that the bodies sent to the
// service and the rows the bare SQLite loop writes are of the same sizes.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "base/format.h"
#include "connect/wire.h"
#include "crypto/crypto.h"

namespace vimbrel::bench::connect_records {

// A server's https address as a record seals it (26 bytes, the size of an IPv4 one).
inline std::string addressOf(std::size_t i) { return strf("https://203.0.113.%03d:8686", static_cast<int>(i % 256)); }

// The i-th record's code and seed, from deterministic bytes, so that every run files the
// same records (each run starts from an empty data folder).
inline std::string codeOf(std::size_t i) {
  return connect::codeOf(crypto::sha256(strf("vimbrel-bench-code:%d", i)).substr(0, connect::kCodeLength));
}
inline std::string seedOf(std::size_t i) { return crypto::sha256(strf("vimbrel-bench-seed:%d", i)); }

}  // namespace vimbrel::bench::connect_records
