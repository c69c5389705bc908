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

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include <boost/json.hpp>

#include "base/os.h"
#include "base/text.h"
#include "media/library.h"
#include "media/unicode.h"
#include "statefile/statefile.h"

namespace vimbrel::media {

namespace {

// Larger than any library this program can hold; a bigger file is not ours to read.
constexpr std::size_t kMaxCacheBytes = std::size_t{1} << 30;

// An entry: the stored record, with the path and the sidecar memory its wire form leaves out.
// Explicit: written from a stored record, read by readEntry into a new one (or skipped).
struct Entry {
  const Info* info;
};

void toJson(json::Writer& w, const Entry& e) {
  const Info& i = *e.info;
  w.beginObject();
  w.field("path", i.Path);
  if (!uni::valid(i.Path)) {
    w.key("pathHex");
    HexBytes{}.write(w, i.Path);
  }
  w.field("info", i);
  w.fieldOmitEmpty("side", i.side);
  w.endObject();
}

std::optional<std::string> readWhole(const std::string& path) {
  auto bytes = os::readRegularFile(path, kMaxCacheBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The texts of the elements of a JSON array, or nothing when the text is not one array.
// The elements themselves are left to the parser: when each of them parses, the whole
// text was a valid array of them, so splitting changes no outcome.
std::optional<std::vector<std::string_view>> splitArray(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto trim = [&](std::string_view s) {
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && space(text[i])) ++i;
  if (i == n || text[i] != '[') return std::nullopt;
  std::vector<std::string_view> out;
  std::size_t start = ++i;
  std::size_t depth = 0;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i;; i += 2) {
        i = text.find_first_of("\"\\", i);
        if (i == std::string_view::npos) return std::nullopt;
        if (text[i] == '"') break;
      }
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ']' || (c == ',' && depth == 0)) {
      const std::string_view element = trim(text.substr(start, i - start));
      if (element.empty() && (c == ',' || !out.empty())) return std::nullopt;
      if (!element.empty()) out.push_back(element);
      if (c == ']') {
        for (++i; i < n; ++i) {
          if (!space(text[i])) return std::nullopt;
        }
        return out;
      }
      start = i + 1;
    } else if (c == '}') {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// One cache entry: its record, none for an entry to skip (null, or a null "info"), or an
// error when it is not an entry.
Result<Item> readEntry(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  json::Reader e(*parsed);
  if (e.isNull()) return Item{};
  if (!e.isObject()) return fail("not an entry");
  std::string path;
  e.field("path", path);
  if (auto hex = e.member("pathHex"); hex && !hex->isNull()) HexBytes{}.read(*hex, path);
  std::vector<SideFile> side;
  e.field("side", side);
  auto info = e.member("info");
  if (!info || info->isNull()) {
    if (!e.ok()) return fail(e.error());
    return Item{};
  }
  Info rec;
  info->read(rec);
  if (!e.ok()) return fail(e.error());
  rec.Path = std::move(path);
  rec.side = std::move(side);
  return std::make_shared<const Info>(std::move(rec));
}

}  // namespace

// All or nothing: an entry of the wrong shape makes the whole file unusable, like any
// other damage to it, and the index starts empty. A large file is read by four threads,
// each decoding a run of its entries. The caller holds the lock.
void Library::load() {
  if (cachePath_.empty()) return;
  const auto text = readWhole(cachePath_);
  if (!text) return;
  const auto elements = splitArray(*text);
  if (!elements) return;
  const std::size_t n = elements->size();
  std::vector<Item> loaded(n);
  std::atomic<bool> bad{false};
  auto decode = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && !bad.load(std::memory_order_relaxed); ++k) {
      auto item = readEntry((*elements)[k]);
      if (!item) {
        bad = true;
        return;
      }
      loaded[k] = std::move(*item);
    }
  };
  constexpr std::size_t kPerThread = 500;
  const std::size_t threads = std::clamp<std::size_t>(n / kPerThread, 1, 4);
  if (threads == 1) {
    decode(0, n);
  } else {
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
      const std::size_t from = n * t / threads, to = n * (t + 1) / threads;
      try {
        pool.emplace_back(decode, from, to);
      } catch (const std::system_error&) {
        decode(from, to);  // out of threads: this one reads the run itself
      }
    }
  }
  if (bad) return;
  items_.reserve(items_.size() + n);
  for (Item& item : loaded) {
    if (!item) continue;
    std::string id = item->ID;
    items_.insert_or_assign(std::move(id), std::move(item));
  }
  ++gen_;
}

Result<void> Library::save(const std::vector<Item>& items) const {
  std::vector<Entry> entries;
  entries.reserve(items.size());
  for (const Item& item : items) entries.push_back({item.get()});
  return statefile::writeJSONFile(cachePath_, entries);
}

}  // namespace vimbrel::media
