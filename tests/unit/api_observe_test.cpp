// What the server tells about itself: counters per route pattern kept by the
// front door, the metrics page built from them, and the audit line's rules.
#include <gtest/gtest.h>

#include <chrono>

#include "api/audit.hpp"
#include "api/metrics.hpp"
#include "api/router.hpp"

namespace corvane::api {
namespace {

using namespace std::chrono_literals;

// The fixed remote address is what the audit tests expect as the first field of their lines; the
// test of a missing address clears it again.
http::Request request(std::string method, std::string target, std::string body = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.body = std::move(body);
  r.remoteAddress = "10.0.0.2";
  return r;
}

// Walks the pairs that stats() lists and compares whole pattern strings. An unlisted pattern gives
// nullptr, and the tests dereference the result at once, so each name must be spelled just as the
// router lists it.
const RouteStats* statsOf(const Router& mux, std::string_view pattern) {
  for (const auto& [p, s] : mux.stats())
    if (p == pattern) return s;
  return nullptr;
}

TEST(RouteCounting, EveryAnswerCountsUnderTheMatchedPatternAndOnlyRoutesReachTheHook) {
  Router mux;
  const auto ok =
      RouteHandler([](const http::Request&, http::Response& w, const PathValues&) { w.status = 200; });
  const auto fails =
      RouteHandler([](const http::Request&, http::Response& w, const PathValues&) { w.status = 500; });
  mux.handle("GET /api/interfaces/{name}", ok);
  mux.handle("POST /api/interfaces/{name}/mtu", fails);
  // The catch-all takes /app.js, a path that neither API pattern covers, so that answer is counted
  // under "/".
  mux.handle("/", ok, Blocking::never);
  std::vector<std::string> hooked;
  // The hook writes the request's own method before the pattern. A HEAD answered by a GET route
  // therefore reads "HEAD GET /api/interfaces/{name} 200", which shows that the two are reported
  // separately.
  mux.onAnswer([&](const http::Request& r, const http::Response& w, std::string_view pattern, const Token*) {
    hooked.push_back(r.method + " " + std::string(pattern) + " " + std::to_string(w.status));
  });

  // Four of the seven requests reach a route. The other three are answered without one: /a//b is
  // redirected, OPTIONS is a preflight and "*" names no path.
  for (auto [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/interfaces/eth0"},
                                                        {"HEAD", "/api/interfaces/eth1"},
                                                        {"POST", "/api/interfaces/eth0/mtu"},
                                                        {"GET", "/app.js"},
                                                        {"GET", "/a//b"},
                                                        {"OPTIONS", "/api/vlans"},
                                                        {"GET", "*"}}) {
    const http::Request r = request(method, target);
    http::Response w;
    resolveFrontDoor(mux, r).respond(r, w);
  }
  // The 301, the preflight and the 400 are absent here although they are counted below: the hook
  // runs for matched routes alone, the counters for every answer sent.
  EXPECT_EQ(hooked, (std::vector<std::string>{"GET GET /api/interfaces/{name} 200",
                                              "HEAD GET /api/interfaces/{name} 200",
                                              "POST POST /api/interfaces/{name}/mtu 500", "GET / 200"}));
  // GET eth0 and HEAD eth1 add up under one pattern, since the concrete interface name and the
  // HEAD method don't open a counter of their own.
  EXPECT_EQ(statsOf(mux, "GET /api/interfaces/{name}")->answered(200), 2u);
  EXPECT_EQ(statsOf(mux, "POST /api/interfaces/{name}/mtu")->answered(500), 1u);
  EXPECT_EQ(statsOf(mux, "/")->answered(200), 1u);
  // Answers without a route are kept under fixed names instead of the raw target, so unknown
  // targets can't add new entries to the statistics.
  EXPECT_EQ(statsOf(mux, "(redirect)")->answered(301), 1u);
  EXPECT_EQ(statsOf(mux, "OPTIONS")->answered(200), 1u);
  EXPECT_EQ(statsOf(mux, "(unmatched)")->answered(400), 1u);
}

TEST(RouteCounting, LatencyFallsInTheFirstBucketThatHoldsIt) {
  RouteStats s;
  s.record(200, 50us);   // <= 0.0001
  s.record(200, 100us);  // on the bound: still the first bucket
  s.record(404, 3ms);    // <= 0.005
  s.record(200, 20s);    // above the last bound
  // Counts are per bucket and not cumulative: 50us and 100us fall in the first one, and the slower
  // samples don't show up in it.
  EXPECT_EQ(s.inBucket(0), 2u);
  EXPECT_EQ(s.inBucket(5), 1u);
  // The index one past the last bound is valid and holds what exceeds all bounds, here the 20s
  // sample.
  EXPECT_EQ(s.inBucket(RouteStats::kBuckets.size()), 1u);
  EXPECT_EQ(s.answered(200), 3u);
  EXPECT_EQ(s.answered(404), 1u);
  // A status that was never recorded reads as zero and is no error.
  EXPECT_EQ(s.answered(42), 0u);
  // The sum is 0.00005 + 0.0001 + 0.003 + 20 = 20.00315 seconds; it covers every status, the 404
  // too, and the tolerance absorbs floating-point rounding.
  EXPECT_NEAR(s.latencySumSeconds(), 20.00315, 1e-9);
}

TEST(Metrics, PageOfTwoLinksAndOneRoute) {
  network::InterfaceInfo eth0;
  eth0.Name = "eth0";
  eth0.Type = "veth";
  eth0.State = "UP";
  // Differs from State on purpose: the page must show admin_up 1 next to oper_up 0, so neither
  // gauge can be derived from the other's field.
  eth0.OperState = "LOWER-LAYER-DOWN";
  eth0.MTU = 1500;
  eth0.Role = "WAN";
  // Eight different values make a mix-up of counters visible: the first must come out as received
  // bytes, the last as transmit drops.
  eth0.Stats = {1, 2, 3, 4, 5, 6, 7, 8};
  network::InterfaceInfo vlan = eth0;
  // Holds each character that needs care in a label value: the quote, backslash and newline are
  // escaped, and the byte 0xff, invalid in UTF-8, becomes the replacement character EF BF BD.
  vlan.Name = "we\"ird\\\n\xff";
  vlan.IsVLAN = true;
  // An empty role is still written as role="", so both links carry the same set of labels.
  vlan.Role = "";
  vlan.State = "DOWN";
  vlan.OperState = "UP";
  const std::vector<network::InterfaceInfo> links{eth0, vlan};
  RouteStats stats;
  // 300us lies between the bounds 0.00025 and 0.0005, and 2s between 1 and 2.5; the bucket lines
  // expected below depend on these positions.
  stats.record(200, 300us);
  stats.record(500, 2s);

  MetricsInput in;
  in.version = "1.2.3-1";
  // Links and route statistics are handed over as pointers, so both objects must outlive the
  // rendering.
  in.interfaces = &links;
  in.routes = {{"GET /api/interfaces", &stats}};
  in.process.openFds = 9;
  const std::string page = renderMetrics(in);
  // Each entry is a piece that must occur somewhere on the page. A leading newline ties it to the
  // start of a line, and entries of several lines also fix their order. Buckets are cumulative
  // here, unlike inBucket: le="0.0005" counts 1, le="2.5" counts 2, and +Inf equals the total
  // count.
  for (const char* want : {
           "# HELP corvane_router_build_info The running build; always 1.\n"
           "# TYPE corvane_router_build_info gauge\ncorvane_router_build_info{version=\"1.2.3-1\"} 1\n",
           "\ncorvane_router_interfaces 2\n",
           "\ncorvane_router_vlans 1\n",
           "# TYPE corvane_router_interface_receive_bytes_total counter\n"
           "corvane_router_interface_receive_bytes_total{interface=\"eth0\",role=\"WAN\"} 1\n"
           "corvane_router_interface_receive_bytes_total{interface=\"we\\\"ird\\\\\\n\xEF\xBF\xBD\",role="
           "\"\"} 1\n",
           "\ncorvane_router_interface_transmit_drops_total{interface=\"eth0\",role=\"WAN\"} 8\n",
           "\ncorvane_router_interface_admin_up{interface=\"eth0\",role=\"WAN\"} 1\n",
           "\ncorvane_router_interface_oper_up{interface=\"eth0\",role=\"WAN\"} 0\n",
           "\ncorvane_router_interface_mtu_bytes{interface=\"eth0\",role=\"WAN\"} 1500\n",
           "\ncorvane_router_interface_info{interface=\"eth0\",role=\"WAN\",type=\"veth\",operstate=\"LOWER-"
           "LAYER-DOWN\"} 1\n",
           "\ncorvane_router_http_requests_total{route=\"GET /api/interfaces\",code=\"200\"} 1\n"
           "corvane_router_http_requests_total{route=\"GET /api/interfaces\",code=\"500\"} 1\n",
           "\ncorvane_router_http_request_duration_seconds_bucket{route=\"GET "
           "/api/interfaces\",le=\"0.00025\"} 0\n"
           "corvane_router_http_request_duration_seconds_bucket{route=\"GET /api/interfaces\",le=\"0.0005\"} "
           "1\n",
           "\ncorvane_router_http_request_duration_seconds_bucket{route=\"GET /api/interfaces\",le=\"1\"} "
           "1\n",
           "\ncorvane_router_http_request_duration_seconds_bucket{route=\"GET /api/interfaces\",le=\"2.5\"} "
           "2\n",
           "\ncorvane_router_http_request_duration_seconds_bucket{route=\"GET /api/interfaces\",le=\"+Inf\"} "
           "2\n"
           "corvane_router_http_request_duration_seconds_sum{route=\"GET /api/interfaces\"} 2.0003\n"
           "corvane_router_http_request_duration_seconds_count{route=\"GET /api/interfaces\"} 2\n",
           "# TYPE process_open_fds gauge\nprocess_open_fds 9\n",
       })
    EXPECT_NE(page.find(want), std::string::npos) << want << "\nin\n" << page;
  // The Prometheus text format wants a line feed after the last line as well.
  EXPECT_TRUE(page.ends_with('\n'));
}

TEST(Audit, OnlyChangesUnderApi) {
  struct Case {
    const char* method;
    const char* pattern;
    bool changes;
  };
  // Method and pattern decide together. PATCH counts although its pattern names no method, POST on
  // "/" doesn't since it lies outside /api/, and /apix shows that the slash belongs to the prefix.
  for (const auto& c : std::vector<Case>{{"POST", "POST /api/vlans", true},
                                         {"DELETE", "DELETE /api/vlans/{name}", true},
                                         {"PUT", "PUT /api/dhcp", true},
                                         {"PATCH", "/api/", true},
                                         {"GET", "GET /api/vlans", false},
                                         {"HEAD", "GET /api/vlans", false},
                                         {"OPTIONS", "OPTIONS", false},
                                         {"POST", "/", false},
                                         {"POST", "POST /apix", false},
                                         {"GET", "GET /metrics", false}})
    EXPECT_EQ(changesState(c.method, c.pattern), c.changes) << c.method << " " << c.pattern;
}

TEST(Audit, BodyEssentialsHideSecretsAndStayShort) {
  struct Case {
    std::string body, want;
  };
  const std::string longText(80, 'a');
  // Secret keys match in any letter case, and their value is masked whatever its type, except that
  // null stays null. Output keys come sorted by byte, so "Token" precedes "api_key". Strings are
  // cut after 64 characters and arrays after 8 elements, so ten numbers end in "… 2 more". A body
  // that doesn't parse is given by size alone, which keeps "token=abc" out of the log.
  for (const auto& c : std::vector<Case>{
           {"", "-"},
           {" \n", "-"},
           {"null", "null"},
           {R"({"mtu": 1500, "name": "eth0"})", R"({"mtu":1500,"name":"eth0"})"},
           {R"({"Token":"t","api_key":"k","psk":null,"inner":{"PassWord":[1]},"keep":"me"})",
            R"({"Token":"***","api_key":"***","inner":{"PassWord":"***"},"keep":"me","psk":null})"},
           {R"({"d":")" + longText + "\"}", R"({"d":")" + std::string(64, 'a') + "…\"}"},
           {"[1,2,3,4,5,6,7,8,9,10]", R"([1,2,3,4,5,6,7,8,"… 2 more"])"},
           {"{\"d\":\"a\\nb\"}", R"({"d":"a\nb"})"},
           {"{\"d\":\"\xff\"}", "(9 bytes, not JSON)"},  // nlohmann refuses invalid UTF-8
           {"token=abc", "(9 bytes, not JSON)"},
           // Rendering recurses: a hostile nesting must not overflow the stack.
           {std::string(200000, '[') + std::string(200000, ']'), "(400000 bytes, nested too deep)"},
           {"{\"a\":\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"}", "{\"a\":\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"}"},
       })
    EXPECT_EQ(bodyEssentials(c.body), c.want) << c.body;
  // Checks only the length in bytes, not the text: one very long number may not stretch the line
  // either.
  EXPECT_LE(bodyEssentials("[" + std::string(2000, '1') + "]").size(), 1024u + 3);
}

