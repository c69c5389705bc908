// What find and the start of a program share: how a program file is recognised and
// which folders the search path names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::proc::detail {

// A regular file (after links) that someone may execute; a folder never is.
bool isProgramFile(const std::string& path);

// The absolute folders of PATH, in order. Empty and relative entries are left out: they
// would make the program found depend on the working folder of the moment.
std::vector<std::string> pathFolders();

// A bare name (no "/") searched on PATH as the platform's exec would; "" when nowhere.
std::string lookPath(std::string_view name);

}  // namespace vimbrel::proc::detail
