// Named tokens and their scopes against the real binary, in the test's own
// network namespace: a read token reads every route and changes nothing
// (kernel, files, firewall, dnsmasq), admin tokens and lines of the older
// form change; -add-token and -remove-token with the server taking them on
// SIGHUP; names, never tokens or digests, in the log, the audit trail and
// the metrics.
#include <sys/stat.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support/harness.hpp"

namespace corvane::api {
namespace {

using namespace std::chrono_literals;

// Distinctive, so a leak into a log line or an answer would be found.
constexpr const char* kReader = "tok-reader-7f3a91";
// In the token file only this token's digest appears, on the ops line with the admin scope, so the
// server can match it but never has to print it.
constexpr const char* kAdmin = "tok-admin-c40b2e";
// Written to the token file as it is, on a line with no name or scope. The server takes such a
// line as admin and names it after its place in the file, here token#4.
constexpr const char* kBare = "tok-bare-18d6f5";

// Gives the 64 lowercase hex digits that follow "sha256:" in a token file. The tests use it both
// ways: to write the file, and to search logs and answers for a digest that should not be there.
std::string hexDigest(std::string_view token) {
  unsigned char d[32];
  unsigned int len = 0;
  // The buffer is exactly the 32 bytes of a SHA-256 digest; a longer digest would need a larger
  // one.
  EVP_Digest(token.data(), token.size(), d, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned char b : d) out += fmt::format("{:02x}", b);
  return out;
}

// An empty token sends no Authorization header at all, which is how the tests ask without a token.
// An empty body likewise leaves out the Content-Type.
test::HttpResponse call(std::uint16_t port, const std::string& method, const std::string& path,
                        const std::string& token, const std::string& body = {}) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  return test::http(port, method, path, body, headers);
}

// Polls the server's log every 50 ms, up to 100 times, until the text has appeared the given
// number of times. It counts from the start of the log, so waiting for a second copy of a message
// needs times = 2; with 1 the old copy would satisfy it at once.
bool waitFor(const test::LocalServer& server, std::string_view text, std::size_t times = 1) {
  auto count = [&] {
    const std::string log = server.why();
    std::size_t n = 0;
    for (auto pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++n;
    return n;
  };
  for (int i = 0; i < 100 && count() < times; ++i) std::this_thread::sleep_for(50ms);
  // Counted once more after the loop, so that text arriving during the last sleep still counts.
  return count() >= times;
}

// Looks for the three fixed tokens and their digests only. Tokens made by -add-token are random to
// the test and are searched for where they are made.
void expectNoSecrets(const std::string& text, const std::string& what) {
  for (const char* t : {kReader, kAdmin, kBare}) {
    EXPECT_EQ(text.find(t), std::string::npos) << what << " holds a token";
    EXPECT_EQ(text.find(hexDigest(t)), std::string::npos) << what << " holds a digest";
  }
}

// Gives each test a veth link sc0 with an address, a token file of three tokens and a server
// started on both. Every test ends with a search of the whole log for tokens and digests.
class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::ip("link add sc0 type veth peer name sc1"));
    ASSERT_TRUE(test::ip("link set sc0 up"));
    ASSERT_TRUE(test::ip("addr add 10.77.0.1/24 dev sc0"));
    tokens = dir.file("tokens");
    ASSERT_TRUE(test::writeFile(tokens, "# monitoring and operators\nmonitor read sha256:" + hexDigest(kReader) +
                                            "\nops admin sha256:" + hexDigest(kAdmin) + "\n" + kBare + "\n"));
    ::chmod(tokens.c_str(), 0600);
    server = std::make_unique<test::LocalServer>(
        std::string{}, std::vector<std::string>{"-token-file", tokens, "-network-dir", dir.file("network")});
    ASSERT_TRUE(server->ready()) << server->why();
  }
  void TearDown() override {
    (void)test::ip("link del sc0");
    // The server is null when SetUp stopped before making it, since TearDown runs even then.
    if (server) expectNoSecrets(server->why(), "the log");
  }

  // Everything a change could touch: links, addresses and routes, the ruleset,
  // forwarding, and every file of the server (metadata, firewall, DHCP and
  // DNS, dnsmasq's directory, the checkpoint, the Debian file).
  std::string state() {
    // Everything goes into one string, so a caller compares two calls for equality and need not
    // know which part might change.
    std::string out = test::runCommand("ip -o link show; ip -o addr show; ip -o route show table all; "
                                       "ip -o -6 route show table all; nft list ruleset 2>&1; "
                                       "cat /proc/sys/net/ipv4/ip_forward")
                          .out;
    // Hashes show changed content as well as files added or gone. The sort is needed because find
    // promises no order, and a different order would look like a change.
    for (const std::string& d : {server->dir.path(), dir.file("network")})
      out += test::runCommand("find " + d + " -type f -exec sha256sum {} + 2>/dev/null | sort").out;
    return out;
  }

  // Members are destroyed in reverse order, so the server goes before the directory that holds its
  // files.
  test::TempDir dir;
  std::string tokens;
  std::unique_ptr<test::LocalServer> server;
};

