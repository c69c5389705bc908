// JSON for answers and data files alike.
//
// Writing is deterministic, so the same state always gives the same bytes:
//  - objects built from maps carry their keys in ascending byte order (std::map already
//    is; unordered maps and parsed objects are sorted on the way out);
//  - objects built from records carry their fields in the order their description (or
//    toJson) writes them, which is the order the record declares them;
//  - "<", ">" and "&" are written as \u003c \u003e \u0026 (and U+2028, U+2029 escaped) so
//    that answers can never be read as markup;
//  - invalid UTF-8 in a text is written as \ufffd, never an error;
//  - numbers take their shortest form that reads back to the same value (3, not 3.0;
//    0.1, not 0.10000000000000001; exponents only below 1e-6 and from 1e21 on).
//
// A record makes itself writable and readable with two free functions found by
// argument-dependent lookup:
//   void toJson(json::Writer& w, const Metric& m) {
//     w.beginObject(); w.field("client", m.client); w.fieldOmitEmpty("link", m.link); w.endObject();
//   }
//   void fromJson(json::Reader& r, Metric& m) { r.field("client", m.client); r.field("ms", m.ms); }
//
// Most records say their fields once, in one function both directions call, so that a
// field cannot be written and not read back (or the other way round):
//   template <class F>
//   void fields(F& f, Metric& m) { f("client", m.client); f.omitEmpty("link", m.link); }
// The writer calls it with a FieldWriter (the record is only read then, though the
// parameter is not const), the reader with a FieldReader. Both have the same calls (the
// plain one and the marks omitEmpty, omitEmptyIf, writtenIf, writeOnly and
// eachKeyOnItsOwn), and each field call may name a conversion that its value is written
// and read through (see FieldWriter). A record with a function of each kind uses them
// instead; a record never has both.
//
// Reading parses with Boost.JSON. A record ignores keys it does not know, leaves fields
// whose key is absent or null as they were, and fails on a value of the wrong type (a
// text for a number, 5.5 for an integer, a number too large for its field). A text
// cut short, or anything after the one value but white space, fails to decode.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace boost::json {
class value;  // NOLINT(readability-identifier-naming): Boost.JSON's own name
}

namespace vimbrel::json {

class FieldWriter;
class FieldReader;

class Writer {
 public:
  Writer() = default;

  void null();
  void boolean(bool v);
  void integer(std::int64_t v);
  void unsignedInteger(std::uint64_t v);
  // NaN and the infinities cannot be written: the writer then fails (see failed()).
  void number(double v);
  void string(std::string_view v);

  void beginObject();
  void key(std::string_view name);
  void endObject();
  void beginArray();
  void endArray();

  // Already encoded JSON, written as it is.
  void raw(std::string_view encoded);

  template <class T>
  void value(const T& v);
  template <class T>
  void field(std::string_view name, const T& v) {
    key(name);
    value(v);
  }
  // Writes the field unless its value is empty: false, 0, "", an empty list or map, or
  // an absent optional.
  template <class T>
  void fieldOmitEmpty(std::string_view name, const T& v);

  bool failed() const { return failed_; }
  const std::string& failure() const { return failure_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  void fail(std::string why);

 private:
  void separate();  // the comma before a value or key, where one is due
  std::string out_;
  std::vector<bool> first_;  // per open object or array: nothing written in it yet
  bool afterKey_ = false;
  bool failed_ = false;
  std::string failure_;
};

// Writes a parsed value; its objects come out with their keys sorted.
void toJson(Writer& w, const boost::json::value& v);

// The order a parsed value's object members are written in: sorted by key (what toJson
// of a value does), or the order the object holds them in (for an object built in the
// order of a record's fields).
enum class Members { sorted, asHeld };
void write(Writer& w, const boost::json::value& v, Members order);

// Reads one value (an object field, an array element, a map entry or the whole text).
class Reader {
 public:
  explicit Reader(const boost::json::value& v, std::string path = "");

  // The kind of the value.
  bool isNull() const;
  bool isObject() const;
  bool isArray() const;
  // A text: read(std::string&) takes it without failing. For readers that pass over a
  // value of another kind instead of failing on it.
  bool isString() const;
  // A number written without a fraction or an exponent ("-0" is not one: the parser
  // keeps its sign as a floating-point number).
  bool isInteger() const;

