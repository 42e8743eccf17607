// Raw bytes into the real HTTP server over loopback: one connection per
// input, the bytes sent, our side half-closed, every answer read until the
// server closes. The server runs the API's front door, a route table with
// body-decoding handlers and the static file handler. Anything the server
// writes must be HTTP/1.1 answers; a crash, a sanitizer report or a
// connection the server never closes is a finding.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "api/answer.hpp"
#include "api/lenient_json.hpp"
#include "api/router.hpp"
#include "http/server.hpp"
#include "web/embedded.hpp"
#include "web/static.hpp"
#include "loopback.hpp"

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

  Harness() : server(fuzz::serverSettings(), [this](const http::Request& r) { return api::resolveFrontDoor(mux, r); }) {
    if (!server.Listen()) std::abort();
    thread = std::thread([this] { (void)server.Serve(); });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never destroyed: the server keeps serving for the whole fuzzing run.
  static Harness* h = new Harness;

  const int fd = fuzz::connectLoopback(h->server.port());
  const std::string got = fuzz::sendRaw(fd, data, size);
  fuzz::closeHard(fd);
  fuzz::expectAnswers(got);
  return 0;
}
