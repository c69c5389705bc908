/*
 * Puts "./" before relative paths; an empty path becomes "./".
 */
#include "proc/input_name.h"

namespace vimbrel::proc {

std::string inputName(const std::string& path) { return path.starts_with('/') ? path : "./" + path; }

}  // namespace vimbrel::proc
