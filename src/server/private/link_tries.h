// Wrong link codes counted per caller address, in a table of bounded size: an address
// that keeps guessing is locked for a while, and a flood of new addresses cannot grow the
// table or push out the records of the addresses that are locked.
//
// Thread-safety: none of its own; the private store holds its lock around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace vimbrel::server {

struct LinkTriesLimits {
  std::size_t table = 1000;    // addresses counted at once
  std::int64_t idle = 300;     // seconds after which an unlocked record may make room
  int fails = 5;               // wrong codes that lock an address
  std::int64_t lockFor = 300;  // seconds an address stays locked
};

class LinkTries {
 public:
  explicit LinkTries(LinkTriesLimits limits) : limits_(limits) {}

  // Whether the address is refused at `now`; the address's record is touched (made when
  // there is room). An address that finds the table full of busy records is refused as
  // if it were locked, and takes no room.
  bool locked(const std::string& address, std::int64_t now);
  // Counts a wrong code of the address (touched by `locked` just before).
  void wrong(const std::string& address, std::int64_t now);
  // The address's record goes (a right code).
  void forget(const std::string& address) { tries_.erase(address); }
  std::size_t size() const { return tries_.size(); }

 private:
  struct Tries {
    int fails = 0;
    std::int64_t locked = 0;
    std::int64_t last = 0;
  };
  LinkTriesLimits limits_;
  std::map<std::string, Tries> tries_;
};

}  // namespace vimbrel::server
