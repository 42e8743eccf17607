#include "http/server.hpp"

// <utility> must precede Asio's awaitable header on Boost 1.74 with GCC 12.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/asio/ssl/context.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "common/log.hpp"
#include "http/encoding.hpp"
#include "http/listener.hpp"
#include "http/reader.hpp"
#include "http/tls.hpp"
#include "http/wire.hpp"

namespace corvane::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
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

// What Shutdown and a session's requests need of a connection, plain or TLS.
struct ConnBase {
  explicit ConnBase(Socket& s) : executor(s.get_executor()) {
    // The two ends never change: asked once, not on every request.
    beast::error_code ec;
    if (auto ep = s.remote_endpoint(ec); !ec) remoteAddress = ep.address().to_string();
    if (auto ep = s.local_endpoint(ec); !ec) localAddress = ep.address().to_string();
  }
  virtual ~ConnBase() = default;
  virtual void close() = 0;  // on its connection's thread
  net::any_io_executor executor;
  std::string remoteAddress, localAddress;
  bool idle = false;  // waiting for a request's first byte; only touched on its connection's thread
};

// Plain and TLS connections share every step of a session; only the
// handshake and the way a connection ends differ.
template <class Stream>
struct Conn;

template <>
struct Conn<PlainStream> final : ConnBase {
  explicit Conn(Socket s) : ConnBase(s), stream(std::move(s)) {
    // Only for sendNow: a write that never waits.
    beast::error_code ec;
    stream.socket().non_blocking(true, ec);
  }
  void close() override {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.close();
  }
  PlainStream stream;
};

template <>
struct Conn<TlsStream> final : ConnBase {
  Conn(Socket s, std::shared_ptr<net::ssl::context> c)
      : ConnBase(s), context(std::move(c)), stream(std::move(s), context->native_handle()) {}
  void close() override {
    beast::error_code ec;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(stream).close();
  }
  std::shared_ptr<net::ssl::context> context;  // kept while the connection lives, across reloads
  TlsStream stream;
};

template <class Stream>
constexpr bool kIsTls = std::is_same_v<Stream, TlsStream>;

template <class Stream>
PlainStream& tcpOf(Stream& s) {
  return beast::get_lowest_layer(s);
}

using WireBuffers = std::array<net::const_buffer, 2>;
using WireRest = beast::buffers_suffix<WireBuffers>;

// Most answers fit the socket's send buffer: they are sent at once, without
// the asynchronous write's trip round the scheduler, and what did not fit is
// returned (over TLS: what was not encrypted; the encrypted rest waits in
// the stream's queue). The error is that of a broken connection only.
template <class Stream>
WireRest sendNow(Stream& stream, const Wire& wire, beast::error_code& ec) {
  WireRest rest(WireBuffers{net::buffer(wire.head), net::buffer(wire.body.data(), wire.body.size())});
  if constexpr (kIsTls<Stream>) {
    rest.consume(stream.writeNow(rest, ec));
  } else {
    beast::error_code ignored;  // would_block, or a failure the write below meets again
    rest.consume(stream.socket().write_some(rest, ignored));  // the socket is non-blocking
  }
  return rest;
}

template <class Stream>
bool sendsMore(const Stream& stream, const WireRest& rest) {
  if constexpr (kIsTls<Stream>)
    if (stream.pending()) return true;
  return net::buffer_size(rest) > 0;
}

