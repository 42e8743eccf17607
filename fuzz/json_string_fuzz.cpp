// libFuzzer target for the API's pure request path: body decoding, route
// matching with path cleaning, and the JSON string writer. Bad input must
// never crash, and what we write must always read back as JSON.
//
//   clang++-16 -std=c++2b -Wno-macro-redefined -D__cpp_concepts=202002L -g -O1 \
//     -fsanitize=fuzzer,address,undefined -I src fuzz/api_request_fuzz.cpp \
//     src/api/decode.cpp src/api/router.cpp src/api/lower.cpp \
//     src/common/json_escape.cpp src/http/message.cpp -o api_request_fuzz
//
// Debian 12's clang++ 14 builds it too: it leaves out the writer's variant bodies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/decode.hpp"
#include "api/lower.hpp"
#include "api/router.hpp"
#include "common/json_escape.hpp"

namespace {

using namespace corvane;

api::Router makeRouter() {
  api::Router mux;
  const auto echo = api::RouteHandler([](const http::Request&, http::Response& w, const api::PathValues& v) {
    w.body = v.get("name");
  });
  for (const char* p : {"GET /api/interfaces", "GET /api/interfaces/{name}", "POST /api/interfaces/{name}/state",
                        "DELETE /api/interfaces/{name}/ip", "POST /api/vlans", "DELETE /api/vlans/{name}"})
    mux.handle(p, echo);
  mux.handle("/", http::Handler([](const http::Request&, http::Response& w) { w.status = 404; }));
  return mux;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const api::Router mux = makeRouter();
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      network::CreateVLANRequest req;
      (void)api::decodeBody(in, req);
      (void)api::toLowerUnicode(req.Name);
      break;
    }
    case 1: {
      http::Request r;
      const auto nl = in.find('\n');
      r.method = std::string(in.substr(0, nl == std::string_view::npos ? 0 : nl));
      r.target = std::string(nl == std::string_view::npos ? in : in.substr(nl + 1));
      http::Response w;
      api::serveFrontDoor(mux, r, w);
      // A redirect always leads to a clean path that no longer redirects.
      if (w.status == 301) {
        const std::string location(w.headers.get("Location"));
        if (api::cleanPath(location.substr(0, location.find('?'))) != location.substr(0, location.find('?')))
          std::abort();
      }
      break;
    }
    default: {
      std::string out;
      appendJSONString(out, in);
      auto back = nlohmann::json::parse(out, nullptr, false);
      if (back.is_discarded() || !back.is_string()) std::abort();
      // Valid UTF-8 comes back unchanged.
      const std::string& text = back.get_ref<const std::string&>();
      if (text.find("\xEF\xBF\xBD") == std::string::npos && text != in) std::abort();
      break;
    }
  }
  return 0;
}
