// Lookup rules a test fills as it goes: a gate and folder titles that ask the functions
// the test put in them. Left empty, every title may be looked up and no folder names a
// title. A test sets them before the runs that ask them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "meta/lookup_rules.h"

namespace vimbrel::meta {

struct TestLookupGate final : LookupGate {
  std::function<bool(const std::string& key)> allow;
  bool lookupAllowed(std::string_view key) const override { return !allow || allow(std::string(key)); }
};

struct TestFolderTitles final : FolderTitles {
  std::function<FolderTitleResult(const std::string& folder)> read;
  FolderTitleResult folderTitle(const std::string& folder) const override {
    return read ? read(folder) : FolderTitleResult{};
  }
};

// Both, as a metadata component is made with them; they must outlive it.
struct TestLookupRules {
  TestLookupGate gate;
  TestFolderTitles folders;
  LookupRules rules() const { return {.gate = gate, .folders = folders}; }
};

}  // namespace vimbrel::meta
