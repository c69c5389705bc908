// The connection engine behind HttpServer.
//
// Each connection lives on its own strand of the server's I/O context. The strand reads
// a request's header (with the header time-out), then a body of up to bodyReadAhead bytes
// (with the body deadline; a trickling body is a pending read, not a thread), and then
// runs the handler right there, on the thread that read them: no hand-over between
// threads on the way of a request.
// While the handler runs it owns the connection; its writes, file sends and body reads
// are plain system calls on the socket (waiting with poll when the socket is full or
// empty), which gives streams their back-pressure. When the handler returns, what is
// left of the answer is sent without waiting where the socket takes it, and otherwise
// by an asynchronous write, and the strand goes on with the next request, or waits for
// one with the idle time-out. LoopThreads keeps enough threads free while handlers
// block, and tells a long-running handler when its client went away.
// A handler that parks (Request::park) returns without an answer; its exchange then
// stays with the connection, holding no thread, until its wake, its patience or its
// client leaving, and the handler chain runs again on the strand for the same request.
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "base/mutex.h"
#include "base/os.h"
#include "base/text.h"
#include "http/ip.h"
#include "http/loop_threads.h"
#include "http/request_head.h"
#include "http/server.h"
#include "http/sockets.h"
#include "http/wake.h"
#include "log/log.h"

namespace vimbrel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kBufferLimit = 32 * 1024;  // an answer up to this size goes out whole
constexpr std::size_t kDrainLimit = 256 * 1024;  // unread body read and dropped to keep the connection
constexpr std::size_t kKeptBuffer = 4 * 1024;    // a read buffer up to this size stays with its connection
constexpr int kPollSlice = 1000;                 // ms; a blocked write looks at the stop token this often

// "Date" header text, remade once a second per thread.
std::string_view dateNow() {
  thread_local std::time_t last = 0;
  thread_local char text[64];
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  }
  return text;
}

