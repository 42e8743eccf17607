/*
 * Checks how a request target becomes an answer, first on the router alone and then through the
 * front door. Handlers are registered by pattern and echo the pattern they were reached by, so a
 * response body proves which route was chosen. Resolving comes first and yields something that can
 * say whether it may block; responding then fills in the response. Two routers with the same API
 * routes, one with a catch-all and one without, separate the fallback behaviour from the 404 and
 * 405 answers. The front door adds cross-origin headers and answers preflights before routing.
 */
#include <string>

#include <gtest/gtest.h>

#include "api/router.hpp"

namespace corvane::api {
namespace {

http::Request request(std::string method, std::string target) {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  return r;
}

// The API's patterns; each handler answers with its pattern and the {name} value.
class RouterTest : public ::testing::Test {
 protected:
  // Several paths occur with more than one method, such as /api/vlans with GET and POST; the Allow
  // headers checked below are derived from these pairs, so changing the list changes them.
  static constexpr const char* kPatterns[] = {
      "GET /api/system/status",           "GET /api/routes",
      "GET /api/interfaces",              "GET /api/interfaces/{name}",
      "POST /api/interfaces/{name}/state", "POST /api/interfaces/{name}/mtu",
      "POST /api/interfaces/{name}/ip",   "DELETE /api/interfaces/{name}/ip",
      "POST /api/interfaces/{name}/metadata", "GET /api/vlans",
      "POST /api/vlans",                  "DELETE /api/vlans/{name}",
      "GET /api/debian/config",           "POST /api/debian/apply",
  };

  // Both routers get the same routes, and only withStatic also gets "/". A difference between
  // their answers therefore comes from the catch-all.
  void SetUp() override {
    for (const char* p : kPatterns) {
      std::string pattern = p;
      // The lambda captures the pattern by value because it runs long after this loop's string is
      // gone.
      withStatic.handle(pattern, RouteHandler([pattern](const http::Request&, http::Response& w,
                                                        const PathValues& v) {
                          // For a pattern without {name} the lookup gives an empty value, so such
                          // bodies end in a bare "|", as in "GET /api/interfaces|".
                          w.body = pattern + "|" + std::string(v.get("name"));
                        }));
      apiOnly.handle(pattern, RouteHandler([pattern](const http::Request&, http::Response& w,
                                                     const PathValues& v) {
                       w.body = pattern + "|" + std::string(v.get("name"));
                     }));
    }
    withStatic.handle("/", http::Handler([](const http::Request& r, http::Response& w) {
                        w.body = "static " + std::string(r.path());
                      }));
  }

  // Goes to the router directly and not through the front door, so the responses carry no
  // cross-origin headers. The request is a named local because both resolving and responding read
  // it.
  http::Response serve(const Router& mux, std::string method, std::string target) {
    const http::Request r = request(std::move(method), std::move(target));
    http::Response w;
    mux.resolve(r).respond(r, w);
    return w;
  }

