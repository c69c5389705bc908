#include <algorithm>
#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <exception>

#include "json/json.h"

namespace vimbrel::json {

namespace {

namespace bj = boost::json;

// Deeper nesting than any of our documents has; the parser keeps its own stack, so the
// limit guards the recursive walks over the value (writing, reading, freeing).
constexpr std::size_t kMaxDepth = 512;

// Builds the value like Boost's own parser does, except for numbers: Boost's conversion
// of decimals to doubles can be one unit in the last place off, which would break
// encode -> parse -> encode, so the text is converted again with from_chars, which
// rounds correctly.
struct Builder {
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  bj::value_stack st;
  std::string number;  // the start of a number, when the input gave it in pieces

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) { return true; }
  bool on_object_end(std::size_t n, bj::error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(bj::error_code&) { return true; }
  bool on_array_end(std::size_t n, bj::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, bj::string_view s, bj::error_code&) {
    // "-0" is the negative zero of a double; as the integer 0 it would lose its sign
    // and encode differently the second time round.
    const char lead = number.empty() ? (s.empty() ? '\0' : s.front()) : number.front();
    const bool negativeZero = i == 0 && lead == '-';
    number.clear();
    if (negativeZero) {
      st.push_double(-0.0);
    } else {
      st.push_int64(i);
    }
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
    number.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, bj::string_view s, bj::error_code&) {
    number.append(s.data(), s.size());
    double exact = 0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), exact);
    // Out of range: keep Boost's infinity or zero, which the reader then refuses or takes.
    if (res.ec == std::errc() && res.ptr == number.data() + number.size()) d = exact;
    number.clear();
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, bj::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(bj::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

std::string describe(const bj::error_code& ec, std::size_t offset) {
  const std::string at = " at offset " + std::to_string(offset);
  if (ec == bj::error::incomplete) return "json: unexpected end of input";
  if (ec == bj::error::too_deep) return "json: nested too deeply" + at;
  if (ec == bj::error::exponent_overflow) return "json: number out of range" + at;
  if (ec == bj::error::extra_data) return "json: data after the value" + at;
  return "json: syntax error" + at;
}

}  // namespace

Result<boost::json::value> parse(std::string_view text) {
  try {
    bj::parse_options opts;
    opts.max_depth = kMaxDepth;
    // Texts are made valid when they are read, the way the writer does it. An escaped
    // lone surrogate ("\ud800") is still a syntax error: Boost refuses it.
    opts.allow_invalid_utf8 = true;
    bj::basic_parser<Builder> p(opts);
    p.handler().st.reset();
    bj::error_code ec;
    const std::size_t used = p.write_some(false, text.data(), text.size(), ec);
    if (ec) return fail(describe(ec, used));
    if (used != text.size()) return fail(describe(bj::error::extra_data, used));
    return p.handler().st.release();
  } catch (const std::exception& e) {
    return fail(std::string("json: ") + e.what());
  }
}

Result<void> decodeText(std::string_view text, const std::function<void(Reader&)>& into) {
  auto v = parse(text);
  if (!v) return fail(v.error());
  try {
    Reader r(*v);
    constexpr std::size_t most = static_cast<std::size_t>(-1);
    const std::size_t scaled =
        text.size() > most / kListBytesPerTextByte ? most : text.size() * kListBytesPerTextByte;
    r.limitListBytes(std::max(kListBytesFloor, scaled));
    into(r);
    if (!r.ok()) return fail(r.error());
  } catch (const std::exception& e) {
    return fail(std::string("json: ") + e.what());
  }
  return {};
}

}  // namespace vimbrel::json
