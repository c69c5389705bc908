#include "base/error.h"

namespace vimbrel {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr})) {}

Error::Error(std::string message, const Error& cause)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::make_shared<const Error>(cause)})) {}

Error Error::withDetail(std::string detail) const {
  // A new node that keeps this error's cause chain; is() of this error itself is
  // answered through the cause, which is this error.
  Error e;
  e.node_ = std::make_shared<const Node>(Node{node_->message, std::make_shared<const Error>(*this), std::move(detail)});
  return e;
}

bool Error::is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

}  // namespace vimbrel
