// The age store's flag "some profile has an age level": while no profile has one, no
// request carries an age limit and the front skips the profile lookup.
//
// Thread-safety: safe from any thread. The viewers call it with their own lock held, after
// every change of the profiles' levels is kept (and once after loading them); an
// implementation must not call the viewers.
#pragma once

namespace vimbrel::server {

class LimitFlag {
 public:
  virtual ~LimitFlag() = default;
  virtual void setLimited(bool limited) = 0;
};

}  // namespace vimbrel::server