  // Leaves `out` unchanged when the value is null; fails on another kind.
  void read(std::string& out);  // invalid UTF-8 becomes U+FFFD
  void read(bool& out);
  void read(std::int64_t& out);
  void read(std::uint64_t& out);
  void read(double& out);
  void read(boost::json::value& out);  // any value, copied
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, std::int64_t> &&
             !std::is_same_v<T, std::uint64_t>)
  void read(T& out);
  template <class T>
  void read(std::optional<T>& out);
  template <class T>
  void read(std::vector<T>& out);
  template <class K, class T>
  void read(std::map<K, T>& out);
  template <class T>
    requires requires(Reader& r, T& t) { fromJson(r, t); }
  void read(T& out);
  template <class T>
    requires requires(FieldReader& r, T& t) { fields(r, t); }
  void read(T& out);

  // Inside an object: reads the member `name` into `out` when present and not null.
  // On a value that is not an object (null excepted), the reader fails.
  template <class T>
  void field(std::string_view name, T& out);

  // Lists and maps.
  std::size_t size() const;               // elements of an array, members of an object
  Reader element(std::size_t i) const;    // of an array
  std::vector<std::string> keys() const;  // of an object, in the text's order
  std::optional<Reader> member(std::string_view name) const;

  bool ok() const { return state_->error.empty(); }
  const std::string& error() const { return state_->error; }
  void fail(std::string why);
  const std::string& path() const { return path_; }

  // A reader of the same value with a failure of its own and no limit on its lists
  // (whatever this one has): a read that fails through it leaves this reader as it was.
  Reader alone() const;

  // The lists and maps read into records may take at most `bytes` of memory of their
  // own in all (their elements' size, not what the elements hold), so that a small
  // hostile text such as "[{},{},...]" cannot ask for gigabytes. Unlimited unless set.
  void limitListBytes(std::size_t bytes) { state_->listBytesLeft = bytes; }
  // Takes `bytes` from what is left; fails the reader when there is not enough.
  bool spendListBytes(std::size_t bytes);

 private:
  // Shared by a reader and the readers made from it.
  struct State {
    std::string error;
    std::size_t listBytesLeft = static_cast<std::size_t>(-1);
  };
  Reader(const boost::json::value& v, std::string path, std::shared_ptr<State> state);
  const boost::json::value* value_;
  std::string path_;
  std::shared_ptr<State> state_;
};

// The field visitors that a record's `fields` function is called with (see the top).
// Both have the same calls; what a mark means is said per call, on the writer for the
// writing and on the reader for the reading.
//
// A field call may end with a conversion `via`: an object with
//   void write(json::Writer& w, const T& v) const;  // writes the field's value
//   void read(json::Reader& r, T& v) const;         // reads it, present and not null
// for a value the file carries in another form than the record holds it (raw bytes as
// Base64 text) or reads more leniently than its plain type would (entries of a list that
// count one by one). The marks decide whether the field is written, from the record's
// own value; the conversion only how.
namespace detail {
template <class T>
bool isEmpty(const T& v);
}

class FieldWriter {
 public:
  explicit FieldWriter(Writer& w) : w_(w) {}
  // Writes the field always.
  template <class T>
  void operator()(std::string_view name, const T& v) {
    w_.field(name, v);
  }
  template <class T, class Via>
  void operator()(std::string_view name, const T& v, const Via& via) {
    w_.key(name);
    via.write(w_, v);
  }
  // Writes the field unless its value is empty (see Writer::fieldOmitEmpty).
  template <class T>
  void omitEmpty(std::string_view name, const T& v) {
    w_.fieldOmitEmpty(name, v);
  }
  template <class T, class Via>
  void omitEmpty(std::string_view name, const T& v, const Via& via) {
    if (!detail::isEmpty(v)) (*this)(name, v, via);
  }
  // Writes the field unless `omit` holds or its value is empty: for a field written only
  // where it says more than another one (a title in a second language equal to the first).
  template <class T>
  void omitEmptyIf(bool omit, std::string_view name, const T& v) {
    if (!omit) w_.fieldOmitEmpty(name, v);
  }
  template <class T, class Via>
  void omitEmptyIf(bool omit, std::string_view name, const T& v, const Via& via) {
    if (!omit) omitEmpty(name, v, via);
  }
  // Writes the field, empty or not, only when `write` holds: for a field that means
  // something only beside another one (the dates of a streak that has days).
  template <class T>
  void writtenIf(bool write, std::string_view name, const T& v) {
    if (write) w_.field(name, v);
  }
  // Writes the field always; it is there for other readers of the file (a version
  // number that this program never examines).
  template <class T>
  void writeOnly(std::string_view name, const T& v) {
    w_.field(name, v);
  }
  // Changes nothing in the writing.
  void eachKeyOnItsOwn() {}

