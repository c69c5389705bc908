// Helpers for JSON state files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "json/json.h"
#include "safefile/safefile.h"

namespace vimbrel::statefile {

// The value as compact JSON, written atomically with mode 0600 (regardless of the
// freeze: used for records that must be written before a restart).
template <class T>
Result<void> writeJSONFile(const std::string& path, const T& value) {
  auto text = json::encode(value);
  if (!text) return std::unexpected(text.error());
  return safefile::WriteFileAlways(path, *text, 0600);
}

// The file's bytes; nothing when it does not exist; an error naming the file when it
// exists but cannot be read (a state file that cannot be read must not be replaced).
Result<std::optional<std::string>> readIfPresent(const std::string& path);

// When `bytes` (just read from `path`) are neither blank nor valid JSON: writes them to
// `path` + ".unreadable" (through WriteFile, mode 0600) and logs "%s cannot be read; a
// copy was kept as %s.unreadable" with the file's base name, or "%s cannot be read, and
// no copy of it could be kept: %v" when the copy fails. The caller then goes on with
// what it can decode. False only when a copy was needed and could not be kept: then the
// file must not be written over.
bool keepUnreadable(const std::string& path, std::string_view bytes);

// Whether the bytes hold nothing but blanks (a file that holds nothing yet).
bool blank(std::string_view bytes);

// Writes `bytes` to `path` + ".unreadable" and logs it as keepUnreadable does, whatever
// they hold; false when the copy could not be written.
bool keepCopy(const std::string& path, std::string_view bytes);

// Moves a state file that cannot be read at all to `path` + ".unreadable" and logs
// "<name> <why>; it was moved aside as <name>.unreadable". A copy kept aside before is
// never replaced: then the file goes to the first free of ".unreadable.2", ".unreadable.3"
// and so on (up to ".unreadable.100"). False when it could not be moved (that is logged
// too): the file must then not be written over.
bool moveAside(const std::string& path, std::string_view why);
// The names moveAside tries, in order: n = 1 is `path` + ".unreadable", n from 2 to
// kMostKeptAside adds "." and n.
inline constexpr int kMostKeptAside = 100;
std::string asideName(const std::string& path, int n);

// Decodes a state file's bytes into `out`, which stays empty when they cannot be used.
// Bytes that do not decode are kept aside by keepCopy: JSON of the wrong shape would be
// as lost at the next save as bytes that are not JSON. False when damaged
// bytes needed a copy that could not be made: the file must then not be written over.
template <class T>
bool decodeKept(const std::string& path, std::string_view bytes, T& out) {
  out = T{};
  if (blank(bytes)) return true;
  T decoded;
  if (!json::decode(bytes, decoded)) return keepCopy(path, bytes);
  out = std::move(decoded);
  return true;
}

// Reads the state file at `path` into `out` (empty when there is no file). A file that
// cannot be read at all is moved aside whole (moveAside), bytes that do not decode are
// copied aside (decodeKept); either is logged. False when the damaged file could not be
// kept aside: it must then not be written over.
template <class T>
bool loadKept(const std::string& path, T& out) {
  out = T{};
  auto bytes = readIfPresent(path);
  if (!bytes) return moveAside(path, strf("cannot be read: %v", bytes.error()));
  if (!*bytes) return true;
  return decodeKept(path, **bytes, out);
}

}  // namespace vimbrel::statefile
