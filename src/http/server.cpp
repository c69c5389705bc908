// The connection engine behind HttpServer.
//
// Each connection lives on its own strand of a small I/O context. The strand reads a
// request's header (with the header time-out), then hands the request to a worker
// thread and goes quiet. The worker runs the handler; whenever the handler's answer must
// reach the socket (a flush, a full buffer, a file), the worker posts the write to the
// strand and waits for it, which gives streams their back-pressure. When the handler
// returns, the rest of the answer is posted without waiting and the strand goes on with
// the next request, or waits for one with the idle time-out. While a handler runs and
// the request has no unread body, the strand watches the socket: a client that closes
// its side cancels the request's stop token.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/format.h"
#include "http/request_head.h"
#include "http/server.h"
#include "http/worker_pool.h"
#include "log/log.h"

namespace vimbrel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kBufferLimit = 32 * 1024;  // an answer up to this size goes out whole
constexpr std::size_t kDrainLimit = 256 * 1024;  // unread body read and dropped to keep the connection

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
    if (u <= 32 || u >= 127 || c == ':' || c == '(' || c == ')' || c == '<' || c == '>' || c == '@' || c == ',' ||
        c == ';' || c == '\\' || c == '"' || c == '/' || c == '[' || c == ']' || c == '?' || c == '=' || c == '{' ||
        c == '}') {
      return false;
    }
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

struct Exchange;

}  // namespace

// ---------------------------------------------------------------------------------

class Connection;

// The body of a request, read on the connection's strand when the handler asks.
class ConnectionBody final : public BodySource {
 public:
  ConnectionBody(std::weak_ptr<Connection> c, std::weak_ptr<struct Exchange> ex)
      : conn_(std::move(c)), ex_(std::move(ex)) {}
  Result<std::string> readAll(std::size_t cap) override;

 private:
  // Weak: the request must not keep its connection alive, nor the other way round.
  std::weak_ptr<Connection> conn_;
  std::weak_ptr<struct Exchange> ex_;
};

struct HttpServer::Impl {
  Impl(Listener l, Handler h, ServerOptions o)
      : listener(std::move(l)), handler(std::move(h)), options(o), acceptor(io) {}
  ~Impl() {
    // Handlers still queued in the context own connections: drop them while the
    // tracking state above is alive.
    backoff.reset();
  }

  void acceptLoop();
  void onReadable();
  void track(const std::shared_ptr<Connection>& c);
  void untrack(Connection* c);
  void handlerStarted();
  void handlerFinished();

  // Declared before the I/O context: connections still queued in it when it is destroyed
  // remove themselves from these.
  mutable std::mutex mu;
  std::condition_variable cv;
  std::set<Connection*> connections;  // each removes itself when it ends
  std::vector<std::weak_ptr<Connection>> live;
  std::size_t active = 0;
  bool stopping = false;
  bool stopped = false;
  std::optional<Error> failure;

  Listener listener;
  Handler handler;
  ServerOptions options;
  std::string address;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::unique_ptr<asio::steady_timer> backoff;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
};

namespace {

// The per-request state shared by the strand and the handler's thread.
struct Exchange {
  std::stop_source stop;
  std::optional<Request> request;

  bool head = false;
  bool http10 = false;
  bool keepAlive = true;

  // Answer state; touched by the handler's thread only, until finish() hands it over.
  Headers pending;
  Headers sent;
  int status = 0;
  bool committed = false;
  bool chunked = false;
  bool closeDelimited = false;  // HTTP/1.0 answer of unknown length: ends with the close
  std::optional<std::uint64_t> declaredLength;
  std::uint64_t written = 0;
  std::string buffer;
  bool broken = false;

  // Body state, on the strand.
  bool bodyPending = false;  // the request has a body that nobody read yet
  bool bodyTaken = false;
  bool bodyDrainable = false;  // small enough, with a known length, to drop after the answer
  bool expectContinue = false;

