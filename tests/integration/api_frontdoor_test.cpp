// The front door over real HTTP against the real binary, in the test's own
// network namespace (scripts/netns-run).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/harness.hpp"

namespace corvane::api {
namespace {

using nlohmann::json;

// Sends HTTP requests over TCP to a running server and checks status lines, headers and bodies as
// a client receives them. The fixture gives each test its own server, stops the test if that
// server is not ready, and sends requests through http() to its port. Requests that need an exact
// request line or body framing are written out as raw text instead. The cross-site test does
// without the fixture because its server needs extra flags. Both kinds of test also read the
// server's metadata file, to tell a stored change from one that was merely acknowledged.
class FrontDoorTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no request goes to a server that never
  // came up.
  void SetUp() override { ASSERT_TRUE(server.ready()) << server.why(); }

  test::HttpResponse http(std::string_view method, std::string_view path, std::string_view body = {},
                          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return test::http(port, method, path, body, headers);
  }

  static void expectCORS(const test::HttpResponse& r, std::string_view what) {
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*") << what;
    EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, DELETE, OPTIONS, PUT") << what;
    EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type, Authorization") << what;
    // Comparing the value alone would not reveal a header sent twice, and browsers reject a
    // response with two allowed origins.
    EXPECT_EQ(r.headerCount("Access-Control-Allow-Origin"), 1u) << what;
  }

