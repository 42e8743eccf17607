// Path cleaning and route matching over the API's own route table. The
// input is "METHOD\nTARGET". A cleaned path is clean (cleaning it again
// changes nothing), and a redirect always leads to a path that is served.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/router.hpp"
#include "common/url.hpp"

using namespace corvane;

namespace {

api::Router makeRouter() {
  api::Router mux;
  const api::RouteHandler named = [](const http::Request&, http::Response& w, const api::PathValues& v) {
    // A {name} segment is one non-empty segment after decoding; it may hold
    // any byte, a slash included, but must never be empty.
    if (v.get("name").empty()) std::abort();
    w.status = 200;
    w.body = v.get("name");
  };
  const api::RouteHandler plain = [](const http::Request&, http::Response& w, const api::PathValues&) {
    w.status = 200;
  };
  for (const char* p : {"GET /api/system/status", "GET /api/routes", "GET /api/interfaces", "GET /api/vlans",
                        "POST /api/vlans", "GET /api/debian/config", "POST /api/debian/apply"})
    mux.handle(p, plain);
  for (const char* p : {"GET /api/interfaces/{name}", "POST /api/interfaces/{name}/state",
                        "POST /api/interfaces/{name}/mtu", "POST /api/interfaces/{name}/ip",
                        "DELETE /api/interfaces/{name}/ip", "POST /api/interfaces/{name}/metadata",
                        "DELETE /api/vlans/{name}"})
    mux.handle(p, named);
  mux.handle("/", http::Handler([](const http::Request&, http::Response& w) { w.status = 404; }));
  return mux;
}

bool isClean(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  std::string_view rest = p.substr(1);
  // Split on '/', ignoring the one trailing slash that a clean path keeps.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return true;
  std::size_t start = 0;
  while (true) {
    const auto slash = rest.find('/', start);
    const auto seg = rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const api::Router mux = makeRouter();
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const std::string clean = cleanPath(in);
  if (!isClean(clean) || cleanPath(clean) != clean) std::abort();
  // The quick check never disagrees with cleaning.
  if (isCleanPath(in) != (clean == in) || !isCleanPath(clean)) std::abort();
  (void)unescapePath(in);

  const auto nl = in.find('\n');
  http::Request r;
  r.method = std::string(in.substr(0, nl == std::string_view::npos ? 0 : nl));
  r.target = std::string(nl == std::string_view::npos ? in : in.substr(nl + 1));
  http::Response w;
  api::resolveFrontDoor(mux, r).respond(r, w);
  if (w.status == 301) {
    http::Request next = r;
    next.target = std::string(w.headers.get("Location"));
    http::Response w2;
    api::resolveFrontDoor(mux, next).respond(next, w2);
    if (w2.status == 301) std::abort();
  }
  return 0;
}
