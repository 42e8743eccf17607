// Access tokens against the real binary, in the test's own network
// namespace: every route refused without a right token, rotation on SIGHUP,
// which origins may read answers, the brake on wrong tokens and the
// start-up refusals. curl is the client, bound to a loopback address of its
// own per case, so one case's wrong tokens never lock out the next.
#include <sys/stat.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"

namespace corvane::api {
namespace {

using namespace std::chrono_literals;

// Distinctive, so a leak into a log line would be found.
constexpr const char* kFirst = "tok-first-5d1c0e";
constexpr const char* kSecond = "tok-second-a3b9f7";
// Not in the file SetUp writes, so it gets in only through the rotation. TearDown looks for it in
// the log of every test all the same.
constexpr const char* kThird = "tok-third-09e4c2";

// What one curl run left behind. The status is 0 when no HTTP answer came, because curl then
// prints 000.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  // Names are matched without regard to case and the first match wins. A header that is absent
  // gives an empty string, the same as one with an empty value, which is how the tests assert that
  // a header was not sent.
  std::string header(std::string_view name) const {
    std::string lower(name);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t pos = 0;
    while (pos < head.size()) {
      auto end = head.find('\n', pos);
      std::string line = head.substr(pos, end - pos);
      // The last line may lack its newline. Then end is npos and pos must jump to the end of the
      // text, since npos + 1 wraps to 0 and the loop would start over without end.
      pos = end == std::string::npos ? head.size() : end + 1;
      auto colon = line.find(':');
      // The status line, such as "HTTP/1.1 200 OK", and the blank line closing the head have no
      // colon and are passed over here.
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key != lower) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      return value;
    }
    return {};
  }
};

// Each test gets its own directory and server process. The server is declared after the directory
// and so is destroyed before it, while the token file still exists.
class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tokens = dir.file("tokens");
    writeTokens(std::string("# operators\n") + kFirst + "\n\n" + kSecond + "\n");
    server = std::make_unique<test::LocalServer>(
        std::string{}, std::vector<std::string>{"-token-file", tokens, "-allow-origin",
                                                "https://nms.example,https://other.example:8443"});
    ASSERT_TRUE(server->ready()) << server->why();
  }

  void TearDown() override {
    // TearDown also runs when SetUp failed early, and then there may be no server to ask.
    if (!server) return;
    const std::string log = server->why();
    for (const char* t : {kFirst, kSecond, kThird}) EXPECT_EQ(log.find(t), std::string::npos) << "token in the log";
  }

  // Sets the mode after every write, because the server refuses a token file that group or others
  // can read. The server learns of new content only by SIGHUP, which the caller has to send.
  void writeTokens(const std::string& content) {
    ASSERT_TRUE(test::writeFile(tokens, content));
    ::chmod(tokens.c_str(), 0600);
  }

  // One request with curl from source; token empty for none. The token goes
  // in a header file, as an operator should pass it.
  Answer request(const std::string& method, const std::string& path, const std::string& token,
                 const std::string& source = "127.0.0.1", const std::vector<std::string>& headers = {}) {
    // The status code is all that reaches standard output; head and body go to files that the next
    // request reuses. HEAD needs -I, as with -X HEAD curl would wait for a body that never comes.
    // Path and headers end up in single quotes in the shell command, so they must not contain one.
    std::string cmd = "curl -s -o " + dir.file("body") + " -D " + dir.file("head") +
                      " -w '%{http_code}' --max-time 10 --interface " + source +
                      (method == "HEAD" ? std::string(" -I") : " -X " + method);
    if (!token.empty()) {
      test::writeFile(dir.file("auth"), "Authorization: Bearer " + token + "\n");
      cmd += " -H @" + dir.file("auth");
    }
    for (const auto& h : headers) cmd += " -H '" + h + "'";
    // The body is one byte that is not JSON, and the audit check below relies on it. The explicit
    // -X keeps PUT and DELETE, where --data-binary alone would make the request a POST.
    if (method == "POST" || method == "PUT" || method == "DELETE") cmd += " --data-binary 'x'";
    cmd += " 'http://127.0.0.1:" + std::to_string(server->port) + path + "'";
    auto r = test::runCommand(cmd);
    Answer a;
    a.status = std::atoi(r.out.c_str());
    a.head = test::readFile(dir.file("head"));
    a.body = test::readFile(dir.file("body"));
    return a;
  }

  test::TempDir dir;
  std::string tokens;
  std::unique_ptr<test::LocalServer> server;
};

