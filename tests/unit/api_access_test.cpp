/*
 * Tests bearer-token access from the lines of a token file up to the HTTP front door. Token files
 * are written, parsed, edited and reloaded in temporary places, and Access is then asked about
 * Authorization headers. The lockout tests drive it with a clock they move by hand. The front door
 * tests send requests through resolveFrontDoor and look at the status, the headers and a string in
 * which each route records that it ran. Expected digests are computed here directly with OpenSSL,
 * so parsed tokens are compared with a separately made SHA-256.
 */
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "api/access.hpp"
#include "api/router.hpp"

namespace corvane::api {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Hashes the bare token text, without scheme or line end, as the token file expects it. SHA-256
// writes 32 bytes, so Digest must have room for them.
Digest digestOf(std::string_view token) {
  Digest d{};
  unsigned int len = 0;
  EVP_Digest(token.data(), token.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

std::string hexOf(std::string_view token) {
  std::string out;
  // Two digits for each byte: 0x0a becomes "0a". Without the padding the text could fall short of
  // the 64 digits of a SHA-256.
  for (unsigned char b : digestOf(token)) out += fmt::format("{:02x}", b);
  return out;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, hence the step through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Gives each test a directory of its own, so tests can use the same file names without meeting
// each other's files.
class TokenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-token-XXXXXX";
    // A fatal failure in SetUp keeps the test body from running without a directory.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string write(const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = dir + "/" + name;
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before anyone reads it. An existing file is truncated, which is how tests replace its
    // tokens. The chmod that follows sets the exact mode whatever the umask.
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::string dir;
};

TEST_F(TokenFileTest, RefusesWhatSshWouldRefuse) {
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
    const char* error;  // part of the message; empty when the file is fine
  };
  // A mode is refused when it grants anything to group or others: 0640 & 077 leaves 040, 0604
  // leaves 04 and 0620 leaves 020, while 0600 and 0400 leave nothing. A file with only comments
  // and blank lines counts as empty.
  const Case cases[] = {
      {"empty", "", 0600, "holds no token"},
      {"comments", "# nothing yet\n\n   \n", 0600, "holds no token"},
      {"group", "s3cret\n", 0640, "permissions 0640"},
      {"others", "s3cret\n", 0604, "permissions 0604"},
      {"groupwrite", "s3cret\n", 0620, "permissions 0620"},
      {"owner", "s3cret\n", 0600, ""},
      {"readonly", "s3cret\n", 0400, ""},
  };
  for (const auto& c : cases) {
    auto tokens = readTokenFile(write(c.name, c.content, c.mode));
    if (*c.error) {
      ASSERT_FALSE(tokens) << c.name;
      EXPECT_NE(tokens.error().message.find(c.error), std::string::npos) << c.name << ": " << tokens.error().message;
      // The message may name the file and its mode but must not carry the token, since errors end
      // up in logs and terminals.
      EXPECT_EQ(tokens.error().message.find("s3cret"), std::string::npos) << c.name;
    } else {
      EXPECT_TRUE(tokens) << c.name << ": " << tokens.error().message;
    }
  }
  auto missing = readTokenFile(dir + "/nothing");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("no such file"), std::string::npos) << missing.error().message;
  EXPECT_FALSE(readTokenFile(dir)) << "a directory";
}

TEST_F(TokenFileTest, OneTokenALine) {
  auto tokens = readTokenFile(write("t", "# rotated 2026-12\n\nfirst\r\n  second \n#third\nfourth", 0600));
  ASSERT_TRUE(tokens) << tokens.error().message;
  // The lines count blank and comment lines too: they are how logs name a
  // token of the older form.
  EXPECT_EQ(*tokens, (std::vector<Token>{{"token#3", Scope::admin, digestOf("first"), 3, false},
                                         {"token#4", Scope::admin, digestOf("second"), 4, false},
                                         {"token#6", Scope::admin, digestOf("fourth"), 6, false}}));
}

TEST(AccessTest, ARightTokenIsKnownByItsLine) {
  Access access({"one", "two", "three"});
  // Tokens given directly are numbered by position from 1. They are asked for out of order here,
  // so a match that always reported the first or latest entry would fail. An empty name stands for
  // nobody.
  for (const auto& [header, name] : std::vector<std::pair<std::string, std::string>>{
           {"Bearer one", "token#1"}, {"Bearer three", "token#3"}, {"Bearer two", "token#2"}, {"Bearer four", ""}, {"", ""}}) {
    const auto check = access.check(header, "10.0.0.1");
    EXPECT_EQ(check.who ? check.who->name : "", name) << header;
    if (check.who) {
      EXPECT_EQ(check.who->scope, Scope::admin) << header;
    }
  }
}

TEST(TokenLines, NamedScopedDigestsAndTheOlderFormSideBySide) {
  // Fields may be separated by single spaces, runs of spaces or tabs, and the hex digits may be in
  // either case; the upper-case digest must compare equal to the computed one.
  const std::string content = "# monitoring\n"
                              "prometheus read sha256:" + hexOf("scrape-me") + "\n"
                              "\tops.team-1  admin\tsha256:" + upper(hexOf("change-me")) + "  \n"
                              "bare-old-token\n";
  auto tokens = parseTokenFile(content, "f");
  ASSERT_TRUE(tokens) << tokens.error().message;
  // The last field is true for lines of the form name, scope, digest and false for bare tokens.
  // Bare ones are hashed on reading, so both kinds hold a digest.
  EXPECT_EQ(*tokens, (std::vector<Token>{{"prometheus", Scope::read, digestOf("scrape-me"), 2, true},
                                         {"ops.team-1", Scope::admin, digestOf("change-me"), 3, true},
                                         {"token#4", Scope::admin, digestOf("bare-old-token"), 4, false}}));
}

TEST(TokenLines, BadLinesAreNamedByNumberNeverByText) {
  const std::string good = "sha256:" + hexOf("x");
  struct Case {
    std::string content;
    const char* error;
  };
  const Case cases[] = {
      {"a read " + good + "\nb write " + good.substr(0, 20) + "secretish\n", "line 2 cannot be read"},
      {"a read\n", "line 1 cannot be read"},
      {"a read secretish " + good + "\n", "line 1 cannot be read"},
      {"a read sha1:" + hexOf("x") + "\n", "line 1 cannot be read"},
      {"a read sha256:" + hexOf("x").substr(1) + "g\n", "line 1 cannot be read"},
      {"a read sha256:" + hexOf("x") + "00\n", "line 1 cannot be read"},
      {"a/b read " + good + "\n", "line 1 cannot be read"},
      {"a READ " + good + "\n", "line 1 cannot be read"},
      {"two secretish words\n\nc admin " + good + "\nsecretish x\n", "lines 1, 4 cannot be read"},
      {"a read " + good + "\n# x\na admin sha256:" + hexOf("y") + "\n", "line 3 repeats the name of line 1"},
      {"a read " + good + "\nb admin " + good + "\n", "line 2 holds the token of line 1"},
      {"x\nb admin " + good + "\n", "line 2 holds the token of line 1"},
  };
  for (const auto& c : cases) {
    auto tokens = parseTokenFile(c.content, "/etc/t");
    ASSERT_FALSE(tokens) << c.content;
    EXPECT_NE(tokens.error().message.find(c.error), std::string::npos) << tokens.error().message;
    EXPECT_TRUE(tokens.error().message.starts_with("token file /etc/t: ")) << tokens.error().message;
    // The word is planted in the bad lines, where a mistyped secret could stand; the next check
    // does the same for the start of a digest.
    EXPECT_EQ(tokens.error().message.find("secretish"), std::string::npos) << tokens.error().message;
    EXPECT_EQ(tokens.error().message.find(hexOf("x").substr(0, 12)), std::string::npos) << tokens.error().message;
  }
}

TEST(AccessTest, ScopesAndNamesOfNamedTokens) {
  // The process id keeps runs of the test program at the same time from sharing the file.
  const std::string path = "/tmp/corvane-token-scopes-" + std::to_string(::getpid());
  std::ofstream(path) << "mon read sha256:" << hexOf("m0n") << "\nadm admin sha256:" << hexOf("4dm") << "\n";
  ::chmod(path.c_str(), 0600);
  auto access = Access::Load(path);
  // The file is gone before the first check, so the answers must come from what Load kept in
  // memory.
  std::filesystem::remove(path);
  ASSERT_TRUE(access) << access.error().message;
  auto mon = (*access)->check("Bearer m0n", "a");
  ASSERT_TRUE(mon.who);
  EXPECT_EQ(mon.who->name, "mon");
  EXPECT_EQ(mon.who->scope, Scope::read);
  EXPECT_EQ((*access)->check("Bearer 4dm", "a").who->scope, Scope::admin);
  EXPECT_FALSE((*access)->check("Bearer " + hexOf("m0n"), "a").who) << "the digest is no token";
  EXPECT_FALSE((*access)->check("Bearer sha256:" + hexOf("m0n"), "a").who) << "the digest is no token";
  EXPECT_EQ((*access)->identify("Bearer m0n")->name, "mon");
  EXPECT_FALSE((*access)->identify("Bearer nope"));
  // Let in twice (check) and looked up once (identify): two requests.
  (*access)->check("Bearer m0n", "a");
  std::vector<std::string> counts;
  for (const auto& r : (*access)->requestCounts())
    counts.push_back(r.name + " " + std::string(scopeName(r.scope)) + " " + std::to_string(r.count));
  // Rows follow the file's order. The refused checks above appear in no row, and adm has its one
  // request from the scope check.
  EXPECT_EQ(counts, (std::vector<std::string>{"mon read 2", "adm admin 1"}));
}

TEST_F(TokenFileTest, ReloadKeepsTokensWhenTheFileGoesBad) {
  const std::string path = write("t", "old\n", 0600);
  auto access = Access::Load(path);
  ASSERT_TRUE(access) << access.error().message;
  write("t", "new\n", 0600);
  // A successful reload replaces the whole set: the old token stops working at once instead of
  // staying valid beside the new one.
  ASSERT_TRUE((*access)->Reload());
  EXPECT_EQ((*access)->check("Bearer new", "a").verdict, Access::Verdict::allowed);
  EXPECT_EQ((*access)->check("Bearer old", "a").verdict, Access::Verdict::unauthorized);
  ::chmod(path.c_str(), 0644);
  // The content is still good, but mode 0644 makes the file refused. The running server must keep
  // its last good tokens then, or a slip with chmod would lock everyone out.
  EXPECT_FALSE((*access)->Reload());
  EXPECT_EQ((*access)->check("Bearer new", "a").verdict, Access::Verdict::allowed);
}

TEST(AccessTest, BearerForms) {
  Access access({"tok-en_1", "second"});
  struct Case {
    const char* header;
    Access::Verdict verdict;
  };
  // The scheme matches in any case and spaces around the token are ignored, but the token must
  // match in full: one character less or more is refused. Seven of the cases are refused, all from
  // one address. Ten wrong tokens lock an address, so further refused cases should come from
  // another one.
  const Case cases[] = {
      {"Bearer tok-en_1", Access::Verdict::allowed},   {"bearer second", Access::Verdict::allowed},
      {"Bearer   tok-en_1 ", Access::Verdict::allowed}, {"Bearer tok-en_", Access::Verdict::unauthorized},
      {"Bearer tok-en_12", Access::Verdict::unauthorized}, {"Bearertok-en_1", Access::Verdict::unauthorized},
      {"Basic tok-en_1", Access::Verdict::unauthorized}, {"tok-en_1", Access::Verdict::unauthorized},
      {"Bearer ", Access::Verdict::unauthorized},       {"", Access::Verdict::unauthorized},
  };
  for (const auto& c : cases) EXPECT_EQ(access.check(c.header, "10.0.0.1").verdict, c.verdict) << c.header;
}

class LockoutTest : public ::testing::Test {
 protected:
  LockoutTest() : access({"right"}, settings()) {}
  // Sets only the clock and the number of addresses remembered; the ten attempts and the
  // one-minute lock that the tests count on are the defaults.
  AccessSettings settings() {
    AccessSettings s;
    // Access reads the fixture's time through this, so tests pass minutes by adding to now instead
    // of sleeping.
    s.now = [this] { return now; };
    s.maxTracked = 16;
    return s;
  }
  // Despite its name, token is the whole header value, scheme included.
  Access::Verdict attempt(const char* token, const char* from) { return access.check(token, from).verdict; }
  void fail(const char* from, int times) {
    // Each wrong token must still be answered as unauthorized, so a lock that comes too early
    // fails here. The tenth is unauthorized as well; throttling starts with the request after it.
    for (int i = 0; i < times; ++i) ASSERT_EQ(attempt("Bearer wrong", from), Access::Verdict::unauthorized) << i;
  }

