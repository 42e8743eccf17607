#include "http/server.hpp"

// <utility> must precede Asio's awaitable header on Boost 1.74 with GCC 12.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "http/address.hpp"

namespace corvane::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// The first read of a request, taken while the connection is idle; small so
// that a thousand idle keep-alive connections cost little memory.
constexpr std::size_t kFirstReadSize = 1024;
// Room beyond the header limit so the parser, not the buffer, reports an
// oversized head (as 431).
constexpr std::size_t kBufferSlack = 64 * 1024;
// After an answer that ends a connection on a request we did not read in
// full, keep reading for a moment so that closing does not reset the
// connection before the client has read the answer.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kLingerBytes = 4 << 20;
// Pause before accepting again after running out of descriptors.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// RFC 7231 IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool isHttpError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

// The client went away or the deadline closed the socket: nobody to answer.
bool isConnectionGone(const beast::error_code& ec) {
  return !isHttpError(ec) || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message;
}

// Beast 1.74 speaks boost::string_view.
beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }
std::string_view ssv(beast::string_view s) { return {s.data(), s.size()}; }

bool bodylessStatus(int status) { return status < 200 || status == 204 || status == 304; }

struct Conn {
  explicit Conn(tcp::socket s) : stream(std::move(s)) {}
  beast::tcp_stream stream;
  bool idle = false;  // waiting for a request's first byte; only touched on the strand
};

// Parses straight into our own Request: no Beast field container (whose
// 64 KiB cap per field would undercut the header limit) and no copy.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  Request req;
  int version = 0;
  std::size_t hosts = 0;
  bool expectContinue = false;
  std::size_t bodyLimit = 0;

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int v,
                       beast::error_code&) override {
    req.method.assign(method.data(), method.size());
    req.target.assign(target.data(), target.size());
    version = v;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(bhttp::field f, beast::string_view name, beast::string_view value,
                     beast::error_code&) override {
    if (f == bhttp::field::host) ++hosts;
    if (f == bhttp::field::expect && beast::iequals(value, "100-continue")) expectContinue = true;
    req.headers.add(ssv(name), ssv(value));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
    if (length) req.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, bodyLimit)));
  }
  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    req.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
    req.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

}  // namespace

struct Server::Impl {
  Impl(ServerSettings s, Handler h)
      : settings(std::move(s)),
        handler(std::move(h)),
        pool(std::max<std::size_t>(1, settings.workerThreads)),
        acceptStrand(net::make_strand(ioc)) {}

  ServerSettings settings;
  Handler handler;
  net::io_context ioc;
  net::thread_pool pool;
  net::strand<net::io_context::executor_type> acceptStrand;
  std::optional<tcp::acceptor> acceptor;
  std::atomic<std::uint16_t> port{0};

  std::atomic<bool> shuttingDown{false};
  std::mutex mu;
  std::condition_variable cv;
  bool serving = false;
  bool acceptorClosed = false;
  std::unordered_set<std::shared_ptr<Conn>> conns;

  net::awaitable<void> acceptLoop();
  net::awaitable<void> session(std::shared_ptr<Conn> conn);
  net::awaitable<bool> serveOne(Conn& conn, beast::flat_buffer& buffer, bool& linger);
  net::awaitable<void> writePlain(Conn& conn, int status, std::string_view body);
  net::awaitable<void> lingerClose(Conn& conn);
  void forget(const std::shared_ptr<Conn>& conn);
};

net::awaitable<void> Server::Impl::acceptLoop() {
  net::steady_timer retry(acceptStrand);
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(net::make_strand(ioc),
                                                         net::redirect_error(net::use_awaitable, ec));
    if (shuttingDown || !acceptor->is_open()) break;
    if (ec) {
      // Out of descriptors or a connection reset before accept: go on.
      retry.expires_after(kAcceptRetryDelay);
      co_await retry.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    auto conn = std::make_shared<Conn>(std::move(socket));
    {
      std::lock_guard lock(mu);
      conns.insert(conn);
    }
    net::co_spawn(conn->stream.get_executor(), session(conn), [](std::exception_ptr) {});
  }
  std::lock_guard lock(mu);
  acceptorClosed = true;
  cv.notify_all();
}