// A row of kRoutes. The order of the rows counts, since a row's index decides the source address
// it is tested from. The row with %61pi is /api with its "a" percent-encoded, which must not get
// past the token check.
struct Route {
  const char* method;
  const char* path;
};

// Every API route the server registers, and the metrics one.
constexpr Route kRoutes[] = {
    {"GET", "/api/system/status"},
    {"GET", "/api/routes"},
    {"GET", "/api/interfaces"},
    {"GET", "/api/interfaces/nosuchlink"},
    {"POST", "/api/interfaces/nosuchlink/state"},
    {"POST", "/api/interfaces/nosuchlink/mtu"},
    {"POST", "/api/interfaces/nosuchlink/ip"},
    {"DELETE", "/api/interfaces/nosuchlink/ip"},
    {"POST", "/api/interfaces/nosuchlink/metadata"},
    {"GET", "/api/vlans"},
    {"POST", "/api/vlans"},
    {"DELETE", "/api/vlans/nosuchlink"},
    {"GET", "/api/debian/config"},
    {"POST", "/api/debian/apply"},
    {"GET", "/api/checkpoint"},
    {"POST", "/api/checkpoint"},
    {"POST", "/api/checkpoint/confirm"},
    {"POST", "/api/checkpoint/rollback"},
    {"POST", "/api/checkpoint/extend"},
    {"POST", "/api/checkpoint/close"},
    {"GET", "/api/firewall"},
    {"PUT", "/api/firewall"},
    {"GET", "/api/firewall/preview"},
    {"POST", "/api/firewall/preview"},
    {"GET", "/api/firewall/counters"},
    {"PUT", "/api/firewall/forwarding"},
    {"GET", "/api/dhcp"},
    {"PUT", "/api/dhcp"},
    {"GET", "/api/dhcp/leases"},
    {"GET", "/api/dns"},
    {"PUT", "/api/dns"},
    {"GET", "/api/services"},
    {"GET", "/api/openapi.json"},
    {"HEAD", "/api/vlans"},
    {"GET", "/api/nothing"},
    {"GET", "/%61pi/vlans"},
    {"GET", "/metrics"},
};

// The text in what must begin with the method, because it also decides which checks run: a HEAD
// answer has no body to compare, so only its status and challenge are checked.
void expectRefused(const Answer& a, const std::string& what) {
  EXPECT_EQ(a.status, 401) << what;
  EXPECT_EQ(a.header("WWW-Authenticate"), "Bearer") << what;
  if (what.starts_with("HEAD")) return;
  EXPECT_EQ(a.header("Content-Type"), "application/json") << what;
  EXPECT_EQ(a.body, "{\"error\":true,\"message\":\"Unauthorized: a valid access token is required\"}\n") << what;
}