bool validFieldName(std::string_view n) {
  if (n.empty()) return false;
  for (char c : n) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127 || std::strchr(":()<>@,;\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

// A header value may not break the header: line breaks become blanks.
void appendFieldValue(std::string& out, std::string_view v) {
  for (char c : v) out.push_back((c == '\r' || c == '\n' || c == '\0') ? ' ' : c);
}

std::string protocolError(int status) {
  std::string text = strf("%d %s", status, std::string(statusText(status)));
  return strf("HTTP/1.1 %s\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n%s", text, text);
}

// What a write of `n` bytes took from the front of the pieces is dropped from them.
void dropSent(std::span<std::string_view> pieces, std::size_t n) {
  for (std::string_view& p : pieces) {
    const std::size_t took = std::min(n, p.size());
    p.remove_prefix(took);
    n -= took;
    if (n == 0) break;
  }
}

bool allSent(std::span<const std::string_view> pieces) {
  return std::all_of(pieces.begin(), pieces.end(), [](std::string_view p) { return p.empty(); });
}

bool bodyAllowedFor(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

// Waits until the socket is ready for `want`. False when the client is gone, the wait
// ran out, or the request was asked to stop.
bool waitReady(int fd, sockets::Want want, int timeoutMs, const std::stop_source& stop) {
  // A handler's thread waits here: the other connections of its loop must not.
  LoopThreads::blocking();
  int waited = 0;
  while (true) {
    int slice = timeoutMs < 0 ? kPollSlice : std::min(kPollSlice, timeoutMs - waited);
    if (slice <= 0) return false;
    const sockets::Wait r = sockets::waitFor(fd, want, slice);
    if (r == sockets::Wait::ready) return true;
    if (r == sockets::Wait::gone || r == sockets::Wait::failed) return false;
    if (stop.stop_requested()) return false;
    waited += slice;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------

class Connection;

// One I/O context with the threads that run it. A server has several, each with one
// thread while no handler blocks, so connections spread over them never contend for
// one context's queue; a context whose thread blocks in a handler gets another.
struct Loop {
  explicit Loop(std::size_t most) : work(asio::make_work_guard(io)), threads(io, 1, most) {}
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  LoopThreads threads;
};

struct HttpServer::Impl {
  Impl(Listener l, Handler h, ServerOptions o, std::size_t loopCount)
      : listener(std::move(l)), handler(std::move(h)), options(o) {
    for (std::size_t i = 0; i < loopCount; ++i) loops.push_back(std::make_unique<Loop>(4096));
    acceptor.emplace(loops.front()->io);
  }
  ~Impl() {
    backoff.reset();
    acceptor.reset();
  }

  void acceptLoop();
  void onReadable();
  // Counts a new connection of `peer` against its bound; false when it is held already.
  bool admit(const std::string& peer);
  void track(const std::shared_ptr<Connection>& c);
  // A connection of `peer` ended (or was never made after admit).
  void untrack(Connection* c, const std::string& peer);
  // A connection that stop() asked to end has closed.
  void shutDown();

  // Declared before the I/O context: connections still queued in it when it is destroyed
  // remove themselves from these.
  mutable Mutex mu;
  CondVar cv;
  std::set<Connection*> connections GUARDED_BY(mu);  // each removes itself when it ends
  std::vector<std::weak_ptr<Connection>> live GUARDED_BY(mu);
  std::unordered_map<std::string, std::size_t> perAddress GUARDED_BY(mu);  // open connections by caller address
  std::size_t refused GUARDED_BY(mu) = 0;
  std::atomic<std::size_t> bodiesArriving{0};
  std::atomic<std::size_t> parked{0};
  bool stopping GUARDED_BY(mu) = false;
  std::size_t closingLeft GUARDED_BY(mu) = 0;  // connections stop() asked to end that have not closed yet
  bool stopped GUARDED_BY(mu) = false;
  std::optional<Error> failure GUARDED_BY(mu);

  Listener listener;
  Handler handler;
  ServerOptions options;
  std::string address;
  std::vector<std::unique_ptr<Loop>> loops;  // the first also accepts
  std::optional<Tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> backoff;
  std::size_t nextLoop = 0;
};

namespace {

// Bytes of an answer that their owner keeps unchanged while they are sent.
struct HeldBytes {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
};

std::size_t sizeOf(const std::vector<HeldBytes>& held) {
  std::size_t n = 0;
  for (const HeldBytes& h : held) n += h.bytes.size();
  return n;
}

// What is left of an answer when its handler returns: the header block (or the last
// chunk's size line), the buffered body, the held body pieces and the framing's end.
struct Tail {
  std::string first;
  std::string body;
  std::vector<HeldBytes> held;
  std::string_view end;  // a literal
};

// The state of one request and its answer. Touched only by the thread that runs the
// request's handler, inside the connection's strand; the monitor reaches `stop` only.
struct Exchange {
  std::stop_source stop;
  std::optional<Request> request;

  bool head = false;
  bool http10 = false;
  bool keepAlive = true;

  Headers pending;
  Headers sent;
  int status = 0;
  bool committed = false;
  bool chunked = false;
  bool closeDelimited = false;  // HTTP/1.0 answer of unknown length: ends with the close
  std::optional<std::uint64_t> declaredLength;
  std::uint64_t written = 0;
  std::string buffer;           // body written and not sent yet
  std::vector<HeldBytes> held;  // body behind `buffer`, sent from its owners' memory
  std::size_t heldCopies = 0;   // bytes of `held` that are copies of small writes
  std::string headText;         // the status line and header fields, once made
  bool broken = false;

  std::optional<std::string> readAhead;  // the whole body, read before the handler ran
  std::chrono::steady_clock::time_point bodyDeadline;
  bool bodyPending = false;    // the request has a body on the socket that nobody read yet
  bool bodyTaken = false;      // a read of it began
  bool bodyDrainable = false;  // small enough, with a known length, to drop after the answer
  bool expectContinue = false;
};

}  // namespace

// The body of a request, read from the socket when the handler asks.
class ConnectionBody final : public BodySource {
 public:
  ConnectionBody(Connection* c, Exchange* ex) : conn_(c), ex_(ex) {}
  Result<std::string> readAll(std::size_t cap) override;
  void detach() { conn_ = nullptr; }
  // The exchange moved (a parked request keeps its own).
  void moveTo(Exchange* ex) { ex_ = ex; }

 private:
  Connection* conn_;
  Exchange* ex_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Impl& server, Tcp::socket socket, std::string remote, std::string peer)
      : server_(server),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        remote_(std::move(remote)),
        peer_(std::move(peer)) {}

  ~Connection() {
    if (parked_) {
      endParking(*parked_);
      --server_.parked;
    }
    endBodyRead();
    server_.untrack(this, peer_);
  }

  // Starts reading the first request, on the connection's strand.
  void begin() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->armTimer(self->server_.options.headerTimeout);
      self->readHeader();
    });
  }

  // From any thread: ends the connection (after the running handler, if any); a parked
  // request's connection closes unanswered, as an idle one does. The server counts it
  // as done then.
  void shutdown() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->closing_ = true;
      self->close();
      self->server_.shutDown();
    });
  }

  // ---- used by the handler's writer and body, on the handler's thread ----

  int fd() { return socket_.native_handle(); }

  Result<void> sendAll(Exchange& ex, std::string_view data, bool more = false) {
    std::string_view one[] = {data};
    return sendAllOf(ex, one, more);
  }

  // Sends the pieces in order, gathered into as few calls as the socket allows; the bytes
  // go from where they are, never copied.
  // `more`: the body follows at once (a file sent after its header), so the kernel may
  // hold a short last piece back to go out with the first bytes of what follows.
  Result<void> sendAllOf(Exchange& ex, std::span<std::string_view> pieces, bool more = false) {
    int fd = socket_.native_handle();
    while (!allSent(pieces)) {
      // A stopped exchange sends nothing more, also to a client that reads as fast as
      // the bytes come and never makes a send wait.
      if (ex.stop.stop_requested()) return fail(ErrClientGone);
      long n = sockets::sendSomeOf(fd, pieces, more);
      if (n > 0) {
        dropSent(pieces, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd, sockets::Want::write, -1, ex.stop))
        continue;
      return fail(ErrClientGone);
    }
    return {};
  }

  Result<void> sendFile(Exchange& ex, int fileFd, std::uint64_t offset, std::uint64_t length) {
    int fd = socket_.native_handle();
    std::uint64_t off = offset;
    while (length > 0) {
      if (ex.stop.stop_requested()) return fail(ErrClientGone);
      std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20));
      long n = sockets::sendFileSome(fd, fileFd, off, chunk);
      if (n > 0) {
        length -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return fail("send file: the file is shorter than expected");
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd, sockets::Want::write, -1, ex.stop)) continue;
      if (errno == EINVAL || errno == ENOSYS) {
        return fail(errorf("send file: %s", os::errnoText(errno)));
      }
      return fail(ErrClientGone);
    }
    return {};
  }

  Result<std::string> readBody(Exchange& ex, std::size_t cap) {
    if (ex.readAhead) {
      std::string body = std::move(*ex.readAhead);
      ex.readAhead.reset();
      if (body.size() > cap) return fail(ErrBodyTooLarge);
      return body;
    }
    if (!ex.bodyPending || ex.bodyTaken) return std::string();
    ex.bodyTaken = true;
    if (!bodyParser_) {
      bodyParser_.emplace(std::move(*parser_));
      parser_.reset();
    }
    // A chunked body may have come in part already, read ahead of the handler.
    auto bodySize = [this] { return bodyParser_->get().body().size(); };
    if (bodySize() > cap) {
      bodyParser_.reset();
      return fail(ErrBodyTooLarge);
    }
    bodyParser_->body_limit(cap - bodySize());
    if (auto len = bodyParser_->content_length(); len && *len > cap) {
      bodyParser_.reset();
      return fail(ErrBodyTooLarge);  // left unread: the connection closes after the answer
    }
    if (ex.expectContinue && !ex.committed) {
      ex.expectContinue = false;
      if (auto sent = sendAll(ex, "HTTP/1.1 100 Continue\r\n\r\n"); !sent) {
        bodyParser_.reset();
        return std::unexpected(sent.error());
      }
    }
    int fd = socket_.native_handle();
    const auto idle = server_.options.bodyIdleTimeout;
    while (!bodyParser_->is_done()) {
      if (buffer_.size() > 0) {
        error_code ec;
        std::size_t used = bodyParser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == bhttp::error::need_more) ec = {};
        if (!ec && bodySize() > cap) ec = bhttp::error::body_limit;  // the rest of a chunk begun ahead
        if (ec) {
          bodyParser_.reset();
          if (ec == bhttp::error::body_limit) return fail(ErrBodyTooLarge);
          return fail(errorf("read body: %s", ec.message()));
        }
        if (used > 0) continue;
      }
      // The body's deadline holds here too: a large body read by its handler must come
      // whole in time, as a small one read ahead must.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(ex.bodyDeadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        bodyParser_.reset();
        return fail(ErrBodyTimedOut);
      }
      if (!waitReady(fd, sockets::Want::read, static_cast<int>(std::min(idle, left).count()), ex.stop)) {
        bodyParser_.reset();
        return fail(std::chrono::steady_clock::now() >= ex.bodyDeadline ? ErrBodyTimedOut : ErrClientGone);
      }
      auto space = buffer_.prepare(64 * 1024);
      long n = sockets::receiveSome(fd, static_cast<char*>(space.data()), space.size());
      if (n > 0) {
        buffer_.commit(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      bodyParser_.reset();
      return fail(ErrClientGone);
    }
    ex.bodyPending = false;
    std::string body = std::move(bodyParser_->get().body());
    bodyParser_.reset();
    LoopThreads::bodyConsumed(buffer_.size() == 0);
    return body;
  }

 private:
  friend class ConnectionWriter;

  // What the connection's deadline ends: the connection, a body read ahead (answered
  // 408), or a parked request's patience (its handler runs again).
  enum class OnDeadline { nothing, close, endBody, resume };

  void armTimer(std::chrono::milliseconds d) { setDeadline(std::chrono::steady_clock::now() + d, OnDeadline::close); }

  // The deadline cancels the pending read; its completion then answers 408.
  void armBodyTimer() { setDeadline(bodyDeadline_, OnDeadline::endBody); }

  void disarmTimer() { onDeadline_ = OnDeadline::nothing; }

  // The connection has one deadline, and its timer waits for it lazily: the wait is moved
  // only when a deadline comes earlier than the wait's end, and a wait that ends before
  // the deadline goes on to it then. A kept-alive connection that asks again and again
  // moves its deadline on with every request but re-arms its timer about once per header
  // time-out, not per request (no timer queue work, no timerfd_settime).
  void setDeadline(std::chrono::steady_clock::time_point at, OnDeadline what) {
    deadline_ = at;
    onDeadline_ = what;
    if (timerWaiting_ && timerEnd_ <= at) return;
    waitUntil(at);
  }

  void waitUntil(std::chrono::steady_clock::time_point at) {
    timerEnd_ = at;
    timerWaiting_ = true;
    ++timerGen_;
    timer_.expires_at(at);  // a wait in progress ends with operation_aborted
    timer_.async_wait([self = shared_from_this(), gen = timerGen_](const error_code& ec) { self->onTimer(ec, gen); });
  }

  void onTimer(const error_code& ec, std::uint64_t gen) {
    if (gen != timerGen_) return;  // a wait for an earlier deadline replaced this one
    timerWaiting_ = false;
    if (ec || onDeadline_ == OnDeadline::nothing) return;
    if (std::chrono::steady_clock::now() < deadline_) {
      waitUntil(deadline_);
      return;
    }
    const OnDeadline what = std::exchange(onDeadline_, OnDeadline::nothing);
    if (what == OnDeadline::resume) {
      resume(parkGen_);
      return;
    }
    if (what == OnDeadline::endBody) {
      bodyExpired_ = true;
      error_code ignored;
      socket_.cancel(ignored);
      return;
    }
    close();  // time is up: every pending operation on the socket fails
  }

  void close() {
    if (parked_) {
      // A parked request whose client left, or whose server stops, ends unanswered.
      std::unique_ptr<Parked> p = unpark();
      p->ex.stop.request_stop();
      p->body->detach();
    }
    disarmTimer();
    timer_.cancel();  // its wait holds the connection
    if (socket_.is_open()) {
      error_code ignored;
      socket_.shutdown(Tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }
  }

  // Reads a request header. `idle`: none of it has come yet, and the connection waits
  // for its next request under the idle time-out until the first byte comes.
  void readHeader(bool idle = false) {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.headerLimit));
    parser_->body_limit(boost::none);
    idle_ = idle;
    if (buffer_.size() > 0) {
      // A pipelined request, read with the one before: parsed from the queue, so that a
      // long row of them does not nest one answer inside another on the stack.
      asio::post(socket_.get_executor(), [self = shared_from_this()] { self->parseHeader(); });
      return;
    }
    readHeaderSome();
  }

  // One read of the socket into the connection's own buffer, kept from request to request.
  // The read is a plain asynchronous receive, tried at once and otherwise left to the
  // reactor, where the socket stays registered: no epoll_ctl per request.
  void readHeaderSome() {
    auto space = buffer_.prepare(beast::read_size(buffer_, 64 * 1024));
    socket_.async_read_some(space, [self = shared_from_this()](const error_code& ec, std::size_t n) {
      self->onHeaderBytes(ec, n);
    });
  }

  void onHeaderBytes(error_code ec, std::size_t n) {
    if (ec == asio::error::eof) {
      // As the parser's own read says it: the end before a byte, or within the header.
      if (parser_->got_some()) {
        ec = {};
        parser_->put_eof(ec);
      } else {
        ec = bhttp::error::end_of_stream;
      }
    }
    if (ec) {
      onHeader(ec);
      return;
    }
    buffer_.commit(n);
    if (idle_) {
      idle_ = false;
      armTimer(server_.options.headerTimeout);  // from the first byte of a later request
    }
    parseHeader();
  }

  void parseHeader() {
    error_code ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == bhttp::error::need_more) {
      readHeaderSome();
      return;
    }
    onHeader(ec);
  }

  void sendRaw(std::string text) {
    auto data = std::make_shared<std::string>(std::move(text));
    asio::async_write(socket_, asio::buffer(*data),
                      [self = shared_from_this(), data](const error_code&, std::size_t) { self->close(); });
  }

  void onHeader(const error_code& ec) {
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        disarmTimer();
        sendRaw(protocolError(431));
      } else if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted ||
                 ec == asio::error::connection_reset || ec == asio::error::bad_descriptor ||
                 ec == bhttp::error::partial_message || !socket_.is_open()) {
        close();
      } else {
        disarmTimer();
        sendRaw(protocolError(400));
      }
      return;
    }
    disarmTimer();
    auto head = readRequestHead(*parser_, remote_, kDrainLimit);
    if (!head) {
      sendRaw(protocolError(head.error()));
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + server_.options.bodyTimeout;
    if (head->hasBody && (head->chunked || head->bodyLength <= server_.options.bodyReadAhead)) {
      readAhead(std::move(*head), deadline);
      return;
    }
    serve(std::move(*head), std::nullopt, deadline);
  }

  // Runs the handler for a request whose header (and, when read ahead, body) is in.
  void serve(RequestHead head, std::optional<std::string> body, std::chrono::steady_clock::time_point deadline) {
    Exchange ex;
    ex.head = head.parts.method == "HEAD";
    ex.http10 = head.http10;
    ex.keepAlive = head.keepAlive && !closing_;
    ex.bodyPending = head.hasBody && !body;
    ex.readAhead = std::move(body);
    ex.bodyDeadline = deadline;
    ex.bodyDrainable = head.bodyDrainable;
    ex.expectContinue = head.expectContinue;
    ex.buffer = std::move(bodyText_);
    ex.buffer.clear();
    ex.headText = std::move(headText_);
    ex.headText.clear();
    auto source = std::make_shared<ConnectionBody>(this, &ex);
    ex.request.emplace(std::move(head.parts), source, ex.stop.get_token());
    ex.request->setStopSource(ex.stop);
    ex.request->setParkable(true);
    if (closing_) ex.stop.request_stop();
    if (runHandler(ex)) {
      // Only a parked request leaves the stack: the others never pay for the heap.
      park(std::unique_ptr<Parked>(new Parked{std::move(ex), std::move(source)}));
      return;
    }
    source->detach();
  }

  // ---- a parked request: no thread, no time-out of its own, until it resumes ----

  // The exchange of a request whose handler parked, kept while the connection waits for
  // the first of: its wake closing, its patience running out, its client leaving.
  struct Parked {
    Exchange ex;
    std::shared_ptr<ConnectionBody> body;
    std::shared_ptr<Wake> wake;
    Wake::Id wakeId = 0;
    bool watching = false;  // an async wait for the socket being readable is pending
    // The exchange ended early (Request::stopSource) while parked: the connection closes.
    std::optional<std::stop_callback<std::function<void()>>> onStop;
  };

  void park(std::unique_ptr<Parked> p) {
    std::optional<Request::Parking> parking = p->ex.request->takeParking();
    p->body->moveTo(&p->ex);
    if (closing_ || p->ex.stop.stop_requested() || !socket_.is_open()) {
      // Parked while the exchange was being ended: as after any stopped handler, the
      // connection closes, without an answer since none was begun.
      p->body->detach();
      close();
      return;
    }
    // The resumed run writes a fresh answer: what the wrappers set on the way in is
    // set again on the way in of that run.
    p->ex.pending.clear();
    p->wake = std::move(parking->wake);
    const std::uint64_t gen = ++parkGen_;
    parked_ = std::move(p);
    ++server_.parked;
    // Replaces the connection's deadline: no header or idle time-out runs while parked.
    setDeadline(std::chrono::steady_clock::now() + parking->patience, OnDeadline::resume);
    if (parked_->wake) {
      // Weak: a wake that outlives its waiters (state never changed again) keeps no
      // connection. The call only posts; the resumption runs on the strand.
      const Wake::Id id = parked_->wake->onClose([weak = weak_from_this(), gen] {
        if (auto self = weak.lock()) {
          asio::post(self->socket_.get_executor(), [self, gen] { self->resume(gen); });
        }
      });
      parked_->wakeId = id;
    }
    parked_->onStop.emplace(parked_->ex.stop.get_token(), [weak = weak_from_this(), gen] {
      if (auto self = weak.lock()) {
        asio::post(self->socket_.get_executor(), [self, gen] {
          if (self->parked_ && gen == self->parkGen_) self->close();
        });
      }
    });
    watchParked(gen);
  }

  // Watches for the client going away. Bytes already here (a pipelined request) or a
  // body nobody read leave nothing to learn from readability: the answer then comes at
  // wake or patience.
  void watchParked(std::uint64_t gen) {
    if (buffer_.size() > 0 || parked_->ex.bodyPending) return;
    parked_->watching = true;
    socket_.async_wait(Tcp::socket::wait_read,
                       [self = shared_from_this(), gen](const error_code& ec) { self->onParkedReadable(ec, gen); });
  }

  void onParkedReadable(const error_code& ec, std::uint64_t gen) {
    if (!parked_ || gen != parkGen_) return;  // resumed or closed meanwhile
    parked_->watching = false;
    if (ec) {
      close();
      return;
    }
    switch (sockets::peek(socket_.native_handle())) {
      case sockets::Peer::gone:
        close();  // no handler runs for a client that left
        return;
      case sockets::Peer::sent:
        return;  // the next request waits in the socket for this answer
      case sockets::Peer::quiet:
        watchParked(gen);
        return;
    }
  }

  // Takes the parked request out, with its wake's registration forgotten, the watch
  // ended and the patience disarmed: whatever comes of them later is ignored.
  std::unique_ptr<Parked> unpark() {
    std::unique_ptr<Parked> p = std::move(parked_);
    ++parkGen_;
    --server_.parked;
    endParking(*p);
    return p;
  }

  void endParking(Parked& p) {
    if (p.wake && p.wakeId != 0) p.wake->forget(p.wakeId);
    p.wakeId = 0;
    p.onStop.reset();
    if (p.watching) {
      p.watching = false;
      error_code ignored;
      socket_.cancel(ignored);  // nothing else is pending on a parked connection
    }
    if (onDeadline_ == OnDeadline::resume) disarmTimer();
  }

  // The wake closed or the patience ran out: the handler chain runs again for the same
  // request, on this strand's thread, and the connection goes on as after any handler.
  void resume(std::uint64_t gen) {
    if (!parked_ || gen != parkGen_) return;  // the first of wake, patience and leaving won already
    std::unique_ptr<Parked> p = unpark();
    if (runHandler(p->ex)) {
      park(std::move(p));  // parked again (the wake closed for another change)
      return;
    }
    p->body->detach();
  }

  // ---- the body read ahead of its handler, by the event loop ----

  void readAhead(RequestHead head, std::chrono::steady_clock::time_point deadline) {
    aheadHead_.emplace(std::move(head));
    bodyDeadline_ = deadline;
    readingBody_ = true;
    ++server_.bodiesArriving;
    bodyParser_.emplace(std::move(*parser_));
    parser_.reset();
    bodyParser_->body_limit(boost::none);  // bounded below by bodyReadAhead
    armBodyTimer();
    if (aheadHead_->expectContinue) {
      aheadHead_->expectContinue = false;
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue), [self = shared_from_this()](const error_code& ec, std::size_t) {
        if (ec) {
          self->bodyFailed(ec);
          return;
        }
        self->readBodySome();
      });
      return;
    }
    readBodySome();
  }

  void readBodySome() {
    if (bodyExpired_) {
      bodyFailed(asio::error::timed_out);
      return;
    }
    if (bodyParser_->is_done()) {
      bodyArrived(true);
      return;
    }
    if (bodyParser_->get().body().size() >= server_.options.bodyReadAhead) {
      bodyArrived(false);  // a long chunked body: its handler reads the rest
      return;
    }
    bhttp::async_read_some(socket_, buffer_, *bodyParser_, [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec) {
        self->bodyFailed(ec);
        return;
      }
      self->readBodySome();
    });
  }

  void bodyArrived(bool whole) {
    endBodyRead();
    disarmTimer();
    std::optional<std::string> body;
    if (whole) {
      body = std::move(bodyParser_->get().body());
      bodyParser_.reset();
    }
    RequestHead head = std::move(*aheadHead_);
    aheadHead_.reset();
    serve(std::move(head), std::move(body), bodyDeadline_);
  }

  void bodyFailed(const error_code& ec) {
    endBodyRead();
    aheadHead_.reset();
    bodyParser_.reset();
    if (bodyExpired_ && socket_.is_open()) {
      armTimer(server_.options.headerTimeout);  // the answer itself may not wait forever
      sendRaw(protocolError(408));
      return;
    }
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category() &&
        ec != bhttp::error::partial_message && ec != bhttp::error::end_of_stream && socket_.is_open()) {
      disarmTimer();
      sendRaw(protocolError(400));  // a body whose framing does not parse
      return;
    }
    close();
  }

  void endBodyRead() {
    if (!readingBody_) return;
    readingBody_ = false;
    --server_.bodiesArriving;
  }

  // Runs the handler and finishes its answer; true when it parked instead (nothing was
  // written), leaving the exchange to park().
  bool runHandler(Exchange& ex);

  // The rest of the answer: sent now as far as the socket takes it, the remainder by an
  // asynchronous write (no thread waits for a slow reader); then the connection moves
  // on. The two strings come back for the next answer.
  void sendTail(Tail t, bool closeAfter, bool drainBody) {
    std::array<std::string_view, 3> few{};
    std::vector<std::string_view> many;
    std::span<std::string_view> pieces;
    if (t.held.empty()) {
      few = {t.first, t.body, t.end};
      pieces = few;
    } else {
      many.reserve(t.held.size() + 3);
      many.push_back(t.first);
      many.push_back(t.body);
      for (const HeldBytes& h : t.held) many.push_back(h.bytes);
      many.push_back(t.end);
      pieces = many;
    }
    int fd = socket_.native_handle();
    while (!allSent(pieces)) {
      long n = sockets::sendSomeOf(fd, pieces);
      if (n > 0) {
        dropSent(pieces, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      close();
      return;
    }
    if (allSent(pieces)) {
      keepForReuse(std::move(t.first), std::move(t.body));
      afterAnswer(closeAfter, drainBody);
      return;
    }
    // The strings move into the write's own state; the held pieces and the end stay where they are.
    const std::size_t firstAt = t.first.size() - pieces[0].size();
    const std::size_t bodyAt = t.body.size() - pieces[1].size();
    struct Rest {
      Tail tail;
      std::vector<asio::const_buffer> left;
    };
    auto rest = std::make_shared<Rest>();
    rest->tail = std::move(t);
    rest->left.push_back(asio::buffer(std::string_view(rest->tail.first).substr(firstAt)));
    rest->left.push_back(asio::buffer(std::string_view(rest->tail.body).substr(bodyAt)));
    for (std::string_view p : pieces.subspan(2)) rest->left.push_back(asio::buffer(p));
    asio::async_write(socket_, rest->left,
                      [self = shared_from_this(), rest, closeAfter, drainBody](const error_code& ec, std::size_t) {
                        if (ec) {
                          self->close();
                          return;
                        }
                        self->afterAnswer(closeAfter, drainBody);
                      });
  }

  // The strings of an answer that went out, kept for the next one unless a large answer grew them.
  void keepForReuse(std::string head, std::string body) {
    if (head.capacity() <= kKeptBuffer) headText_ = std::move(head);
    if (body.capacity() <= kBufferLimit * 2) bodyText_ = std::move(body);
  }

  // The answer is out; a small unread body is dropped, and the connection waits for the
  // next request.
  void afterAnswer(bool closeAfter, bool drainBody) {
    if (closeAfter || closing_ || !socket_.is_open()) {
      close();
      return;
    }
    if (drainBody && parser_) {
      bodyParser_.emplace(std::move(*parser_));
      parser_.reset();
      bodyParser_->body_limit(kDrainLimit);
      drain();
      return;
    }
    waitForNext();
  }

  void drain() {
    if (bodyParser_->is_done()) {
      bodyParser_.reset();
      waitForNext();
      return;
    }
    armTimer(server_.options.headerTimeout);
    bhttp::async_read_some(socket_, buffer_, *bodyParser_, [self = shared_from_this()](const error_code& ec, std::size_t) {
      self->disarmTimer();
      if (ec) {
        self->close();
        return;
      }
      self->drain();
    });
  }

  void waitForNext() {
    parser_.reset();
    bodyParser_.reset();
    if (buffer_.size() > 0) {
      armTimer(server_.options.headerTimeout);
      readHeader();
      return;
    }
    // The buffer stays for the next request; one that a large header grew goes back.
    if (buffer_.capacity() > kKeptBuffer) buffer_.shrink_to_fit();
    armTimer(server_.options.idleTimeout);
    readHeader(true);
  }

  HttpServer::Impl& server_;
  Tcp::socket socket_;
  asio::steady_timer timer_;
  std::uint64_t timerGen_ = 0;
  std::string remote_;
  std::string peer_;  // the caller's address, which its connections are counted under
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser_;
  std::optional<bhttp::request_parser<bhttp::string_body>> bodyParser_;
  std::optional<RequestHead> aheadHead_;  // the request whose body is being read ahead
  std::chrono::steady_clock::time_point bodyDeadline_;
  bool readingBody_ = false;
  bool bodyExpired_ = false;
  bool closing_ = false;
  bool idle_ = false;  // waiting for the first byte of the next request
  std::string headText_, bodyText_;  // an answer's strings, kept for the next answer
  std::chrono::steady_clock::time_point deadline_;
  OnDeadline onDeadline_ = OnDeadline::nothing;
  std::chrono::steady_clock::time_point timerEnd_;  // the end of the timer's wait in progress
  bool timerWaiting_ = false;
  std::unique_ptr<Parked> parked_;
  std::uint64_t parkGen_ = 0;  // tells a parking's late wake, patience or watch from the current one's
};

Result<std::string> ConnectionBody::readAll(std::size_t cap) {
  if (conn_ == nullptr) return fail(ErrClientGone);  // read after the handler returned
  return conn_->readBody(*ex_, cap);
}

// The answer writer handed to handlers.
class ConnectionWriter final : public ResponseWriter {
 public:
  ConnectionWriter(Connection& conn, Exchange& ex) : conn_(conn), ex_(ex) {}

  Headers& header() override { return ex_.pending; }

  void writeHeader(int status) override {
    if (ex_.status != 0) return;
    if (status < 100 || status > 999) status = 500;
    ex_.status = status;
    ex_.sent = ex_.pending;
    if (auto cl = ex_.sent.get("Content-Length"); !cl.empty()) {
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), v);
      if (ec == std::errc() && p == cl.data() + cl.size()) {
        ex_.declaredLength = v;
      } else {
        ex_.sent.remove("Content-Length");
      }
    }
  }

  int status() const override { return ex_.status; }

  Result<void> write(std::string_view bytes) override {
    if (auto r = take(bytes.size()); !r) return r;
    if (ex_.head || bytes.empty()) return {};
    if (ex_.held.empty() && ex_.buffer.size() + bytes.size() < kBufferLimit) {
      ex_.buffer.append(bytes);
      return {};
    }
    if (!ex_.held.empty() && ex_.heldCopies + bytes.size() < kBufferLimit) {
      // Behind held bytes, a small write waits as a copy of its own, in order.
      auto copy = std::make_shared<const std::string>(bytes);
      ex_.held.push_back({copy, *copy});
      ex_.heldCopies += bytes.size();
      return {};
    }
    // What fills the buffer goes out now, from the caller's memory behind what is
    // pending: a large body is never copied on its way to the socket.
    return push(bytes);
  }

  Result<void> writeShared(std::shared_ptr<const void> owner, std::string_view bytes) override {
    if (auto r = take(bytes.size()); !r) return r;
    if (ex_.head || bytes.empty()) return {};
    if (ex_.held.empty() && ex_.buffer.size() + bytes.size() < kBufferLimit) {
      ex_.buffer.append(bytes);
      return {};
    }
    ex_.held.push_back({std::move(owner), bytes});
    return {};
  }

  Result<void> flush() override {
    if (ex_.status == 0) writeHeader(200);
    if (ex_.broken) return fail(ErrClientGone);
    return push();
  }

  Result<void> sendFile(int fd, std::uint64_t offset, std::uint64_t length) override {
    if (auto r = take(length); !r) return r;
    if (ex_.head || length == 0) return {};
    if (!ex_.committed && !ex_.declaredLength && ex_.buffer.empty() && ex_.held.empty() && !ex_.http10) {
      // The whole body is this file: its length is known, no chunk framing is needed.
      ex_.declaredLength = ex_.written;
    }
    if (!ex_.held.empty()) {
      if (auto r = push(); !r) return r;
    }
    std::string pre = takePending();
    if (ex_.chunked) pre += strf("%x\r\n", length);
    if (!pre.empty()) {
      if (auto r = send(pre, /*more=*/true); !r) return r;
    }
    auto sent = conn_.sendFile(ex_, fd, offset, length);
    if (!sent) {
      // Gone, or a file cut short while it was sent: either way the body can no longer
      // be what its framing promised, and only closing the connection ends it.
      markBroken();
      return sent;
    }
    if (ex_.chunked) return send("\r\n");
    return {};
  }

  // After the handler returned: whatever is left goes out, and the connection moves on.
  void finish() {
    // A stopped exchange (the client went away, the server is going, or the exchange was
    // ended through Request::stopSource) carries no further request, and an answer already
    // under way is cut off rather than finished as if it were whole.
    const bool cut = ex_.stop.stop_requested() && ex_.committed;
    if (ex_.stop.stop_requested()) ex_.keepAlive = false;
    if (ex_.status == 0) writeHeader(200);
    Tail t;
    t.body = std::move(ex_.buffer);
    t.held = std::move(ex_.held);
    ex_.buffer.clear();
    ex_.held.clear();
    if (!ex_.committed) {
      if (bodyAllowedFor(ex_.status) && !ex_.declaredLength && (!ex_.head || ex_.written > 0)) {
        ex_.declaredLength = ex_.written;
      }
      head(false);
      t.first = std::move(ex_.headText);
    } else if (ex_.chunked) {
      const std::size_t size = t.body.size() + sizeOf(t.held);
      if (size > 0) t.first = strf("%x\r\n", size);
      t.end = size > 0 ? "\r\n0\r\n\r\n" : "0\r\n\r\n";
    }
    bool closeAfter = !ex_.keepAlive || ex_.broken || ex_.closeDelimited || bodyInTheWay() ||
                      text::equalsIgnoreCase(ex_.sent.get("Connection"), "close");
    if (ex_.declaredLength && ex_.written < *ex_.declaredLength && !ex_.head && bodyAllowedFor(ex_.status)) {
      closeAfter = true;  // the body is shorter than announced: only closing ends it
    }
    bool drain = ex_.bodyPending && !ex_.bodyTaken && ex_.bodyDrainable;
    if (cut) ex_.broken = true;
    if (ex_.broken) {
      conn_.close();
      return;
    }
    conn_.sendTail(std::move(t), closeAfter, drain);
  }

  // A handler that failed before answering gets a plain 500; after that, only a close.
  void abandon() {
    if (!ex_.committed && ex_.status == 0) {
      ex_.pending.clear();
      writeError(*this, 500, "internal error");
    }
    ex_.keepAlive = false;
  }

 private:
  // A body left unread that is too large to drop, or one whose read failed half way,
  // means this connection cannot carry another request.
  bool bodyInTheWay() const { return ex_.bodyPending && (ex_.bodyTaken || !ex_.bodyDrainable); }

  void markBroken() {
    ex_.broken = true;
    ex_.stop.request_stop();
  }

  Result<void> send(std::string_view data, bool more = false) {
    auto r = conn_.sendAll(ex_, data, more);
    if (!r) markBroken();
    return r;
  }

  // The header block, when not sent yet, and the buffered body, framed.
  std::string takePending() {
    std::string out;
    if (!ex_.committed) {
      head(true);
      out = std::move(ex_.headText);
      ex_.headText.clear();
    }
    out += frame(ex_.buffer);
    ex_.buffer.clear();
    return out;
  }

  // The common checks of a body write of `size` bytes, which then counts as written.
  Result<void> take(std::uint64_t size) {
    if (ex_.status == 0) writeHeader(200);
    if (ex_.broken) return fail(ErrClientGone);
    if (!bodyAllowedFor(ex_.status)) return fail(ErrBodyNotAllowed);
    if (ex_.declaredLength && ex_.written + size > *ex_.declaredLength) {
      return fail(Error("http: wrote more than the declared Content-Length"));
    }
    ex_.written += size;
    return {};
  }

  // Sends the header block (when not sent yet), the pending body and `more` after it,
  // framed as one piece, in one gathering write.
  Result<void> push(std::string_view more = {}) {
    if (!ex_.committed) head(true);
    const std::size_t size = ex_.buffer.size() + sizeOf(ex_.held) + more.size();
    std::string chunkLine = ex_.chunked && size > 0 ? strf("%x\r\n", size) : std::string();
    std::vector<std::string_view> pieces{ex_.headText, chunkLine, ex_.buffer};
    for (const HeldBytes& h : ex_.held) pieces.push_back(h.bytes);
    pieces.push_back(more);
    if (ex_.chunked && size > 0) pieces.push_back("\r\n");
    auto r = conn_.sendAllOf(ex_, pieces);
    if (!r) markBroken();
    ex_.headText.clear();
    ex_.buffer.clear();
    ex_.held.clear();
    ex_.heldCopies = 0;
    return r;
  }

  std::string frame(const std::string& body) const {
    if (body.empty()) return {};
    if (!ex_.chunked) return body;
    return strf("%x\r\n", body.size()) + body + "\r\n";
  }

  // The status line and header fields. `streaming`: more body follows later.
  const std::string& head(bool streaming) {
    ex_.committed = true;
    int status = ex_.status;
    Headers& h = ex_.sent;
    bool allowed = bodyAllowedFor(status);
    if (!allowed) {
      ex_.declaredLength.reset();
    } else if (!ex_.declaredLength && streaming) {
      if (ex_.http10) {
        ex_.closeDelimited = true;
        ex_.keepAlive = false;
      } else if (!ex_.head) {
        ex_.chunked = true;
      }
    }
    std::string& out = ex_.headText;
    out.clear();
    out.reserve(256);
    out += "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out += statusText(status);
    out += "\r\n";
    bool hasDate = false;
    for (const auto& [name, value] : h.fields()) {
      if (!validFieldName(name)) continue;
      if (text::equalsIgnoreCase(name, "Content-Length") || text::equalsIgnoreCase(name, "Transfer-Encoding") ||
          text::equalsIgnoreCase(name, "Connection")) {
        continue;  // set below from what the connection does
      }
      if (text::equalsIgnoreCase(name, "Date")) hasDate = true;
      out += name;
      out += ": ";
      appendFieldValue(out, value);
      out += "\r\n";
    }
    if (!hasDate) {
      out += "Date: ";
      out += dateNow();
      out += "\r\n";
    }
    if (ex_.declaredLength && allowed) {
      out += "Content-Length: ";
      out += std::to_string(*ex_.declaredLength);
      out += "\r\n";
    }
    if (ex_.chunked) out += "Transfer-Encoding: chunked\r\n";
    bool closing = !ex_.keepAlive || text::equalsIgnoreCase(h.get("Connection"), "close") || bodyInTheWay();
    if (closing) {
      out += "Connection: close\r\n";
      ex_.keepAlive = false;
    } else if (ex_.http10) {
      out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
    return out;
  }

  Connection& conn_;
  Exchange& ex_;
};