TEST(Audit, LineSaysWhoWhatAndHowItEnded) {
  http::Response ok;
  ok.status = 200;
  // The query is dropped from the logged target, so token=q doesn't appear in the line.
  EXPECT_EQ(auditLine(request("POST", "/api/interfaces/eth0/mtu?token=q", R"({"mtu":1400})"), ok),
            R"(audit: 10.0.0.2 POST /api/interfaces/eth0/mtu {"mtu":1400} -> 200)");
  http::Response failed;
  failed.status = 500;
  // Of a failed answer's body only the message is taken. It is quoted with its newline escaped, so
  // the entry remains a single line.
  failed.body = "{\"error\":true,\"message\":\"operation not permitted\\n<x>\"}\n";
  http::Request r = request("DELETE", "/api/vlans/eth0.10");
  // An empty address is written as "-", as is the empty body, so the fields of the line keep their
  // places.
  r.remoteAddress.clear();
  EXPECT_EQ(auditLine(r, failed),
            R"(audit: - DELETE /api/vlans/eth0.10 - -> 500: "operation not permitted\n<x>")");
  http::Request big = request("PUT", "/api/firewall");
  // The flag takes precedence over the body: it is empty here, yet the line says "(too large)" and
  // not "-".
  big.bodyTooLarge = true;
  EXPECT_EQ(auditLine(big, ok), "audit: 10.0.0.2 PUT /api/firewall (too large) -> 200");
  // The optional third argument goes between address and method; without it, as above, no
  // placeholder is left.
  EXPECT_EQ(auditLine(request("DELETE", "/api/vlans/eth0.10"), ok, "token#7"),
            "audit: 10.0.0.2 token#7 DELETE /api/vlans/eth0.10 - -> 200");
  EXPECT_EQ(auditLine(request("DELETE", "/api/vlans/eth0.10"), ok, "noc-desk"),
            "audit: 10.0.0.2 noc-desk DELETE /api/vlans/eth0.10 - -> 200");
}

}  // namespace
}  // namespace corvane::api