TEST_F(AccessTest, EveryRouteNeedsARightTokenAndRotationTakesEffect) {
  int n = 10;
  for (const auto& r : kRoutes) {
    const std::string what = std::string(r.method) + " " + r.path;
    const std::string source = "127.0.0." + std::to_string(n++);
    expectRefused(request(r.method, r.path, "", source), what + " without a token");
    expectRefused(request(r.method, r.path, "tok-wrong", source), what + " with a wrong token");
    // A right token with one more character must fail, which a comparison of the common prefix
    // alone would let through.
    expectRefused(request(r.method, r.path, std::string(kFirst) + "x", source), what + " with a longer token");
    for (const char* t : {kFirst, kSecond}) {
      auto a = request(r.method, r.path, t, source);
      // What a route answers to a right token depends on the route and on the meaningless body, so
      // only a refusal, a lock and no answer at all are ruled out.
      EXPECT_NE(a.status, 401) << what;
      EXPECT_NE(a.status, 429) << what;
      EXPECT_NE(a.status, 0) << what;
    }
  }
  // The audit trail names a token by its line in the file, never by itself.
  const std::string log = server->why();
  // The state route is the fifth row, so its source is 10 + 4 = 127.0.0.14. Moving rows in kRoutes
  // changes this address.
  EXPECT_NE(log.find("audit: 127.0.0.14 token#2 POST /api/interfaces/nosuchlink/state"), std::string::npos) << log;
  EXPECT_NE(log.find("audit: 127.0.0.14 token#4 POST /api/interfaces/nosuchlink/state"), std::string::npos) << log;
  // A refused request is audited too, without a token number. The one byte is the "x" that
  // request() sends.
  EXPECT_NE(log.find("audit: 127.0.0.14 POST /api/interfaces/nosuchlink/state (1 bytes, not JSON) -> 401"),
            std::string::npos)
      << log;

  // The console itself stays public.
  for (const char* path : {"/", "/app.js", "/js/api.js", "/js/signin.js"})
    EXPECT_EQ(request("GET", path, "").status, 200) << path;

  // Rotation: the first token goes, a third comes, without a restart.
  writeTokens(std::string(kSecond) + "\n" + kThird + "\n");
  ASSERT_TRUE(server->process.signal(SIGHUP));
  // The signal is handled at some later moment, so the log is polled for up to 100 times 50 ms,
  // about five seconds.
  for (int i = 0; i < 100 && server->why().find("Access tokens reloaded") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(server->why().find("Access tokens reloaded"), std::string::npos) << server->why();
  n = 100;
  for (const auto& r : kRoutes) {
    const std::string what = std::string(r.method) + " " + r.path;
    const std::string source = "127.0.0." + std::to_string(n++);
    expectRefused(request(r.method, r.path, kFirst, source), what + " with a rotated-out token");
    for (const char* t : {kSecond, kThird}) EXPECT_NE(request(r.method, r.path, t, source).status, 401) << what;
  }

  // A file that went bad on the way keeps the tokens in use.
  ::chmod(tokens.c_str(), 0644);
  ASSERT_TRUE(server->process.signal(SIGHUP));
  // Waits for the refusal to be logged before asking again; otherwise the request below could be
  // answered before the server had looked at the file.
  for (int i = 0; i < 100 && server->why().find("not reloaded") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(server->why().find("permissions 0644"), std::string::npos) << server->why();
  EXPECT_EQ(request("GET", "/api/vlans", kThird, "127.0.0.200").status, 200);
  EXPECT_TRUE(server->process.running());
}

TEST_F(AccessTest, OnlyListedOriginsGetCrossOriginHeaders) {
  struct Case {
    const char* origin;
    bool listed;
  };
  const Case cases[] = {
      {"https://nms.example", true},      {"https://other.example:8443", true},
      {"https://evil.example", false},    {"https://nms.example:443", false},
      {"http://nms.example", false},      {"null", false},
  };
  for (const auto& c : cases) {
    const std::string origin = std::string("Origin: ") + c.origin;
    // A browser sends its preflight without credentials, so this request carries no token and must
    // still get 200.
    auto pre = request("OPTIONS", "/api/vlans", "", "127.0.0.1",
                       {origin, "Access-Control-Request-Method: POST",
                        "Access-Control-Request-Headers: authorization,content-type"});
    EXPECT_EQ(pre.status, 200) << c.origin;
    // Expected for unlisted origins as well: a cache must not hand the answer for one origin to
    // another.
    EXPECT_EQ(pre.header("Vary"), "Origin") << c.origin;
    EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), c.listed ? c.origin : "") << c.origin;
    if (c.listed) {
      EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
      EXPECT_EQ(pre.header("Access-Control-Allow-Methods"), "GET, POST, DELETE, OPTIONS, PUT");
    }
    auto get = request("GET", "/api/vlans", kFirst, "127.0.0.1", {origin});
    // An unlisted origin does not make the request fail. The browser withholds the answer from the
    // page because the allowing header is missing.
    EXPECT_EQ(get.status, 200) << c.origin;
    EXPECT_EQ(get.header("Access-Control-Allow-Origin"), c.listed ? c.origin : "") << c.origin;
  }
  auto none = request("GET", "/app.js", "");
  EXPECT_EQ(none.header("Access-Control-Allow-Origin"), "");
}

