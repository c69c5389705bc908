// Errors are values: operations return Result<T>, which holds either the result or an
// Error. An Error is a message plus, optionally, the error it was made from (its cause),
// so callers can ask whether a failure came from a known error anywhere down the chain.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vimbrel {

class Error {
 public:
  // A new, distinct error. Sentinel errors are made once and compared with is().
  explicit Error(std::string message);
  // A new error whose message is `message` and whose cause is `cause`.
  Error(std::string message, const Error& cause);

  const std::string& message() const { return node_->message; }
  // The error this one was made from, or nullptr.
  const Error* cause() const { return node_->cause.get(); }
  // True when this error, or any error in its chain of causes, is `target` itself
  // (the same value, copied or not; two errors with equal texts are not the same).
  bool is(const Error& target) const;

  // Bytes that explain the error beyond its message, such as the tail of a program's
  // error output; "" when none were attached.
  const std::string& detail() const { return node_->detail; }
  // The same error (is() still holds for the same targets) with `detail` attached.
  Error withDetail(std::string detail) const;

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Error> cause;
    std::string detail;
  };
  Error() = default;
  std::shared_ptr<const Node> node_;
};

// A result that is dropped unread is a failure nobody hears of: the compiler refuses it.
// Where dropping is meant (a best-effort step whose failure changes nothing), cast it to
// void and say why.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}  // NOLINT: implicit on purpose
};

// Shorthand for returning a failure: `return fail("bad input");`
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(const Error& err) { return std::unexpected<Error>(err); }

}  // namespace vimbrel