  std::atomic<bool> finished{false};
};

bool bodyAllowedFor(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Impl& server, tcp::socket socket, std::string remote)
      : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()), remote_(std::move(remote)) {}

  ~Connection() { server_.untrack(this); }

  // Starts reading the first request, on the connection's strand.
  void begin() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->armTimer(self->server_.options.headerTimeout);
      self->readHeader();
    });
  }

  // From any thread: ends the connection.
  void shutdown() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->closing_ = true;
      if (self->current_) self->current_->stop.request_stop();
      self->close();
    });
  }

  // ---- called from the handler's thread; each waits for the strand ----

  Result<void> writeBlocking(std::string data) {
    std::promise<error_code> done;
    auto result = done.get_future();
    asio::post(socket_.get_executor(), [this, &data, &done] {
      if (!socket_.is_open()) {
        done.set_value(asio::error::not_connected);
        return;
      }
      asio::async_write(socket_, asio::buffer(data),
                        [&done](const error_code& ec, std::size_t) { done.set_value(ec); });
    });
    error_code ec = result.get();
    if (ec) return fail(ErrClientGone);
    return {};
  }

  Result<void> sendFileBlocking(int fileFd, std::uint64_t offset, std::uint64_t length) {
    std::promise<error_code> done;
    auto result = done.get_future();
    asio::post(socket_.get_executor(), [this, fileFd, offset, length, &done] {
      if (!socket_.is_open()) {
        done.set_value(asio::error::not_connected);
        return;
      }
      sendFileStep(fileFd, static_cast<off_t>(offset), length, [&done](const error_code& ec) { done.set_value(ec); });
    });
    error_code ec = result.get();
    if (ec == asio::error::eof) return fail("send file: the file is shorter than expected");
    if (ec) return fail(ErrClientGone);
    return {};
  }

  Result<std::string> readBodyBlocking(const std::shared_ptr<Exchange>& ex, std::size_t cap) {
    std::promise<Result<std::string>> done;
    auto result = done.get_future();
    asio::post(socket_.get_executor(), [this, ex, cap, &done] { startBodyRead(ex, cap, done); });
    return result.get();
  }

  // The handler returned: the rest of the answer goes out without waiting.
  void finish(std::shared_ptr<Exchange> ex, std::string tail, bool closeAfter) {
    asio::post(socket_.get_executor(), [self = shared_from_this(), ex = std::move(ex), tail = std::move(tail),
                                        closeAfter]() mutable {
      self->onFinished(std::move(ex), std::move(tail), closeAfter);
    });
  }

  const std::string& remote() const { return remote_; }

 private:
  // ---- strand side ----

  void armTimer(std::chrono::milliseconds d) {
    ++timerGen_;
    timer_.expires_after(d);
    timer_.async_wait([self = shared_from_this(), gen = timerGen_](const error_code& ec) {
      if (ec || gen != self->timerGen_) return;
      self->close();  // time is up: every pending operation on the socket fails
    });
  }

  void disarmTimer() {
    ++timerGen_;
    timer_.cancel();
  }

  void close() {
    disarmTimer();
    if (socket_.is_open()) {
      error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }
  }

  void readHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.headerLimit));
    parser_->body_limit(boost::none);
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](const error_code& ec, std::size_t) { self->onHeader(ec); });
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
    auto ex = std::make_shared<Exchange>();
    ex->head = head->parts.method == "HEAD";
    ex->http10 = head->http10;
    ex->keepAlive = head->keepAlive && !closing_;
    ex->bodyPending = head->hasBody;
    ex->bodyDrainable = head->bodyDrainable;
    ex->expectContinue = head->expectContinue;
    Request::Parts parts = std::move(head->parts);
    auto body = std::make_shared<ConnectionBody>(shared_from_this(), ex);
    ex->request.emplace(std::move(parts), body, ex->stop.get_token());
    current_ = ex;
    if (closing_) ex->stop.request_stop();

    if (!ex->bodyPending) startWatch(ex);
    dispatch(ex);
  }

  void dispatch(const std::shared_ptr<Exchange>& ex);

  // Watches for the client closing while the handler runs.
  void startWatch(const std::shared_ptr<Exchange>& ex) {
    if (buffer_.size() > 0 || !socket_.is_open()) return;  // a next request is here already
    watching_ = true;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), ex](const error_code& ec) {
      if (!self->watching_ || ex->finished.load()) return;
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        self->watching_ = false;
        ex->stop.request_stop();
        return;
      }
      char c;
      ssize_t n = ::recv(self->socket_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) {
        self->watching_ = false;  // the next request arrived; it waits in the socket
        return;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        self->startWatch(ex);
        return;
      }
      self->watching_ = false;
      ex->stop.request_stop();
    });
  }

  void stopWatch() {
    if (!watching_) return;
    watching_ = false;
    error_code ignored;
    socket_.cancel(ignored);
  }

  using BodyPromise = std::promise<Result<std::string>>;

  void startBodyRead(const std::shared_ptr<Exchange>& ex, std::size_t cap, BodyPromise& done) {
    if (!ex->bodyPending || ex->bodyTaken) {
      done.set_value(std::string());
      return;
    }
    ex->bodyTaken = true;
    if (!socket_.is_open()) {
      done.set_value(fail(ErrClientGone));
      return;
    }
    bodyParser_.emplace(std::move(*parser_));
    parser_.reset();
    bodyParser_->body_limit(cap);
    if (auto len = bodyParser_->content_length(); len && *len > cap) {
      ex->bodyPending = true;  // stays unread: the connection closes after the answer
      bodyParser_.reset();
      done.set_value(fail(ErrBodyTooLarge));
      return;
    }
    auto proceed = [this, ex, &done] { readBodySome(ex, done); };
    if (ex->expectContinue && !ex->committed) {
      ex->expectContinue = false;
      auto text = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      asio::async_write(socket_, asio::buffer(*text), [this, text, ex, &done, proceed](const error_code& ec, std::size_t) {
        if (ec) {
          bodyParser_.reset();
          done.set_value(fail(ErrClientGone));
          return;
        }
        proceed();
      });
      return;
    }
    proceed();
  }

  void readBodySome(const std::shared_ptr<Exchange>& ex, BodyPromise& done) {
    if (bodyParser_->is_done()) {
      ex->bodyPending = false;
      std::string body = std::move(bodyParser_->get().body());
      bodyParser_.reset();
      startWatch(ex);
      done.set_value(std::move(body));
      return;
    }
    armTimer(server_.options.bodyIdleTimeout);
    bhttp::async_read_some(socket_, buffer_, *bodyParser_,
                           [self = shared_from_this(), ex, &done](const error_code& ec, std::size_t) {
                             self->disarmTimer();
                             if (ec) {
                               self->bodyParser_.reset();
                               // The body is half read: this connection cannot carry another request.
                               if (ec == bhttp::error::body_limit) {
                                 done.set_value(fail(ErrBodyTooLarge));
                               } else if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
                                          !self->socket_.is_open() || ec == asio::error::connection_reset ||
                                          ec == asio::error::operation_aborted) {
                                 done.set_value(fail(ErrClientGone));
                               } else {
                                 done.set_value(fail(errorf("read body: %s", ec.message())));
                               }
                               return;
                             }
                             self->readBodySome(ex, done);
                           });
  }

  template <class Done>
  void sendFileStep(int fileFd, off_t offset, std::uint64_t left, Done done) {
    while (left > 0) {
      std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20));
      ssize_t n = ::sendfile(socket_.native_handle(), fileFd, &offset, chunk);
      if (n > 0) {
        left -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) {
        done(asio::error::eof);
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this(), fileFd, offset, left,
                                                     done](const error_code& ec) mutable {
          if (ec) {
            done(ec);
            return;
          }
          self->sendFileStep(fileFd, offset, left, done);
        });
        return;
      }
      done(error_code(errno, boost::system::system_category()));
      return;
    }
    done(error_code());
  }

  void onFinished(std::shared_ptr<Exchange> ex, std::string tail, bool closeAfter) {
    stopWatch();
    auto next = [self = shared_from_this(), ex, closeAfter](const error_code& ec) {
      self->current_.reset();
      if (ec || closeAfter || self->closing_ || !self->socket_.is_open()) {
        self->close();
        return;
      }
      self->afterAnswer(ex);
    };
    if (tail.empty()) {
      next(error_code());
      return;
    }
    auto data = std::make_shared<std::string>(std::move(tail));
    asio::async_write(socket_, asio::buffer(*data),
                      [data, next](const error_code& ec, std::size_t) { next(ec); });
  }

  // The answer is out; the body, if unread, is dropped when small, and the connection
  // waits for the next request.
  void afterAnswer(const std::shared_ptr<Exchange>& ex) {
    if (ex->bodyPending && !ex->bodyTaken && parser_) {
      if (parser_->chunked() || !parser_->content_length() || *parser_->content_length() > kDrainLimit) {
        close();
        return;
      }
      ex->bodyTaken = true;
      bodyParser_.emplace(std::move(*parser_));
      parser_.reset();
      bodyParser_->body_limit(kDrainLimit);
      drainBody();
      return;
    }
    if (ex->bodyPending) {
      close();
      return;
    }
    waitForNext();
  }

  void drainBody() {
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
      self->drainBody();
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
    buffer_.shrink_to_fit();  // idle connections hold no buffer
    armTimer(server_.options.idleTimeout);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
      if (ec || !self->socket_.is_open()) {
        self->close();
        return;
      }
      self->armTimer(self->server_.options.headerTimeout);
      self->readHeader();
    });
  }

  HttpServer::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::uint64_t timerGen_ = 0;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser_;
  std::optional<bhttp::request_parser<bhttp::string_body>> bodyParser_;
  std::shared_ptr<Exchange> current_;
  bool watching_ = false;
  bool closing_ = false;

  friend class ConnectionWriter;
};

