// The atomic writer through which every state file is written: a temporary file beside
// the target, then a rename over it, so a reader sees the whole old content or the whole
// new one, never a mix. A freeze stops all saving for the rest of the process (a restore
// freezes before it restarts the program, so no late save undoes it).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace vimbrel::safefile {

// "saving is frozen: Vimbrel is about to start again"
extern const Error ErrFrozen;

// Writes `bytes` to `path` atomically with the given mode, through the freeze gate:
// once frozen, writes nothing and fails with ErrFrozen.
Result<void> WriteFile(const std::string& path, std::string_view bytes, mode_t mode);

// The same write, regardless of the freeze (the restore itself, migrations, records
// that must be written before a restart).
Result<void> WriteFileAlways(const std::string& path, std::string_view bytes, mode_t mode);

// Waits for writes in flight, then makes every later WriteFile fail with ErrFrozen.
void Freeze();

}  // namespace vimbrel::safefile
