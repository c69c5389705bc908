#pragma once

#include <chrono>
#include <string>

namespace vimbrel::app {

// Asks "GET /api/library" of the server at the local address text ("http://host:port");
// true for any HTTP answer, whatever its status. Bounded: a program that accepts and
// never answers does not hold start-up for longer than `within`.
bool probe(const std::string& localAddress, std::chrono::milliseconds within = std::chrono::seconds(5));

}  // namespace vimbrel::app
