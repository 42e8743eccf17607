#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/access.hpp"
#include "api/router.hpp"

namespace corvane::api {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class TokenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-token-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string write(const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = dir + "/" + name;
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
  // The lines count blank and comment lines too: they are how logs name a token.
  EXPECT_EQ(*tokens, (std::vector<Token>{{"first", 3}, {"second", 4}, {"fourth", 6}}));
}

TEST(AccessTest, ARightTokenIsKnownByItsLine) {
  Access access({"one", "two", "three"});
  for (const auto& [header, line] : std::vector<std::pair<std::string, int>>{
           {"Bearer one", 1}, {"Bearer three", 3}, {"Bearer two", 2}, {"Bearer four", 0}, {"", 0}})
    EXPECT_EQ(access.check(header, "10.0.0.1").line, line) << header;
}

TEST_F(TokenFileTest, ReloadKeepsTokensWhenTheFileGoesBad) {
  const std::string path = write("t", "old\n", 0600);
  auto access = Access::Load(path);
  ASSERT_TRUE(access) << access.error().message;
  write("t", "new\n", 0600);
  ASSERT_TRUE((*access)->Reload());
  EXPECT_EQ((*access)->check("Bearer new", "a").verdict, Access::Verdict::allowed);
  EXPECT_EQ((*access)->check("Bearer old", "a").verdict, Access::Verdict::unauthorized);
  ::chmod(path.c_str(), 0644);
  EXPECT_FALSE((*access)->Reload());
  EXPECT_EQ((*access)->check("Bearer new", "a").verdict, Access::Verdict::allowed);
}

TEST(AccessTest, BearerForms) {
  Access access({"tok-en_1", "second"});
  struct Case {
    const char* header;
    Access::Verdict verdict;
  };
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
  AccessSettings settings() {
    AccessSettings s;
    s.now = [this] { return now; };
    s.maxTracked = 16;
    return s;
  }
  Access::Verdict attempt(const char* token, const char* from) { return access.check(token, from).verdict; }
  void fail(const char* from, int times) {
    for (int i = 0; i < times; ++i) ASSERT_EQ(attempt("Bearer wrong", from), Access::Verdict::unauthorized) << i;
  }

  Clock::time_point now = Clock::time_point(1h);
  Access access;
};

TEST_F(LockoutTest, TenWrongTokensLockTheAddressForAMinute) {
  fail("10.0.0.9", 10);
  auto locked = access.check("Bearer right", "10.0.0.9");
  EXPECT_EQ(locked.verdict, Access::Verdict::throttled);
  EXPECT_EQ(locked.retryAfter, 60s);
  EXPECT_EQ(attempt("Bearer right", "10.0.0.10"), Access::Verdict::allowed) << "another address";
  now += 45s;
  EXPECT_EQ(access.check("", "10.0.0.9").retryAfter, 15s);
  now += 15s;
  EXPECT_EQ(attempt("Bearer right", "10.0.0.9"), Access::Verdict::allowed);
  fail("10.0.0.9", 9);
  EXPECT_EQ(attempt("Bearer right", "10.0.0.9"), Access::Verdict::allowed) << "the count starts afresh";
}

TEST_F(LockoutTest, OnlyFailuresWithinAMinuteCount) {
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
    now += 1ms;
    const std::string from = "10.1.0." + std::to_string(i);
    fail(from.c_str(), 1);
  }
  EXPECT_EQ(attempt("Bearer right", "10.0.0.1"), Access::Verdict::allowed);
  fail("10.2.0.1", 10);
  EXPECT_EQ(attempt("Bearer right", "10.2.0.1"), Access::Verdict::throttled) << "the latest is kept";
}

// The front door under tokens: what needs one, what an unlisted origin gets.
class GuardedFrontDoorTest : public ::testing::Test {
 protected:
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
    r.remoteAddress = "192.0.2.7";
    for (auto& h : headers) r.headers.add(h.name, h.value);
    http::Response w;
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
      EXPECT_NE(right.status, 401) << c.target;
    } else {
      EXPECT_NE(w.status, 401) << c.target;
    }
  }
}

TEST_F(GuardedFrontDoorTest, OnlyListedOriginsReadAnswers) {
  auto listed = serve("OPTIONS", "/api/vlans", {{"Origin", "https://nms.example"}});
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.headers.get("Access-Control-Allow-Origin"), "https://nms.example");
  EXPECT_EQ(listed.headers.get("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  EXPECT_EQ(listed.headers.get("Vary"), "Origin");
  for (const char* origin : {"https://evil.example", "https://nms.example.evil", "null", ""}) {
    auto w = serve("OPTIONS", "/api/vlans", {{"Origin", origin}});
    EXPECT_FALSE(w.headers.has("Access-Control-Allow-Origin")) << origin;
    EXPECT_EQ(w.headers.get("Vary"), "Origin") << origin;
    auto get = serve("GET", "/api/vlans", {{"Origin", origin}, {"Authorization", "Bearer right"}});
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
  mux.onAnswer([&](const http::Request&, const http::Response& w, std::string_view pattern, int line) {
    told.push_back(std::string(pattern) + " " + std::to_string(w.status) + " " + std::to_string(line));
  });
  serve("GET", "/api/vlans", {{"Authorization", "Bearer right"}});
  serve("GET", "/api/vlans", {{"Authorization", "Bearer wrong"}});
  serve("GET", "/app.js");
  EXPECT_EQ(told, (std::vector<std::string>{"GET /api/vlans 200 1", "GET /api/vlans 401 0", "/ 200 0"}));
}

TEST_F(GuardedFrontDoorTest, LockedAddressGets429WithRetryAfter) {
  for (int i = 0; i < 10; ++i) EXPECT_EQ(serve("GET", "/api/vlans", {{"Authorization", "Bearer no"}}).status, 401);
  auto w = serve("GET", "/api/vlans", {{"Authorization", "Bearer right"}});
  EXPECT_EQ(w.status, 429);
  EXPECT_EQ(w.headers.get("Retry-After"), "60");
  EXPECT_EQ(ran, "");
  EXPECT_EQ(serve("GET", "/app.js").status, 200) << "the console's files stay public";
}

}  // namespace
}  // namespace corvane::api
