// What the program tells the metadata component, once when it makes it, about the titles
// it may look up: the lookup gate (whether a title key may be looked up online at all) and
// the folder titles (a file named badly often sits in a folder named well: the deep film
// search asks the folder's name for one more query). The Null forms let every title be
// looked up and give the deep search no folder step.
//
// Thread-safety: the rules are fixed when the component is made; an implementation is
// asked from any thread with no lock of the component held (the server's lookup switch
// takes the server's locks).
#pragma once

#include <string>
#include <string_view>

namespace vimbrel::meta {

// Whether a title key may be looked up online.
class LookupGate {
 public:
  virtual ~LookupGate() = default;
  virtual bool lookupAllowed(std::string_view key) const = 0;
};

// Every title may be looked up.
class NullLookupGate final : public LookupGate {
 public:
  bool lookupAllowed(std::string_view) const override { return true; }
};
const LookupGate& nullLookupGate();

// A folder's name read as a film's title and year, and whether it read one.
struct FolderTitleResult {
  std::string title;
  int year = 0;
  bool ok = false;
};

// The file-name reader's title of a folder.
class FolderTitles {
 public:
  virtual ~FolderTitles() = default;
  virtual FolderTitleResult folderTitle(const std::string& folder) const = 0;
};

// No folder names a title.
class NullFolderTitles final : public FolderTitles {
 public:
  FolderTitleResult folderTitle(const std::string&) const override { return {}; }
};
const FolderTitles& nullFolderTitles();

// The two as the component's parts hold them; both must outlive the component.
struct LookupRules {
  const LookupGate& gate = nullLookupGate();
  const FolderTitles& folders = nullFolderTitles();
};

}  // namespace vimbrel::meta
