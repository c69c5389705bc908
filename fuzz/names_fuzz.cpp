// Feeds arbitrary paths and media roots to the file-name parser. Besides the sanitizers'
// checks it holds the parser to its promises on any bytes: every text it writes is valid
// UTF-8, the internal dot marker never leaks, and the numbers stay consistent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "media/names.h"

namespace {

[[noreturn]] void broken(const char* what, std::string_view field, std::string_view path) {
  std::fprintf(stderr, "%s\n field: %.*s\n path: %.*s\n", what, static_cast<int>(field.size()), field.data(),
               static_cast<int>(path.size()), path.data());
  std::abort();
}

void checkText(const char* what, std::string_view field, std::string_view path) {
  if (!vimbrel::text::validUtf8(field)) broken(what, field, path);
  if (field.find(vimbrel::media::kDotMarker) != std::string_view::npos) broken("the dot marker leaked", field, path);
}

void check(const vimbrel::media::Naming& n, std::string_view path) {
  checkText("Title is not valid UTF-8", n.Title, path);
  checkText("Show is not valid UTF-8", n.Show, path);
  checkText("Aired is not valid UTF-8", n.Aired, path);
  checkText("Edition is not valid UTF-8", n.Edition, path);
  if (n.Season < 0 || n.Episode < 0) broken("a negative season or episode", n.Title, path);
  if (n.EpisodeEnd != 0 && n.EpisodeEnd <= n.Episode) broken("EpisodeEnd not above Episode", n.Title, path);
  if (!n.Aired.empty() && n.Aired.size() != 10) broken("Aired is no YYYY-MM-DD", n.Aired, path);
  if (n.Home && !n.Show.empty()) broken("a home video with a show", n.Show, path);
}

}  // namespace

// The input is the media root, a line feed and the path; without a line feed, all of it
// is the path and there is no root.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace media = vimbrel::media;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view root, path = input;
  if (const auto nl = input.find('\n'); nl != std::string_view::npos) {
    root = input.substr(0, nl);
    path = input.substr(nl + 1);
  }

  media::Naming n;
  media::parseName(n, path, root);
  check(n, path);
  media::Naming again;
  media::parseName(again, path, root);
  if (!(again == n)) broken("the same path read twice gave two results", again.Title, path);

  const auto dirs = media::dirsOf(path, root);
  if (dirs.size() > 4) broken("more than four folders", dirs.back(), path);
  for (const auto& d : dirs) {
    const auto ft = media::FolderTitle(d);
    checkText("FolderTitle is not valid UTF-8", ft.title, path);
    if (!ft.ok && (!ft.title.empty() || ft.year != 0)) broken("FolderTitle without ok gave a title", ft.title, path);
  }
  return 0;
}
