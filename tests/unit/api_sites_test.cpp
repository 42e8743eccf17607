/*
 * Checks which state-changing requests are refused because of the site they come from. A set of
 * rules names the router's host and the additional origins and hosts, and a request's Host, Origin
 * and Sec-Fetch-Site headers are judged against it. The judgement gives no value when the request
 * may pass and otherwise a message naming the option that would allow it. The table tests call it
 * directly; the last test sends requests through the front door to see that a refusal takes the
 * place of the route.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/router.hpp"
#include "api/sites.hpp"

namespace corvane::api {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Headers are added from the list as given, so a case can leave one out altogether or send it
// empty; for Host the two have different results.
http::Request request(std::string method, const Headers& headers, std::string target = "/api/vlans") {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  for (const auto& [name, value] : headers) r.headers.add(name, value);
  return r;
}

// Upper-case letters and the final dot in "Edge.Example." are there on purpose: requests for gw1
// and edge.example must match all the same, so both sides have to be normalized before they are
// compared.
SiteRules rules() {
  SiteRules s;
  s.hostName = "Gw1";
  s.allowOrigins = {"https://nms.example:8443", "http://console.example"};
  s.allowHosts = {"router.lan", "Edge.Example."};
  return s;
}

// Who may change the router without tokens: pages of its own origin under
// names that are its own, and the listed origins and host names.
TEST(Sites, RefusesCrossSiteAndRebindingChanges) {
  // The two refusals are kept apart because each has its own remedy: an origin is listed with one
  // option, a host name with another.
  enum Outcome { allowed, crossSite, rebinding };
  struct Case {
    const char* what;
    std::string method;
    Headers headers;
    Outcome outcome;
    bool https = false;
  };
  const Case cases[] = {
      // The console's own requests, and clients that are no browser.
      {"same origin by address", "POST", {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}}, allowed},
      {"same origin, IPv6", "PUT", {{"Host", "[::1]:8080"}, {"Origin", "http://[::1]:8080"}}, allowed},
      {"same origin, IPv6 with zone", "POST", {{"Host", "[fe80::1%25eth0]:8080"}}, allowed},
      {"same origin, default port left out", "POST", {{"Host", "10.0.0.1:80"}, {"Origin", "http://10.0.0.1"}}, allowed},
      {"same origin over https", "POST", {{"Host", "10.0.0.1"}, {"Origin", "https://10.0.0.1:443"}}, allowed, true},
      {"same origin, case of the name", "DELETE", {{"Host", "LOCALHOST:8080"}, {"Origin", "http://localhost:8080"}},
       allowed},
      {"same origin, own host name", "POST", {{"Host", "gw1:8080"}, {"Origin", "http://gw1:8080"}}, allowed},
      {"own host name with a final dot", "POST", {{"Host", "gw1.:8080"}}, allowed},
      {"same site as marked by the browser", "POST",
       {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}, {"Sec-Fetch-Site", "same-origin"}}, allowed},
      {"typed by the operator", "POST", {{"Host", "127.0.0.1"}, {"Sec-Fetch-Site", "none"}}, allowed},
      {"curl: no Origin", "POST", {{"Host", "192.0.2.1:8080"}}, allowed},
      {"no Host at all", "POST", {}, allowed},
      {"listed origin", "POST", {{"Host", "10.0.0.1:8080"}, {"Origin", "https://nms.example:8443"}}, allowed},
      {"listed origin, cross-site by the browser", "POST",
       {{"Host", "10.0.0.1:8080"}, {"Origin", "http://console.example"}, {"Sec-Fetch-Site", "cross-site"}}, allowed},
      {"listed origin, case and default port", "POST",
       {{"Host", "10.0.0.1:8080"}, {"Origin", "HTTP://Console.Example:80"}}, allowed},
      {"listed host", "POST", {{"Host", "router.lan:8080"}, {"Origin", "http://router.lan:8080"}}, allowed},
      {"listed host, case and final dot", "POST", {{"Host", "edge.example"}}, allowed},
      // Reads stay open to every site.
      {"read from another site", "GET", {{"Host", "evil.example"}, {"Origin", "https://evil.example"}}, allowed},
      {"head from another site", "HEAD", {{"Host", "evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, allowed},
      {"preflight from another site", "OPTIONS", {{"Host", "10.0.0.1"}, {"Origin", "https://evil.example"}},
       allowed},
      // Pages of other sites.
      {"another origin", "POST", {{"Host", "10.0.0.1:8080"}, {"Origin", "https://evil.example"}}, crossSite},
      {"another port of the same host", "POST", {{"Host", "10.0.0.1:8080"}, {"Origin", "http://10.0.0.1:8081"}},
       crossSite},
      {"another scheme", "POST", {{"Host", "10.0.0.1:8080"}, {"Origin", "https://10.0.0.1:8080"}}, crossSite},
      {"plain http page to an https server", "POST", {{"Host", "10.0.0.1"}, {"Origin", "http://10.0.0.1"}}, crossSite,
       true},
      {"opaque origin", "PUT", {{"Host", "127.0.0.1:8080"}, {"Origin", "null"}}, crossSite},
      {"lower-case method is no read", "post", {{"Host", "10.0.0.1"}, {"Origin", "https://evil.example"}}, crossSite},
      {"listed origin is matched whole", "POST",
       {{"Host", "10.0.0.1"}, {"Origin", "https://nms.example:8443.evil.example"}}, crossSite},
      {"cross-site without Origin", "DELETE", {{"Host", "127.0.0.1:8080"}, {"Sec-Fetch-Site", "Cross-Site"}},
       crossSite},
      {"own origin yet marked cross-site", "POST",
       {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}, {"Sec-Fetch-Site", "cross-site"}},
       crossSite},
      // Names that are not this host's: DNS rebinding.
      {"rebinding: the page's own origin", "POST", {{"Host", "evil.example:8080"}, {"Origin", "http://evil.example:8080"}},
       rebinding},
      {"rebinding without Origin", "POST", {{"Host", "evil.example"}}, rebinding},
      {"a name ending in the host name", "POST", {{"Host", "gw1.evil.example"}}, rebinding},
      {"a subdomain of localhost", "POST", {{"Host", "a.localhost"}}, rebinding},
      {"a listed host's subdomain", "POST", {{"Host", "x.router.lan"}}, rebinding},
      {"empty Host", "POST", {{"Host", ""}}, rebinding},
      {"a malformed port", "POST", {{"Host", "127.0.0.1:80x"}}, rebinding},
      {"a malformed IPv6 literal", "POST", {{"Host", "[::g]:80"}}, rebinding},
      {"an IPv6 literal without brackets", "POST", {{"Host", "::1"}}, rebinding},
  };
  for (const Case& c : cases) {
    // Fresh rules for each case, so that the https setting of one can't carry over into the next.
    SiteRules s = rules();
    s.https = c.https;
    const auto why = siteRefusal(s, request(c.method, c.headers));
    switch (c.outcome) {
      case allowed:
        // value_or keeps the failure text valid when there is no reason to print.
        EXPECT_FALSE(why) << c.what << ": " << why.value_or("");
        break;
      case crossSite:
        // ASSERT and not EXPECT: the next line dereferences the reason, so the test has to stop
        // here if there is none.
        ASSERT_TRUE(why) << c.what;
        // The option named in the message is what identifies the kind of refusal; a cross-site
        // request reported as rebinding would fail here.
        EXPECT_NE(why->find("-allow-origin"), std::string::npos) << c.what << ": " << *why;
        break;
      case rebinding:
        ASSERT_TRUE(why) << c.what;
        EXPECT_NE(why->find("-allow-host"), std::string::npos) << c.what << ": " << *why;
        break;
    }
  }
}

TEST(Sites, MessagesNameWhatToAllow) {
  const SiteRules s = rules();
  // The origin is repeated whole, with its scheme, so the suggested option can be copied as it
  // stands.
  EXPECT_EQ(siteRefusal(s, request("POST", {{"Host", "10.0.0.1"}, {"Origin", "https://evil.example"}})),
            "Change refused: a page of https://evil.example may not change this router; to allow it, start the "
            "server with -allow-origin https://evil.example");
  // The host is shown in lower case and without its port: "Evil.Example:8080" becomes
  // evil.example, the form the suggested option uses.
  EXPECT_EQ(siteRefusal(s, request("POST", {{"Host", "Evil.Example:8080"}})),
            "Change refused: the request was sent to the host name \"evil.example\", which is not one of this "
            "router's (a name pointed here by another site, DNS rebinding); if it is this router's, start the "
            "server with -allow-host evil.example");
}

// The front door answers a refused change itself: 403, the error body and
// the usual cross-origin headers, and the route never runs.
TEST(Sites, FrontDoorRefusesBeforeTheRoute) {
  Router mux;
  // Shared by both handlers and counted up over the whole test, so each check on it covers all
  // requests sent so far.
  int ran = 0;
  mux.handle("POST /api/vlans", RouteHandler([&](const http::Request&, http::Response& w, const PathValues&) {
               ++ran;
               w.body = "made";
             }));
  mux.handle("GET /api/vlans", RouteHandler([&](const http::Request&, http::Response& w, const PathValues&) {
               ++ran;
               w.body = "list";
             }));
  std::vector<int> seen;
  // Collects the status of each answer that belongs to a route; a refusal must appear here
  // although its handler didn't run.
  mux.onAnswer([&](const http::Request&, const http::Response& w, std::string_view, const Token*) { seen.push_back(w.status); });
  const SiteGuard s(rules());
  // The guard is passed as a pointer, and nullptr turns the site check off. The third argument
  // stays null in all calls, so no request here depends on it.
  const auto serve = [&](const http::Request& r, const SiteGuard* sites) {
    http::Response w;
    http::Dispatch d = resolveFrontDoor(mux, r, nullptr, sites);
    d.respond(r, w);
    return w;
  };

  // An address as Host rules out a rebinding refusal, so only the foreign Origin can be the cause
  // of the 403.
  const Headers evil = {{"Host", "10.0.0.1:8080"}, {"Origin", "https://evil.example"}};
  http::Response w = serve(request("POST", evil), &s);
  EXPECT_EQ(w.status, 403);
  EXPECT_EQ(w.headers.get("Content-Type"), "application/json");
  EXPECT_TRUE(w.body.starts_with("{\"error\":true,\"message\":\"Change refused: a page of https://evil.example"))
      << w.body;
  EXPECT_EQ(w.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(ran, 0);
  // The single entry shows that the refusal was reported once, and as the status actually sent.
  EXPECT_EQ(seen, std::vector<int>{403});  // audited and counted under its route

  // The same foreign headers on a GET pass the guard, as reading is open to other sites; only the
  // method differs from the refused request.
  w = serve(request("GET", evil), &s);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "list");
  EXPECT_EQ(w.headers.get("Access-Control-Allow-Origin"), "*");

  w = serve(request("POST", {{"Host", "10.0.0.1:8080"}, {"Origin", "http://10.0.0.1:8080"}}), &s);
  EXPECT_EQ(w.body, "made");
  // One run from the GET and one from the POST of the router's own origin; the refused POST added
  // none.
  EXPECT_EQ(ran, 2);

  // Without rules (the route table's own tests) nothing is refused.
  w = serve(request("POST", evil), nullptr);
  // The very request that got 403 above now reaches its handler, so it was the guard and not the
  // route that refused it.
  EXPECT_EQ(w.body, "made");
}

}  // namespace
}  // namespace corvane::api
