// What the age rules read of the main library: its items in its list order, and the
// count that moves on a change.
//
// Thread-safety: safe from any thread; an implementation takes only the library's own
// lock, as a leaf.
#pragma once

#include <cstdint>
#include <vector>

#include "media/library.h"

namespace vimbrel::server {

class LibraryItems {
 public:
  virtual ~LibraryItems() = default;
  virtual std::vector<media::Item> items() const = 0;
  // Unchanged while the items are; a list that may change without a count answers a new
  // value each time.
  virtual std::uint64_t generation() const = 0;
};

// The main library itself.
class MediaLibraryItems final : public LibraryItems {
 public:
  explicit MediaLibraryItems(const media::Library& library) : library_(library) {}
  std::vector<media::Item> items() const override { return library_.List(); }
  std::uint64_t generation() const override { return library_.Generation(); }

 private:
  const media::Library& library_;
};

}  // namespace vimbrel::server
