#include "server/subtitles/subtitles.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/os.h"
#include "media/charset.h"
#include "server/private/scrub.h"
#include "server/subtitles/subtitle_files.h"
#include "stream/convert.h"

namespace vimbrel::server {

namespace fs = std::filesystem;

namespace {

// The folders with every link resolved, beside the folders as given (a real path never
// passes through a link, and a folder that cannot be resolved now keeps its name).
std::vector<std::string> withRealPaths(std::vector<std::string> folders) {
  const std::size_t given = folders.size();
  for (std::size_t i = 0; i < given; ++i) {
    std::error_code ec;
    const fs::path real = fs::canonical(folders[i], ec);
    if (!ec) folders.push_back(real.string());
  }
  return folders;
}

}  // namespace

Subtitles::Subtitles(Needs needs)
    : needs_(std::move(needs)),
      embedded_(EmbeddedSubs::Needs{.tasks = needs_.tasks, .tool = needs_.tool, .own = needs_.own}) {}

bool Subtitles::insideFolders(const std::string& real, bool isPrivate) const {
  std::vector<std::string> roots = isPrivate ? needs_.priv.Roots() : needs_.main.Roots();
  std::vector<std::string> skip;
  if (!isPrivate) {
    // The downloaded files belong to the main library's items.
    roots.push_back((fs::path(needs_.dataDir) / "dlsubs").string());
    skip = needs_.main.Skipped();
  }
  roots = withRealPaths(std::move(roots));
  skip = withRealPaths(std::move(skip));
  return media::underAny(roots, real) && (skip.empty() || !media::underAny(skip, real));
}

Result<void> Subtitles::convertExternal(std::stop_token stop, const media::Info& item, const media::Stream& s,
                                        const std::string& dest, bool isPrivate) const {
  // How the errors name the file: a private item's files only by the item's ID.
  const std::string file = isPrivate ? "the subtitle file of " + item.ID : s.Path;
  // A record loaded from the index names its sidecars only once a scan has found them again.
  if (s.Path.empty()) return fail(Error("the subtitle file is not known until the library has been scanned"));
  std::error_code ec;
  const std::string real = fs::canonical(s.Path, ec).string();
  if (ec) return fail(errorf("%s: %s", file, ec.message()));
  // The listing's file may have been replaced by a link since the scan.
  if (!insideFolders(real, isPrivate)) return fail(errorf("%s lies outside the library's folders", file));

  std::vector<std::string> args;
  // The real path read with no link followed: one put in its place since is refused.
  auto bytes = os::readRegularFile(real, kMaxSubtitleBytes, os::Links::refuse);
  if (!bytes) {
    if (bytes.error() == EFBIG) {
      return fail(errorf("%s is larger than the %d bytes a subtitle file may have", file, kMaxSubtitleBytes));
    }
    if (bytes.error() != EACCES) return fail(errorf("%s: %s", file, os::errnoText(bytes.error())));
  } else if (const std::string cp = media::SubtitleCharset(s.Lang, *bytes, needs_.subCP); !cp.empty()) {
    args = {"-sub_charenc", cp};
  }
  args.insert(args.end(), {"-i", real, "-f", "webvtt"});
  auto made = stream::Conversions::runQuick(std::move(stop), dest, real, args);
  if (made || !isPrivate) return made;
  // FFmpeg names its input: a private item's subtitle file is named by the item's ID.
  std::vector<std::string> names = namesOf(item.Path);
  for (const std::string& path : {real, s.Path}) {
    for (std::string& name : namesOf(path)) names.push_back(std::move(name));
  }
  const std::string words = replaceNames(made.error().message(), names, item.ID);
  return fail(Error(words));
}

}  // namespace vimbrel::server