  // Must stay declared before access, whose settings hold a function reading it; members are
  // initialised in this order.
  Clock::time_point now = Clock::time_point(1h);
  Access access;
};

TEST_F(LockoutTest, TenWrongTokensLockTheAddressForAMinute) {
  // Locked at time 0 for 60 s, so 45 s later 15 s remain, even for a request without a token. At
  // exactly 60 s the right token works again.
  fail("10.0.0.9", 10);
  auto locked = access.check("Bearer right", "10.0.0.9");
  EXPECT_EQ(locked.verdict, Access::Verdict::throttled);
  EXPECT_EQ(locked.retryAfter, 60s);
  EXPECT_EQ(attempt("Bearer right", "10.0.0.10"), Access::Verdict::allowed) << "another address";
  now += 45s;
  EXPECT_EQ(access.check("", "10.0.0.9").retryAfter, 15s);
  now += 15s;
  EXPECT_EQ(attempt("Bearer right", "10.0.0.9"), Access::Verdict::allowed);
  // Had the ten earlier failures still counted, the first of these nine would have locked the
  // address again.
  fail("10.0.0.9", 9);
  EXPECT_EQ(attempt("Bearer right", "10.0.0.9"), Access::Verdict::allowed) << "the count starts afresh";
}

TEST_F(LockoutTest, OnlyFailuresWithinAMinuteCount) {
  // Eighteen failures in all, but 61 s apart in two groups of nine, so no span of a minute holds
  // ten.
  fail("10.0.0.9", 9);
  now += 61s;
  fail("10.0.0.9", 9);
  EXPECT_EQ(attempt("Bearer right", "10.0.0.9"), Access::Verdict::allowed);
  // Requests without a token (a console before sign-in) are no attempts.
  for (int i = 0; i < 20; ++i) attempt("", "10.0.0.8");
  EXPECT_EQ(attempt("Bearer right", "10.0.0.8"), Access::Verdict::allowed);
}

TEST_F(LockoutTest, ManyAddressesForgetTheStalest) {
  fail("10.0.0.1", 10);
  // More addresses than are remembered: memory stays bounded, and the one
  // locked first is the first forgotten.
  for (int i = 0; i < 100; ++i) {
    // A hundred steps of 1 ms give each address its own time but add up to only 0.1 s. The first
    // lock cannot have run out by then, so the later success shows that the address was forgotten:
    // just 16 are remembered.
    now += 1ms;
    const std::string from = "10.1.0." + std::to_string(i);
    fail(from.c_str(), 1);
  }
  EXPECT_EQ(attempt("Bearer right", "10.0.0.1"), Access::Verdict::allowed);
  // With the table full, a new address must still be tracked and locked, or filling it would turn
  // the lockout off.
  fail("10.2.0.1", 10);
  EXPECT_EQ(attempt("Bearer right", "10.2.0.1"), Access::Verdict::throttled) << "the latest is kept";
}

// The front door under tokens: what needs one, what an unlisted origin gets.
class GuardedFrontDoorTest : public ::testing::Test {
 protected:
  // Four routes, with "/" taking whatever the others do not. Each handler stores its own pattern
  // in ran, so a test sees not only the answer but which route made it.
  GuardedFrontDoorTest() : access({"right"}, origins()) {
    for (const char* p : {"GET /api/vlans", "GET /api/interfaces/{name}", "GET /metrics", "/"})
      mux.handle(p, http::Handler([this, p](const http::Request&, http::Response& w) {
        ran = p;
        w.body = "ran";
      }));
  }
  static AccessSettings origins() {
    AccessSettings s;
    s.allowOrigins = {"https://nms.example"};
    return s;
  }
  http::Response serve(std::string method, std::string target, std::vector<http::Field> headers = {}) {
    http::Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    // Every request of this fixture comes from the same address, so wrong tokens add up within a
    // test. Requests without a token do not count towards the lock.
    r.remoteAddress = "192.0.2.7";
    for (auto& h : headers) r.headers.add(h.name, h.value);
    http::Response w;
    // Cleared first, so an empty ran afterwards means that no route was reached.
    ran.clear();
    resolveFrontDoor(mux, r, &access).respond(r, w);
    return w;
  }