Result<std::string> ConnectionBody::readAll(std::size_t cap) {
  auto ex = ex_.lock();
  auto conn = conn_.lock();
  if (!ex || !conn) return fail(ErrClientGone);
  return conn->readBodyBlocking(ex, cap);
}

// The answer writer handed to handlers.
class ConnectionWriter final : public ResponseWriter {
 public:
  ConnectionWriter(std::shared_ptr<Connection> conn, std::shared_ptr<Exchange> ex)
      : conn_(std::move(conn)), ex_(std::move(ex)) {}

  Headers& header() override { return ex_->pending; }

  void writeHeader(int status) override {
    if (ex_->status != 0) return;
    if (status < 100 || status > 999) status = 500;
    ex_->status = status;
    ex_->sent = ex_->pending;
    if (auto cl = ex_->sent.get("Content-Length"); !cl.empty()) {
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), v);
      if (ec == std::errc() && p == cl.data() + cl.size()) {
        ex_->declaredLength = v;
      } else {
        ex_->sent.remove("Content-Length");
      }
    }
  }

  int status() const override { return ex_->status; }

  Result<void> write(std::string_view bytes) override {
    if (ex_->status == 0) writeHeader(200);
    if (ex_->broken) return fail(ErrClientGone);
    if (!bodyAllowedFor(ex_->status)) return fail(ErrBodyNotAllowed);
    if (ex_->declaredLength && ex_->written + bytes.size() > *ex_->declaredLength) {
      return fail(Error("http: wrote more than the declared Content-Length"));
    }
    ex_->written += bytes.size();
    if (ex_->head) return {};
    ex_->buffer.append(bytes);
    if (ex_->buffer.size() >= kBufferLimit) return push();
    return {};
  }

  Result<void> flush() override {
    if (ex_->status == 0) writeHeader(200);
    if (ex_->broken) return fail(ErrClientGone);
    return push();
  }

  Result<void> sendFile(int fd, std::uint64_t offset, std::uint64_t length) override {
    if (ex_->status == 0) writeHeader(200);
    if (ex_->broken) return fail(ErrClientGone);
    if (!bodyAllowedFor(ex_->status)) return fail(ErrBodyNotAllowed);
    if (ex_->declaredLength && ex_->written + length > *ex_->declaredLength) {
      return fail(Error("http: wrote more than the declared Content-Length"));
    }
    ex_->written += length;
    if (ex_->head || length == 0) return {};
    if (!ex_->committed && !ex_->declaredLength && ex_->buffer.empty() && !ex_->http10) {
      // The whole body is this file: its length is known, no chunk framing is needed.
      ex_->declaredLength = ex_->written;
    }
    std::string pre = takePending();
    if (ex_->chunked) pre += strf("%x\r\n", length);
    if (!pre.empty()) {
      if (auto r = send(std::move(pre)); !r) return r;
    }
    auto sent = conn_->sendFileBlocking(fd, offset, length);
    if (!sent) {
      if (sent.error().is(ErrClientGone)) markBroken();
      return sent;
    }
    if (ex_->chunked) return send("\r\n");
    return {};
  }

  // After the handler returned: whatever is left goes out, and the connection moves on.
  void finish() {
    if (ex_->status == 0) writeHeader(200);
    bool closeAfter = !ex_->keepAlive || ex_->broken;
    std::string tail;
    if (!ex_->committed) {
      if (bodyAllowedFor(ex_->status) && !ex_->declaredLength && (!ex_->head || ex_->written > 0)) {
        ex_->declaredLength = ex_->written;
      }
      tail = head(false);
      tail += ex_->buffer;
    } else {
      tail = frame(ex_->buffer);
      if (ex_->chunked) tail += "0\r\n\r\n";
    }
    ex_->buffer.clear();
    if (ex_->closeDelimited) closeAfter = true;
    if (ex_->declaredLength && ex_->written < *ex_->declaredLength && !ex_->head && bodyAllowedFor(ex_->status)) {
      closeAfter = true;  // the body is shorter than announced: only closing ends it
    }
    if (equalsIgnoreCase(ex_->sent.get("Connection"), "close")) closeAfter = true;
    ex_->finished = true;
    conn_->finish(ex_, std::move(tail), closeAfter || ex_->broken);
  }

  // A handler that failed before answering gets a plain 500; after that, only a close.
  void abandon() {
    if (!ex_->committed && ex_->status == 0) {
      ex_->pending.clear();
      writeError(*this, 500, "internal error");
    }
    ex_->keepAlive = false;
  }

 private:
  void markBroken() {
    ex_->broken = true;
    ex_->stop.request_stop();
  }

  Result<void> send(std::string data) {
    auto r = conn_->writeBlocking(std::move(data));
    if (!r) markBroken();
    return r;
  }

  // The header block, when not sent yet, and the buffered body, framed.
  std::string takePending() {
    std::string out;
    if (!ex_->committed) out = head(true);
    out += frame(ex_->buffer);
    ex_->buffer.clear();
    return out;
  }

  Result<void> push() {
    std::string data = takePending();
    if (data.empty()) return {};
    return send(std::move(data));
  }

  std::string frame(const std::string& body) {
    if (body.empty()) return {};
    if (!ex_->chunked) return body;
    return strf("%x\r\n", body.size()) + body + "\r\n";
  }

  // The status line and header fields. `streaming`: more body follows later.
  std::string head(bool streaming) {
    ex_->committed = true;
    int status = ex_->status;
    Headers& h = ex_->sent;
    bool allowed = bodyAllowedFor(status);
    if (!allowed) {
      h.remove("Content-Length");
      h.remove("Transfer-Encoding");
      ex_->declaredLength.reset();
    } else if (!ex_->declaredLength && streaming) {
      h.remove("Transfer-Encoding");
      if (ex_->http10) {
        ex_->closeDelimited = true;
        ex_->keepAlive = false;
      } else if (!ex_->head) {
        ex_->chunked = true;
      }
    }
    std::string out;
    out.reserve(256);
    out += strf("HTTP/1.1 %d %s\r\n", status, std::string(statusText(status)));
    bool hasDate = false;
    for (const auto& [name, value] : h.fields()) {
      if (!validFieldName(name)) continue;
      if (equalsIgnoreCase(name, "Content-Length") || equalsIgnoreCase(name, "Transfer-Encoding") ||
          equalsIgnoreCase(name, "Connection")) {
        continue;  // set below from what the connection does
      }
      if (equalsIgnoreCase(name, "Date")) hasDate = true;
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
    if (ex_->declaredLength && allowed) out += strf("Content-Length: %d\r\n", *ex_->declaredLength);
    if (ex_->chunked) out += "Transfer-Encoding: chunked\r\n";
    // A body left unread that is too large to drop, or one whose read failed half way,
    // means this connection cannot carry another request.
    bool bodyInTheWay = ex_->bodyPending && (ex_->bodyTaken || !ex_->bodyDrainable);
    bool closing = !ex_->keepAlive || equalsIgnoreCase(h.get("Connection"), "close") || bodyInTheWay;
    if (closing) {
      out += "Connection: close\r\n";
      ex_->keepAlive = false;
    } else if (ex_->http10) {
      out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
    return out;
  }

  std::shared_ptr<Connection> conn_;
  std::shared_ptr<Exchange> ex_;
};

void Connection::dispatch(const std::shared_ptr<Exchange>& ex) {
  server_.handlerStarted();
  bool queued = WorkerPool::shared().submit([self = shared_from_this(), ex] {
    ConnectionWriter w(self, ex);
    try {
      self->server_.handler(*ex->request, w);
    } catch (const std::exception& e) {
      log::logf("http: handler for %s %s failed: %s", ex->request->method(), ex->request->path(), e.what());
      w.abandon();
    } catch (...) {
      log::logf("http: handler for %s %s failed", ex->request->method(), ex->request->path());
      w.abandon();
    }
    w.finish();
    self->server_.handlerFinished();
  });
  if (!queued) {
    log::line("http: no thread for a handler; answering 503");
    server_.handlerFinished();
    current_.reset();
    sendRaw(protocolError(503));
  }
}

// ---------------------------------------------------------------------------------

void HttpServer::Impl::track(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mu);
  connections.insert(c.get());
  live.push_back(c);
  if (live.size() > 2 * connections.size() + 64) {
    std::erase_if(live, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
  }
}

void HttpServer::Impl::untrack(Connection* c) {
  std::lock_guard lock(mu);
  connections.erase(c);
}

void HttpServer::Impl::handlerStarted() {
  std::lock_guard lock(mu);
  ++active;
}

void HttpServer::Impl::handlerFinished() {
  std::lock_guard lock(mu);
  --active;
  if (active == 0) cv.notify_all();
}

void HttpServer::Impl::acceptLoop() {
  acceptor.async_wait(tcp::acceptor::wait_read, [this](const error_code& ec) {
    if (ec) return;  // closed
    onReadable();
  });
}

void HttpServer::Impl::onReadable() {
  for (int i = 0; i < 256; ++i) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: wait a moment instead of spinning on the ready listener.
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) log::logf("http: accept: %s; waiting for connections to close", std::string(strerror(errno)));
        backoff = std::make_unique<asio::steady_timer>(io, std::chrono::milliseconds(100));
        backoff->async_wait([this](const error_code& e) {
          if (!e) acceptLoop();
        });
        return;
      }
      log::logf("http: accept: %s", std::string(strerror(errno)));
      break;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string remote;
    char ip[INET6_ADDRSTRLEN] = {0};
    if (ss.ss_family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
        // A dual-stack listener sees IPv4 callers as mapped addresses: name them plainly.
        ::inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], ip, sizeof ip);
        remote = strf("%s:%d", ip, ntohs(a->sin6_port));
      } else {
        ::inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof ip);
        remote = strf("[%s]:%d", ip, ntohs(a->sin6_port));
      }
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      ::inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip);
      remote = strf("%s:%d", ip, ntohs(a->sin_port));
    }
    tcp::socket socket(asio::make_strand(io));
    error_code ec;
    socket.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    auto conn = std::make_shared<Connection>(*this, std::move(socket), std::move(remote));
    track(conn);
    conn->begin();
  }
  acceptLoop();
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { stop(); }

