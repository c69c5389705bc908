// The cache file: one compact JSON array of {"path", "info", "side"} entries, read when
// the library is made and written after a pass that changed something.
//
// Linux file names are bytes, and JSON text is UTF-8: a path (or a sidecar's name) that
// is not valid UTF-8 would come back with U+FFFD in it and so name another file, under
// an ID that no longer fits it. Such a text is therefore also kept as its bytes in hex
// ("pathHex", and "nHex" in a sidecar entry), which loading prefers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>

#include "media/library.h"
#include "media/unicode.h"
#include "statefile/statefile.h"

namespace vimbrel::media {

namespace {

// Larger than any library this program can hold; a bigger file is not ours to read.
constexpr std::size_t kMaxCacheBytes = std::size_t{1} << 30;

std::string toHex(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::optional<std::string> fromHex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = digit(s[i]);
    const int lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// The raw bytes of a text kept as `hexKey` beside it, when present and well formed.
void rawText(const json::Reader& object, std::string_view hexKey, std::string& out) {
  auto m = object.member(hexKey);
  if (!m || m->isNull()) return;
  std::string hex;
  m->read(hex);
  if (auto bytes = fromHex(hex)) out = std::move(*bytes);
}

struct Entry {
  const Info* info;
};

void toJson(json::Writer& w, const Entry& e) {
  const Info& i = *e.info;
  w.beginObject();
  w.field("path", i.Path);
  if (!uni::valid(i.Path)) w.field("pathHex", toHex(i.Path));
  w.field("info", i);
  if (!i.side.empty()) {
    w.key("side");
    w.beginArray();
    for (const SideFile& f : i.side) {
      w.beginObject();
      w.field("n", f.Name);
      w.field("s", f.Size);
      w.field("m", f.ModTime);
      w.fieldOmitEmpty("l", f.Lang);
      if (!uni::valid(f.Name)) w.field("nHex", toHex(f.Name));
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
}

std::optional<std::string> readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::string out;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxCacheBytes) {
    ::close(fd);
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(std::min(kMaxCacheBytes + 1, out.size() * 2 + 4096));
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || got > kMaxCacheBytes) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

}  // namespace

// All or nothing: an entry of the wrong shape makes the whole file unusable, like any
// other damage to it, and the index starts empty.
void Library::load() {
  if (cachePath_.empty()) return;
  const auto text = readWhole(cachePath_);
  if (!text) return;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_array()) return;
  json::Reader all(*parsed);
  const std::size_t n = all.size();
  std::vector<Item> loaded;
  loaded.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    json::Reader e = all.element(k);
    if (e.isNull()) continue;
    if (!e.isObject()) return;
    std::string path;
    e.field("path", path);
    rawText(e, "pathHex", path);
    std::vector<SideFile> side;
    e.field("side", side);
    if (auto list = e.member("side"); list && list->isArray()) {
      for (std::size_t j = 0; j < side.size(); ++j) {
        const json::Reader f = list->element(j);
        if (f.isObject()) rawText(f, "nHex", side[j].Name);
      }
    }
    auto info = e.member("info");
    if (!info || info->isNull()) {
      if (!all.ok()) return;
      continue;
    }
    Info rec;
    info->read(rec);
    if (!all.ok()) return;
    rec.Path = std::move(path);
    rec.side = std::move(side);
    loaded.push_back(std::make_shared<const Info>(std::move(rec)));
  }
  if (!all.ok()) return;
  std::unique_lock lock(mu_);
  for (Item& item : loaded) {
    std::string id = item->ID;
    items_.insert_or_assign(std::move(id), std::move(item));
  }
}

Result<void> Library::save(const std::vector<Item>& items) const {
  std::vector<Entry> entries;
  entries.reserve(items.size());
  for (const Item& item : items) entries.push_back({item.get()});
  return statefile::writeJSONFile(cachePath_, entries);
}

}  // namespace vimbrel::media