void Server::Impl::forget(const std::shared_ptr<Conn>& conn) {
  std::lock_guard lock(mu);
  conns.erase(conn);
  cv.notify_all();
}

net::awaitable<void> Server::Impl::session(std::shared_ptr<Conn> conn) {
  auto& stream = conn->stream;
  beast::flat_buffer buffer(settings.headerLimit + kBufferSlack);
  bool linger = false;
  bool first = true;
  // The first request's read deadline counts from the accept.
  stream.expires_after(settings.readTimeout);
  try {
    for (;;) {
      if (buffer.size() == 0) {
        if (shuttingDown) break;
        if (!first) {
          buffer.shrink_to_fit();
          stream.expires_after(settings.idleTimeout);
        }
        beast::error_code ec;
        conn->idle = true;
        std::size_t n = co_await stream.async_read_some(buffer.prepare(kFirstReadSize),
                                                        net::redirect_error(net::use_awaitable, ec));
        conn->idle = false;
        if (ec) break;
        buffer.commit(n);
      }
      // Later requests: the read deadline counts from their first byte.
      if (!first) stream.expires_after(settings.readTimeout);
      first = false;
      if (!co_await serveOne(*conn, buffer, linger)) break;
    }
    if (linger) {
      co_await lingerClose(*conn);
    } else {
      beast::error_code ec;
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
  } catch (...) {
    // Out of memory in the middle of a request: drop this connection only.
  }
  beast::error_code ec;
  stream.socket().close(ec);
  forget(conn);
}

net::awaitable<void> Server::Impl::lingerClose(Conn& conn) {
  beast::error_code ec;
  conn.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  conn.stream.expires_after(kLingerTime);
  std::vector<char> sink(16 * 1024);
  std::size_t total = 0;
  while (!ec && total < kLingerBytes)
    total += co_await conn.stream.async_read_some(net::buffer(sink), net::redirect_error(net::use_awaitable, ec));
}

net::awaitable<void> Server::Impl::writePlain(Conn& conn, int status, std::string_view body) {
  bhttp::response<bhttp::string_body> res;
  res.version(11);
  res.result(static_cast<unsigned>(status));
  res.reason(bsv(reasonPhrase(status)));
  res.set(bhttp::field::content_type, bsv(kPlainText));
  res.set(bhttp::field::connection, "close");
  res.set(bhttp::field::date, httpDate(std::time(nullptr)));
  res.body() = body;
  res.content_length(body.size());
  conn.stream.expires_after(settings.writeTimeout);
  beast::error_code ec;
  co_await bhttp::async_write(conn.stream, res, net::redirect_error(net::use_awaitable, ec));
}

// Reads one request, runs the handler on the worker pool and writes the
// answer. True when the connection stays open for another request.
net::awaitable<bool> Server::Impl::serveOne(Conn& conn, beast::flat_buffer& buffer, bool& linger) {
  auto& stream = conn.stream;
  auto parser = std::make_unique<RequestParser>();
  parser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(settings.headerLimit, UINT32_MAX)));
  parser->body_limit(settings.bodyLimit);
  parser->bodyLimit = settings.bodyLimit;

  beast::error_code ec;
  co_await bhttp::async_read_header(stream, buffer, *parser, net::redirect_error(net::use_awaitable, ec));
  const auto headDone = Clock::now();
  bool tooLarge = false;
  if (ec == bhttp::error::body_limit) {
    // A declared length beyond the limit: known before any body byte.
    tooLarge = true;
  } else if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    linger = true;
    co_await writePlain(conn, 431, "431 Request Header Fields Too Large");
    co_return false;
  } else if (ec) {
    if (isConnectionGone(ec)) co_return false;
    linger = true;
    co_await writePlain(conn, 400, "400 Bad Request");
    co_return false;
  }

  if (parser->hosts > 1 || (parser->hosts == 0 && parser->version >= 11)) {
    linger = true;
    co_await writePlain(conn, 400, parser->hosts > 1 ? "400 Bad Request: too many Host headers"
                                                     : "400 Bad Request: missing required Host header");
    co_return false;
  }

  if (!tooLarge && !parser->is_done()) {
    if (parser->version >= 11 && parser->expectContinue) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await net::async_write(stream, net::buffer(kContinue.data(), kContinue.size()),
                                net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return false;
    }
    co_await bhttp::async_read(stream, buffer, *parser, net::redirect_error(net::use_awaitable, ec));
    if (ec == bhttp::error::body_limit) {
      tooLarge = true;
    } else if (ec) {
      if (isConnectionGone(ec)) co_return false;
      linger = true;
      co_await writePlain(conn, 400, "400 Bad Request");
      co_return false;
    }
  }

  Request req = std::move(parser->req);
  {
    beast::error_code epc;
    if (auto ep = stream.socket().remote_endpoint(epc); !epc) req.remoteAddress = ep.address().to_string();
    if (auto ep = stream.socket().local_endpoint(epc); !epc) req.localAddress = ep.address().to_string();
  }
  if (tooLarge) {
    req.bodyTooLarge = true;
    req.body = std::string();
  }
  // Beast only knows keep-alive once the head is complete; an oversized
  // declared length stops the parser just before that.
  const bool clientKeepAlive = !tooLarge && parser->keep_alive();
  const int clientVersion = parser->version;
  parser.reset();

  Response res;
  bool handled = false;
  const auto handle = [&] {
    try {
      handler(req, res);
      handled = true;
    } catch (...) {
      // A failing handler loses its connection, not the process.
    }
  };
  if (!settings.mayBlock || settings.mayBlock(req)) {
    co_await net::co_spawn(
        pool,
        [&]() -> net::awaitable<void> {
          handle();
          co_return;
        },
        net::use_awaitable);
  } else {
    handle();
  }
  if (!handled || res.status < 100 || res.status > 999) co_return false;

  bool keep = clientKeepAlive && !tooLarge && !shuttingDown;
  // The body is written from res itself, which outlives the write: no copy.
  bhttp::response<bhttp::span_body<const char>> out;
  out.version(11);
  out.result(static_cast<unsigned>(res.status));
  auto reason = reasonPhrase(res.status);
  if (reason.empty())
    out.reason("status code " + std::to_string(res.status));
  else
    out.reason(bsv(reason));
  for (const auto& f : res.headers.all()) {
    if (beast::iequals(f.name, "Content-Length") || beast::iequals(f.name, "Transfer-Encoding")) continue;
    if (beast::iequals(f.name, "Connection")) {
      if (beast::iequals(f.value, "close")) keep = false;
      continue;
    }
    out.insert(bsv(f.name), bsv(f.value));
  }
  if (!res.headers.has("Date")) out.set(bhttp::field::date, httpDate(std::time(nullptr)));
  if (!keep)
    out.set(bhttp::field::connection, "close");
  else if (clientVersion == 10)
    out.set(bhttp::field::connection, "keep-alive");
  if (!bodylessStatus(res.status)) {
    const std::string_view body = res.content();
    out.content_length(body.size());
    if (!beast::iequals(req.method, "HEAD")) out.body() = {body.data(), body.size()};
  }

  // The handler used up the write time: Beast would still send the answer
  // when the socket accepts it at once, so drop it here.
  const auto writeDeadline = headDone + settings.writeTimeout;
  if (Clock::now() >= writeDeadline) co_return false;
  stream.expires_at(writeDeadline);
  co_await bhttp::async_write(stream, out, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return false;
  if (tooLarge) linger = true;
  co_return keep;
}