TEST_F(AccessTest, TenWrongTokensFromOneAddressGet429) {
  const std::string attacker = "127.0.0.66";
  // The tenth wrong token still gets 401; the lock shows on the eleventh request, even though that
  // one brings a right token.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(request("GET", "/api/vlans", "guess" + std::to_string(i), attacker).status, 401) << i;
  auto locked = request("GET", "/api/vlans", kFirst, attacker);
  EXPECT_EQ(locked.status, 429);
  const int retry = std::atoi(locked.header("Retry-After").c_str());
  // The lock lasts a minute. The range 56 to 60 leaves a few seconds for the curl runs since it
  // began.
  EXPECT_GT(retry, 55);
  EXPECT_LE(retry, 60);
  EXPECT_NE(locked.body.find("\"error\":true"), std::string::npos) << locked.body;
  // Nobody else is held back, and the console still loads for the locked one.
  EXPECT_EQ(request("GET", "/api/vlans", kFirst, "127.0.0.67").status, 200);
  EXPECT_EQ(request("GET", "/api/vlans", kSecond, "127.0.0.1").status, 200);
  EXPECT_EQ(request("GET", "/", "", attacker).status, 200);
  // The lock's end is tested with a clock of its own (unit tests): a minute
  // is too long to wait for here.
}

TEST(AccessStartTest, RefusesAnUnusableTokenFile) {
  test::TempDir dir;
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    mode_t mode;
    const char* message;
  };
  const Case cases[] = {
      {"missing", nullptr, 0600, "no such file or directory"},
      {"empty", "", 0600, "holds no token"},
      {"only comments", "# none yet\n\n", 0600, "holds no token"},
      {"group-readable", "tok-s3cret\n", 0640, "permissions 0640"},
      {"world-readable", "tok-s3cret\n", 0644, "permissions 0644"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    // Without content the file is never created, which makes the "missing" case.
    if (c.content) {
      ASSERT_TRUE(test::writeFile(path, c.content));
      ::chmod(path.c_str(), c.mode);
    }
    test::LocalServer server({}, {"-token-file", path});
    // The server is expected to exit by itself, so readiness is not awaited. An empty result means
    // it was still running after ten seconds.
    auto code = server.process.wait(10s);
    ASSERT_TRUE(code) << c.name;
    EXPECT_EQ(*code, 1) << c.name;
    const std::string err = server.process.stderrText();
    EXPECT_NE(err.find("Not starting: token file"), std::string::npos) << c.name << ": " << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    // The two cases with readable files hold this token, and the refusal must not quote it.
    EXPECT_EQ(err.find("tok-s3cret"), std::string::npos) << c.name;
    EXPECT_EQ(server.process.stdoutText().find("Listening"), std::string::npos) << c.name;
  }
  // The certificate file does not exist either, so the message shows that the incomplete pair is
  // noticed first.
  test::LocalServer half({}, {"-tls-cert", dir.file("cert.pem")});
  EXPECT_EQ(half.process.wait(10s), 1);
  EXPECT_NE(half.process.stderrText().find("-tls-cert and -tls-key go together"), std::string::npos);
}

}  // namespace
}  // namespace corvane::api
