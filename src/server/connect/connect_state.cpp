/*
 * Loads and saves the connect client's small JSON state. Loading gives back an empty optional when
 * there is nothing stored or the damaged file was kept aside, which leaves the path free for a new
 * state; an error means the path must be left alone. So a caller loads first, and saves only if
 * that did not fail.
 */
#include "server/connect/connect_state.h"

#include <filesystem>

#include "connect/wire.h"
#include "json/json.h"
#include "safefile/safefile.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

Result<std::optional<ConnectState>> loadConnectState(const std::string& path) {
  auto bytes = statefile::readIfPresent(path);
  const std::string name = std::filesystem::path(path).filename().string();
  if (!bytes) {
    if (!statefile::moveAside(path, strf("cannot be read: %v", bytes.error()))) {
      return fail(errorf("%s could not be read or kept aside, so it is not written over", name));
    }
    return std::optional<ConnectState>();
  }
  // A blank file counts as an absent one and no copy is kept, as it holds nothing to lose.
  if (!*bytes || statefile::blank(**bytes)) return std::optional<ConnectState>();
  ConnectState state;
  if (!json::decode(**bytes, state)) {
    if (!statefile::keepCopy(path, **bytes)) {
      return fail(errorf("%s could not be read or kept aside, so it is not written over", name));
    }
    return std::optional<ConnectState>();
  }
  return std::optional<ConnectState>(std::move(state));
}

Result<void> saveConnectState(const std::string& path, const ConnectState& state) {
  auto text = json::encode(state);
  if (!text) return fail(text.error());
  std::string bytes = json::indent(*text, "", "  ");
  bytes.push_back('\n');
  return safefile::WriteFile(path, bytes, 0600);
}

// Holds only for a code already in its plain form: one that plainCode has to change, say by
// dropping a "-", is turned down.
bool keepableCode(const std::string& code) {
  const std::optional<std::string> plain = connect::plainCode(code);
  return plain && *plain == code;
}

}  // namespace vimbrel::server
