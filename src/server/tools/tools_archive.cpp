// Unpacking the downloaded archive (tools_fetcher.h: extractTools), over libzip.
#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/format.h"
#include "server/tools/tools_fetcher.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;

// An archive that is only read has nothing to save: zip_discard drops it without writing, and
// unlike zip_close it cannot fail and leave the archive open.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// A name that would leave the folder it is unpacked into, were it used as a path.
bool climbsOut(std::string_view name) {
  // A leading separator makes the path absolute. Backslashes count as separators too, so a name
  // written Windows style is judged the same way.
  if (name.starts_with('/') || name.starts_with('\\')) return true;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = name.size();
    // Only a whole piece of two dots climbs: "a/../bin/ffmpeg" is caught at its second piece,
    // while "a..b/ffmpeg" passes.
    if (name.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

bool isSymlink(zip_t* z, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &system, &attributes) != 0) return false;
  // For an entry made on Unix the upper 16 bits hold the file mode, whose type bits tell a link;
  // for other systems they have no such meaning, so the system is checked first.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Writes entry `index` (`size` bytes unpacked) to `part`; the file is removed on failure.
Result<void> extractOne(zip_t* z, zip_uint64_t index, std::uint64_t size, const std::string& part,
                        ToolsDisk& disk) {
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(z, index, 0));
  if (!entry) return fail(strf("the download's %s cannot be read: %s", part, zip_strerror(z)));
  auto file = disk.create(part, ToolsFileKind::program);
  if (!file) return fail(file.error());
  auto failed = [&part](const Error& e) -> Result<void> {
    std::error_code ignored;
    fs::remove(part, ignored);
    return fail(e);
  };
  std::array<char, 64 * 1024> buf{};
  std::uint64_t left = size;  // never more than the entry says it holds
  while (left > 0) {
    const zip_int64_t n = zip_fread(entry.get(), buf.data(), std::min<std::uint64_t>(left, buf.size()));
    if (n < 0) return failed(Error(strf("the download's %s cannot be read: %s", part, zip_file_strerror(entry.get()))));
    if (n == 0) return failed(Error(strf("the download's %s is cut short", part)));
    if (auto wrote = (*file)->write(std::string_view(buf.data(), static_cast<std::size_t>(n))); !wrote) {
      return failed(wrote.error());
    }
    left -= static_cast<std::uint64_t>(n);
  }
  // A write the system held back can still fail here, so the part counts as whole only after a
  // good close.
  if (auto closed = (*file)->close(); !closed) return failed(closed.error());
  return {};
}

}  // namespace

Result<void> extractTools(const std::string& archive, const std::string& folder, ToolsDisk& disk) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!z) {
    zip_error_t err;
    // On failure zip_open gives only a code, no archive to ask. The text is copied into a string
    // before zip_error_fini frees what it may point to.
    zip_error_init_with_code(&err, code);
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    return fail("the download is not a readable archive: " + why);
  }
  // Names still to be found. Each is struck off once unpacked, so the first matching entry wins, a
  // later duplicate is passed over, and the loop ends early when both are done.
  std::vector<std::string> wanted{"ffmpeg", "ffprobe"};
  std::vector<std::string> parts;  // unpacked and whole, not yet in place
  auto dropParts = [&parts] {
    for (const std::string& p : parts) {
      std::error_code ignored;
      fs::remove(p, ignored);
    }
  };

  const zip_int64_t entries = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < entries && !wanted.empty(); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.get(), index, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) continue;
    const std::string_view name = st.name;
    const std::size_t slash = name.rfind('/');
    const std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
    auto want = std::find(wanted.begin(), wanted.end(), base);
    // Comes before the checks below, so unrelated entries cannot fail the archive:
    // "ffmpeg-9.1/bin/ffmpeg" has the base "ffmpeg" and goes on, "doc/ffmpeg" is passed over.
    if (want == wanted.end() || name.ends_with('/') || name.find("bin/") == std::string_view::npos) continue;
    // Only the base name is ever written, but such an entry is no part of a build.
    if (climbsOut(name)) {
      dropParts();
      return fail(strf("the download holds an entry outside its folder: %q", name));
    }
    if (isSymlink(z.get(), index)) {
      dropParts();
      return fail(strf("the download holds a symbolic link: %q", name));
    }
    const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    const std::string part = folder + "/" + base + ".part";
    if (auto one = extractOne(z.get(), index, size, part, disk); !one) {
      // A failed extractOne leaves no part of its own; this removes the one finished before it.
      dropParts();
      return one;
    }
    parts.push_back(part);
    wanted.erase(want);
  }
  if (!wanted.empty()) {
    dropParts();
    return fail("the download has no ffmpeg or ffprobe");
  }
  for (const std::string& part : parts) {
    std::error_code ec;
    // Cuts the 5 characters of ".part": "ffmpeg.part" becomes "ffmpeg". The rename stays within
    // one folder, so it replaces an older program in one step.
    fs::rename(part, part.substr(0, part.size() - 5), ec);
    if (ec) {
      dropParts();
      return fail(strf("put %s in place: %s", part, ec.message()));
    }
  }
  return {};
}

}  // namespace vimbrel::server
