// Where the services outside the house are. Each has a name and a public base address;
// the environment variable "VIMBREL_SERVICE_" + name (for instance
// VIMBREL_SERVICE_TMDB=http://127.0.0.1:8080/3) puts it elsewhere, so that a test or a
// mirror can stand in for it. One mechanism for every service of the program; nothing
// else chooses an outside address.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::net {

struct Service {
  std::string_view name;        // "TMDB"
  std::string_view publicBase;  // "https://api.themoviedb.org/3", no "/" at the end
  std::string_view what;        // a few words for the documentation
};

// Every outside service, in a fixed order.
const std::vector<Service>& services();

// The base address of the named service: the environment's override when set and not
// empty, else the public address ("" for a name that is not a service). A "/" at the
// end of an override is dropped.
std::string baseAddress(std::string_view name);

}  // namespace vimbrel::net
