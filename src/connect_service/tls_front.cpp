#include "connect_service/tls_front.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <exception>
#include <future>
#include <thread>
#include <vector>

#include "base/format.h"
#include "connect/wire.h"
#include "http/path.h"
#include "http/request.h"
#include "http/response.h"
#include "http/server.h"
#include "json/json.h"
#include "log/log.h"

namespace vimbrel::connect_service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Tcp = asio::ip::tcp;

namespace {

// Keeps a handler's answer until the handler returns; the front then writes it whole.
class BufferWriter final : public http::ResponseWriter {
 public:
  explicit BufferWriter(std::size_t cap) : cap_(cap) {}
  http::Headers& header() override { return pending_; }
  void writeHeader(int status) override {
    if (status_ != 0) return;
    status_ = status;
    sent_ = pending_;
  }
  Result<void> write(std::string_view bytes) override {
    if (status_ == 0) writeHeader(200);
    if (body_.size() + bytes.size() > cap_) return fail(http::ErrClientGone);
    body_.append(bytes);
    return {};
  }
  Result<void> flush() override {
    if (status_ == 0) writeHeader(200);
    return {};
  }
  int status() const override { return status_; }
  const http::Headers& sent() const { return sent_; }
  std::string& body() { return body_; }

 private:
  std::size_t cap_;
  http::Headers pending_;
  http::Headers sent_;
  int status_ = 0;
  std::string body_;
};

std::string addressOf(const Tcp::endpoint& e) {
  const std::string ip = e.address().to_string();
  return e.address().is_v6() ? strf("[%s]:%d", ip, e.port()) : strf("%s:%d", ip, e.port());
}

std::string refusalBody(std::string_view sentence) {
  Result<std::string> text = json::encode(connect::ErrorAnswer{.error = std::string(sentence)});
  return text ? *text : std::string(R"({"error":"internal error"})");
}

// Counts a connection for its whole life.
class Counted {
 public:
  explicit Counted(std::atomic<std::size_t>& n) : n_(n) { ++n_; }
  ~Counted() { --n_; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  std::atomic<std::size_t>& n_;
};

}  // namespace

struct TlsFront::Impl {
  Impl(http::Handler h, TlsOptions o) : handler(std::move(h)), options(std::move(o)) {}

  http::Handler handler;
  TlsOptions options;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  std::string address;
  std::atomic<std::size_t> connections{0};
  // Declared after what the connections use, so that it (and every connection still in
  // it) goes first.
  asio::io_context io;
  Tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  // The handlers run here, not on the threads that move bytes, accept and time out: a
  // handler may wait for the store, and the other connections go on meanwhile.
  // Declared after io: it goes (and joins) first, while io still is.
  std::unique_ptr<asio::thread_pool> handlers;
  bool stopped = false;

  asio::awaitable<void> accept();
  // answer() on a thread of `handlers`; the connection's coroutine resumes on its strand.
  asio::awaitable<bhttp::response<bhttp::string_body>> answerAside(const bhttp::request<bhttp::string_body>& req,
                                                                   const std::string& remote) {
    co_return answer(req, remote);
  }
  // Serves one connection, counted from its accept to its end.
  asio::awaitable<void> serve(Tcp::socket socket, std::unique_ptr<Counted> place);
  // Runs the handler chain on one request read whole; the answer to write back.
  bhttp::response<bhttp::string_body> answer(const bhttp::request<bhttp::string_body>& req, const std::string& remote);
};

namespace {

bhttp::response<bhttp::string_body> refusal(int status, std::string_view sentence, unsigned version) {
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), version};
  res.set(bhttp::field::content_type, "application/json");
  res.set(bhttp::field::cache_control, "no-store");
  res.body() = refusalBody(sentence);
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

}  // namespace