bool Connection::runHandler(Exchange& ex) {
  LoopThreads::handlerStarted(socket_.native_handle(), &ex.stop, !ex.bodyPending && buffer_.size() == 0);
  ConnectionWriter w(*this, ex);
  Request& r = *ex.request;
  try {
    server_.handler(r, w);
  } catch (const std::exception& e) {
    log::logf("http: handler for %s %s failed: %s", r.method(), r.path(), e.what());
    (void)r.takeParking();
    w.abandon();
  } catch (...) {
    log::logf("http: handler for %s %s failed", r.method(), r.path());
    (void)r.takeParking();
    w.abandon();
  }
  LoopThreads::handlerFinished();
  if (r.parked()) {
    if (ex.status == 0) return true;
    // A handler that wrote and then parked has begun an answer that only it could end:
    // it ends as written.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) log::logf("http: handler for %s %s parked after writing", r.method(), r.path());
    (void)r.takeParking();
  }
  w.finish();
  return false;
}

// ---------------------------------------------------------------------------------

void HttpServer::Impl::track(const std::shared_ptr<Connection>& c) {
  MutexLock lock(mu);
  connections.insert(c.get());
  live.push_back(c);
  if (live.size() > 2 * connections.size() + 64) {
    std::erase_if(live, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
  }
}

bool HttpServer::Impl::admit(const std::string& peer) {
  MutexLock lock(mu);
  std::size_t& open = perAddress[peer];
  if (open >= options.connectionsPerAddress) {
    if (open == 0) perAddress.erase(peer);
    ++refused;
    return false;
  }
  ++open;
  return true;
}

void HttpServer::Impl::untrack(Connection* c, const std::string& peer) {
  MutexLock lock(mu);
  if (c != nullptr) connections.erase(c);
  if (auto it = perAddress.find(peer); it != perAddress.end() && --it->second == 0) perAddress.erase(it);
}

void HttpServer::Impl::shutDown() {
  MutexLock lock(mu);
  if (closingLeft > 0 && --closingLeft == 0) cv.notify_all();
}

void HttpServer::Impl::acceptLoop() {
  acceptor->async_wait(Tcp::acceptor::wait_read, [this](const error_code& ec) {
    if (ec) return;  // closed
    onReadable();
  });
}

void HttpServer::Impl::onReadable() {
  for (int i = 0; i < 256; ++i) {
    sockets::Accepted accepted = sockets::accept(acceptor->native_handle());
    const int fd = accepted.fd;
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: wait a moment instead of spinning on the ready listener.
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) {
          log::logf("http: accept: %s; waiting for connections to close", os::errnoText(errno));
        }
        backoff = std::make_unique<asio::steady_timer>(loops.front()->io, std::chrono::milliseconds(100));
        backoff->async_wait([this](const error_code& e) {
          if (!e) acceptLoop();
        });
        return;
      }
      log::logf("http: accept: %s", os::errnoText(errno));
      break;
    }
    // One caller cannot take every descriptor: past its bound, its new connections are
    // closed before a byte is read.
    std::string peer = hostOnly(accepted.remote);
    if (!admit(peer)) {
      sockets::closeFd(fd);
      continue;
    }
    asio::io_context& io = loops[nextLoop++ % loops.size()]->io;
    Tcp::socket socket(asio::make_strand(io));
    error_code ec;
    socket.assign(accepted.ipv6 ? Tcp::v6() : Tcp::v4(), fd, ec);
    if (ec) {
      sockets::closeFd(fd);
      untrack(nullptr, peer);
      continue;
    }
    auto conn = std::make_shared<Connection>(*this, std::move(socket), std::move(accepted.remote), std::move(peer));
    track(conn);
    conn->begin();
  }
  acceptLoop();
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { stop(); }

