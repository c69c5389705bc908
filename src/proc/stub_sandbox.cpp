// Placeholder until the sandbox is built.
#include "proc/sandbox.h"

namespace vimbrel::proc {
// Gives each call a fixed result and keeps no state; sandbox returns a null pointer, so a caller
// must test it before dereferencing.
std::unique_ptr<Box> sandbox(std::string_view, const std::string&, const std::vector<std::string>&) { return nullptr; }
void NoSandboxFor(std::string_view, const std::vector<std::string>&) {}
Result<void> Writable(const std::string&) { return {}; }
void Forget(const std::string&) {}
void logOnce(std::string_view, std::string_view) {}
}  // namespace vimbrel::proc
