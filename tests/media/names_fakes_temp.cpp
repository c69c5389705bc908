// Temporary: empty definitions of the file-name parser so that its tests compile and link
// before the parser itself is merged. Built only with -DVIMBREL_NAMES_FAKES=ON; delete
// this file when the real parser lands.
#include "media/names.h"

namespace vimbrel::media {

// Nearly all of these definitions answer at once with a value-initialised result: an empty string
// or vector, false, zero or an absent optional. No argument is read, and the parameters stay
// unnamed so that none counts as unused. No state is kept and no function calls another, so calls
// may come in any order. Parameter types have to agree with the declarations in the header,
// because the linker matches free functions by them.
std::string normalize(std::string_view) { return {}; }
std::vector<Token> tokenize(std::string_view) { return {}; }
Token mkToken(std::string_view) { return {}; }
std::vector<Token> splitGlued(const Token&) { return {}; }
std::string joinRaw(const std::vector<Token>&) { return {}; }
Stripped stripGroup(std::vector<Token>) { return {}; }
std::optional<int> yearOf(std::string_view) { return std::nullopt; }
int maxYear() { return 0; }
bool strongTok(const Token&) { return false; }
Weak weakPhrase(const std::vector<Token>&, std::size_t) { return {}; }
bool isTag(const std::vector<Token>&, std::size_t) { return false; }
bool tagish(const std::vector<Token>&, std::size_t) { return false; }
TitleScan scanTitle(const std::vector<Token>&) { return {}; }
std::string finishTitle(const std::vector<Token>&) { return {}; }
std::string tidy(std::string_view) { return {}; }
bool usableTitle(std::string_view) { return false; }
bool sceneShort(std::string_view) { return false; }
std::string squash(std::string_view) { return {}; }
bool hasLetter(std::string_view) { return false; }
bool oneLetter(std::string_view) { return false; }
// An absent value means the character is dropped; an empty string would be a different answer to
// the tests.
std::optional<std::string> fold(char32_t) { return std::nullopt; }
std::string stripSite(std::string_view) { return {}; }
std::string protectInitials(std::string_view) { return {}; }

// The Naming is an output argument and stays just as the caller passed it, old fields included.
// The third parameter shows no default here: callers with two arguments rely on the one in the
// header, and C++ forbids giving it twice.
void parseName(Naming&, std::string_view, std::string_view) {}
FolderFilm FolderTitle(std::string_view) { return {}; }
std::vector<std::string> dirsOf(std::string_view, std::string_view) { return {}; }
std::optional<int> seasonOfDir(std::string_view) { return std::nullopt; }
bool genericDir(std::string_view) { return false; }
bool hasLetterOrDigit(std::string_view) { return false; }
DirName parseDir(std::string_view) { return {}; }
std::optional<DirName> nearestFilmDir(const std::vector<std::string>&) { return std::nullopt; }
std::optional<ShowName> showFromDirs(const std::vector<std::string>&) { return std::nullopt; }
FolderFilm homeVideo(std::string_view, const std::vector<std::string>&) { return {}; }
std::string dateText(int, int, int, std::string_view, std::string_view, std::string_view) { return {}; }
std::string labelOf(std::string_view) { return {}; }
std::string folderLabel(const std::vector<std::string>&) { return {}; }
std::optional<EpMatch> findEpisode(std::string_view, bool, bool, int) { return std::nullopt; }
EpisodeRun tailEpisodes(std::string_view, std::size_t, int) { return {}; }
// false is also the answer for a marker with no show, and the Naming stays untouched.
bool fillEpisode(Naming&, std::string_view, const EpMatch&, const std::vector<std::string>&, int, bool, bool) {
  return false;
}

}  // namespace vimbrel::media