  test::LocalServer server;
  // Must stay below server: members are initialised in declaration order, and this one reads
  // server.port.
  const std::uint16_t port = server.port;
};

TEST_F(FrontDoorTest, PreflightAndCrossOriginHeaders) {
  // A preflight is answered whether or not the path exists, so /nowhere gets the same empty 200 as
  // a real endpoint.
  for (std::string_view path : {"/nowhere", "/api/vlans", "/api/interfaces/lo/state"}) {
    auto r = http("OPTIONS", path, {}, {{"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "") << path;
    expectCORS(r, path);
  }
  struct Case {
    std::string method;
    std::string path;
    int status;
  };
  // Methods are case-sensitive: "options" is no preflight and ends as a 404. A trailing slash
  // makes /api/vlans/ a different, unknown path, while a doubled slash is redirected to the tidy
  // form.
  const Case cases[] = {
      {"options", "/api/vlans", 404},  {"PUT", "/api/vlans", 404},      {"GET", "/api/vlans/", 404},
      {"GET", "/api/nothing", 404},    {"GET", "/static/app.js", 404},  {"GET", "/index.html", 301},
      {"GET", "/api//vlans", 301},     {"GET", "/app.js", 200},         {"GET", "/", 200},
      {"GET", "/api/interfaces", 200}, {"GET", "/api/interfaces/nosuchlink", 404},
  };
  for (const auto& c : cases) {
    auto r = http(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    // Redirects and 404s need the CORS headers too, or a script on another origin could not read
    // the status.
    expectCORS(r, c.path);
  }
}

TEST_F(FrontDoorTest, ConsoleAnswers) {
  auto r = http("GET", "/api/vlans/");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");

  r = http("GET", "/index.html");
  // Relative targets resolve against the requested path: "./" from /index.html gives /, and
  // "../app.js" from /app.js/ gives /app.js.
  EXPECT_EQ(r.header("Location"), "./");
  r = http("GET", "/app.js/");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.header("Location"), "../app.js");
  // Dot segments are folded before routing, so /a/../api/vlans becomes /api/vlans, and the query
  // has to survive the redirect.
  r = http("GET", "/a/../api/vlans?x=1");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.header("Location"), "/api/vlans?x=1");

  // The request line carries an absolute URL, as sent to a proxy. The server must route on its
  // path part alone. With no VLANs present the list is null.
  r = test::httpRequest(port, "GET http://gw/api/vlans HTTP/1.1\r\nHost: gw\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null\n");

  r = http("GET", "/");
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(r.hasHeader("Last-Modified"));
  const std::string page = r.body;
  // Both ends of a byte range are inclusive, so 0-4 means five bytes, the same as substr(0, 5).
  r = http("GET", "/", {}, {{"Range", "bytes=0-4"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, page.substr(0, 5));
  EXPECT_EQ(r.header("Content-Range"), "bytes 0-4/" + std::to_string(page.size()));
  // Valid offsets end at size - 1, so a range starting at size has nothing to return. The 416
  // still reports the full length.
  r = http("GET", "/", {}, {{"Range", "bytes=" + std::to_string(page.size()) + "-"}});
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(r.header("Content-Range"), "bytes */" + std::to_string(page.size()));

  r = test::httpRequest(port, "HEAD /app.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("Content-Type"), "text/javascript; charset=utf-8");
  // HEAD has to announce the length a GET would deliver, although it sends no body itself.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(http("GET", "/app.js").body.size()));
}

TEST_F(FrontDoorTest, JSONAnswersOverTheWire) {
  auto r = http("GET", "/api/interfaces/lo");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_TRUE(r.body.starts_with("{\"index\":"));
  EXPECT_TRUE(r.body.ends_with("}\n") && !r.body.ends_with("\n\n"));

  r = test::httpRequest(port, "HEAD /api/interfaces HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, "");

  r = http("GET", "/api/interfaces/nosuchlink");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{\"error\":true,\"message\":\"interface nosuchlink not found\"}\n");

  r = http("POST", "/api/interfaces/lo/ip", R"({"ip":"<1>&"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("\\u003c1\\u003e\\u0026"), std::string::npos) << r.body;

  // %2F is decoded only after the path is split. Otherwise eth/9 would become two segments and
  // miss the route.
  r = http("POST", "/api/interfaces/eth%2F9/metadata", R"({"role":"WAN","description":"d"})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"description\":\"d\",\"name\":\"eth/9\",\"role\":\"WAN\",\"success\":true}\n");
  json file = json::parse(test::readFile(server.dir.file("meta.json")), nullptr, false);
  EXPECT_EQ(file["interfaces"]["eth/9"]["role"], "WAN");
}

TEST_F(FrontDoorTest, BodiesOverOneMebibyteAreRefused) {
  // The padding alone is 1,048,576 bytes and the JSON around it adds 23. The state is valid, so
  // the size is what gets this refused.
  const std::string big = R"({"state":"up","pad":")" + std::string(1 << 20, 'x') + "\"}";
  auto r = http("POST", "/api/interfaces/lo/state", big);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":true,\"message\":\"invalid request body\"}\n");

  r = http("POST", "/api/interfaces/lo/ip", R"({"ip":")" + std::string(1 << 20, '1') + "\"}");
  EXPECT_EQ(r.status, 400);
  // This endpoint reports an oversized body with the same message as a missing address.
  EXPECT_EQ(r.body, "{\"error\":true,\"message\":\"missing or invalid 'ip' parameter\"}\n");

  // Chunked bodies are read like any other.
  r = test::httpRequest(port,
                        "POST /api/interfaces/lo/metadata HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n"
                        "6\r\n{\"role\r\n8\r\n\":\"LAN\"}\r\n0\r\n\r\n");
  // The chunks of 6 and 8 bytes join into the 14-byte {"role":"LAN"}, split in the middle of the
  // key. The description was not sent and comes back empty.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"description\":\"\",\"name\":\"lo\",\"role\":\"LAN\",\"success\":true}\n");
  EXPECT_TRUE(server.process.running());
}

// Without tokens, a page of another site (a cross-origin text/plain POST
// needs no preflight) or a name pointed here by one cannot change the
// router; reads stay open, the console's own requests and the flags' origins
// and hosts go through.
TEST(CrossSite, ChangesOnlyFromThisRouterOrWhatTheFlagsAllow) {
  // The space after the comma, the empty entry and the trailing space are deliberate: the entries
  // around them must still match.
  test::LocalServer server({}, {"-allow-origin", "https://nms.example:8443, http://10.9.9.9", "-allow-host",
                                "router.lan,,gw.example "});
  ASSERT_TRUE(server.ready()) << server.why();
  const std::string own = "127.0.0.1:" + std::to_string(server.port);
  struct Case {
    const char* what;
    std::string host;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // Host names match regardless of case, and router.lan is accepted with a port the flag does not
  // give. In the rebinding row Origin and Host agree and the browser reports same-origin, so the
  // unlisted host name is all that gives it away.
  const Case cases[] = {
      {"the console's own page", own, {{"Origin", "http://" + own}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"a script without Origin", own, {}, 200},
      {"localhost", "localhost:" + std::to_string(server.port), {{"Origin", "http://localhost:" + std::to_string(server.port)}}, 200},
      {"a listed origin", own, {{"Origin", "https://nms.example:8443"}, {"Sec-Fetch-Site", "cross-site"}}, 200},
      {"the second listed origin", own, {{"Origin", "http://10.9.9.9"}}, 200},
      {"a listed host", "router.lan:8080", {{"Origin", "http://router.lan:8080"}}, 200},
      {"the second listed host", "GW.example", {}, 200},
      {"another site's page", own, {{"Origin", "https://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"another site, no Origin", own, {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"DNS rebinding", "evil.example:" + std::to_string(server.port),
       {{"Origin", "http://evil.example:" + std::to_string(server.port)}, {"Sec-Fetch-Site", "same-origin"}}, 403},
  };
  const std::string metaFile = server.dir.file("meta.json");
  for (const auto& c : cases) {
    auto headers = c.headers;
    headers.emplace_back("Host", c.host);
    headers.emplace_back("Content-Type", "text/plain");
    // Each request stores its own label as the description. An accepted change can thus be found
    // in the file by that label, and a refused one must leave the file exactly as it was.
    const std::string before = test::readFile(metaFile);
    auto r = test::http(server.port, "POST", "/api/interfaces/lo/metadata",
                        R"({"role":"LAN","description":")" + std::string(c.what) + "\"}", headers);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*") << c.what;
    if (c.status == 403) {
      EXPECT_EQ(r.raw.substr(0, r.raw.find("\r\n")), "HTTP/1.1 403 Forbidden") << c.what;
      EXPECT_EQ(test::readFile(metaFile), before) << c.what << ": the change went through";
      const json body = json::parse(r.body, nullptr, false);
      EXPECT_EQ(body["error"], true) << c.what;
      // The refusal names the flag that would admit the request: -allow-host for an unknown host
      // name, -allow-origin for a foreign page.
      EXPECT_NE(body["message"].get<std::string>().find(c.host.starts_with("evil") ? "-allow-host" : "-allow-origin"),
                std::string::npos)
          << c.what << ": " << r.body;
    } else {
      EXPECT_NE(test::readFile(metaFile).find(c.what), std::string::npos) << c.what;
    }
  }

  // Reads answer every site as before, rebinding names included.
  for (const auto& [method, path] : {std::pair{"GET", "/api/interfaces/lo"}, std::pair{"HEAD", "/api/vlans"},
                                     std::pair{"OPTIONS", "/api/interfaces/lo/metadata"}}) {
    auto r = test::http(server.port, method, path, {},
                        {{"Host", "evil.example"}, {"Origin", "https://evil.example"}, {"Sec-Fetch-Site", "cross-site"}});
    EXPECT_EQ(r.status, 200) << method << " " << path;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*") << method << " " << path;
  }
}

}  // namespace
}  // namespace corvane::api
