// Raw bytes into the real HTTP server over loopback: one connection per
// input, the bytes sent, our side half-closed, every answer read until the
// server closes. The server runs the API's front door, a route table with
// body-decoding handlers and the static file handler. Anything the server
// writes must be HTTP/1.1 answers; a crash, a sanitizer report or a
// connection the server never closes is a finding.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "api/decode.hpp"
#include "api/json.hpp"
#include "api/router.hpp"
#include "http/server.hpp"
#include "web/embedded.hpp"
#include "web/static.hpp"

using namespace corvane;

// A small console in place of the generated one.
namespace corvane::web {
std::span<const EmbeddedFile> embeddedFiles() {
  static const std::array<EmbeddedFile, 3> files{{
      {"/app.js", "console.log(1);\n"},
      {"/index.html", "<!doctype html><title>x</title>\n"},
      {"/style.css", "body{}\n"},
  }};
  return files;
}
}  // namespace corvane::web

namespace {

api::Router makeRouter() {
  api::Router mux;
  mux.handle("GET /api/system/status", api::RouteHandler([](const http::Request&, http::Response& w,
                                                            const api::PathValues&) {
               api::writeJSON(w, 200, api::Object{{"hostname", "fuzz"}});
             }));
  mux.handle("POST /api/interfaces/{name}/state",
             api::RouteHandler([](const http::Request& r, http::Response& w, const api::PathValues& v) {
               api::StateRequest req;
               if (!api::decodeRequest(r, req)) return api::writeError(w, 400, "Invalid request body");
               api::writeJSON(w, 200, api::Object{{"name", std::string(v.get("name"))}, {"state", req.State}});
             }));
  mux.handle("POST /api/vlans",
             api::RouteHandler([](const http::Request& r, http::Response& w, const api::PathValues&) {
               network::CreateVLANRequest req;
               if (!api::decodeRequest(r, req)) return api::writeError(w, 400, "Invalid request body");
               api::writeJSON(w, 201, api::Object{{"name", req.Name}});
             }));
  mux.handle("/", web::Handler(), api::Blocking::never);
  return mux;
}

struct Harness {
  api::Router mux = makeRouter();
  http::Server server;
  std::thread thread;

  static http::ServerSettings settings() {
    http::ServerSettings s;
    s.address = "127.0.0.1:0";
    // Short phases so that an input that stops mid-request costs little;
    // small limits so that 431 and oversized bodies are within reach.
    s.readTimeout = std::chrono::milliseconds(2000);
    s.writeTimeout = std::chrono::milliseconds(2000);
    s.idleTimeout = std::chrono::milliseconds(2000);
    s.headerLimit = 8 * 1024;
    s.bodyLimit = 4 * 1024;
    s.ioThreads = 1;
    s.workerThreads = 2;
    return s;
  }

  Harness() : server(settings(), [this](const http::Request& r) { return api::resolveFrontDoor(mux, r); }) {
    if (!server.Listen()) std::abort();
    thread = std::thread([this] { (void)server.Serve(); });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never destroyed: the server keeps serving for the whole fuzzing run.
  static Harness* h = new Harness;

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(h->server.port());
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();

  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server answered and closed early: fine
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);

  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      std::fprintf(stderr, "server kept a half-closed connection open for 10 s\n");
      std::abort();
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[16384];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  // Closed with a reset, so that thousands of runs leave no TIME_WAIT
  // sockets to use up the loopback ports.
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);

  if (!got.empty() && !std::string_view(got).starts_with("HTTP/1.1 ")) {
    std::fprintf(stderr, "answer does not start with a status line\n");
    std::abort();
  }
  return 0;
}
