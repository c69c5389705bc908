// What features ask of the viewers (profiles and their sessions).
//
// Thread-safety: safe from any thread; each call takes the viewers' lock itself, so a
// caller must not hold it (nor any lock the viewers take after theirs: see
// docs/ARCHITECTURE.md, lock order).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/request.h"
#include "http/response.h"

namespace vimbrel::server {

// The age limits of the profiles, read in one look: that of one profile, and the
// strictest that any profile has.
struct ProfileLimits {
  std::optional<int> of;  // the profile's limit (-1: none); nothing when no profile has that id
  int strictest = -1;     // the lowest limit of any profile; -1 when no profile has an age level
};

class ViewerLookup {
 public:
  virtual ~ViewerLookup() = default;
  // The request's profile key, and whether it stands: ("", true) while no profile exists;
  // else the profile of the X-Vimbrel-Profile session, standing while that profile exists.
  virtual std::pair<std::string, bool> profileOf(const http::Request& r) = 0;
  // "guest:" and the short id for a guest device; else profileOf, answering 401 "choose a
  // profile" itself (and giving nothing) when no profile stands.
  virtual std::optional<std::string> requireProfile(http::ResponseWriter& w, const http::Request& r) = 0;
  // The age limit of the profile with that id: 7 for "kids", 14 for "teens", -1 otherwise
  // (also when there is no such profile).
  virtual int profileMax(std::string_view pid) const = 0;
  virtual ProfileLimits profileLimits(std::string_view pid) const = 0;
};

// Told when a viewer's entries move to another profile key (the first profile takes over
// the household's anonymous viewer, the last one gives everything back) or go ("-": the
// profile was deleted). Called with the viewers' lock held: a listener must not call the
// viewers back.
class ProfileMoves {
 public:
  virtual ~ProfileMoves() = default;
  virtual void moveProfile(const std::string& from, const std::string& to) = 0;
};

}  // namespace vimbrel::server
