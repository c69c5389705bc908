// Age limits. The middleware innermost of the chain before the route table attaches the
// request's age limit for the handlers behind it; every place that lists titles asks
// limitOf and then shownTo (or artAllowed for pictures), so the rule lives in one place:
// the age store (age_store.h).
//
// Thread-safety: the tests are safe from any thread; they take the age store's locks
// (age_store.h). withLimits asks the viewers before it notes a device, and the device
// store (its lock a leaf) with no lock held.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace vimbrel::media {
struct Info;
}

namespace vimbrel::server {

class AgeStore;
class Ages;
class DeviceProfiles;
class ViewerLookup;

// The age limit of one request: `max` is the highest age a title may be certified for and
// still be shown (7 for a profile of level "kids", 14 for "teens"); `s` decides the ages.
// A limit without a store knows no age, so it shows nothing.
struct AgeLimit {
  const AgeStore* s = nullptr;
  int max = 0;
};

// The request's age limit, or null for a request that sees everything.
const AgeLimit* limitOf(const http::Request& r);
// Attaches a limit to the request (withLimits does; tests do too).
void setLimit(http::Request& r, AgeLimit limit);

// The one test of every place that lists titles: a request without a limit sees every
// title; a limited one only a title whose age is known and not above its limit.
// By title key alone (statistics, lists, friends' titles): a key of the main library
// counts by its first item's file, any other only when a friend's title allows it.
bool shownTo(const AgeLimit* limit, std::string_view key);
// An own item: its title's age, its own file for the folders marked fine.
bool shownTo(const AgeLimit* limit, const media::Info& item);
// Whether the artwork name belongs to a title the limit may see (no limit: yes).
bool artAllowed(const AgeLimit* limit, std::string_view name);
// A title outside the library, known by its certification alone (discovery, the wish
// list): a limited request sees it only when it has one whose age is within the limit.
bool certShown(const AgeLimit* limit, std::string_view cert, int age);

// Attaches the limit of the request's profile, or else of the profile its device used
// last, or else the strictest limit of any profile, while some profile has an age level;
// guests pass unchanged (their shares' folders bound them instead).
http::Handler withLimits(ViewerLookup& viewers, Ages& ages, http::Handler next);

// The limit the request gets (-1: none): that of the profile it names when the session
// stands (noted for the device, in this run's notes and in the device's record), else of
// the profile its device used last, else the strictest of all profiles.
int requestMax(ViewerLookup& viewers, DeviceProfiles& devices, AgeStore& ages, const http::Request& r);

}  // namespace vimbrel::server