 private:
  Writer& w_;
};

class FieldReader {
 public:
  explicit FieldReader(Reader& r) : r_(r) {}
  // Every field call reads the member `name` into the field when present and not null
  // (Reader::field), through `via` when one is given; omitEmpty, omitEmptyIf and
  // writtenIf matter only when writing.
  template <class T>
  void operator()(std::string_view name, T& v) {
    take(name, v, Plain{});
  }
  template <class T, class Via>
  void operator()(std::string_view name, T& v, const Via& via) {
    take(name, v, via);
  }
  template <class T, class... Via>
  void omitEmpty(std::string_view name, T& v, const Via&... via) {
    (*this)(name, v, via...);
  }
  template <class T, class... Via>
  void omitEmptyIf(bool, std::string_view name, T& v, const Via&... via) {
    (*this)(name, v, via...);
  }
  template <class T>
  void writtenIf(bool, std::string_view name, T& v) {
    (*this)(name, v);
  }
  // Never reads the member: whatever the text holds there, even a value of another
  // type, leaves the field as it was.
  template <class T>
  void writeOnly(std::string_view, T&) {}
  // From here on, a member whose value cannot be read leaves its field as it was and
  // costs no other field: each one is read on its own (Reader::alone), and taken only
  // when the whole value was read (a list with one bad element keeps the field's value).
  // For a file that people edit by hand, where one mistake must not cost every setting.
  void eachKeyOnItsOwn() { alone_ = true; }

 private:
  // The conversion of a field given none: the value's own reading.
  struct Plain {
    template <class T>
    void read(Reader& r, T& v) const {
      r.read(v);
    }
  };
  template <class T, class Via>
  void take(std::string_view name, T& v, const Via& via) {
    if constexpr (std::is_same_v<Via, Plain>) {
      if (!alone_) {
        r_.field(name, v);
        return;
      }
    }
    if (!r_.ok()) return;
    auto m = r_.member(name);
    if (!m || m->isNull()) return;
    if (!alone_) {
      via.read(*m, v);
      return;
    }
    Reader own = m->alone();
    T read = v;
    via.read(own, read);
    if (own.ok()) v = std::move(read);
  }

  Reader& r_;
  bool alone_ = false;
};

// Parses exactly one JSON value; white space around it is allowed.
Result<boost::json::value> parse(std::string_view text);

// Encodes `v` compactly (no final line feed). Fails only when the value holds a number
// JSON cannot carry.
template <class T>
Result<std::string> encode(const T& v) {
  Writer w;
  w.value(v);
  if (w.failed()) return fail("json: " + w.failure());
  return w.take();
}

// Decodes `text` into `out` (see the rules at the top). Its lists and maps may take at
// most `kListBytesPerTextByte` bytes for each byte of the text, and never less than
// `kListBytesFloor` in all (Reader::limitListBytes).
inline constexpr std::size_t kListBytesPerTextByte = 32;
inline constexpr std::size_t kListBytesFloor = std::size_t{64} << 20;
template <class T>
Result<void> decode(std::string_view text, T& out);

// Re-indents compact JSON: each element on a line of its own, prefixed by `prefix` and
// one `unit` per level of nesting; empty objects and arrays stay "{}" and "[]".
std::string indent(std::string_view compact, std::string_view prefix, std::string_view unit);

// ---- implementation of the templates ----

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct IsUnorderedMap : std::false_type {};
template <class K, class V, class H, class E, class A>
struct IsUnorderedMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};

// `s` with each byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string toValidUtf8(std::string_view s);

// What fieldOmitEmpty leaves out: false, 0, "", an empty list or map, an absent optional.
template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string_view(v).empty();
  } else if constexpr (IsOptional<T>::value) {
    return !v;
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

template <class K>
std::string keyText(const K& k) {
  if constexpr (std::is_integral_v<K>) {
    return std::to_string(k);
  } else {
    return std::string(k);
  }
}
}  // namespace detail