  Router mux;
  Access access;
  std::string ran;
};

TEST_F(GuardedFrontDoorTest, TokenNeededForApiAndMetricsOnly) {
  struct Case {
    const char* target;
    bool guarded;
  };
  // The guard looks at the decoded path: %61 is "a", so "/%61pi/vlans" is guarded, as is the form
  // with a host in front. "/api/../app.js" needs a token although it resolves to a public file.
  // "/apix" shows that the prefix ends at a path segment, and "/js/api.js" that it counts only at
  // the start.
  const Case cases[] = {
      {"/api/vlans", true},      {"/api/interfaces/eth0", true},
      {"/%61pi/vlans", true},    {"/api/nothing", true},
      {"/api", true},            {"/metrics", true},
      {"http://h/api/vlans", true}, {"/api/../app.js", true},
      {"/", false},              {"/app.js", false},
      {"/apix", false},          {"/js/api.js", false},
  };
  for (const auto& c : cases) {
    auto w = serve("GET", c.target);
    if (c.guarded) {
      EXPECT_EQ(w.status, 401) << c.target;
      EXPECT_EQ(w.headers.get("WWW-Authenticate"), "Bearer") << c.target;
      EXPECT_EQ(w.headers.get("Content-Type"), "application/json") << c.target;
      EXPECT_EQ(w.body, "{\"error\":true,\"message\":\"Unauthorized: a valid access token is required\"}\n");
      EXPECT_EQ(ran, "") << c.target << " ran without a token";
      auto right = serve("GET", c.target, {{"Authorization", "Bearer right"}});
      // Only the token check is of interest: a path such as /api/nothing has no route under /api
      // and may well answer with another error.
      EXPECT_NE(right.status, 401) << c.target;
    } else {
      EXPECT_NE(w.status, 401) << c.target;
    }
  }
}

TEST_F(GuardedFrontDoorTest, OnlyListedOriginsReadAnswers) {
  // A browser sends this preflight without the token, so it has to be answered before any token is
  // asked for.
  auto listed = serve("OPTIONS", "/api/vlans", {{"Origin", "https://nms.example"}});
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.headers.get("Access-Control-Allow-Origin"), "https://nms.example");
  EXPECT_EQ(listed.headers.get("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  EXPECT_EQ(listed.headers.get("Vary"), "Origin");
  // The second origin begins with the listed one, so a comparison by prefix would let it through.
  // "null" is what browsers send for pages without an origin of their own.
  for (const char* origin : {"https://evil.example", "https://nms.example.evil", "null", ""}) {
    auto w = serve("OPTIONS", "/api/vlans", {{"Origin", origin}});
    EXPECT_FALSE(w.headers.has("Access-Control-Allow-Origin")) << origin;
    // Needed on refusals too: a shared cache could otherwise hand the answer made for one origin
    // to another.
    EXPECT_EQ(w.headers.get("Vary"), "Origin") << origin;
    auto get = serve("GET", "/api/vlans", {{"Origin", origin}, {"Authorization", "Bearer right"}});
    // The request itself is served, since the token is right. Leaving out the allow header is what
    // makes the browser keep the answer from the page.
    EXPECT_EQ(get.status, 200);
    EXPECT_FALSE(get.headers.has("Access-Control-Allow-Origin")) << origin;
  }
  auto refused = serve("GET", "/api/vlans", {{"Origin", "https://nms.example"}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.headers.get("Access-Control-Allow-Origin"), "https://nms.example")
      << "the listed page must be able to read the refusal";
}

TEST_F(GuardedFrontDoorTest, TheAnswerHookLearnsTheTokensLineOnly) {
  std::vector<std::string> told;
  mux.onAnswer([&](const http::Request&, const http::Response& w, std::string_view pattern, const Token* who) {
    told.push_back(std::string(pattern) + " " + std::to_string(w.status) + " " + (who ? who->name : "-"));
  });
  serve("GET", "/api/vlans", {{"Authorization", "Bearer right"}});
  serve("GET", "/api/vlans", {{"Authorization", "Bearer wrong"}});
  serve("GET", "/app.js");
  // The pattern is that of the matching route even when the token check refused it. A wrong token
  // is reported as nobody, and a right one by its name, so neither text reaches a log through this
  // hook.
  EXPECT_EQ(told, (std::vector<std::string>{"GET /api/vlans 200 token#1", "GET /api/vlans 401 -", "/ 200 -"}));
}

TEST_F(GuardedFrontDoorTest, LockedAddressGets429WithRetryAfter) {
  // All ten are answered 401, the tenth included; the lock shows from the next request, which even
  // the right token does not pass.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(serve("GET", "/api/vlans", {{"Authorization", "Bearer no"}}).status, 401);
  auto w = serve("GET", "/api/vlans", {{"Authorization", "Bearer right"}});
  EXPECT_EQ(w.status, 429);
  EXPECT_EQ(w.headers.get("Retry-After"), "60");
  EXPECT_EQ(ran, "");
  EXPECT_EQ(serve("GET", "/app.js").status, 200) << "the console's files stay public";
}


TEST_F(TokenFileTest, AddedTokensAreRandomAndOnlyTheirDigestIsKept) {
  const std::string path = dir + "/tokens";
  ::umask(022);
  auto first = addToken(path, "ops", Scope::admin);
  ASSERT_TRUE(first) << first.error().message;
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "made with mode 0600 whatever the umask";
  // 256 bits as base64url without padding.
  EXPECT_EQ(first->size(), 43u);
  // Six bits a character make 256 / 6 = 42.67, hence 43 characters. This alphabet has - and _ in
  // place of + and /, so a token needs no quoting in a header or a shell.
  EXPECT_EQ(first->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos) << *first;
  auto second = addToken(path, "prometheus", Scope::read);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(*first, *second);

  // Reads the file as it is, without the parser, because the point is that neither token's text is
  // in it anywhere.
  std::ifstream in(path);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content.find(*first), std::string::npos);
  EXPECT_EQ(content.find(*second), std::string::npos);
  EXPECT_NE(content.find("ops admin sha256:" + hexOf(*first) + "\n"), std::string::npos) << content;
  EXPECT_NE(content.find("prometheus read sha256:" + hexOf(*second) + "\n"), std::string::npos) << content;

  // The name alone decides, so asking for another scope does not make a second "ops".
  auto again = addToken(path, "ops", Scope::read);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("already holds a token named \"ops\""), std::string::npos)
      << again.error().message;
  // Each of these would break the line format: a space splits the name into two fields, a line end
  // starts a new line, and "token#1" is the kind of name bare lines get from their number.
  for (const char* bad : {"", "a b", "token#1", "ops\n", "é"})
    EXPECT_FALSE(addToken(path, bad, Scope::read)) << bad;

  auto access = Access::Load(path);
  ASSERT_TRUE(access) << access.error().message;
  EXPECT_EQ((*access)->check("Bearer " + *second, "a").who->name, "prometheus");
}

TEST_F(TokenFileTest, AddingKeepsTheFilesLinesAndRefusesABadFile) {
  // The last line has no line end, so the new entry must not simply be appended: it would run on
  // into the old token and spoil both.
  const std::string path = write("t", "# kept\nold-bare-token", 0600);
  auto added = addToken(path, "new", Scope::read);
  ASSERT_TRUE(added) << added.error().message;
  auto tokens = readTokenFile(path);
  ASSERT_TRUE(tokens) << tokens.error().message;
  ASSERT_EQ(tokens->size(), 2u);
  EXPECT_EQ((*tokens)[0].name, "token#2") << "the older line keeps its number, so its name";
  EXPECT_EQ((*tokens)[1].name, "new");

  const std::string open = write("open", "x\n", 0644);
  EXPECT_FALSE(addToken(open, "n", Scope::read)) << "a file others may read is refused, not quietly narrowed";
  // One unreadable line stops the edit, with the same message a reader of the file gets.
  const std::string bad = write("bad", "a read sha256:zz\n", 0600);
  auto refused = addToken(bad, "n", Scope::read);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("line 1 cannot be read"), std::string::npos) << refused.error().message;
  EXPECT_FALSE(addToken(dir + "/no/such/dir/t", "n", Scope::read));
}

