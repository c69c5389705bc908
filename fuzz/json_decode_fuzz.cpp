// Feeds arbitrary bytes to the JSON reader and writer. Besides the sanitizers' checks it
// holds the writer to its promise of deterministic output: what it wrote reads back and
// writes out as the same bytes, also through indent(), and for records that say their
// fields once as for those with a function per direction.
#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace fuzzed {

using vimbrel::json::Reader;
using vimbrel::json::Writer;

struct Item {
  std::string name;
  std::int64_t id = 0;
  std::vector<std::string> tags;
};

void toJson(Writer& w, const Item& i) {
  w.beginObject();
  w.field("name", i.name);
  w.field("id", i.id);
  w.fieldOmitEmpty("tags", i.tags);
  w.endObject();
}

void fromJson(Reader& r, Item& i) {
  r.field("name", i.name);
  r.field("id", i.id);
  r.field("tags", i.tags);
}

struct Record {
  std::string title;
  std::int64_t count = 0;
  std::uint32_t small = 0;
  double score = 0;
  bool on = false;
  std::optional<std::string> note;
  std::optional<std::int64_t> limit;
  std::vector<std::int64_t> ids;
  std::vector<Item> items;
  std::map<std::string, std::string> labels;
  std::map<int, double> weights;
  std::optional<std::vector<std::optional<bool>>> flags;
  boost::json::value extra;
};

void toJson(Writer& w, const Record& r) {
  w.beginObject();
  w.field("title", r.title);
  w.field("count", r.count);
  w.fieldOmitEmpty("small", r.small);
  w.field("score", r.score);
  w.fieldOmitEmpty("on", r.on);
  w.field("note", r.note);
  w.fieldOmitEmpty("limit", r.limit);
  w.field("ids", r.ids);
  w.fieldOmitEmpty("items", r.items);
  w.field("labels", r.labels);
  w.fieldOmitEmpty("weights", r.weights);
  w.field("flags", r.flags);
  w.field("extra", r.extra);
  w.endObject();
}

void fromJson(Reader& r, Record& rec) {
  r.field("title", rec.title);
  r.field("count", rec.count);
  r.field("small", rec.small);
  r.field("score", rec.score);
  r.field("on", rec.on);
  r.field("note", rec.note);
  r.field("limit", rec.limit);
  r.field("ids", rec.ids);
  r.field("items", rec.items);
  r.field("labels", rec.labels);
  r.field("weights", rec.weights);
  r.field("flags", rec.flags);
  r.field("extra", rec.extra);
}

// A record that says its fields once, with every mark, a conversion and a nested record.
struct Lowered {
  void write(Writer& w, const std::string& v) const {
    std::string out;
    for (char c : v) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    w.string(out);
  }
  void read(Reader& r, std::string& v) const {
    std::string in;
    r.read(in);
    if (!r.ok()) return;
    for (char c : in) {
      if (c >= 'A' && c <= 'Z') return r.fail("upper case");
    }
    v = std::move(in);
  }
};

struct Described {
  std::string title;
  std::string second;
  std::int64_t days = 0;
  std::string from;
  std::int64_t version = 1;
  std::string code;
  std::vector<Item> items;
  std::map<std::string, std::int64_t> counts;
  std::optional<double> score;
};

template <class F>
void fields(F& f, Described& x) {
  f("title", x.title);
  f.omitEmptyIf(x.second == x.title, "second", x.second);
  f("days", x.days);
  f.writtenIf(x.days != 0, "from", x.from);
  f.writeOnly("v", x.version);
  f.omitEmpty("code", x.code, Lowered{});
  f.omitEmpty("items", x.items);
  f("counts", x.counts);
  f.omitEmpty("score", x.score);
}

// The same fields, each key read on its own.
struct Tolerant {
  Described d;
};

template <class F>
void fields(F& f, Tolerant& x) {
  f.eachKeyOnItsOwn();
  fields(f, x.d);
}

