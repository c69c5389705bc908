#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::app {

// The folders of a -media value: split at ";", each trimmed of white space, empty
// pieces dropped.
std::vector<std::string> splitMedia(std::string_view text);

// The whole program: returns the exit code (0 normal end, hand-over to a running copy or
// quit; 1 a fatal start-up error, a data-folder lock that cannot be taken among them;
// 2 bad options, or a run mode that is not built yet), or ends the process itself on quit.
int run(int argc, char** argv);

}  // namespace vimbrel::app
