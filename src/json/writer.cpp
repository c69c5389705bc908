#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/text.h"
#include "json/json.h"

namespace vimbrel::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes that go out as they are: all printable ones but the quote, the backslash
// and the three that could make an answer read as markup.
constexpr std::array<bool, 128> kPlain = [] {
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t start = 0;  // the first byte not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (kPlain[b]) {
        ++i;
        continue;
      }
      out.append(s, start, i - start);
      switch (b) {
        case '"':
        case '\\':
          out += '\\';
          out += static_cast<char>(b);
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xf];
      }
      start = ++i;
      continue;
    }
    const std::size_t len = text::utf8Length(s.substr(i));
    if (len == 0) {
      out.append(s, start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in script text, so they never go out raw.
    if (len == 3) {
      const char32_t c = text::utf8Value(s.substr(i), len);
      if (c == 0x2028 || c == 0x2029) {
        out.append(s, start, i - start);
        out += "\\u202";
        out += kHex[c & 0xf];
        start = i + len;
      }
    }
    i += len;
  }
  out.append(s, start, s.size() - start);
  out += '"';
}

// The shortest digits that read back as `v`, laid out the way Go's encoder lays them
// out: plain decimals from 1e-6 up to 1e21, an exponent outside, written without the
// leading zero of a negative exponent ("1e-7", but "1e+21").
void appendDouble(std::string& out, double v) {
  // Scientific form gives the shortest digits and their exponent; fixed form from
  // to_chars would print all digits of large integers (2^60 as 1152921504606846976,
  // where the shortest form is 1152921504606847000).
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const double mag = std::fabs(v);
  if (mag != 0 && (mag < 1e-6 || mag >= 1e21)) {
    const std::size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
      out.append(sci.substr(0, n - 2));
      out += sci[n - 1];
    } else {
      out.append(sci);
    }
    return;
  }
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t e = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e + 2, sci.data() + sci.size(), exp);
  if (sci[e + 1] == '-') exp = -exp;
  std::string digits;
  digits += sci[0];
  if (e > 2) digits.append(sci.substr(2, e - 2));  // after "d."
  if (negative) out += '-';
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return;
  }
  const auto whole = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out.append(digits, 0, whole);
    out += '.';
    out.append(digits, whole);
  }
}

}  // namespace

void Writer::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (first_.empty()) return;
  if (first_.back()) {
    first_.back() = false;
  } else {
    out_ += ',';
  }
}

void Writer::fail(std::string why) {
  if (failed_) return;
  failed_ = true;
  failure_ = std::move(why);
}

void Writer::null() {
  separate();
  out_ += "null";
}

void Writer::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
}

void Writer::integer(std::int64_t v) {
  separate();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::unsignedInteger(std::uint64_t v) {
  separate();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::number(double v) {
  if (std::isnan(v)) {
    fail("unsupported value: NaN");
    return;
  }
  if (std::isinf(v)) {
    fail(v > 0 ? "unsupported value: +Inf" : "unsupported value: -Inf");
    return;
  }
  separate();
  appendDouble(out_, v);
}

void Writer::string(std::string_view v) {
  separate();
  appendQuoted(out_, v);
}

void Writer::beginObject() {
  separate();
  out_ += '{';
  first_.push_back(true);
}

void Writer::key(std::string_view name) {
  separate();
  appendQuoted(out_, name);
  out_ += ':';
  afterKey_ = true;
}

void Writer::endObject() {
  if (first_.empty()) {
    fail("end of an object that was not begun");
    return;
  }
  first_.pop_back();
  afterKey_ = false;
  out_ += '}';
}

void Writer::beginArray() {
  separate();
  out_ += '[';
  first_.push_back(true);
}

void Writer::endArray() {
  if (first_.empty()) {
    fail("end of a list that was not begun");
    return;
  }
  first_.pop_back();
  afterKey_ = false;
  out_ += ']';
}

void Writer::raw(std::string_view encoded) {
  separate();
  out_ += encoded;
}

}  // namespace vimbrel::json