// One request of the table. An empty body means that none is sent.
struct Route {
  const char* method;
  const char* path;
  const char* body;
};

// Every route the server registers, with bodies an admin's request would
// carry out, and some that no route has.
constexpr Route kRoutes[] = {
    {"GET", "/api/system/status", ""},
    {"GET", "/api/routes", ""},
    {"POST", "/api/routes", R"({"destination":"10.78.0.0/24","gateway":"10.77.0.2"})"},
    {"DELETE", "/api/routes", R"({"destination":"10.77.0.0/24","interface":"sc0"})"},
    {"GET", "/api/interfaces", ""},
    {"GET", "/api/interfaces/sc0", ""},
    {"POST", "/api/interfaces/sc0/state", R"({"state":"down"})"},
    {"POST", "/api/interfaces/sc0/mtu", R"({"mtu":1400})"},
    {"POST", "/api/interfaces/sc0/ip", R"({"ip":"10.77.1.1/24"})"},
    {"DELETE", "/api/interfaces/sc0/ip", R"({"ip":"10.77.0.1/24"})"},
    {"POST", "/api/interfaces/sc0/metadata", R"({"role":"LAN","description":"office"})"},
    {"GET", "/api/vlans", ""},
    {"POST", "/api/vlans", R"({"parent_name":"sc0","vlan_id":5})"},
    {"DELETE", "/api/vlans/sc1", ""},
    {"GET", "/api/debian/config", ""},
    {"POST", "/api/debian/apply", ""},
    {"GET", "/api/checkpoint", ""},
    {"POST", "/api/checkpoint", R"({"timeout":120})"},
    {"POST", "/api/checkpoint/confirm", ""},
    {"POST", "/api/checkpoint/rollback", ""},
    {"POST", "/api/checkpoint/extend", R"({"timeout":300})"},
    {"POST", "/api/checkpoint/close", ""},
    {"GET", "/api/firewall", ""},
    {"PUT", "/api/firewall",
     R"({"zones":{"LAN":{"input":"accept","services":[],"masquerade":false}},"forward":{},"port_forwards":[],"interfaces":{"sc0":"LAN"}})"},
    {"GET", "/api/firewall/preview", ""},
    {"POST", "/api/firewall/preview",
     R"({"zones":{"LAN":{"input":"accept","services":[],"masquerade":false}},"forward":{},"port_forwards":[],"interfaces":{"sc0":"LAN"}})"},
    {"GET", "/api/firewall/counters", ""},
    {"PUT", "/api/firewall/forwarding", R"({"enabled":true})"},
    {"GET", "/api/dhcp", ""},
    {"PUT", "/api/dhcp",
     R"({"interfaces":[{"interface":"sc0","enabled":true,"pool_first":"10.77.0.100","pool_last":"10.77.0.200","lease_time":3600}],"static_leases":[]})"},
    {"GET", "/api/dhcp/leases", ""},
    {"GET", "/api/dns", ""},
    {"PUT", "/api/dns", R"({"enabled":true})"},
    {"GET", "/api/services", ""},
    {"GET", "/api/openapi.json", ""},
    {"GET", "/api/session", ""},
    {"HEAD", "/api/vlans", ""},
    {"GET", "/metrics", ""},
    {"PATCH", "/api/vlans", ""},
    {"DELETE", "/api/nothing", ""},
    {"POST", "/metrics", ""},
};

