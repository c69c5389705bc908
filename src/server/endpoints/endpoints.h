// The small endpoints: the address list for apps, client timing reports, client error
// reports, the quit request, pairing a device (a free path of the guard) and forgetting
// one.
//
// Owns: no state of its own. The addresses come from the home-network listeners and
// remote access, the quit from start-up's quit sequence, the devices from the device
// store.
//
// Thread-safety: every handler may run on any thread at once.
//
// Lock order: it takes no lock of its own. POST /api/pair reads the "pairing" setting
// (the lock that guards the configuration) before the device store takes the pairing
// lock, never under it; the quit sequence runs on a thread of its own with no lock held.
#pragma once

#include "devices/store.h"
#include "http/request.h"
#include "http/response.h"
#include "server/seams/home_network.h"
#include "server/seams/quit_sequence.h"
#include "server/seams/remote_access.h"
#include "server/seams/settings.h"

namespace vimbrel::server {

class Endpoints {
 public:
  // What the small endpoints read of other parts.
  struct Needs {
    HomeNetwork& homeNetwork;
    RemoteAccess& remoteAccess;
    QuitSequence& quit;
    devices::Store& devices;
    const ConfigSource& config;  // the "pairing" setting
  };
  explicit Endpoints(Needs needs);

  // GET /api/addresses: the addresses an app may reach the server at.
  void handleAddresses(http::Request& r, http::ResponseWriter& w);
  // POST /api/metric: a client's timing report, logged in columns.
  void handleMetric(http::Request& r, http::ResponseWriter& w);
  // POST /api/clienterror: a client's error report, logged.
  void handleClientError(http::Request& r, http::ResponseWriter& w);
  // POST /api/quit: answers, then runs the quit sequence.
  void handleQuit(http::Request& r, http::ResponseWriter& w);
  // GET /api/setup/state: {"needed": false}. The first-run set-up guide is not part of
  // the program yet, so no set-up is ever pending; the page asks at every start.
  void handleSetupState(http::Request& r, http::ResponseWriter& w);
  // POST /api/pair and DELETE /api/devices/{id} (pairing_handlers.cpp).
  void handlePair(http::Request& r, http::ResponseWriter& w);
  void handleForgetDevice(http::Request& r, http::ResponseWriter& w);

 private:
  HomeNetwork& homeNetwork_;
  RemoteAccess& remoteAccess_;
  QuitSequence& quit_;
  devices::Store& devices_;
  const ConfigSource& config_;
};

}  // namespace vimbrel::server
