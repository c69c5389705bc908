/*
 * Keeps a sliding window over a byte stream, with one mutex shared by writers and readers.
 */
#include "proc/tail.h"

namespace vimbrel::proc {

void Tail::write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  // A piece this large displaces everything held, so the old bytes are never joined to it first.
  if (bytes.size() >= kTailMax) {
    buf_.assign(bytes.substr(bytes.size() - kTailMax));
    return;
  }
  buf_.append(bytes);
  if (buf_.size() > kTailMax) buf_.erase(0, buf_.size() - kTailMax);
}

std::string Tail::bytes() const {
  std::lock_guard lock(mu_);
  return buf_;
}

}  // namespace vimbrel::proc