Server::Server(ServerSettings settings, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(handler))) {}

Server::~Server() {
  impl_->ioc.stop();
  impl_->pool.join();
}

std::uint16_t Server::port() const { return impl_->port; }

Result<void> Server::ListenAndServe() {
  if (auto r = Listen(); !r) return r;
  return Serve();
}

Result<void> Server::Listen() {
  auto& impl = *impl_;
  auto addr = resolveListenAddress(impl.settings.address);
  if (!addr) return std::unexpected(wrap("listen tcp", addr.error()));
  auto fail = [&](std::string_view step, const beast::error_code& ec) {
    return std::unexpected(Error{"listen tcp " + addr->text + ": " + std::string(step) + ": " +
                                     errnoText(ec.value()),
                                 ec.value()});
  };

  bool unspecified = addr->family == ListenAddress::Family::any ||
                     std::all_of(addr->ip.begin(), addr->ip.end(), [](auto b) { return b == 0; });
  tcp::endpoint endpoint;
  if (unspecified) {
    endpoint = tcp::endpoint(tcp::v6(), addr->port);
  } else if (addr->family == ListenAddress::Family::v4) {
    net::ip::address_v4::bytes_type b;
    std::copy_n(addr->ip.begin(), 4, b.begin());
    endpoint = tcp::endpoint(net::ip::address_v4(b), addr->port);
  } else {
    net::ip::address_v6::bytes_type b;
    std::copy_n(addr->ip.begin(), 16, b.begin());
    endpoint = tcp::endpoint(net::ip::address_v6(b, addr->scope), addr->port);
  }

  tcp::acceptor acceptor(impl.ioc);
  beast::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec && unspecified) {
    // No IPv6 on this host: every IPv4 address then.
    endpoint = tcp::endpoint(tcp::v4(), addr->port);
    ec.clear();
    acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return fail("socket", ec);
  if (endpoint.protocol() == tcp::v6() && unspecified) {
    // One socket for both families, as the empty host promises.
    acceptor.set_option(net::ip::v6_only(false), ec);
    ec.clear();
  }
  acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (ec) return fail("setsockopt", ec);
  acceptor.bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  impl.port = acceptor.local_endpoint(ec).port();
  impl.acceptor.emplace(std::move(acceptor));
  return {};
}

