// The HTTP engine's calls to the operating system (sockets_linux.cpp): its sockets, and
// the one file read of an answer that cannot be sent as a file. The transfer calls answer
// as the system call they make does, a count or -1 with errno set, so that the loops
// around them keep deciding what an interruption or a full buffer means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vimbrel::http::sockets {

// Sends what the socket takes now, without blocking and without SIGPIPE.
long sendSome(int fd, const char* data, std::size_t size);
// Sends what the socket takes now of the pieces, in order, in one gathering call (as
// sendSome does: without blocking, without SIGPIPE); empty pieces are skipped.
long sendSomeOf(int fd, std::span<const std::string_view> pieces, bool more = false);
// Sends up to `size` bytes of the file from `offset`, which moves on by what was sent.
long sendFileSome(int fd, int fileFd, std::uint64_t& offset, std::size_t size);
// Receives what the socket holds now, without blocking.
long receiveSome(int fd, char* into, std::size_t size);
// Reads up to `size` bytes of a file from `offset`.
long readAt(int fd, char* into, std::size_t size, std::uint64_t offset);

enum class Want { read, write };
enum class Wait {
  ready,        // ready for what was wanted
  gone,         // the socket reports an error instead
  timedOut,     // nothing within the time
  interrupted,  // a signal ended the wait early
  failed,       // the wait itself failed
};
// Waits up to `timeoutMs` for the socket to be ready for `want`.
Wait waitFor(int fd, Want want, int timeoutMs);

// What a connection shows while its handler runs long, looked at without taking anything:
// nothing yet, the client's next request waiting, or the client gone.
enum class Peer { quiet, sent, gone };
Peer peek(int fd);

// A connection taken from a listening socket: non-blocking, closed on exec, with Nagle's
// delay off, and the caller's address ("ip:port", "[ip]:port" for IPv6; an IPv4 caller of
// a dual-stack socket is named plainly).
struct Accepted {
  int fd = -1;  // -1 with errno set when none was taken
  std::string remote;
  bool ipv6 = false;
};
Accepted accept(int listenFd);

void closeFd(int fd);

// A socket listening on TCP and the address it got ("ip:port", "[ip]:port" for IPv6).
struct Listening {
  int fd = -1;
  std::string address;
  int port = 0;
  bool ipv6 = false;
};
// Listens on `host` ("": every interface, IPv4 and IPv6 alike) and `port` (0: a free
// one; `portText` as it was written). Errors read "listen tcp <address>: <step>: <why>".
Result<Listening> listenTcp(std::string_view address, const std::string& host, const std::string& portText, int port);

}  // namespace vimbrel::http::sockets
