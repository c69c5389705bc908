/*
 * Reads typed values out of a parsed Boost.JSON tree and records the first failure together with
 * the path where it arose. A reader points into the tree instead of copying it, so the tree must
 * outlive the readers made from it. element and member step down to a child, lengthen the path and
 * share their parent's state. The scalar reads leave the target untouched on null or failure, so a
 * default set beforehand survives.
 */
#include <boost/json.hpp>
#include <cmath>

#include "json/json.h"

namespace vimbrel::json {

namespace {

// Readers keep a pointer to their value, so the null used for a missing element needs static
// storage; a temporary would dangle.
const boost::json::value& nullValue() {
  static const boost::json::value v;
  return v;
}

// 2^63 and 2^64, the first doubles past the integer types.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

bool isWholeNumber(double d) { return std::isfinite(d) && std::trunc(d) == d; }

// The parser keeps the sign of "-0" by making it a double; as an integer it is 0.
bool isNegativeZero(double d) { return d == 0 && std::signbit(d); }

}  // namespace

Reader::Reader(const boost::json::value& v, std::string path)
    : Reader(v, std::move(path), std::make_shared<State>()) {}

Reader::Reader(const boost::json::value& v, std::string path, std::shared_ptr<State> state)
    : value_(&v), path_(std::move(path)), state_(std::move(state)) {}

bool Reader::isNull() const { return value_->is_null(); }
bool Reader::isObject() const { return value_->is_object(); }
bool Reader::isArray() const { return value_->is_array(); }
bool Reader::isString() const { return value_->is_string(); }
// Goes by the stored kind: 5.0 gives false, and so does -0, although the integer reads take it as
// 0.
bool Reader::isInteger() const { return value_->is_int64() || value_->is_uint64(); }

// Same value and path but a new state, so failures and list bytes spent through the result do not
// touch this reader's.
Reader Reader::alone() const { return Reader(*value_, path_); }

void Reader::fail(std::string why) {
  if (!state_->error.empty()) return;
  if (path_.empty()) {
    state_->error = "json: " + why;
  } else {
    state_->error = "json: field \"" + path_ + "\": " + why;
  }
}

bool Reader::spendListBytes(std::size_t bytes) {
  // Comparing first keeps the unsigned subtraction from wrapping. With 100 left, a request for 60
  // leaves 40; a second 60 fails and the 40 stay.
  if (bytes > state_->listBytesLeft) {
    fail("too many entries to read");
    return false;
  }
  state_->listBytesLeft -= bytes;
  return true;
}

void Reader::read(std::string& out) {
  if (!ok() || isNull()) return;
  if (!value_->is_string()) {
    fail("expected a string");
    return;
  }
  const auto& s = value_->get_string();
  out = detail::toValidUtf8(std::string_view(s.data(), s.size()));
}

void Reader::read(bool& out) {
  if (!ok() || isNull()) return;
  if (!value_->is_bool()) {
    fail("expected true or false");
    return;
  }
  out = value_->get_bool();
}

// Integers take integer numbers only, as Go does: 5.0 and 1e3 are refused like 5.5. A
// whole double past the type's range came from an integer too long for 64 bits.
void Reader::read(std::int64_t& out) {
  if (!ok() || isNull()) return;
  switch (value_->kind()) {
    case boost::json::kind::int64:
      out = value_->get_int64();
      return;
    case boost::json::kind::uint64:
      if (value_->get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fail("number out of range");
        return;
      }
      out = static_cast<std::int64_t>(value_->get_uint64());
      return;
    case boost::json::kind::double_: {
      const double d = value_->get_double();
      if (isNegativeZero(d)) {
        out = 0;
        return;
      }
      // 18446744073709551616 arrives as the double 2^64 and is out of range; 1e3 is whole but
      // below 2^63, so it gets the other message.
      fail(isWholeNumber(d) && std::fabs(d) >= kTwo63 ? "number out of range" : "expected an integer");
      return;
    }
    default:
      fail("expected an integer");
  }
}

void Reader::read(std::uint64_t& out) {
  if (!ok() || isNull()) return;
  switch (value_->kind()) {
    case boost::json::kind::int64:
      if (value_->get_int64() < 0) {
        fail("number out of range");
        return;
      }
      out = static_cast<std::uint64_t>(value_->get_int64());
      return;
    case boost::json::kind::uint64:
      out = value_->get_uint64();
      return;
    case boost::json::kind::double_: {
      const double d = value_->get_double();
      if (isNegativeZero(d)) {
        out = 0;
        return;
      }
      // Negative integers too long for int64 arrive as doubles too, so whole values from -1 down
      // count as out of range, -5.0 among them.
      fail(isWholeNumber(d) && (d >= kTwo64 || d <= -1) ? "number out of range" : "expected an integer");
      return;
    }
    default:
      fail("expected an integer");
  }
}

void Reader::read(double& out) {
  if (!ok() || isNull()) return;
  switch (value_->kind()) {
    case boost::json::kind::int64:
      // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      out = static_cast<double>(value_->get_int64());
      return;
    case boost::json::kind::uint64:
      out = static_cast<double>(value_->get_uint64());
      return;
    case boost::json::kind::double_:
      // The parser turns numbers past the double range into infinities.
      if (!std::isfinite(value_->get_double())) {
        fail("number out of range");
        return;
      }
      out = value_->get_double();
      return;
    default:
      fail("expected a number");
  }
}

void Reader::read(boost::json::value& out) {
  if (!ok()) return;
  // Null is copied too, where the other overloads leave the target as it was.
  out = *value_;
}

std::size_t Reader::size() const {
  if (value_->is_array()) return value_->get_array().size();
  if (value_->is_object()) return value_->get_object().size();
  return 0;
}

Reader Reader::element(std::size_t i) const {
  std::string path = path_ + "[" + std::to_string(i) + "]";
  // A bad index or a non-array gives a reader on null, not a failure, so scalar reads through it
  // change nothing.
  if (!value_->is_array() || i >= value_->get_array().size()) return Reader(nullValue(), std::move(path), state_);
  return Reader(value_->get_array()[i], std::move(path), state_);
}

std::vector<std::string> Reader::keys() const {
  std::vector<std::string> out;
  if (!value_->is_object()) return out;
  out.reserve(value_->get_object().size());
  for (const auto& m : value_->get_object()) out.emplace_back(m.key().data(), m.key().size());
  return out;
}

// Nothing is returned for an absent name or a non-object; a member that is present but null still
// gives a reader.
std::optional<Reader> Reader::member(std::string_view name) const {
  if (!value_->is_object()) return std::nullopt;
  const auto& obj = value_->get_object();
  const auto it = obj.find(boost::json::string_view(name.data(), name.size()));
  if (it == obj.end()) return std::nullopt;
  std::string path = path_.empty() ? std::string(name) : path_ + "." + std::string(name);
  return Reader(it->value(), std::move(path), state_);
}

}  // namespace vimbrel::json