  Router withStatic;
  Router apiOnly;
};

TEST_F(RouterTest, MatchesMostSpecificPattern) {
  struct Case {
    const char* method;
    const char* target;
    // A std::string and not a C string, since the %00 case expects a zero byte in the body, at
    // which a C string would end.
    std::string body;
  };
  // Paths are split into segments before decoding: a%2Fb stays one segment and yields the name
  // "a/b", while a broken escape such as bad%zz is kept as written. HEAD uses the GET route, but
  // /api/debian/apply has only POST, so HEAD falls through there. An empty last segment doesn't
  // match {name}, and methods are compared with case. With a catch-all present, a wrong method
  // ends there and not in a 405.
  const Case cases[] = {
      {"GET", "/api/interfaces", "GET /api/interfaces|"},
      {"HEAD", "/api/interfaces", "GET /api/interfaces|"},
      {"GET", "/api/interfaces/eth0", "GET /api/interfaces/{name}|eth0"},
      {"GET", "/api/interfaces/eth0?x=1", "GET /api/interfaces/{name}|eth0"},
      {"GET", "/api/interfaces/a%2Fb", "GET /api/interfaces/{name}|a/b"},
      {"GET", "/api/interfaces/x0%2E100", "GET /api/interfaces/{name}|x0.100"},
      {"GET", "/api/interfaces/%00", std::string("GET /api/interfaces/{name}|") + '\0'},
      {"GET", "/api/interfaces/bad%zz", "GET /api/interfaces/{name}|bad%zz"},
      {"GET", "/api/%69nterfaces", "GET /api/interfaces|"},
      {"POST", "/api/interfaces/eth0/state", "POST /api/interfaces/{name}/state|eth0"},
      {"DELETE", "/api/interfaces/eth0/ip", "DELETE /api/interfaces/{name}/ip|eth0"},
      {"POST", "/api/interfaces/eth0/ip", "POST /api/interfaces/{name}/ip|eth0"},
      {"POST", "/api/vlans", "POST /api/vlans|"},
      {"DELETE", "/api/vlans/eth0.100", "DELETE /api/vlans/{name}|eth0.100"},
      {"HEAD", "/api/debian/config", "GET /api/debian/config|"},
      // everything else falls to the static handler
      {"PUT", "/api/vlans", "static /api/vlans"},
      {"POST", "/api/debian/config", "static /api/debian/config"},
      {"HEAD", "/api/debian/apply", "static /api/debian/apply"},
      {"GET", "/api/interfaces/eth0/state", "static /api/interfaces/eth0/state"},
      {"GET", "/api/vlans/", "static /api/vlans/"},
      {"GET", "/api/interfaces/", "static /api/interfaces/"},
      {"GET", "/api/nothing", "static /api/nothing"},
      {"get", "/api/vlans", "static /api/vlans"},
      {"OPTIONS", "/api/vlans", "static /api/vlans"},
      {"GET", "/", "static /"},
      {"GET", "/app.js", "static /app.js"},
      // the absolute form names its path after the authority
      {"GET", "http://gw:8080/api/interfaces/eth0?x", "GET /api/interfaces/{name}|eth0"},
      {"GET", "http://gw:8080/app.js", "static /app.js"},
      {"GET", "http://gw?x", "static /"},
      {"GET", "http://gw", "static /"},
  };
  for (const auto& c : cases) {
    auto w = serve(withStatic, c.method, c.target);
    EXPECT_EQ(w.status, 200) << c.method << " " << c.target;
    EXPECT_EQ(w.body, c.body) << c.method << " " << c.target;
  }
}

TEST_F(RouterTest, UncleanPathsRedirectBeforeAnyHandler) {
  struct Case {
    const char* method;
    const char* target;
    const char* location;
  };
  // In "/a/b/..//" the ".." removes "b" and the double slash collapses, but the final slash
  // survives, giving "/a/"; a final "." leaves no slash behind. The query is carried over
  // unchanged. The redirect doesn't depend on the method, so POST and DELETE get it too.
  const Case cases[] = {
      {"GET", "//api/vlans", "/api/vlans"},
      {"GET", "/api//vlans", "/api/vlans"},
      {"POST", "/api/./vlans", "/api/vlans"},
      {"GET", "/api/x/../vlans?a=1&b", "/api/vlans?a=1&b"},
      {"GET", "/..", "/"},
      {"GET", "/a/b/..//", "/a/"},
      {"DELETE", "/api/vlans/eth0.100/.", "/api/vlans/eth0.100"},
      {"GET", "/api/vlans/%2E%2E/x/.", "/api/vlans/%2E%2E/x"},  // escaped dots are not segments
  };
  for (const auto& c : cases) {
    auto w = serve(withStatic, c.method, c.target);
    EXPECT_EQ(w.status, 301) << c.target;
    EXPECT_EQ(w.headers.get("Location"), c.location) << c.target;
  }
  // The cleaned path is escaped for HTML before it goes into the link, so <b> can't become markup.
  // Only the GET answer is given this body; the POST below has neither body nor content type.
  auto w = serve(withStatic, "GET", "/a//<b>");
  EXPECT_EQ(w.body, "<a href=\"/a/&lt;b&gt;\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(w.headers.get("Content-Type"), "text/html; charset=utf-8");
  w = serve(withStatic, "POST", "/a//b");
  EXPECT_EQ(w.body, "");
  EXPECT_FALSE(w.headers.has("Content-Type"));
}

TEST_F(RouterTest, TargetsWithoutAPath) {
  // None of these starts with a slash or has a scheme and authority, so there is no path to match,
  // and even the catch-all doesn't get them.
  for (const char* target : {"*", "", "api/vlans", "x"}) {
    auto w = serve(withStatic, "GET", target);
    EXPECT_EQ(w.status, 400) << target;
    EXPECT_EQ(w.body, "") << target;
  }
}

TEST_F(RouterTest, WithoutStaticHandler404And405) {
  auto w = serve(apiOnly, "GET", "/nowhere");
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.body, "404 page not found\n");
  EXPECT_EQ(w.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers.get("X-Content-Type-Options"), "nosniff");

  // The path exists under other methods, hence 405 and not 404. Allow is sorted and gains HEAD
  // because GET is registered; the /ip path below has no GET and so lists no HEAD.
  w = serve(apiOnly, "PUT", "/api/vlans");
  EXPECT_EQ(w.status, 405);
  EXPECT_EQ(w.body, "Method Not Allowed\n");
  EXPECT_EQ(w.headers.get("Allow"), "GET, HEAD, POST");

  w = serve(apiOnly, "GET", "/api/interfaces/eth0/ip");
  EXPECT_EQ(w.status, 405);
  EXPECT_EQ(w.headers.get("Allow"), "DELETE, POST");

  // A 404 here proves that the trailing slash matches no pattern at all: if {name} accepted an
  // empty segment, DELETE /api/vlans/{name} would turn this into a 405.
  w = serve(apiOnly, "GET", "/api/vlans/");
  EXPECT_EQ(w.status, 404);
}

TEST(RouterBlocking, OnlyRoutesThatMayBlockSayTheyMay) {
  const RouteHandler nothing = [](const http::Request&, http::Response&, const PathValues&) {};
  Router withStatic;
  Router apiOnly;
  for (Router* mux : {&withStatic, &apiOnly}) {
    // Without the third argument a route counts as one that may block; never has to be stated, as
    // on the next line.
    mux->handle("GET /api/interfaces/{name}", nothing);
    mux->handle("GET /api/fast", nothing, Blocking::never);
  }
  withStatic.handle("/", nothing, Blocking::never);
  struct Case {
    const Router& mux;
    const char* method;
    const char* target;
    bool mayBlock;
  };
  // The answer follows the route that was resolved, before any handler runs. Redirects, 400, 404
  // and 405 are made by the router itself and don't block. An unclean path to a blocking route is
  // therefore false, since only the redirect is sent.
  const Case cases[] = {
      {withStatic, "GET", "/api/interfaces/eth0", true},
      {withStatic, "HEAD", "/api/interfaces/eth0?x=1", true},
      {withStatic, "GET", "/api/%69nterfaces/eth0", true},  // matched once decoded
      {withStatic, "GET", "http://gw/api/interfaces/eth0", true},
      {withStatic, "GET", "/api/fast", false},
      {withStatic, "GET", "/style.css", false},
      {withStatic, "GET", "/", false},
      {withStatic, "POST", "/api/interfaces/eth0", false},       // to the catch-all
      {withStatic, "GET", "/api/x/../interfaces/eth0", false},   // a redirect
      {withStatic, "GET", "http://gw/style.css", false},
      {withStatic, "GET", "*", false},                           // 400
      {apiOnly, "GET", "/api/interfaces/eth0", true},
      {apiOnly, "GET", "/nowhere", false},                       // 404
      {apiOnly, "PUT", "/api/interfaces/eth0", false},           // 405
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.mux.resolve(request(c.method, c.target)).mayBlock(), c.mayBlock) << c.method << " " << c.target;
}

TEST(FrontDoor, CrossOriginHeadersAndPreflight) {
  Router mux;
  // Sets one of the headers that the front door also sets, so the last check can tell which of the
  // two writes comes later.
  mux.handle("GET /api/vlans", RouteHandler([](const http::Request&, http::Response& w, const PathValues&) {
               w.headers.set("Access-Control-Allow-Origin", "example");
               w.body = "vlans";
             }));

  // Answers r through the front door; true when that may block.
  const auto serve = [&](const http::Request& r, http::Response& w) {
    http::Dispatch d = resolveFrontDoor(mux, r);
    d.respond(r, w);
    return d.mayBlock;
  };
  const auto check = [](const http::Response& w) {
    EXPECT_EQ(w.headers.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(w.headers.get("Access-Control-Allow-Methods"), "GET, POST, DELETE, OPTIONS, PUT");
    EXPECT_EQ(w.headers.get("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  };

  // The preflight comes before routing and path cleaning: "//x/../" would otherwise be redirected,
  // "*" refused with 400 and "/nowhere" end in 404.
  for (const char* target : {"/nowhere", "/api/vlans", "//x/../", "*"}) {
    http::Response w;
    // The old value must be replaced and not joined by a second one; the count of exactly three
    // headers below would show a duplicate.
    w.headers.set("Access-Control-Allow-Origin", "stale");
    EXPECT_FALSE(serve(request("OPTIONS", target), w)) << target;
    EXPECT_EQ(w.status, 200) << target;
    EXPECT_EQ(w.body, "") << target;
    check(w);
    EXPECT_EQ(w.headers.all().size(), 3u);
  }

  http::Response w;
  serve(request("options", "/api/vlans"), w);
  EXPECT_EQ(w.status, 405);  // routed: no preflight for a lower-case method
  check(w);

  // Starts from a fresh response, so that headers left by the previous answer can't satisfy the
  // check.
  w = {};
  serve(request("GET", "/nowhere"), w);
  EXPECT_EQ(w.status, 404);
  check(w);

  w = {};
  serve(request("GET", "/a/../api/vlans"), w);
  EXPECT_EQ(w.status, 301);
  check(w);

  w = {};
  EXPECT_TRUE(serve(request("GET", "/api/vlans"), w));
  EXPECT_EQ(w.body, "vlans");
  // The front door writes its headers before the handler runs, so the handler's value stands.
  // Setting them afterwards would overwrite it.
  EXPECT_EQ(w.headers.get("Access-Control-Allow-Origin"), "example");  // a handler may still override
}

}  // namespace
}  // namespace corvane::api
