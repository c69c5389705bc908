// Friends: other households' servers linked to this one. What the other parts ask of the
// friend hub (the titles and pictures of the friends' libraries that this house can see)
// and what the settings page shows of them.
//
// Thread-safety: safe from any thread; an implementation takes only locks of its own,
// as leaves (the age rules' art gate calls artOf while holding its lock).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace vimbrel::server {

struct AgeLimit;

// Called per record with its title key, certification label, age and artwork names.
using ArtVisit = std::function<void(const std::string& key, const std::string& label, int age,
                                    const std::vector<std::string>& art)>;

class Friends {
 public:
  virtual ~Friends() = default;
  // Whether a connected or checking friend has this item ID or title key.
  virtual bool keyKnown(std::string_view key) const = 0;
  // Whether the request's age limit (null: none) may see a title known only from a friend.
  virtual bool keyAllowed(const AgeLimit* limit, std::string_view key) const = 0;
  // Visits the friends' records with their artwork names.
  virtual void artOf(const ArtVisit& visit) const = 0;
  // The "friends" block of the settings answer: one JSON value.
  virtual void writeView(json::Writer& w) const = 0;
};

}  // namespace vimbrel::server
