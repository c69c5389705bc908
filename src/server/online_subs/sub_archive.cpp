// The subtitle entry of a downloaded zip archive (sub_providers.h: unzipSubtitle), over
// libzip, read from memory. No entry name is ever used as a path: only the part after
// its last folder is handed on, and the store writes under a name of its own.
#include <re2/re2.h>
#include <zip.h>

#include <memory>

#include "base/format.h"
#include "base/text.h"
#include "server/online_subs/sub_providers.h"
#include "server/online_subs/sub_rules.h"

namespace vimbrel::server {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ArchiveEntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// libzip's text for an error code.
std::string zipErrorText(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string why = zip_error_strerror(&err);
  zip_error_fini(&err);
  return why;
}

}  // namespace

Result<SubFile> unzipSubtitle(std::string_view zip, int season, int episode) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &err);
  if (src == nullptr) {
    zip_error_fini(&err);
    return fail(errorf("subtitle archive: %w", Error("cannot be read")));
  }
  std::unique_ptr<zip_t, ArchiveCloser> z(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!z) {
    const std::string why = zipErrorText(zip_error_code_zip(&err));
    zip_error_fini(&err);
    zip_source_free(src);
    return fail(errorf("subtitle archive: %w", Error(why)));
  }
  zip_error_fini(&err);

  std::unique_ptr<RE2> pattern;
  if (season > 0 || episode > 0) {
    pattern = std::make_unique<RE2>(strf(R"((?i)s0*%de0*%d(\D|$)|\b0*%dx0*%d(\D|$))", season, episode, season, episode));
  }
  std::optional<zip_uint64_t> best;
  int bestScore = -1;
  std::string bestName;
  const zip_int64_t entries = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.get(), index, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) continue;
    if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > kMaxSubAnswer) continue;
    const std::string name = st.name;
    if (subtitleExtension(name).empty()) continue;
    int score = text::asciiLower(name).ends_with(".srt") ? 1 : 0;
    if (pattern && RE2::PartialMatch(name, *pattern)) score += 2;
    if (score > bestScore) {
      best = index;
      bestScore = score;
      bestName = name;
    }
  }
  if (!best) return fail(errNoSubs());

  SubFile out;
  const std::size_t slash = bestName.find_last_of("/\\");
  out.name = slash == std::string::npos ? bestName : bestName.substr(slash + 1);
  std::unique_ptr<zip_file_t, ArchiveEntryCloser> entry(zip_fopen_index(z.get(), *best, 0));
  if (!entry) return fail(errorf("subtitle archive: %w", Error(zip_strerror(z.get()))));
  // Read through the cap, whatever the entry's header said of its size: one byte past it
  // tells an entry that unpacks to more than it claimed.
  std::string buf(64 * 1024, '\0');
  while (out.bytes.size() <= kMaxSubAnswer) {
    const std::size_t want = std::min(buf.size(), kMaxSubAnswer + 1 - out.bytes.size());
    const zip_int64_t n = zip_fread(entry.get(), buf.data(), want);
    if (n < 0) return fail(errorf("subtitle archive: %w", Error(zip_file_strerror(entry.get()))));
    if (n == 0) break;
    out.bytes.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (out.bytes.size() > kMaxSubAnswer) {
    return fail(errorf("subtitle archive: %w", Error("an entry unpacks to more than its size")));
  }
  return out;
}

}  // namespace vimbrel::server
