#pragma once
// HTTP/1.1 server on Boost.Beast. Knows nothing of the API: it reads a
// request, asks a Resolver how to answer it, runs the answer (on the worker
// pool when it may block) and writes it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "http/message.hpp"

namespace corvane::http {

class TlsCredentials;

struct ServerSettings {
  std::string address = ":8080";  // host:port; an empty host means every address
  std::chrono::milliseconds readTimeout{15'000};   // whole request, head and body
  std::chrono::milliseconds writeTimeout{15'000};  // end of head to end of answer
  std::chrono::milliseconds idleTimeout{60'000};   // keep-alive wait for the next request
  std::size_t headerLimit = 1 << 20;               // beyond: 431
  std::size_t bodyLimit = 1 << 20;                 // beyond: Request::bodyTooLarge
  // Threads doing socket I/O, parsing, resolving, and running the answers
  // that cannot block.
  std::size_t ioThreads = 2;
  // Threads running the answers that may block on netlink and files: a slow
  // handler holds one of these, never a connection's I/O.
  std::size_t workerThreads = 16;
  // When set, every connection speaks TLS with the credentials' current
  // context; the handshake counts against the first request's read time.
  std::shared_ptr<TlsCredentials> tls = nullptr;
  // Where a handler or resolver that threw is reported (its client gets a
  // 500); unset: a log line on standard error.
  std::function<void(std::string_view)> log = nullptr;
};

class Server {
 public:
  Server(ServerSettings settings, Resolver resolver);
  // Every request may block: the handler always runs on the worker pool.
  Server(ServerSettings settings, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address; a failure comes back as e.g.
  // "listen tcp :80: bind: permission denied". Apart from Serve so that the
  // caller knows whether the address was bound before serving starts.
  Result<void> Listen();
  Result<void> Serve();  // blocks until Shutdown; needs a successful Listen

  // The bound port after Listen (useful with ":0"); 0 before.
  std::uint16_t port() const;

  // Stops accepting, closes idle connections and waits for active requests
  // until the deadline; then fails with "context deadline exceeded" and
  // leaves the remaining requests running. Connections close after their
  // current answer. Destroy the server only after Serve has returned.
  Result<void> Shutdown(std::chrono::steady_clock::duration deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::http
