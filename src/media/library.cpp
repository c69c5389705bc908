#include "media/library.h"

namespace vimbrel::media {

struct Library::Job {};

std::string idFor(std::string_view) { return ""; }
bool underAny(const std::vector<std::string>&, std::string_view) { return false; }
LibraryHooks defaultLibraryHooks() { return {}; }
Library::Library(std::vector<std::string> roots, std::string cachePath, LibraryHooks hooks)
    : cachePath_(std::move(cachePath)), hooks_(std::move(hooks)), roots_(std::move(roots)) {}
bool Library::Empty() const { return true; }
void Library::SetRoots(const std::vector<std::string>&) {}
void Library::SetSkip(const std::vector<std::string>&) {}
std::vector<std::string> Library::Roots() const { return roots_; }
std::vector<Item> Library::Under(const std::vector<std::string>&) const { return {}; }
Item Library::Get(std::string_view) const { return nullptr; }
std::vector<Item> Library::List() const { return {}; }
std::size_t Library::Size() const { return 0; }
void Library::Scan() {}
void Library::scanOnce() {}
void Library::index(Job&) {}
void Library::load() {}
Moves paired(const std::vector<Item>&, const std::vector<Item>&) { return {}; }

}  // namespace vimbrel::media