TEST_F(TokenFileTest, RemovingTakesOneLineAndNeverTheLast) {
  const std::string path = write("t", "# c\nbare\n", 0600);
  ASSERT_TRUE(addToken(path, "a", Scope::read));
  ASSERT_TRUE(addToken(path, "b", Scope::admin));
  auto missing = removeToken(path, "nobody");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("no token named \"nobody\""), std::string::npos);
  ASSERT_TRUE(removeToken(path, "token#2")) << "an older line goes by its name";
  ASSERT_TRUE(removeToken(path, "a"));
  auto tokens = readTokenFile(path);
  ASSERT_TRUE(tokens) << tokens.error().message;
  ASSERT_EQ(tokens->size(), 1u);
  EXPECT_EQ((*tokens)[0].name, "b");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // An edit replaces the file, so the new one must be given the private mode again or
  // readTokenFile would refuse it.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The server would refuse an empty file on reload and keep the token.
  auto last = removeToken(path, "b");
  ASSERT_FALSE(last);
  EXPECT_NE(last.error().message.find("only token"), std::string::npos) << last.error().message;
  EXPECT_TRUE(readTokenFile(path));
}

// Two -add-token runs at once each read the file and replace it: without a
// lock between them, the line of the one that wrote first is lost.
TEST_F(TokenFileTest, EditsAtOnceLoseNoLine) {
  // An existing empty file may receive its first token, although readTokenFile refuses it as it
  // stands.
  const std::string path = write("t", "", 0600);
  ASSERT_TRUE(addToken(path, "first", Scope::admin));
  constexpr int kWriters = 4, kEach = 10;
  // The writers are threads of one process, so the lock must hold between them too. Record locks
  // taken with fcntl belong to the whole process and would not keep them apart.
  std::vector<std::thread> writers;
  // Counted and checked after the join, since an ASSERT inside a thread would leave only that
  // thread's function.
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i)
        if (!addToken(path, "w" + std::to_string(w) + "-" + std::to_string(i), Scope::read)) ++failures;
      if (!removeToken(path, "w" + std::to_string(w) + "-0")) ++failures;
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto tokens = readTokenFile(path);
  ASSERT_TRUE(tokens) << tokens.error().message;
  // Each of the 4 writers adds 10 and removes 1, which with "first" makes 1 + 4 * 9 = 37. A lost
  // line gives fewer, and a lost removal more.
  EXPECT_EQ(tokens->size(), 1u + kWriters * (kEach - 1));
}