Result<std::unique_ptr<HttpServer>> HttpServer::start(Listener listener, Handler handler, ServerOptions options) {
  int n = options.ioThreads;
  // One loop per processor the server may run on (a process pinned with taskset to four
  // of eight gets four): more loops than processors only take turns, and every turn
  // delays someone's answer.
  if (n <= 0) n = std::clamp(os::usableProcessors(), 2, 8);
  auto impl = std::make_unique<Impl>(std::move(listener), std::move(handler), options, static_cast<std::size_t>(n));
  Impl& s = *impl;
  s.address = s.listener.address();
  error_code ec;
  s.acceptor->assign(s.listener.isIPv6() ? Tcp::v6() : Tcp::v4(), s.listener.release(), ec);
  if (ec) return fail(errorf("serve %s: %s", s.address, ec.message()));
  asio::post(s.loops.front()->io, [&s] { s.acceptLoop(); });
  for (auto& loop : s.loops) loop->threads.start();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

const std::string& HttpServer::address() const { return impl_->address; }

void HttpServer::stop() {
  Impl& s = *impl_;
  {
    MutexLock lock(s.mu);
    if (s.stopping) return;
    s.stopping = true;
  }
  asio::post(s.loops.front()->io, [&s] {
    error_code ignored;
    s.acceptor->close(ignored);
  });
  std::vector<std::shared_ptr<Connection>> open;
  {
    MutexLock lock(s.mu);
    for (auto& w : s.live) {
      if (auto c = w.lock()) open.push_back(std::move(c));
    }
  }
  {
    MutexLock lock(s.mu);
    s.closingLeft = open.size();
  }
  for (auto& c : open) c->shutdown();
  open.clear();
  // Every connection closes before the loops stop: a handler's after its handler
  // returned (asked to by its stop token), an idle or parked one at once.
  while (true) {
    for (auto& loop : s.loops) loop->threads.waitIdle();
    MutexLock lock(s.mu);
    if (s.cv.wait_for(s.mu, std::chrono::milliseconds(5), [&]() REQUIRES(s.mu) { return s.closingLeft == 0; })) break;
  }
  for (auto& loop : s.loops) {
    loop->work.reset();
    loop->threads.stop();
  }
  {
    MutexLock lock(s.mu);
    s.stopped = true;
  }
  s.cv.notify_all();
}

void HttpServer::shutdown(std::chrono::milliseconds grace) {
  Impl& s = *impl_;
  {
    MutexLock lock(s.mu);
    if (s.stopping) return;
  }
  // The acceptor closes on its loop, where accepts run; wait for that, so no connection
  // comes in after this call began.
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  asio::post(s.loops.front()->io, [&s, closed] {
    error_code ignored;
    s.acceptor->close(ignored);
    closed->set_value();
  });
  done.wait();
  const auto until = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < until) {
    std::size_t busy = 0;
    for (auto& loop : s.loops) busy += loop->threads.busy();
    if (busy == 0) break;
    MutexLock lock(s.mu);
    s.cv.wait_for(s.mu, std::chrono::milliseconds(5), [&]() REQUIRES(s.mu) { return s.stopping; });
  }
  stop();
}

Result<void> HttpServer::wait() {
  Impl& s = *impl_;
  MutexLock lock(s.mu);
  s.cv.wait(s.mu, [&]() REQUIRES(s.mu) { return s.stopped; });
  if (s.failure) return fail(*s.failure);
  return {};
}

HttpServer::Stats HttpServer::stats() const {
  Stats st;
  {
    MutexLock lock(impl_->mu);
    st.connections = impl_->connections.size();
    st.refused = impl_->refused;
  }
  st.bodiesArriving = impl_->bodiesArriving.load();
  st.parked = impl_->parked.load();
  for (auto& loop : impl_->loops) {
    st.activeHandlers += loop->threads.busy();
    st.threads += loop->threads.threads();
  }
  return st;
}

}  // namespace vimbrel::http
