// Seams for the tool runner's own tests.
#pragma once

#include <optional>
#include <string>

namespace vimbrel::proc::testing {

// Makes find look for tools in `folder` instead of the running program's own folder
// (std::nullopt: back to the program's folder) and forgets every path found so far.
void SetProgramFolder(std::optional<std::string> folder);

}  // namespace vimbrel::proc::testing