// A read token under the front door: reads pass, anything else is refused
// before its route runs, and the refusal names the token.
TEST_F(TokenFileTest, ReadTokensOnlyRead) {
  const std::string path = write("t", "mon read sha256:" + hexOf("m0n") + "\nadm admin sha256:" + hexOf("4dm") + "\n", 0600);
  auto access = Access::Load(path);
  ASSERT_TRUE(access) << access.error().message;
  Router mux;
  std::string ran;
  for (const char* p : {"GET /api/vlans", "POST /api/vlans", "DELETE /api/vlans/{name}", "PUT /api/firewall",
                        "POST /api/checkpoint/confirm", "GET /metrics"})
    mux.handle(p, http::Handler([&ran, p](const http::Request&, http::Response& w) {
      ran = p;
      w.status = 200;
    }));
  struct Case {
    const char* method;
    const char* target;
    const char* token;
    int status;
  };
  // GET and HEAD pass for a read token, and HEAD is served by the GET route. PATCH, "/api/nothing"
  // and POST on /metrics have no route here and still give 403, so the scope is judged before the
  // route. The admin token passes the same POST and DELETE, which shows that the routes themselves
  // work.
  const Case cases[] = {
      {"GET", "/api/vlans", "m0n", 200},         {"HEAD", "/api/vlans", "m0n", 200},
      {"GET", "/metrics", "m0n", 200},           {"POST", "/api/vlans", "m0n", 403},
      {"DELETE", "/api/vlans/x", "m0n", 403},    {"PUT", "/api/firewall", "m0n", 403},
      {"POST", "/api/checkpoint/confirm", "m0n", 403}, {"PATCH", "/api/vlans", "m0n", 403},
      {"POST", "/api/nothing", "m0n", 403},      {"POST", "/metrics", "m0n", 403},
      {"POST", "/api/vlans", "4dm", 200},        {"DELETE", "/api/vlans/x", "4dm", 200},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.method = c.method;
    r.target = c.target;
    r.remoteAddress = "192.0.2.1";
    r.headers.add("Authorization", std::string("Bearer ") + c.token);
    http::Response w;
    ran.clear();
    // Only decides what to do; the route runs in respond below. That lets the test look at
    // mayBlock first, and r must live until then.
    const auto dispatch = resolveFrontDoor(mux, r, access->get());
    if (c.status == 403) {
      EXPECT_FALSE(dispatch.mayBlock) << "a refusal needs no worker";
    }
    dispatch.respond(r, w);
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.target << " " << c.token;
    if (c.status == 403) {
      EXPECT_EQ(ran, "") << c.method << " " << c.target << " ran";
      // The body gives the token's name, which is no secret, so whoever runs the client can tell
      // which entry lacks the admin scope.
      EXPECT_EQ(w.body, "{\"error\":true,\"message\":\"token \\\"mon\\\" may only read\"}\n");
    }
  }
}

}  // namespace
}  // namespace corvane::api
