// A stand-in for the house's own items (server/seams/own_items.h): the main library's
// items by id, which the caller may watch unless their id is withheld; no private items.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "server/seams/own_items.h"

namespace vimbrel::testing {

class MainLibrary final : public server::OwnItems {
 public:
  std::shared_ptr<const media::Info> mainItem(std::string_view id) const override {
    auto it = main.find(std::string(id));
    return it == main.end() ? nullptr : it->second;
  }
  std::shared_ptr<const media::Info> privateItem(std::string_view) const override { return nullptr; }
  bool privateOK(const http::Request&, std::string_view) const override { return false; }
  bool isPrivate(const media::Info&) const override { return false; }
  bool mayWatch(const http::Request&, const media::Info& item) const override { return !withheld.contains(item.ID); }

  std::map<std::string, std::shared_ptr<const media::Info>> main;
  std::set<std::string> withheld;
};

}  // namespace vimbrel::testing
