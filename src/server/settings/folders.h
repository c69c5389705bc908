// The folder rules of the settings.
//
// Folders are compared as this system compares them: letter case counts ("/m/Films" and
// "/m/films" are two folders), after cleaning (see cleanFolder). Nothing here changes the
// disk; unreachable alone looks at it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::server {

// A folder as the settings store and compare it: lexically normal, without a final "/"
// ("/" itself stays). Nothing is looked up on the disk.
std::string cleanFolder(std::string_view folder);

// Whether two spellings name the same folder: the one folder rule of the server, which
// every comparison of folders that the owner names goes through. Both are cleaned
// (cleanFolder) and compared byte for byte, letter case counting, as Linux compares
// them: "/m/Films/" is "/m/Films", "/m/films" is another folder.
bool sameFolder(std::string_view a, std::string_view b);

// The entries of `next` that are not in `current`, in order and in `next`'s spelling;
// both sides are compared cleaned, letter case counting.
std::vector<std::string> newlyAdded(const std::vector<std::string>& current, const std::vector<std::string>& next);

// The folders of all lists, in order, that are not existing folders now.
std::vector<std::string> unreachable(std::initializer_list<std::vector<std::string>> lists);

// The lookup exceptions that name a media folder, in the media folder's spelling, each once.
std::vector<std::string> keepMediaFolders(const std::vector<std::string>& dirs, const std::vector<std::string>& media);

}  // namespace vimbrel::server
