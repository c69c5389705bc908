// The library answer's ratings: metadata records, already encoded, edited in place.
//
// The answer is built again after every change of what it shows (a saved position, say),
// over every title of the library, so this runs often over megabytes of records. Parsing
// each record whole and writing it again cost about 16 ms per thousand records; instead
// a record is only cut into its members (strings, objects and arrays are skipped over,
// not decoded), and the new record is the old members' bytes with the rating members put
// in their place. Members keep their order and their exact bytes (the answer's tag
// depends on them). A record that does not read as a JSON object is left as it is.
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "imdb/store.h"

namespace vimbrel::imdb {

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t skipBlank(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// From the opening quote at i to just after the closing one; npos when it never closes.
// A quote closes the text when an even number of backslashes stands before it.
std::size_t skipString(std::string_view s, std::size_t i) {
  ++i;
  while (i < s.size()) {
    const void* q = std::memchr(s.data() + i, '"', s.size() - i);
    if (q == nullptr) return npos;
    std::size_t at = static_cast<const char*>(q) - s.data();
    std::size_t slashes = 0;
    while (at - slashes > i && s[at - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return at + 1;
    i = at + 1;
  }
  return npos;
}

// Just after the value that begins at i; npos when the text ends first.
std::size_t skipValue(std::string_view s, std::size_t i) {
  if (i >= s.size()) return npos;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = skipString(s, i);
        if (i == npos) return npos;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return npos;
  }
  std::size_t j = i;  // a number, true, false or null
  while (j < s.size() && s[j] != ',' && s[j] != '}' && s[j] != ']' && s[j] != ' ' && s[j] != '\t' &&
         s[j] != '\n' && s[j] != '\r') {
    ++j;
  }
  return j == i ? npos : j;
}

struct Member {
  std::string_view key;    // as written, without its quotes
  std::string_view value;  // the value's text
};

// The members of the object `text` (white space around it allowed); false when it is not
// one. With `stopAfter`, the reading ends after the member of that name: `tail` is then
// the rest of the text, from just after that member's value to the end.
bool membersOf(std::string_view text, std::vector<Member>& out, std::string_view stopAfter,
               std::optional<std::string_view>& tail) {
  out.clear();
  tail.reset();
  std::size_t i = skipBlank(text, 0);
  if (i >= text.size() || text[i] != '{') return false;
  i = skipBlank(text, i + 1);
  if (i < text.size() && text[i] == '}') return skipBlank(text, i + 1) == text.size();
  while (true) {
    if (i >= text.size() || text[i] != '"') return false;
    std::size_t keyEnd = skipString(text, i);
    if (keyEnd == npos) return false;
    std::string_view key = text.substr(i + 1, keyEnd - i - 2);
    i = skipBlank(text, keyEnd);
    if (i >= text.size() || text[i] != ':') return false;
    i = skipBlank(text, i + 1);
    std::size_t valueEnd = skipValue(text, i);
    if (valueEnd == npos) return false;
    out.push_back({key, text.substr(i, valueEnd - i)});
    if (!stopAfter.empty() && key == stopAfter) {
      tail = text.substr(valueEnd);
      return true;
    }
    i = skipBlank(text, valueEnd);
    if (i >= text.size()) return false;
    if (text[i] == ',') {
      i = skipBlank(text, i + 1);
      continue;
    }
    return text[i] == '}' && skipBlank(text, i + 1) == text.size();
  }
}

bool membersOf(std::string_view text, std::vector<Member>& out) {
  std::optional<std::string_view> tail;
  return membersOf(text, out, {}, tail);
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The rest of a record after a member, when it closes the object: "}" alone, or more
// members and then "}" (white space around them dropped); nothing for anything else.
std::optional<std::string_view> closingRest(std::string_view rest) {
  rest.remove_prefix(skipBlank(rest, 0));
  while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
  if (rest == "}") return rest;
  if (rest.size() < 3 || rest.front() != ',' || rest.back() != '}') return std::nullopt;
  if (std::size_t next = skipBlank(rest, 1); next >= rest.size() || rest[next] != '"') return std::nullopt;
  return rest;
}

// The members the ratings touch. A record writes all of them before "imdb" (and the
// bulk of its bytes, the cast above all, after it), so the rest of a record is copied
// unread unless one of these names shows in it, which only an unusual record would.
bool touchesRatings(std::string_view tail) {
  std::size_t i = 0;
  while (i < tail.size()) {
    const void* q = std::memchr(tail.data() + i, '"', tail.size() - i);
    if (q == nullptr) return false;
    i = static_cast<const char*>(q) - tail.data() + 1;
    const std::string_view after = tail.substr(i);
    for (std::string_view name : {"rating\"", "ratedBy\"", "top\"", "episodes\"", "imdb\""}) {
      if (after.starts_with(name)) return true;
    }
  }
  return false;
}

// A plain string value's content; nothing for other values and for escaped texts (no
// IMDb id or episode key has an escape).
std::optional<std::string_view> plainString(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  std::string_view inner = value.substr(1, value.size() - 2);
  if (inner.find('\\') != npos) return std::nullopt;
  return inner;
}

std::string numberText(double v) {
  json::Writer w;
  w.number(v);
  return w.take();
}

void put(std::string& out, bool& first, std::string_view key, std::string_view value) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out += key;
  out += "\":";
  out += value;
}

// The members a record writes before "rating"; "ratedBy" and "top" follow it.
bool beforeRating(std::string_view key) {
  return key == "title" || key == "overview" || key == "year" || key == "released" || key == "genres";
}

// An episode's members are title, overview, aired, rating: the rating goes last, and
// only when IMDb has one.
std::string rateEpisode(std::string_view episode, double rating) {
  std::vector<Member> members;
  if (!membersOf(episode, members)) return std::string(episode);
  std::string out = "{";
  bool first = true;
  for (const Member& m : members) {
    if (m.key != "rating") put(out, first, m.key, m.value);
  }
  if (rating > 0) put(out, first, "rating", numberText(rating));
  out += '}';
  return out;
}

std::string rateEpisodes(std::string_view episodes, const std::map<std::string, double>& ratings) {
  std::vector<Member> members;
  if (!membersOf(episodes, members)) return std::string(episodes);
  std::string out = "{";
  bool first = true;
  std::string key;
  for (const Member& m : members) {
    key.assign(m.key);
    auto r = ratings.find(key);
    put(out, first, m.key, rateEpisode(m.value, r == ratings.end() ? 0 : r->second));
  }
  out += '}';
  return out;
}

}  // namespace

bool Store::empty() const {
  ReaderLock lock(mu_);
  return data_->titles.empty() && data_->top.empty() && data_->episodes.empty();
}

void Store::rate(std::map<std::string, std::string>& records) const {
  std::shared_ptr<const Data> d;
  {
    ReaderLock lock(mu_);
    d = data_;
  }
  if (d->titles.empty() && d->top.empty() && d->episodes.empty()) return;
  std::vector<Member> members;
  std::string id;
  for (auto& [key, text] : records) {
    std::optional<std::string_view> tail;
    if (!membersOf(text, members, "imdb", tail)) continue;
    if (tail) {
      // What follows the id must close the object; when it names a member the ratings
      // touch, the record is read whole.
      tail = closingRest(*tail);
      if (!tail) continue;
      if (touchesRatings(*tail)) {
        if (!membersOf(text, members)) continue;
        tail.reset();
      }
    }
    const Member* idm = nullptr;
    bool hasTop = false;
    for (const Member& m : members) {
      if (m.key == "imdb") idm = &m;
      if (m.key == "top") hasTop = true;
    }
    if (idm == nullptr) continue;
    auto idText = plainString(idm->value);
    if (!idText || idText->empty()) continue;
    id.assign(*idText);

    double rating = 0;
    if (auto it = d->titles.find(id); it != d->titles.end()) rating = it->second;
    int top = 0;
    if (auto it = d->top.find(id); it != d->top.end()) top = it->second;
    const std::map<std::string, double>* eps = nullptr;
    if (auto it = d->episodes.find(id); it != d->episodes.end() && !it->second.empty()) eps = &it->second;
    if (rating <= 0 && top <= 0 && eps == nullptr && !hasTop) continue;

    const Member* ownRating = nullptr;
    const Member* ownRatedBy = nullptr;
    for (const Member& m : members) {
      if (m.key == "rating") ownRating = &m;
      if (m.key == "ratedBy") ownRatedBy = &m;
    }
    std::string out;
    out.reserve(text.size() + 48);
    out += '{';
    bool first = true;
    bool placed = false;
    auto place = [&] {
      placed = true;
      if (rating > 0) {
        put(out, first, "rating", numberText(rating));
        put(out, first, "ratedBy", "\"imdb\"");
      } else {
        if (ownRating != nullptr) put(out, first, "rating", ownRating->value);
        if (ownRatedBy != nullptr) put(out, first, "ratedBy", ownRatedBy->value);
      }
      if (top > 0) put(out, first, "top", std::to_string(top));
    };
    for (const Member& m : members) {
      if (m.key == "rating" || m.key == "ratedBy" || m.key == "top") continue;
      if (!placed && !beforeRating(m.key)) place();
      if (m.key == "episodes" && eps != nullptr) {
        put(out, first, m.key, rateEpisodes(m.value, *eps));
      } else {
        put(out, first, m.key, m.value);
      }
    }
    if (!placed) place();
    if (tail) {
      out += *tail;
    } else {
      out += '}';
    }
    text = std::move(out);
  }
}

}  // namespace vimbrel::imdb