[[noreturn]] void broken(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n first:  %s\n second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

std::string mustEncode(const boost::json::value& v, const char* what) {
  auto out = vimbrel::json::encode(v);
  if (!out) broken(what, out.error().message(), "");
  return *out;
}

boost::json::value mustParse(const std::string& text, const char* what) {
  auto v = vimbrel::json::parse(text);
  if (!v) broken(what, text, v.error().message());
  return *v;
}

// Reads every value of the tree as every kind, each with a reader of its own so that
// one failure does not silence the rest.
void readAll(const boost::json::value& v) {
  {
    Reader r(v);
    std::string s;
    r.read(s);
  }
  {
    Reader r(v);
    std::int64_t i = 0;
    r.read(i);
  }
  {
    Reader r(v);
    std::uint8_t u = 0;
    r.read(u);
  }
  {
    Reader r(v);
    double d = 0;
    r.read(d);
  }
  {
    Reader r(v);
    std::map<int, std::string> m;
    r.read(m);
  }
  Reader r(v);
  if (r.isArray()) {
    for (std::size_t i = 0; i < r.size(); ++i) readAll(v.get_array()[i]);
  } else if (r.isObject()) {
    for (const auto& k : r.keys()) {
      if (!r.member(k)) broken("a listed key has no member", k, "");
    }
    for (const auto& m : v.get_object()) readAll(m.value());
  }
}

// What a record decoded from the text writes must read back and write out as the same
// bytes (for valid text), and settle after one more round.
template <class T>
void roundTrip(std::string_view text, bool validText) {
  T rec;
  if (!vimbrel::json::decode(text, rec)) return;
  auto first = vimbrel::json::encode(rec);
  if (!first) return;
  T again;
  auto r = vimbrel::json::decode(*first, again);
  if (!r) broken("a described record did not read back", *first, r.error().message());
  auto second = vimbrel::json::encode(again);
  if (!second) broken("a described record read back did not encode", *first, second.error().message());
  if (validText && *second != *first) broken("a described record changed through its encoding", *first, *second);
  T third;
  if (!vimbrel::json::decode(*second, third)) broken("a described record did not read back twice", *second, "");
  if (vimbrel::json::encode(third).value_or("") != *second) broken("a described record did not settle", *second, "");
}

}  // namespace fuzzed

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzzed;
  namespace json = vimbrel::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Invalid UTF-8 is written as \ufffd escapes the first time and as U+FFFD itself
  // after, so the first round only repeats itself exactly for valid input.
  const bool validText = json::detail::toValidUtf8(text) == text;

  // Hostile text through indent, which never validates.
  (void)json::indent(text, "  ", "\t");

  Record rec;
  if (json::decode(text, rec)) {
    auto first = json::encode(rec);
    if (first) {
      Record again;
      auto r = json::decode(*first, again);
      if (!r) broken("a record did not read back", *first, r.error().message());
      auto second = json::encode(again);
      if (!second) broken("a record read back did not encode", *first, second.error().message());
      if (validText && *second != *first) broken("a record changed through its encoding", *first, *second);
      Record third;
      if (!json::decode(*second, third)) broken("a record did not read back twice", *second, "");
      if (json::encode(third).value_or("") != *second) broken("a record did not settle", *second, "");
    }
  }

  roundTrip<Described>(text, validText);
  roundTrip<Tolerant>(text, validText);

  auto parsed = json::parse(text);
  if (!parsed) return 0;
  readAll(*parsed);
  auto first = json::encode(*parsed);
  if (!first) return 0;  // numbers past the double range read as infinities
  const std::string second = mustEncode(mustParse(*first, "written JSON did not parse"), "re-encoding failed");
  if (validText && second != *first) broken("encode -> parse -> encode changed the bytes", *first, second);
  const std::string third = mustEncode(mustParse(second, "written JSON did not parse twice"), "re-encoding failed");
  if (third != second) broken("the encoding did not settle", second, third);

  const std::string pretty = json::indent(*first, "", "  ");
  const std::string fromPretty = mustEncode(mustParse(pretty, "indented JSON did not parse"), "re-encoding failed");
  if (fromPretty != second) broken("indent changed the value", second, fromPretty);
  return 0;
}