// Runs each request of the table with the read token, and reads a second time as admin for
// comparison. Afterwards it shows that nothing moved, that the log and metrics name the tokens,
// and that the same kind of change succeeds for an admin.
TEST_F(ScopeTest, ReadTokensReadEverythingAndChangeNothing) {
  // An admin's checkpoint stays open across the table, so that the read
  // token's confirm, rollback, extend and close each have one to act on.
  auto opened = call(server->port, "POST", "/api/checkpoint", kAdmin, R"({"timeout":300})");
  ASSERT_EQ(opened.status, 201) << opened.body;
  // Both baselines are taken after the checkpoint is open, so its own file belongs to the state
  // that must stay the same.
  const std::string checkpoint = call(server->port, "GET", "/api/checkpoint", kAdmin).body;
  const std::string before = state();
  std::string answers;
  for (const auto& r : kRoutes) {
    const std::string what = std::string(r.method) + " " + r.path;
    auto read = call(server->port, r.method, r.path, kReader, r.body);
    // Raw answers are gathered here and searched for secrets in one go after the loop.
    answers += read.raw;
    const std::string_view method = r.method;
    // The admin's status is the yardstick instead of a fixed 200, so a read that answers otherwise
    // on this host still passes if both tokens get the same.
    if (method == "GET" || method == "HEAD") {
      auto admin = call(server->port, r.method, r.path, kAdmin);
      EXPECT_EQ(read.status, admin.status) << what << ": " << read.body;
      // Equality alone would also hold if both tokens were turned away, so the two refusals are
      // ruled out by themselves.
      EXPECT_NE(read.status, 403) << what;
      EXPECT_NE(read.status, 401) << what;
    } else {
      // Methods and paths that no route has, such as DELETE /api/nothing, must give 403 too: the
      // scope decides before the route does.
      EXPECT_EQ(read.status, 403) << what;
      EXPECT_EQ(read.header("Content-Type"), "application/json") << what;
      EXPECT_EQ(read.body, "{\"error\":true,\"message\":\"token \\\"monitor\\\" may only read\"}\n") << what;
    }
  }
  EXPECT_EQ(state(), before) << "a read token changed something";
  // An extend that got through would show here as a later deadline, a confirm, close or rollback
  // as no checkpoint.
  EXPECT_EQ(call(server->port, "GET", "/api/checkpoint", kAdmin).body, checkpoint);
  expectNoSecrets(answers, "the answers");

  // The audit trail and the metrics name the token, refused or not.
  const std::string log = server->why();
  // An audit line holds the address, token name, method, path, body, status and the error message.
  EXPECT_NE(log.find(R"(audit: 127.0.0.1 monitor POST /api/interfaces/sc0/mtu {"mtu":1400} -> 403: "token \"monitor\" may only read")"),
            std::string::npos)
      << log;
  // A request without a body is logged with a dash in its place.
  EXPECT_NE(log.find("audit: 127.0.0.1 monitor POST /api/checkpoint/rollback - -> 403"), std::string::npos) << log;
  EXPECT_NE(log.find("audit: 127.0.0.1 ops POST /api/checkpoint {\"timeout\":300} -> 201"), std::string::npos) << log;

  // Admin tokens, named or of the older form, get through.
  auto mtu = call(server->port, "POST", "/api/interfaces/sc0/mtu", kAdmin, R"({"mtu":1400})");
  // The very request refused to the read token above now succeeds, so the 403 came from the scope
  // and not from the body or the link.
  EXPECT_EQ(mtu.status, 200) << mtu.body;
  auto meta = call(server->port, "POST", "/api/interfaces/sc0/metadata", kBare, R"({"role":"LAN","description":"x"})");
  EXPECT_EQ(meta.status, 200) << meta.body;
  // Read from the kernel, not from the server's answer.
  EXPECT_EQ(test::ipJson("link show sc0")[0]["mtu"], 1400);
  EXPECT_NE(server->why().find("audit: 127.0.0.1 token#4 POST /api/interfaces/sc0/metadata"), std::string::npos);
  // Acts on the checkpoint opened at the top of the test, whose 300 s must not have run out by
  // now. It puts the MTU back from 1400 to the 1500 sc0 started with.
  auto rollback = call(server->port, "POST", "/api/checkpoint/rollback", kAdmin);
  EXPECT_EQ(rollback.status, 200) << rollback.body;
  EXPECT_EQ(test::ipJson("link show sc0")[0]["mtu"], 1500) << "the admin's rollback ran";

  auto metrics = call(server->port, "GET", "/metrics", kReader);
  ASSERT_EQ(metrics.status, 200);
  // The first two series end in a space because their counts depend on the length of the table.
  // The third must be exactly 1: the bare token has made one request so far, the metadata change.
  // Another call with kBare before this point would break it.
  for (const char* series : {"corvane_router_http_token_requests_total{token=\"monitor\",scope=\"read\"} ",
                             "corvane_router_http_token_requests_total{token=\"ops\",scope=\"admin\"} ",
                             "corvane_router_http_token_requests_total{token=\"token#4\",scope=\"admin\"} 1\n"})
    EXPECT_NE(metrics.body.find(series), std::string::npos) << series << "\n" << metrics.body;
  expectNoSecrets(metrics.body, "the metrics");

  // The session route tells a caller its own name and scope, the derived name token#4 included.
  for (const auto& [token, answer] : std::vector<std::pair<const char*, const char*>>{
           {kReader, R"({"name":"monitor","scope":"read"})"},
           {kAdmin, R"({"name":"ops","scope":"admin"})"},
           {kBare, R"({"name":"token#4","scope":"admin"})"}})
    EXPECT_EQ(call(server->port, "GET", "/api/session", token).body, std::string(answer) + "\n");
  EXPECT_EQ(call(server->port, "GET", "/api/session", "").status, 401);

  // The older line is pointed out once, at start only.
  const std::string advice = "line 4 holds a token alone";
  // A reload reads the same file with the same bare token in it, so it would be the moment for the
  // advice to appear a second time.
  ASSERT_TRUE(server->process.signal(SIGHUP));
  ASSERT_TRUE(waitFor(*server, "Access tokens reloaded"));
  const std::string after = server->why();
  EXPECT_NE(after.find(advice), std::string::npos) << after;
  // The first and the last match being the same place means that there is exactly one.
  EXPECT_EQ(after.find(advice), after.rfind(advice)) << after;
}

// -add-token and -remove-token as an operator runs them beside a running
// server, which takes each change on SIGHUP.
TEST(TokenCommandsTest, AddAndRemoveWithTheServerRunning) {
  test::TempDir dir;
  const std::string tokens = dir.file("tokens");
  // Runs the binary to its end, for at most 10 s, with -1 standing for no exit code. The process
  // is handed back with the code because its output is read from it afterwards.
  auto run = [&](std::vector<std::string> args) {
    auto p = std::make_unique<test::ServerProcess>(std::move(args));
    auto code = p->wait(10s);
    EXPECT_TRUE(code);
    return std::pair{code.value_or(-1), std::move(p)};
  };
  auto [addCode, add] = run({"-add-token", "ops", "-scope", "admin", "-token-file", tokens});
  ASSERT_EQ(addCode, 0) << add->stderrText();
  std::string ops = add->stdoutText();
  // The command prints the token and a newline on stdout. This is the only place to get it, as the
  // file keeps just the digest.
  ASSERT_TRUE(ops.ends_with("\n")) << ops;
  ops.pop_back();
  EXPECT_EQ(ops.size(), 43u) << ops;
  struct stat st{};
  ASSERT_EQ(::stat(tokens.c_str(), &st), 0);
  // The mask covers the set-id and sticky bits too, so the mode must be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Kept as the reference with ops alone in it. Later steps compare against it after refused
  // commands and after monitor is removed again.
  std::string file = test::readFile(tokens);
  EXPECT_EQ(file.find(ops), std::string::npos) << "the token itself is in the file";
  EXPECT_NE(file.find("ops admin sha256:" + hexDigest(ops) + "\n"), std::string::npos) << file;

  test::LocalServer server({}, {"-token-file", tokens});
  ASSERT_TRUE(server.ready()) << server.why();
  // A 500 proves that the token was let through: a refusal would have been 401 or 403 before the
  // missing link mattered.
  EXPECT_EQ(call(server.port, "POST", "/api/interfaces/nosuchlink/mtu", ops, R"({"mtu":1400})").status, 500)
      << "an admin's change runs (and fails on a link that is not there)";

  auto [againCode, again] = run({"-add-token", "ops", "-token-file", tokens});
  // The name alone makes the clash; no scope is given here. Nothing is printed on stdout, so no
  // token is shown that the file does not know.
  EXPECT_EQ(againCode, 1);
  EXPECT_NE(again->stderrText().find("already holds a token named \"ops\""), std::string::npos) << again->stderrText();
  EXPECT_EQ(again->stdoutText(), "");
  EXPECT_EQ(test::readFile(tokens), file) << "a refused name changes nothing";

  auto [monCode, mon] = run({"-add-token", "monitor", "-scope", "read", "-token-file", tokens});
  ASSERT_EQ(monCode, 0) << mon->stderrText();
  std::string monitor = mon->stdoutText();
  monitor.pop_back();
  // The file already holds monitor, but the running server still uses the tokens it read at start.
  EXPECT_EQ(call(server.port, "GET", "/api/vlans", monitor).status, 401) << "not before SIGHUP";
  ASSERT_TRUE(server.process.signal(SIGHUP));
  ASSERT_TRUE(waitFor(server, "Access tokens reloaded"));
  EXPECT_EQ(call(server.port, "GET", "/api/vlans", monitor).status, 200);
  // The same request gave ops a 500, so the read token is stopped before the link is looked up.
  EXPECT_EQ(call(server.port, "POST", "/api/interfaces/nosuchlink/mtu", monitor, R"({"mtu":1400})").status, 403);

  // A line gone bad keeps the tokens in use; its text is never quoted.
  const std::string good = test::readFile(tokens);
  ASSERT_TRUE(test::writeFile(tokens, good + "typo read sha256:0123-tok-s3cret\n"));
  ASSERT_TRUE(server.process.signal(SIGHUP));
  // This message does not contain "Access tokens reloaded", so a failed reload does not add to the
  // count used further down.
  ASSERT_TRUE(waitFor(server, "Access tokens not reloaded"));
  EXPECT_NE(server.why().find("line 4 cannot be read"), std::string::npos) << server.why();
  EXPECT_EQ(server.why().find("tok-s3cret"), std::string::npos);
  // One bad line refuses the whole file, and the token set loaded before it stays in force.
  EXPECT_EQ(call(server.port, "GET", "/api/vlans", monitor).status, 200);
  // The sound text goes back before -remove-token has to work on the file.
  ASSERT_TRUE(test::writeFile(tokens, good));

  auto [rmCode, rm] = run({"-remove-token", "monitor", "-token-file", tokens});
  ASSERT_EQ(rmCode, 0) << rm->stderrText();
  // Removing monitor gives back the earlier file byte for byte, so the other lines are left as
  // they were.
  EXPECT_EQ(test::readFile(tokens), file);
  ASSERT_EQ(::stat(tokens.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_TRUE(server.process.signal(SIGHUP));
  // Two, because the reload that brought monitor in already logged this once. Waiting for one
  // would return at once, and the 401 below could be asked for before the server had dropped the
  // token.
  ASSERT_TRUE(waitFor(server, "Access tokens reloaded", 2));
  EXPECT_EQ(call(server.port, "GET", "/api/vlans", monitor).status, 401);
  EXPECT_EQ(call(server.port, "GET", "/api/vlans", ops).status, 200);

  auto [noneCode, none] = run({"-remove-token", "monitor", "-token-file", tokens});
  // Exit code 1 is for a request the file's content rules out, a name taken or not there. Code 2,
  // below, is for a wrong command line: no token file given, or a scope that does not exist.
  EXPECT_EQ(noneCode, 1);
  EXPECT_NE(none->stderrText().find("no token named \"monitor\""), std::string::npos) << none->stderrText();
  auto [noFileCode, noFile] = run({"-add-token", "x"});
  EXPECT_EQ(noFileCode, 2);
  auto [badScopeCode, badScope] = run({"-add-token", "x", "-scope", "write", "-token-file", tokens});
  EXPECT_EQ(badScopeCode, 2);
  EXPECT_EQ(test::readFile(tokens), file);

  // Both tokens were sent to the server in requests, so it had the chance to log them.
  for (const std::string& t : {ops, monitor}) {
    EXPECT_EQ(server.why().find(t), std::string::npos) << "a token in the log";
    EXPECT_EQ(server.why().find(hexDigest(t)), std::string::npos) << "a digest in the log";
  }
}

}  // namespace
}  // namespace corvane::api