bhttp::response<bhttp::string_body> TlsFront::Impl::answer(const bhttp::request<bhttp::string_body>& req,
                                                           const std::string& remote) {
  Result<http::Target> target = http::parseTarget(req.target());
  if (!target) return refusal(400, "bad request", req.version());
  http::Request::Parts parts;
  parts.method = std::string(req.method_string());
  parts.target = std::string(req.target());
  parts.path = target->path;
  parts.rawQuery = target->rawQuery;
  for (const auto& field : req) parts.headers.add(field.name_string(), field.value());
  parts.remoteAddr = remote;
  parts.versionMinor = static_cast<int>(req.version() % 10);
  parts.tls = true;
  http::Request request(std::move(parts), std::make_shared<http::TextBody>(req.body()), std::stop_token());

  BufferWriter w(options.answerLimit);
  try {
    handler(request, w);
  } catch (const std::exception& e) {
    log::logf("connect service: %s %s failed: %s", request.method(), request.path(), e.what());
    return refusal(500, "internal error", req.version());
  }
  if (w.status() == 0) w.writeHeader(200);

  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(w.status()), req.version()};
  for (const auto& [name, value] : w.sent().fields()) {
    const bhttp::field f = bhttp::string_to_field(name);
    if (f == bhttp::field::content_length || f == bhttp::field::transfer_encoding || f == bhttp::field::connection) {
      continue;  // the front frames the answer itself
    }
    res.insert(name, value);
  }
  res.keep_alive(req.keep_alive());
  if (req.method() == bhttp::verb::head) {
    res.content_length(w.body().size());
  } else {
    res.body() = std::move(w.body());
    res.prepare_payload();
  }
  return res;
}

asio::awaitable<void> TlsFront::Impl::serve(Tcp::socket socket, [[maybe_unused]] std::unique_ptr<Counted> place) {
  beast::error_code ec;
  const Tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  const std::string remote = addressOf(peer);
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), ssl);
  auto& tcpStream = beast::get_lowest_layer(stream);
  auto tuple = asio::redirect_error(asio::use_awaitable, ec);

  tcpStream.expires_after(options.requestTimeout);
  co_await stream.async_handshake(asio::ssl::stream_base::server, tuple);
  if (ec) co_return;

  beast::flat_buffer buffer;
  for (;;) {
    // Between requests the connection waits idle; from a request's first byte it has
    // the request timeout to arrive whole.
    if (buffer.size() == 0) {
      tcpStream.expires_after(options.idleTimeout);
      const std::size_t n = co_await stream.async_read_some(buffer.prepare(4096), tuple);
      if (ec) break;
      buffer.commit(n);
    }
    tcpStream.expires_after(options.requestTimeout);
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.headerLimit));
    // The limit depends on the path: none while the header is read, the path's after
    // (a declared length is checked here, a chunked body by the parser as it comes).
    parser.body_limit(boost::none);
    co_await bhttp::async_read_header(stream, buffer, parser, tuple);
    std::optional<bhttp::response<bhttp::string_body>> res;
    if (ec == bhttp::error::header_limit) {
      res = refusal(431, "the request's header is too large", 11);
    } else if (ec) {
      if (ec != asio::error::eof && ec != beast::error::timeout && ec != asio::ssl::error::stream_truncated) {
        res = refusal(400, "bad request", 11);
      } else {
        break;
      }
    } else {
      const std::string_view rawTarget = parser.get().target();
      const std::string_view path = rawTarget.substr(0, rawTarget.find('?'));
      const std::size_t limit = options.bodyLimitOf(path);
      parser.body_limit(limit);
      const boost::optional<std::uint64_t> declared = parser.content_length();
      if (!declared || *declared <= limit) co_await bhttp::async_read(stream, buffer, parser, tuple);
      if ((declared && *declared > limit) || ec == bhttp::error::body_limit) {
        res = refusal(413, "the request is too large", parser.get().version());
      } else if (ec) {
        break;
      } else {
        res = co_await asio::co_spawn(handlers->get_executor(), answerAside(parser.get(), remote),
                                      asio::use_awaitable);
      }
    }
    tcpStream.expires_after(options.requestTimeout);
    const bool keep = res->keep_alive();
    co_await bhttp::async_write(stream, *res, tuple);
    if (ec || !keep) break;
  }
  tcpStream.expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(tuple);  // a peer that left needs no goodbye
}

