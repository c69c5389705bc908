// The waits of the connect client and the share tickets, as fields so tests shorten them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace vimbrel::server {

// The client's loop period, the back-off after failures in a row (the last repeats), the
// age at which a record is registered again, and the time a forget may take.
struct ConnectTimes {
  std::chrono::milliseconds loop{std::chrono::seconds(30)};
  std::array<std::int64_t, 4> backoff{60, 300, 900, 3600};  // seconds
  std::int64_t refresh = 604800;                            // seconds
  std::chrono::milliseconds forget{std::chrono::seconds(20)};
};

// The tickets' upkeep period, the delays before the four attempts to forget a ticket, the
// republication back-off (the last repeats) and the time one request may take.
struct TicketTimes {
  std::chrono::milliseconds every{std::chrono::seconds(30)};
  std::array<std::chrono::milliseconds, 4> retry{std::chrono::seconds(0), std::chrono::seconds(60),
                                                 std::chrono::seconds(300), std::chrono::seconds(900)};
  std::array<std::int64_t, 4> backoff{60, 300, 900, 3600};  // seconds
  std::chrono::milliseconds request{std::chrono::seconds(20)};
};

// Where the server's connect client reaches the service, and its waits. An empty base is
// the service's configured address (net::baseAddress("CONNECT")).
struct ConnectOptions {
  std::string base;
  std::string authorities;  // "": the system's certificate authorities
  std::chrono::milliseconds timeout{std::chrono::seconds(15)};
  ConnectTimes times;
  TicketTimes tickets;
};

}  // namespace vimbrel::server