Result<std::unique_ptr<HttpServer>> HttpServer::start(Listener listener, Handler handler, ServerOptions options) {
  auto impl = std::make_unique<Impl>(std::move(listener), std::move(handler), options);
  Impl& s = *impl;
  s.address = s.listener.address();
  error_code ec;
  s.acceptor.assign(s.listener.isIPv6() ? tcp::v6() : tcp::v4(), s.listener.release(), ec);
  if (ec) return fail(errorf("serve %s: %s", s.address, ec.message()));
  s.work.emplace(asio::make_work_guard(s.io));
  int n = options.ioThreads;
  if (n <= 0) n = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
  asio::post(s.io, [&s] { s.acceptLoop(); });
  for (int i = 0; i < n; ++i) {
    s.threads.emplace_back([&s] {
      s.io.run();
    });
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

const std::string& HttpServer::address() const { return impl_->address; }

void HttpServer::stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return;
    s.stopping = true;
  }
  asio::post(s.io, [&s] {
    error_code ignored;
    s.acceptor.close(ignored);
  });
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(s.mu);
    for (auto& w : s.live) {
      if (auto c = w.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) c->shutdown();
  open.clear();
  {
    std::unique_lock lock(s.mu);
    s.cv.wait(lock, [&] { return s.active == 0; });
  }
  s.work.reset();
  s.io.stop();
  for (auto& t : s.threads) t.join();
  s.threads.clear();
  {
    std::lock_guard lock(s.mu);
    s.stopped = true;
  }
  s.cv.notify_all();
}

Result<void> HttpServer::wait() {
  Impl& s = *impl_;
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&] { return s.stopped; });
  if (s.failure) return fail(*s.failure);
  return {};
}

HttpServer::Stats HttpServer::stats() const {
  std::lock_guard lock(impl_->mu);
  return Stats{impl_->connections.size(), impl_->active};
}

}  // namespace vimbrel::http
