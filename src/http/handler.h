#pragma once

#include <functional>

#include "http/request.h"
#include "http/response.h"

namespace vimbrel::http {

// A handler answers one request. Its contract:
//  - It runs on the thread that read the request head and a small body (bodyReadAhead), and owns the connection:
//    its writes, file sends and reads of a larger body (within the body deadline) are plain blocking socket calls.
//    It may block for minutes (a stream); the engine starts another thread for its event
//    loop when one handler holds a thread for long.
//  - A handler that waits for a change (a long poll) parks instead of blocking: it calls
//    `r.park(wake, patience)` and returns without writing. The connection then holds no
//    thread; when the wake closes or the patience has passed, the whole handler chain
//    runs again for the same request (`r.resumed()`) with a fresh writer, and answers,
//    or parks again. A client that leaves meanwhile gets nothing, and no run. Wrappers
//    that do something after their handler returns leave it when `r.parked()`.
//  - It sets headers, then the status, then writes the body (response.h). Returning ends
//    the answer: what was written is finished (a length, or the last chunk), and nothing
//    may be written through `w` afterwards, from any thread.
//  - `r.stopToken()` is requested when the client went away or the server shuts down; a
//    long handler checks it (or waits on it) and returns soon after. A write after the
//    client left fails with ErrClientGone, which ends the handler's work, never the server.
//  - Errors are answered, not thrown: a handler turns an error value into a status at its
//    edge (writeError). A throw that escapes anyway is logged with the method and path;
//    the caller gets 500 "internal error" when nothing was sent yet, and the connection
//    is closed either way.
//  - Handlers are shared by every connection of a listener and called concurrently: what
//    they reach is guarded by the state's own owner (its lock), never by the handler.
using Handler = std::function<void(Request&, ResponseWriter&)>;
// A wrapper around a handler (the guard, compression, the shield, route wrappers).
using Middleware = std::function<Handler(Handler)>;

}  // namespace vimbrel::http
