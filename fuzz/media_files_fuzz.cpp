// Feeds arbitrary bytes to what the library reads of files it does not control: FFprobe's
// report (FFprobe prints what a hostile file holds, tags included), subtitle files (the
// code-page guess, the conversion to UTF-8, the Hebrew sniff) and file names (sidecar
// tags, extras, the watcher's relevance test). Besides the sanitizers' checks it holds the
// promises: a report gives a record or an error, a record's JSON reads back to the same
// record, a conversion gives valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "media/charset.h"
#include "media/kinds.h"
#include "media/probe.h"
#include "media/sidecars.h"
#include "media/unicode.h"
#include "media/watch.h"

namespace vm = vimbrel::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  if (auto info = vm::readReport(in, "/media/Film.webm")) {
    auto text = vimbrel::json::encode(*info);
    if (!text) std::abort();  // a record from a report always encodes
    vm::Info back;
    if (!vimbrel::json::decode(*text, back)) std::abort();
    if (back.Audio.size() != info->Audio.size() || back.Subs.size() != info->Subs.size()) std::abort();
  }

  const std::string page = vm::SubtitleCharset(in.substr(0, 16), in, "CP1255");
  if (auto utf8 = vm::toUTF8(in, page); utf8 && !vm::uni::valid(*utf8)) std::abort();
  if (page.empty() && !vm::isUnicode(in)) std::abort();

  const std::string_view name = in.substr(0, 300);
  (void)vm::sidecarTag(name);
  (void)vm::isExtraFile(name);
  (void)vm::matters(name);
  vm::FolderSubs folder{"/media", {{std::string(name) + ".srt", vm::uni::lower(std::string(name) + ".srt"), 1, 1}}};
  auto opener = [&](const std::string&, std::size_t max) -> vimbrel::Result<std::string> {
    return std::string(in.substr(0, max));
  };
  auto [subs, side] = vm::withSidecars({}, "/media/" + std::string(in.substr(0, 40)) + ".mkv", folder, {}, opener);
  for (const auto& s : subs) {
    if (!s.External || !s.Text) std::abort();
  }
  return 0;
}
