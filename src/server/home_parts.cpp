// The home-network listeners and the identity endpoints, as the composition root makes
// them (server_owned.h).
#include "devices/store.h"
#include "log/log.h"
#include "server/connect/connect_client.h"
#include "server/identity/identity_proofs.h"
#include "server/lan/home_listeners.h"
#include "server/server_owned.h"

namespace vimbrel::server {

void ServerOwned::makeLan() {
  // A home network already supplied is kept and no listeners are made here; startLan then does
  // nothing while lan is empty.
  if (parts.homeNetwork != nullptr) return;
  lan = std::make_unique<HomeListeners>(HomeListeners::Needs{});
  // A borrowed pointer: lan stays the owner and must outlive its use through parts.
  parts.homeNetwork = lan.get();
}

void ServerOwned::startLan(http::Handler guarded) {
  if (!lan) return;
  lan->serve(port, std::move(guarded));
  // The port and handler are handed over above even when the LAN setting is off; the setting
  // decides only whether setLAN is called.
  if (!settings->config().LAN) return;
  // A failure is logged and not passed on, so the caller carries on without network access.
  if (auto on = lan->setLAN(true); !on) log::logf("network access: %v", on.error());
}

// What the identity endpoints read: the connect client's identity key and the device
// store's proof keys.
struct ServerOwned::IdentityParts {
  struct ClientSeed final : IdentitySeed {
    explicit ClientSeed(const ConnectClient& c) : client(c) {}
    Result<std::string> identitySeed() const override { return client.identityKey(); }
    const ConnectClient& client;
  };
  struct StoreProofKeys final : DeviceProofKeys {
    explicit StoreProofKeys(devices::Store& s) : store(s) {}
    std::optional<std::string> proofKeyOf(std::string_view id) const override { return store.proofKeyOf(id); }
    devices::Store& store;
  };
  IdentityParts(const ConnectClient& client, devices::Store& store) : seed(client), keys(store) {}
  ClientSeed seed;
  StoreProofKeys keys;
};

void ServerOwned::makeIdentity() {
  // Made before identity, whose Needs refer into this object, so it must live as long as identity
  // does. connect, devices and parts.clock must be set before this call.
  identityParts = std::make_shared<IdentityParts>(*connect, *devices);
  identity = std::make_unique<IdentityProofs>(
      IdentityProofs::Needs{.seed = identityParts->seed, .devices = identityParts->keys, .clock = *parts.clock});
}

}  // namespace vimbrel::server
