// Helpers for JSON state files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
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

}  // namespace vimbrel::statefile