// The rest of an answer: what the TLS stream holds encrypted, then the
// bytes that sendNow did not take, head and body in one gather write.
template <class Stream>
net::awaitable<void> sendRest(Stream& stream, const WireRest& rest, beast::error_code& ec) {
  if constexpr (kIsTls<Stream>) {
    if (stream.pending()) co_await stream.async_flush(net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return;
  }
  if (net::buffer_size(rest) > 0) co_await net::async_write(stream, rest, net::redirect_error(net::use_awaitable, ec));
}

// What a thrown exception says, for the log line.
std::string thrownText(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

// A handler or resolver that threw: a 500 for the client, its text for the
// log; the client never sees what went wrong inside.
Response failedAnswer(const Request& req, const ServerSettings& s, std::string_view step,
                      std::exception_ptr e) {
  std::string line = "http: ";
  line += step;
  line += " of ";
  line += req.method;
  line += ' ';
  line += req.path();
  line += " threw: ";
  line += thrownText(std::move(e));
  if (s.log) {
    s.log(line);
  } else {
    Logger().error(line);
  }
  Response w;
  writeTextError(w, 500, reasonPhrase(500));
  return w;
}

Response respond(const Dispatch& d, const Request& req, const ServerSettings& s) {
  try {
    Response w;
    d.respond(req, w);
    encodeAnswer(req, w);
    return w;
  } catch (...) {
    return failedAnswer(req, s, "answer", std::current_exception());
  }
}

// Every request may block, and runs the one handler.
Resolver alwaysBlocking(Handler handler) {
  return [handler = std::move(handler)](const Request&) {
    return Dispatch{.mayBlock = true,
                    .respond = [&handler](const Request& r, Response& w) { handler(r, w); }};
  };
}

// The worker threads start as blocking answers need them, up to the limit,
// like a pool of that size whose threads are made on first need: start-up
// creates none, and an idle server holds only as many as it ever used at once.
class Workers {
 public:
  explicit Workers(std::size_t max) : max_(std::max<std::size_t>(1, max)) {}
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { join(); }

  // Where one more blocking answer runs; it calls done() when it ends.
  net::io_context::executor_type take() {
    std::lock_guard lock(mu_);
    if (!joined_ && ++busy_ > threads_.size() && threads_.size() < max_)
      threads_.emplace_back([this] { ctx_.run(); });
    return ctx_.get_executor();
  }
  void done() {
    std::lock_guard lock(mu_);
    --busy_;
  }

  // Lets the work already queued finish, then ends the threads.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      if (joined_) return;
      joined_ = true;
      guard_.reset();
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  const std::size_t max_;
  net::io_context ctx_;
  net::executor_work_guard<net::io_context::executor_type> guard_{ctx_.get_executor()};
  std::mutex mu_;
  std::vector<std::thread> threads_;
  std::size_t busy_ = 0;
  bool joined_ = false;
};

}  // namespace

// One io_context per I/O thread, each run by that thread alone: a
// connection lives on one of them for its whole life, so its handlers need no
// strand and the threads never hand work to each other or share a queue.
struct Server::Impl {
  Impl(ServerSettings s, Resolver r)
      : settings(std::move(s)),
        resolver(std::move(r)),
        pool(settings.workerThreads) {
    const std::size_t n = std::max<std::size_t>(1, settings.ioThreads);
    for (std::size_t i = 0; i < n; ++i) iocs.push_back(std::make_unique<net::io_context>(1));
    // The first context has the listener; the others would return from run()
    // at once without connections, so they are held until it closes.
    for (std::size_t i = 1; i < n; ++i) holds.emplace_back(iocs[i]->get_executor());
  }

  net::io_context& listenerContext() { return *iocs.front(); }

  ServerSettings settings;
  Resolver resolver;
  std::vector<std::unique_ptr<net::io_context>> iocs;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> holds;
  std::size_t nextContext = 0;  // only touched by the accept loop
  Workers pool;
  std::optional<tcp::acceptor> acceptor;
  std::atomic<std::uint16_t> port{0};

  std::atomic<bool> shuttingDown{false};
  std::mutex mu;
  std::condition_variable cv;
  bool serving = false;
  bool acceptorClosed = false;
  std::unordered_set<std::shared_ptr<ConnBase>> conns;

  net::awaitable<void> acceptLoop();
  template <class Stream>
  void start(std::shared_ptr<Conn<Stream>> conn);
  template <class Stream>
  net::awaitable<void> session(std::shared_ptr<Conn<Stream>> conn);
  template <class Stream>
  net::awaitable<bool> serveOne(Conn<Stream>& conn, beast::flat_buffer& buffer, bool& linger);
  template <class Stream>
  net::awaitable<void> reject(Conn<Stream>& conn, int status, std::string_view text);
  template <class Stream>
  net::awaitable<void> endSession(Conn<Stream>& conn, bool linger);
  void forget(const std::shared_ptr<ConnBase>& conn);
};

net::awaitable<void> Server::Impl::acceptLoop() {
  net::steady_timer retry(listenerContext());
  for (;;) {
    beast::error_code ec;
    net::io_context& home = *iocs[nextContext++ % iocs.size()];
    Socket socket(home.get_executor());
    co_await acceptor->async_accept(socket, net::redirect_error(net::use_awaitable, ec));
    if (shuttingDown || !acceptor->is_open()) break;
    if (ec) {
      // Out of descriptors or a connection reset before accept: go on.
      retry.expires_after(kAcceptRetryDelay);
      co_await retry.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    try {
      if (settings.tls) {
        // An answer over 16 KiB leaves as several records, each sent as it
        // is made, and Nagle would hold back the last one for the client's
        // delayed ACK (40 ms per answer).
        socket.set_option(tcp::no_delay(true), ec);
        start(std::make_shared<Conn<TlsStream>>(std::move(socket), settings.tls->context()));
      } else {
        start(std::make_shared<Conn<PlainStream>>(std::move(socket)));
      }
    } catch (const std::bad_alloc&) {
      // No memory for this connection: it closes, the others go on.
    }
  }
  for (auto& h : holds) h.reset();
  std::lock_guard lock(mu);
  acceptorClosed = true;
  cv.notify_all();
}

template <class Stream>
void Server::Impl::start(std::shared_ptr<Conn<Stream>> conn) {
  {
    std::lock_guard lock(mu);
    conns.insert(conn);
  }
  auto executor = conn->executor;
  net::co_spawn(executor, session(std::move(conn)), [](std::exception_ptr) {});
}

void Server::Impl::forget(const std::shared_ptr<ConnBase>& conn) {
  std::lock_guard lock(mu);
  conns.erase(conn);
  cv.notify_all();
}

template <class Stream>
net::awaitable<void> Server::Impl::session(std::shared_ptr<Conn<Stream>> conn) {
  auto& stream = conn->stream;
  auto& lower = tcpOf(stream);
  beast::flat_buffer buffer(settings.headerLimit + kBufferSlack);
  bool linger = false;
  bool first = true;
  // The first request's read deadline counts from the accept, the TLS
  // handshake included: a client that stalls it holds nothing for longer.
  lower.expires_after(settings.readTimeout);
  try {
    if constexpr (kIsTls<Stream>) {
      if (shuttingDown) throw beast::system_error(net::error::operation_aborted);
      beast::error_code ec;
      // Nothing has been asked yet: a shutdown closes the connection at once
      // instead of waiting for the read time-out.
      conn->idle = true;
      co_await stream.async_handshake(net::redirect_error(net::use_awaitable, ec));
      conn->idle = false;
      // Plain HTTP, an old protocol or a stalled client: no session, no answer.
      if (ec) throw beast::system_error(ec);
    }
    for (;;) {
      if (buffer.size() == 0) {
        if (shuttingDown) break;
        if (!first) {
          buffer.shrink_to_fit();
          lower.expires_after(settings.idleTimeout);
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
      if (!first) lower.expires_after(settings.readTimeout);
      first = false;
      if (!co_await serveOne(*conn, buffer, linger)) break;
    }
    co_await endSession(*conn, linger);
  } catch (...) {
    // Out of memory in the middle of a request, or a failed handshake:
    // drop this connection only.
  }
  beast::error_code ec;
  lower.socket().close(ec);
  forget(conn);
}

// Ends the connection without a reset: after an answer that leaves request
// bytes unread, keeps reading for a moment so that closing does not destroy
// the answer before the client has read it.
template <class Stream>
net::awaitable<void> drain(Stream& stream) {
  beast::error_code ec;
  tcpOf(stream).expires_after(kLingerTime);
  std::vector<char> sink(16 * 1024);
  std::size_t total = 0;
  while (!ec && total < kLingerBytes)
    total += co_await stream.async_read_some(net::buffer(sink), net::redirect_error(net::use_awaitable, ec));
}

template <class Stream>
net::awaitable<void> Server::Impl::endSession(Conn<Stream>& conn, bool linger) {
  beast::error_code ec;
  if constexpr (kIsTls<Stream>) {
    // Drained first: the close_notify exchange cannot skip application data.
    if (linger) co_await drain(conn.stream);
    tcpOf(conn.stream).expires_after(kLingerTime);
    co_await conn.stream.async_shutdown(net::redirect_error(net::use_awaitable, ec));
  } else {
    conn.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (linger) co_await drain(conn.stream);
  }
}

// The server's own answer to a request it would not read; the connection
// closes after it.
template <class Stream>
net::awaitable<void> Server::Impl::reject(Conn<Stream>& conn, int status, std::string_view text) {
  Response res;
  writePlainText(res, status, text);
  auto wire = toWire(res, {.method = {}, .version = 11, .keepAlive = false, .now = std::time(nullptr)});
  tcpOf(conn.stream).expires_after(settings.writeTimeout);
  beast::error_code ec;
  const auto rest = sendNow(conn.stream, *wire, ec);
  if (!ec && sendsMore(conn.stream, rest)) co_await sendRest(conn.stream, rest, ec);
}

// Reads one request, dispatches it and writes the answer. True when the
// connection stays open for another request.
template <class Stream>
net::awaitable<bool> Server::Impl::serveOne(Conn<Stream>& conn, beast::flat_buffer& buffer, bool& linger) {
  Incoming in = co_await readRequest(conn.stream, buffer, {settings.headerLimit, settings.bodyLimit});
  switch (in.outcome) {
    case Incoming::Outcome::gone:
      co_return false;
    case Incoming::Outcome::rejected:
      linger = true;
      co_await reject(conn, in.status, in.text);
      co_return false;
    case Incoming::Outcome::request:
      break;
  }
  Request& req = in.request;
  req.remoteAddress = conn.remoteAddress;
  req.localAddress = conn.localAddress;

  // Resolved here; answered on the worker pool when it may block, else at
  // once, without a coroutine of its own.
  Dispatch d;
  std::exception_ptr unresolved;
  try {
    d = resolver(req);
  } catch (...) {
    unresolved = std::current_exception();
  }
  std::optional<Response> res;
  if (unresolved) {
    res = failedAnswer(req, settings, "resolving", unresolved);
  } else if (!d.respond) {
    co_return false;
  } else if (d.mayBlock) {
    res = co_await net::co_spawn(
        pool.take(),
        [&]() -> net::awaitable<Response> {
          struct Release {
            Workers& w;
            ~Release() { w.done(); }
          } release{pool};
          co_return respond(d, req, settings);
        },
        net::use_awaitable);
  } else {
    res = respond(d, req, settings);
  }

  auto wire = toWire(*res, {.method = req.method,
                            .version = in.version,
                            .keepAlive = in.keepAlive && !shuttingDown,
                            .now = std::time(nullptr)});
  if (!wire) co_return false;
  // The handler used up the write time: Beast would still send the answer
  // when the socket accepts it at once, so drop it here.
  const auto writeDeadline = in.headDone + settings.writeTimeout;
  if (Clock::now() >= writeDeadline) co_return false;
  tcpOf(conn.stream).expires_at(writeDeadline);
  beast::error_code ec;
  const auto rest = sendNow(conn.stream, *wire, ec);
  if (!ec && sendsMore(conn.stream, rest)) co_await sendRest(conn.stream, rest, ec);
  if (ec) co_return false;
  if (req.bodyTooLarge) linger = true;
  co_return wire->keepAlive;
}

Server::Server(ServerSettings settings, Resolver resolver)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(resolver))) {}

Server::Server(ServerSettings settings, Handler handler)
    : Server(std::move(settings), alwaysBlocking(std::move(handler))) {}

Server::~Server() {
  for (auto& ioc : impl_->iocs) ioc->stop();
  impl_->pool.join();
}

std::uint16_t Server::port() const { return impl_->port; }

Result<void> Server::Listen() {
  auto& impl = *impl_;
  auto acceptor = openListener(impl.listenerContext(), impl.settings.address);
  if (!acceptor) return std::unexpected(acceptor.error());
  boost::system::error_code ec;
  impl.port = acceptor->local_endpoint(ec).port();
  impl.acceptor.emplace(std::move(*acceptor));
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
  net::co_spawn(impl.listenerContext(), impl.acceptLoop(), [](std::exception_ptr) {});
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < impl.iocs.size(); ++i)
    threads.emplace_back([&impl, i] { impl.iocs[i]->run(); });
  impl.listenerContext().run();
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
    net::post(impl.listenerContext(), [&impl] {
      beast::error_code ec;
      impl.acceptor->close(ec);
    });
    for (const auto& conn : impl.conns) {
      net::post(conn->executor, [conn] {
        if (!conn->idle) return;  // busy: it closes after its answer
        conn->close();
      });
    }
  }
  bool done = impl.cv.wait_until(
      lock, until, [&] { return !impl.serving || (impl.acceptorClosed && impl.conns.empty()); });
  if (!done) return fail("context deadline exceeded");
  return {};
}

}  // namespace corvane::http
