// What the device tests share: a clock they move by hand, a way into the store's
// snapshot writer, tries table, load and save, and the pairing request as a caller
// sends it.
#pragma once

#include "support/files.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "devices/store.h"
#include "support/http_testing.h"

namespace vimbrel::devices {

struct StoreTestAccess {
  static void writeDevices(Store& s, const std::string& snapshot, std::uint64_t number) {
    s.writeDevices(snapshot, number);
  }
  static std::size_t triesCount(Store& s) {
    MutexLock lock(s.mu_);
    return s.tries_.size();
  }
  static std::string code(Store& s) {
    MutexLock lock(s.mu_);
    return s.code_;
  }
  // Loads the file when not yet loaded and saves what the store then holds.
  static void loadAndSave(Store& s) {
    MutexLock lock(s.mu_);
    s.loadLocked();
    s.saveLocked();
  }
  // Replaces every device (the file is not read) and saves.
  static void setAndSave(Store& s, std::map<std::string, PairedDevice> devices) {
    MutexLock lock(s.mu_);
    s.loaded_ = true;
    s.devices_ = std::move(devices);
    s.saveLocked();
  }
};

namespace devtest {

struct FakeClock {
  std::atomic<std::int64_t> t{1'700'000'000};
  Clock clock() {
    return [this] { return t.load(); };
  }
  void advance(std::int64_t s) { t += s; }
};

using ::vimbrel::testing::fileText;
using ::vimbrel::testing::writeFile;

struct Caller {
  std::string host = "192.168.1.20";
  bool outside = false;
  bool tls = false;
  bool pairingOn = true;
};

inline vimbrel::testing::Recorder pairAs(Store& s, const std::string& body, const Caller& c = {},
                                         bool tooLarge = false) {
  PairCall call;
  call.body = body;
  call.bodyTooLarge = tooLarge;
  call.remoteHost = c.host;
  call.outside = c.outside;
  call.tls = c.tls;
  call.pairingOn = c.pairingOn;
  vimbrel::testing::Recorder rec;
  s.pair(call, rec);
  return rec;
}

inline std::string codeBody(const std::string& code, const std::string& name = "Phone") {
  return "{\"code\":\"" + code + "\",\"name\":\"" + name + "\"}";
}

// The token of a successful pairing answer ({"token":"..."} and a line feed).
inline std::string tokenOf(const vimbrel::testing::Recorder& rec) {
  const std::string& b = rec.body();
  const std::string key = "{\"token\":\"";
  if (!b.starts_with(key) || b.size() < key.size() + 48) return {};
  return b.substr(key.size(), 48);
}

}  // namespace devtest
}  // namespace vimbrel::devices