Result<void> Server::Serve() {
  auto& impl = *impl_;
  {
    std::lock_guard lock(impl.mu);
    if (!impl.acceptor) return fail("http: server is not listening");
    if (impl.shuttingDown || impl.serving) return {};
    impl.serving = true;
  }
  net::co_spawn(impl.acceptStrand, impl.acceptLoop(), [](std::exception_ptr) {});
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < impl.settings.ioThreads; ++i) threads.emplace_back([&] { impl.ioc.run(); });
  impl.ioc.run();
  for (auto& t : threads) t.join();
  std::lock_guard lock(impl.mu);
  impl.serving = false;
  impl.cv.notify_all();
  return {};
}

Result<void> Server::Shutdown(std::chrono::steady_clock::duration deadline) {
  auto& impl = *impl_;
  const auto until = Clock::now() + deadline;
  std::unique_lock lock(impl.mu);
  if (!impl.shuttingDown) {
    impl.shuttingDown = true;
    if (!impl.serving) {
      // Never served: nothing runs that could close the listener for us.
      beast::error_code ec;
      if (impl.acceptor) impl.acceptor->close(ec);
      return {};
    }
    net::post(impl.acceptStrand, [&impl] {
      beast::error_code ec;
      impl.acceptor->close(ec);
    });
    for (const auto& conn : impl.conns) {
      net::post(conn->stream.get_executor(), [conn] {
        if (!conn->idle) return;  // busy: it closes after its answer
        beast::error_code ec;
        conn->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        conn->stream.close();
      });
    }
  }
  bool done = impl.cv.wait_until(lock, until, [&] {
    return !impl.serving || (impl.acceptorClosed && impl.conns.empty());
  });
  if (!done) return fail("context deadline exceeded");
  return {};
}

}  // namespace corvane::http
