// Hostile requests against the real binary: malformed request lines,
// oversized heads and bodies, deep JSON, invalid UTF-8, zero bytes, encoded
// slashes and traversal attempts. Each gets a sane answer, and after each a
// plain request on a fresh connection still succeeds.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/harness.hpp"

namespace corvane::api {
namespace {

using nlohmann::json;
using namespace std::string_literals;
using namespace std::chrono_literals;

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ready()) << server.why(); }

  // The server still answers a plain request, and has not died.
  void expectStillServing(std::string_view after) {
    auto r = test::http(port, "GET", "/api/system/status");
    EXPECT_EQ(r.status, 200) << "after " << after << ": " << r.error;
    EXPECT_TRUE(server.process.running()) << "after " << after << "\n" << server.why();
  }

  static std::string errorMessage(const test::HttpResponse& r) {
    auto body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || body.value("error", false) != true || !body["message"].is_string()) return "<no error body>";
    return body["message"].get<std::string>();
  }

  test::LocalServer server;
  const std::uint16_t port = server.port;
};

// Requests the HTTP server refuses before any handler: 400 or 431 and the
// connection closed.
TEST_F(HostileTest, MalformedHeadsAreRefusedAndTheConnectionClosed) {
  const std::string big(1 << 20, 'a');
  struct Case {
    std::string name;
    std::string raw;
    int status;
    bool closes = true;
  };
  const Case cases[] = {
      {"garbage line", "GARBAGE\r\n\r\n", 400},
      {"HTTP/0.9 line", "GET /\r\n\r\n", 400},
      {"two spaces", "GET  / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"bad version", "GET / HTTP/x.y\r\nHost: x\r\n\r\n", 400},
      {"control byte in method", "G\x01T / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"zero byte in target", "GET /a\0b HTTP/1.1\r\nHost: x\r\n\r\n"s, 400},
      {"space in target", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"no colon in header", "GET / HTTP/1.1\r\nHost: x\r\nnocolon\r\n\r\n", 400},
      {"zero byte in header", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n"s, 400},
      {"missing Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"bad Content-Length", "POST /api/vlans HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400},
      {"two Content-Lengths", "POST /api/vlans HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"bad chunk size", "POST /api/vlans HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"relative target", "GET ../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 400, false},
      {"1 MiB header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", 431},
      {"many headers", [] {
         std::string s = "GET / HTTP/1.1\r\nHost: x\r\n";
         for (int i = 0; i < 100000; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
         return s + "\r\n";
       }(), 431},
      {"1 MiB target", "GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    test::Connection conn(port);
    ASSERT_TRUE(conn.connected());
    conn.send(c.raw);
    auto r = conn.readResponse();
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.error;
    if (c.closes) {
      EXPECT_TRUE(conn.waitClosed(5s)) << c.name << ": connection left open";
    }
    expectStillServing(c.name);
  }
}

// A body far over the limit gets the handler's own 400 answer, declared or
// chunked, and the client that keeps sending is cut off, not the server.
TEST_F(HostileTest, TenMegabyteBodiesGetTheHandlersAnswer) {
  const std::size_t size = 10 << 20;
  const std::string chunk(64 * 1024, ' ');
  for (bool chunked : {false, true}) {
    const std::string what = chunked ? "chunked 10 MB" : "10 MB";
    test::Connection conn(port);
    ASSERT_TRUE(conn.connected());
    std::string head = "POST /api/interfaces/lo/metadata HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    ASSERT_TRUE(conn.send(head));
    std::thread sender([&] {
      std::string piece = "{\"role\":\"" + chunk.substr(9);
      for (std::size_t sent = 0; sent < size; sent += chunk.size()) {
        std::string bytes = sent == 0 ? piece : chunk;
        if (chunked) bytes = fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes);
        if (!conn.send(bytes)) return;  // cut off: expected
      }
      if (chunked) conn.send("0\r\n\r\n");
    });
    auto r = conn.readResponse(false, 30s);
    sender.join();
    EXPECT_EQ(r.status, 400) << what << ": " << r.error;
    EXPECT_EQ(errorMessage(r), "invalid request body") << what;
    EXPECT_EQ(r.header("Connection"), "close") << what;
    expectStillServing(what);
  }
  // Nothing of it reached the store: lo keeps its default role.
  auto r = test::http(port, "GET", "/api/interfaces/lo");
  EXPECT_EQ(json::parse(r.body, nullptr, false).value("role", "?"), "LOOPBACK") << r.body;
}

// Bodies that a JSON parser can choke on: each answered 200 or 400 as
// decoding allows, never a crash or a hang.
TEST_F(HostileTest, HostileJsonBodies) {
  const auto deep = [](std::size_t n, std::string_view inner = {}) {
    return std::string(n, '[') + std::string(inner) + std::string(n, ']');
  };
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string role;  // the role stored afterwards, when 200
  };
  const Case cases[] = {
      {"deep unclosed arrays", std::string(400000, '['), 400, ""},
      {"deep unclosed objects", [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "{\"a\":";
         return s;
       }(), 400, ""},
      {"deep arrays as the body", deep(200000), 400, ""},
      {"deep arrays in an unknown member", "{\"x\":" + deep(200000) + ",\"role\":\"deep\"}", 200, "deep"},
      {"deep arrays in a known member", "{\"role\":" + deep(100000) + "}", 400, ""},
      {"invalid UTF-8 in a value", "{\"role\":\"a\xff\xfe" "b\"}", 200, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"invalid UTF-8 in a key", "{\"r\xc3\x28le\":\"x\",\"role\":\"utf\"}", 200, "utf"},
      {"lone surrogate escape", "{\"role\":\"\\ud800x\"}", 200, "\xEF\xBF\xBDx"},
      {"zero byte escaped", "{\"role\":\"a\\u0000b\"}", 200, "a\0b"s},
      {"raw zero byte", "{\"role\":\"a\0b\"}"s, 400, ""},
      {"huge number", "{\"role\":1" + std::string(100000, '0') + "}", 400, ""},
      {"many keys", [] {
         std::string s = "{";
         for (int i = 0; i < 50000; ++i) s += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
         return s + "\"role\":\"many\"}";
       }(), 200, "many"},
      {"byte-order mark", "\xEF\xBB\xBF{\"role\":\"bom\"}", 400, ""},
  };
  for (const auto& c : cases) {
    auto r = test::http(port, "POST", "/api/interfaces/lo/metadata", c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.error << " " << r.body.substr(0, 200);
    if (c.status == 400) {
      EXPECT_EQ(errorMessage(r), "invalid request body") << c.name;
    }
    if (c.status == 200 && r.status == 200) {
      auto got = test::http(port, "GET", "/api/interfaces/lo");
      EXPECT_EQ(json::parse(got.body, nullptr, false).value("role", "?"), c.role) << c.name;
    }
    expectStillServing(c.name);
  }
}

// Names with zero bytes, encoded slashes and dot segments stay one opaque
// name: never cut short to another link, never a path on disk.
TEST_F(HostileTest, OddNamesStayOneOpaqueName) {
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"GET", "/api/interfaces/lo%00", "", 404},
      {"GET", "/api/interfaces/lo%00x", "", 404},
      {"GET", "/api/interfaces/lo%2F", "", 404},
      {"GET", "/api/interfaces/lo%2Fstate", "", 404},
      {"GET", "/api/interfaces/%2e%2e", "", 404},
      {"GET", "/api/interfaces/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd", "", 404},
      {"POST", "/api/interfaces/lo%00/state", R"({"state":"down"})", 500},
      {"POST", "/api/interfaces/lo%2F/mtu", R"({"mtu":1280})", 500},
      {"POST", "/api/interfaces/lo%00/ip", R"({"ip":"10.9.9.9/32"})", 500},
      {"DELETE", "/api/vlans/lo%00", "", 500},
      {"DELETE", "/api/vlans/..%2F..%2Flo", "", 500},
      {"POST", "/api/vlans", R"({"parent_name":"lo\u0000x","vlan_id":5})", 500},
      {"POST", "/api/vlans", R"({"parent_name":"lo","vlan_id":5,"name":"v\u0000lo"})", 500},
      {"GET", "/api/interfaces/%zz", "", 404},
  };
  for (const auto& c : cases) {
    auto r = test::http(port, c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body;
    EXPECT_NE(errorMessage(r), "<no error body>") << c.method << " " << c.path;
    expectStillServing(c.path);
  }
  // lo was never touched through a name that merely starts with it.
  auto lo = json::parse(test::http(port, "GET", "/api/interfaces/lo").body, nullptr, false);
  EXPECT_EQ(lo.value("state", ""), "UP");
  EXPECT_EQ(lo.value("mtu", 0), 65536);
  EXPECT_EQ(test::ipJson("-4 addr show dev lo").dump().find("10.9.9.9"), std::string::npos);

  // Metadata keeps any name as given, only as a key in its one file.
  const std::string names[] = {"..%2F..%2Fpwned", "a%00b", "%2Fetc%2Fpasswd"};
  for (const auto& n : names) {
    auto r = test::http(port, "POST", "/api/interfaces/" + n + "/metadata", R"({"role":"odd"})");
    EXPECT_EQ(r.status, 200) << n << ": " << r.body;
  }
  auto stored = json::parse(test::readFile(server.dir.file("meta.json")), nullptr, false);
  ASSERT_TRUE(stored.is_object());
  EXPECT_TRUE(stored["interfaces"].contains("../../pwned"));
  EXPECT_TRUE(stored["interfaces"].contains("a\0b"s));
  EXPECT_TRUE(stored["interfaces"].contains("/etc/passwd"));
  EXPECT_FALSE(std::filesystem::exists(server.dir.path() + "/../pwned"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(server.dir.path())) ++files;
  EXPECT_EQ(files, 1u);
}

// Traversal attempts on the console's files: redirects to the clean path or
// 404, never a file from outside the compiled-in tree.
TEST_F(HostileTest, TraversalAttemptsServeNothingFromDisk) {
  struct Case {
    std::string path;
    int status;
    std::string location;
  };
  const Case cases[] = {
      {"/../../etc/passwd", 301, "/etc/passwd"},
      {"/fonts/../../../etc/passwd", 301, "/etc/passwd"},
      {"/./app.js", 301, "/app.js"},
      {"//etc/passwd", 301, "/etc/passwd"},
      {"/etc/passwd", 404, ""},
      {"/%2e%2e/%2e%2e/etc/passwd", 404, ""},
      {"/..%2f..%2fetc%2fpasswd", 404, ""},
      {"/..%5c..%5cetc%5cpasswd", 404, ""},
      {"/..\\..\\etc\\passwd", 404, ""},
      {"/app.js%00.html", 404, ""},
      {"/proc/self/environ", 404, ""},
      {"/static/index.html", 301, "./"},
      {"/static/app.js", 404, ""},
      {"/api/../../../etc/shadow", 301, "/etc/shadow"},
  };
  for (const auto& c : cases) {
    auto r = test::http(port, "GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path << ": " << r.error;
    if (!c.location.empty()) {
      EXPECT_EQ(r.header("Location"), c.location) << c.path;
    }
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << c.path;
    expectStillServing(c.path);
  }
}

}  // namespace
}  // namespace corvane::api