template <class T>
void Writer::value(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    boolean(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    integer(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    unsignedInteger(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    number(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    string(std::string_view(v));
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    null();
  } else if constexpr (detail::IsOptional<T>::value) {
    if (v) {
      value(*v);
    } else {
      null();
    }
  } else if constexpr (detail::IsVector<T>::value || detail::IsStdArray<T>::value) {
    beginArray();
    for (const auto& e : v) value(e);
    endArray();
  } else if constexpr (detail::IsMap<T>::value) {
    // Integer keys are sorted by their text, as every key is.
    std::vector<std::pair<std::string, const typename T::mapped_type*>> entries;
    for (const auto& [k, e] : v) entries.emplace_back(detail::keyText(k), &e);
    if constexpr (!std::is_convertible_v<typename T::key_type, std::string_view>) {
      std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    beginObject();
    for (const auto& [k, e] : entries) field(k, *e);
    endObject();
  } else if constexpr (detail::IsUnorderedMap<T>::value) {
    std::vector<std::pair<std::string, const typename T::mapped_type*>> entries;
    for (const auto& [k, e] : v) entries.emplace_back(detail::keyText(k), &e);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    beginObject();
    for (const auto& [k, e] : entries) field(k, *e);
    endObject();
  } else if constexpr (requires(FieldWriter& f, T& t) { fields(f, t); }) {
    beginObject();
    FieldWriter f(*this);
    // The writer only reads the record; fields takes it non-const to serve both ways.
    fields(f, const_cast<T&>(v));
    endObject();
  } else {
    toJson(*this, v);
  }
}

template <class T>
void Writer::fieldOmitEmpty(std::string_view name, const T& v) {
  if (!detail::isEmpty(v)) field(name, v);
}

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, std::int64_t> &&
           !std::is_same_v<T, std::uint64_t>)
void Reader::read(T& out) {
  if (isNull()) return;
  if constexpr (std::is_signed_v<T>) {
    std::int64_t v = out;
    read(v);
    if (!ok()) return;
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      fail("number out of range");
      return;
    }
    out = static_cast<T>(v);
  } else {
    std::uint64_t v = out;
    read(v);
    if (!ok()) return;
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      fail("number out of range");
      return;
    }
    out = static_cast<T>(v);
  }
}

template <class T>
void Reader::read(std::optional<T>& out) {
  if (isNull()) {
    out.reset();
    return;
  }
  T v{};
  if (out) v = *out;
  read(v);
  if (ok()) out = std::move(v);
}

template <class T>
void Reader::read(std::vector<T>& out) {
  if (isNull()) {
    out.clear();
    return;
  }
  if (!isArray()) {
    fail("expected a list");
    return;
  }
  if (!spendListBytes(size() * sizeof(T))) return;
  std::vector<T> items(size());
  for (std::size_t i = 0; i < items.size() && ok(); ++i) element(i).read(items[i]);
  if (ok()) out = std::move(items);
}

template <class K, class T>
void Reader::read(std::map<K, T>& out) {
  if (isNull()) {
    out.clear();
    return;
  }
  if (!isObject()) {
    fail("expected an object");
    return;
  }
  // A map's node holds its key and its value beside a few pointers.
  if (!spendListBytes(size() * (sizeof(K) + sizeof(T) + 4 * sizeof(void*)))) return;
  std::map<K, T> items;
  for (const auto& k : keys()) {
    if (!ok()) break;
    T v{};
    member(k)->read(v);
    if constexpr (std::is_integral_v<K>) {
      K key{};
      auto [p, ec] = std::from_chars(k.data(), k.data() + k.size(), key);
      if (ec != std::errc() || p != k.data() + k.size()) {
        fail("bad map key");
        break;
      }
      items[key] = std::move(v);
    } else {
      items[K(detail::toValidUtf8(k))] = std::move(v);
    }
  }
  if (ok()) out = std::move(items);
}

template <class T>
  requires requires(Reader& r, T& t) { fromJson(r, t); }
void Reader::read(T& out) {
  if (isNull()) return;
  if (!isObject()) {
    fail("expected an object");
    return;
  }
  fromJson(*this, out);
}

template <class T>
  requires requires(FieldReader& r, T& t) { fields(r, t); }
void Reader::read(T& out) {
  if (isNull()) return;
  if (!isObject()) {
    fail("expected an object");
    return;
  }
  FieldReader f(*this);
  fields(f, out);
}

template <class T>
void Reader::field(std::string_view name, T& out) {
  if (!ok()) return;
  if (isNull()) return;
  if (!isObject()) {
    fail("expected an object");
    return;
  }
  auto m = member(name);
  if (!m || m->isNull()) return;
  m->read(out);
}

// Parses `text` and hands a reader of the value to `into`; the reader's failure, if
// any, becomes the error.
Result<void> decodeText(std::string_view text, const std::function<void(Reader&)>& into);

template <class T>
Result<void> decode(std::string_view text, T& out) {
  return decodeText(text, [&](Reader& r) { r.read(out); });
}

}  // namespace vimbrel::json