asio::awaitable<void> TlsFront::Impl::accept() {
  for (;;) {
    beast::error_code ec;
    // Each connection gets a strand of its own: its reads, writes and its timer's
    // closing never run on two threads at once.
    Tcp::socket socket =
        co_await acceptor.async_accept(asio::make_strand(io), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors, say: wait a little instead of spinning.
      asio::steady_timer pause(io, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (connections.load() >= options.maxConnections) {
      socket.close(ec);
      continue;
    }
    auto place = std::make_unique<Counted>(connections);
    const auto strand = socket.get_executor();
    asio::co_spawn(strand, serve(std::move(socket), std::move(place)), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& what) {
        log::logf("connect service: an https connection failed: %s", what.what());
      }
    });
  }
}

TlsFront::TlsFront(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TlsFront::~TlsFront() { stop(); }

const std::string& TlsFront::address() const { return impl_->address; }

Result<std::unique_ptr<TlsFront>> TlsFront::start(std::string_view address, const std::string& certFile,
                                                  const std::string& keyFile, http::Handler handler,
                                                  TlsOptions options) {
  const int threads = std::max(1, options.threads);
  auto impl = std::make_unique<Impl>(std::move(handler), std::move(options));
  beast::error_code ec;
  impl->ssl.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use,
                        ec);
  if (ec || SSL_CTX_set_min_proto_version(impl->ssl.native_handle(), TLS1_2_VERSION) != 1) {
    return fail("TLS cannot be set up");
  }
  impl->ssl.use_certificate_chain_file(certFile, ec);
  if (ec) return fail(errorf("the certificate %s cannot be used: %s", certFile, ec.message()));
  impl->ssl.use_private_key_file(keyFile, asio::ssl::context::pem, ec);
  if (ec) return fail(errorf("the key %s cannot be used: %s", keyFile, ec.message()));
  if (SSL_CTX_check_private_key(impl->ssl.native_handle()) != 1) {
    return fail(errorf("the key %s is not the certificate's", keyFile));
  }

  Result<http::Listener> listener = http::Listener::bind(address);
  if (!listener) return fail(listener.error());
  impl->address = listener->address();
  const bool v6 = listener->isIPv6();
  impl->acceptor.assign(v6 ? Tcp::v6() : Tcp::v4(), listener->release(), ec);
  if (ec) return fail(errorf("%s cannot be listened on: %s", impl->address, ec.message()));

  Impl* p = impl.get();
  p->handlers = std::make_unique<asio::thread_pool>(static_cast<std::size_t>(std::max(1, p->options.handlerThreads)));
  // The accept loop is restarted should it ever fail (out of memory, say), so the port
  // never stops answering while the process looks well.
  struct Accepting {
    Impl* p;
    void operator()(std::exception_ptr e) const {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& what) {
        log::logf("connect service: accepting https connections failed: %s; accepting again", what.what());
      }
      if (p->acceptor.is_open()) asio::co_spawn(p->io, p->accept(), *this);
    }
  };
  asio::co_spawn(p->io, p->accept(), Accepting{p});
  for (int i = 0; i < threads; ++i) {
    p->threads.emplace_back([p] { p->io.run(); });
  }
  return std::unique_ptr<TlsFront>(new TlsFront(std::move(impl)));
}

void TlsFront::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  // The acceptor closes on the loop (it is the loop's), and the loop is stopped only
  // once it has: no new connection is taken meanwhile.
  std::promise<void> closed;
  asio::post(impl_->io, [p = impl_.get(), &closed] {
    beast::error_code ec;
    p->acceptor.close(ec);
    closed.set_value();
  });
  if (!impl_->threads.empty()) closed.get_future().wait();
  impl_->io.stop();
  for (std::thread& t : impl_->threads) t.join();
  impl_->threads.clear();
  if (impl_->handlers) impl_->handlers->join();
}

}  // namespace vimbrel::connect_service
