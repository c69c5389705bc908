// Wrong tries counted across every caller of a group (all the callers through remote
// access, or all on the home network): per-address locks alone let many addresses guess
// side by side.
//
// Thread-safety: none of its own; the device store holds its pairing lock around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace vimbrel::devices {

// `fails` wrong tries within `window` seconds lock the whole group for `lockFor` seconds.
struct GroupLimit {
  std::int64_t window = 0;
  std::size_t fails = 0;
  std::int64_t lockFor = 0;
};

class GroupTries {
 public:
  explicit GroupTries(GroupLimit limit) : limit_(limit) {}

  // The group is refused at `now`.
  bool locked(std::int64_t now) const { return now < until_; }
  // Counts a wrong try at `now`; true when it locked the group (the count then starts
  // afresh).
  bool wrong(std::int64_t now);

 private:
  GroupLimit limit_;
  std::deque<std::int64_t> at_;
  std::int64_t until_ = 0;
};

}  // namespace vimbrel::devices
