// Adding and deleting routes through the real binary, against the kernel of
// the test's own namespace: what the table holds afterwards, the answers to
// bad and missing routes, links that are down, and rollback.
#include <gtest/gtest.h>

#include <string>

#include "checkpoint_fixture.hpp"
#include "support/harness.hpp"

namespace corvane::test {
namespace {

class ApiRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ip("link add r0 type veth peer name r1"));
    ASSERT_TRUE(ip("link set r0 up"));
    ASSERT_TRUE(ip("link set r1 up"));
    ASSERT_TRUE(ip("addr add 10.1.0.1/24 dev r0"));
    ASSERT_TRUE(ip("-6 addr add 2001:db8:1::1/64 dev r0 nodad"));
    server.start();
  }
  void TearDown() override { (void)ip("link del r0"); }

  Answer post(const std::string& body) const { return server.call("POST", "/api/routes", body); }
  Answer del(const std::string& body) const { return server.call("DELETE", "/api/routes", body); }

  // The main table's routes to dst as `ip -j` shows them.
  static json routesTo(const std::string& dst, int family) {
    json all = ipJson(std::string(family == 6 ? "-6" : "-4") + " route show table main");
    json out = json::array();
    for (const auto& r : all)
      if (r.value("dst", "") == dst) out.push_back(r);
    return out;
  }

  CheckpointServer server;
};

TEST_F(ApiRoutes, AddedWithProtocolStaticThenDeleted) {
  struct Case {
    std::string body;
    std::string dst;  // as `ip -j` names it
    int family;
    std::string gateway, dev;
    int metric;  // as the table shows it
  };
  const Case cases[] = {
      {R"({"destination":"10.9.0.0/24","gateway":"10.1.0.2"})", "10.9.0.0/24", 4, "10.1.0.2", "r0", 0},
      {R"({"destination":"10.9.1.0/24","interface":"r0","metric":30})", "10.9.1.0/24", 4, "", "r0", 30},
      {R"({"destination":"default","gateway":"10.1.0.254","interface":"r0","metric":5})", "default", 4,
       "10.1.0.254", "r0", 5},
      {R"({"destination":"2001:db8:9::/64","gateway":"2001:db8:1::2"})", "2001:db8:9::/64", 6, "2001:db8:1::2",
       "r0", 1024},
      // a link-local gateway, known only on its link
      {R"({"destination":"2001:db8:a::/48","gateway":"fe80::2","interface":"r0"})", "2001:db8:a::/48", 6, "fe80::2",
       "r0", 1024},
      {R"({"destination":"default","gateway":"fe80::1","interface":"r0","metric":100})", "default", 6, "fe80::1",
       "r0", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer added = post(c.body);
    ASSERT_EQ(added.status, 201) << added.body;
    EXPECT_EQ(added.body["success"], true);
    json now = routesTo(c.dst, c.family);
    ASSERT_EQ(now.size(), 1u) << now;
    EXPECT_EQ(now[0].value("protocol", ""), "static");
    EXPECT_EQ(now[0].value("gateway", ""), c.gateway);
    EXPECT_EQ(now[0].value("dev", ""), c.dev);
    EXPECT_EQ(now[0].value("metric", 0), c.metric);

    // The table lists it with what deleting it takes.
    bool listed = false;
    for (const auto& r : server.call("GET", "/api/routes").body)
      listed = listed || (r["destination"] == added.body["destination"] && r["gateway"] == c.gateway &&
                          r["metric"] == c.metric && r["protocol"] == 4);
    EXPECT_TRUE(listed);

    Answer again = post(c.body);
    EXPECT_EQ(again.status, 409) << again.body;
    EXPECT_NE(again.body.value("message", "").find("file exists"), std::string::npos) << again.body;

    Answer deleted = del(c.body);
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_TRUE(routesTo(c.dst, c.family).empty());
    EXPECT_EQ(del(c.body).status, 404);
  }
  // Each change is in the audit trail with its body and status.
  const std::string log = server.log();
  EXPECT_NE(log.find(R"(audit: 127.0.0.1 POST /api/routes {"destination":"10.9.0.0/24","gateway":"10.1.0.2"} -> 201)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("DELETE /api/routes {\"destination\":\"default\""), std::string::npos) << log;
  EXPECT_NE(log.find("-> 409: \"file exists"), std::string::npos) << log;
}

TEST_F(ApiRoutes, BadRequestsNameTheMember) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"destination":"10.9.0.0/24","gateway":"10.1.0.2","dev":"r0"})", "dev: unknown member"},
      {R"({"destination":"10.9.0.0/24","gateway":"10.1.0.2","metric":"1"})", "metric: expected an integer"},
      {R"({"destination":"10.9.0.0/33","gateway":"10.1.0.2"})", "destination: expected an address/prefix length"},
      {R"({"destination":"10.9.0.1/24","gateway":"10.1.0.2"})", "destination: host bits set, the network is 10.9.0.0/24"},
      {R"({"destination":"10.9.0.0/24","gateway":"2001:db8:1::2"})", "gateway: an IPv6 gateway for an IPv4 destination"},
      {R"({"destination":"10.9.0.0/24"})", "gateway: a gateway or an interface is required"},
      {R"({"destination":"10.9.0.0/24","interface":"nosuch0"})", "interface: no interface named \"nosuch0\""},
      {R"({"destination":"2001:db8:9::/64","gateway":"fe80::1"})", "interface: required with a link-local gateway"},
      {"{", "invalid JSON"},
  };
  for (const auto& [body, message] : cases) {
    for (const char* method : {"POST", "DELETE"}) {
      Answer a = server.call(method, "/api/routes", body);
      EXPECT_EQ(a.status, 400) << method << " " << body << " " << a.body;
      EXPECT_NE(a.body.value("message", "").find(message), std::string::npos) << method << " " << a.body;
    }
  }
  // A gateway that no link's network covers is the gateway's fault.
  Answer far = post(R"({"destination":"10.9.0.0/24","gateway":"10.7.0.2","interface":"r0"})");
  EXPECT_EQ(far.status, 400) << far.body;
  EXPECT_EQ(far.body.value("message", "").rfind("gateway: no network of a link that is up covers 10.7.0.2", 0), 0u) << far.body;
  EXPECT_TRUE(routesTo("10.9.0.0/24", 4).empty());
}

TEST_F(ApiRoutes, DeleteNeedsTheSameRoute) {
  ASSERT_TRUE(ip("route add 10.9.0.0/24 via 10.1.0.2 dev r0 metric 10 proto static"));
  ASSERT_TRUE(ip("link add r2 type veth peer name r3"));
  const std::string missing[] = {
      R"({"destination":"10.9.0.0/24","gateway":"10.1.0.2"})",  // metric 0
      R"({"destination":"10.9.0.0/24","gateway":"10.1.0.3","metric":10})",
      R"({"destination":"10.9.0.0/24","interface":"r0","metric":10})",  // no gateway
      R"({"destination":"10.9.0.0/24","gateway":"10.1.0.2","interface":"r2","metric":10})",
      R"({"destination":"10.9.0.0/25","gateway":"10.1.0.2","metric":10})",
      R"({"destination":"default","gateway":"10.1.0.2","metric":10})",
      R"({"destination":"2001:db8:9::/64","gateway":"2001:db8:1::2"})",
  };
  for (const auto& body : missing) {
    Answer a = del(body);
    EXPECT_EQ(a.status, 404) << body << " " << a.body;
    EXPECT_NE(a.body.value("message", "").find("not found"), std::string::npos) << a.body;
  }
  EXPECT_EQ(routesTo("10.9.0.0/24", 4).size(), 1u);
  // Routes of any origin can go, by their full identity.
  Answer a = del(R"({"destination":"10.9.0.0/24","gateway":"10.1.0.2","interface":"r0","metric":10})");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(routesTo("10.9.0.0/24", 4).empty());
  (void)ip("link del r2");
}

// The routing table writes both families' default routes as "default", so
// the console deletes a gateway-less one by that name: the IPv4 route first,
// the IPv6 one when there is no IPv4 one of that identity.
TEST_F(ApiRoutes, AGatewayLessDefaultIsDeletedInEitherFamily) {
  ASSERT_TRUE(ip("route add default dev r0 metric 300"));
  ASSERT_TRUE(ip("-6 route add default dev r0 metric 300"));
  const std::string body = R"({"destination":"default","interface":"r0","metric":300})";
  ASSERT_EQ(del(body).status, 200);
  EXPECT_TRUE(routesTo("default", 4).empty());
  EXPECT_EQ(routesTo("default", 6).size(), 1u);
  ASSERT_EQ(del(body).status, 200);
  EXPECT_TRUE(routesTo("default", 6).empty());
  Answer gone = del(body);
  EXPECT_EQ(gone.status, 404) << gone.body;
  // A gateway names the family: an IPv6 default is not taken for an IPv4 one.
  ASSERT_TRUE(ip("-6 route add default via 2001:db8:1::9 dev r0 metric 300"));
  EXPECT_EQ(del(R"({"destination":"default","gateway":"10.1.0.9","interface":"r0","metric":300})").status, 404);
  EXPECT_EQ(routesTo("default", 6).size(), 1u);
}

// A link can be down two ways. Without carrier (here: its peer is down) the
// kernel keeps its networks, so a route through it is taken, and with
// onlink even one whose gateway no address of the link covers. Set down by
// the operator, the kernel takes no route through it at all: a conflict
// that says what to do.
TEST_F(ApiRoutes, LinksThatAreDown) {
  ASSERT_TRUE(ip("link set r1 down"));
  Answer nearby = post(R"({"destination":"10.9.0.0/24","gateway":"10.1.0.2","interface":"r0"})");
  EXPECT_EQ(nearby.status, 201) << nearby.body;
  Answer v6 = post(R"({"destination":"2001:db8:9::/64","gateway":"fe80::2","interface":"r0"})");
  EXPECT_EQ(v6.status, 201) << v6.body;
  const std::string far = R"({"destination":"10.8.0.0/24","gateway":"10.7.0.2","interface":"r0")";
  EXPECT_EQ(post(far + "}").status, 400);
  Answer onlink = post(far + R"(,"onlink":true})");
  ASSERT_EQ(onlink.status, 201) << onlink.body;
  json r = routesTo("10.8.0.0/24", 4);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].dump().find("onlink"), std::string::npos) << r;
  EXPECT_NE(r[0].dump().find("linkdown"), std::string::npos) << r;
  EXPECT_EQ(del(far + "}").status, 200);

  ASSERT_TRUE(ip("link set r0 down"));
  for (const char* body : {R"({"destination":"10.6.0.0/24","interface":"r0"})",
                           R"({"destination":"10.6.0.0/24","gateway":"10.7.0.2","interface":"r0","onlink":true})",
                           R"({"destination":"2001:db8:6::/64","gateway":"fe80::2","interface":"r0"})"}) {
    Answer a = post(body);
    EXPECT_EQ(a.status, 409) << body << " " << a.body;
    EXPECT_NE(a.body.value("message", "").find("set r0 up first"), std::string::npos) << a.body;
  }
}

TEST_F(ApiRoutes, RollbackTakesAddedRoutesAwayAndPutsDeletedOnesBack) {
  ASSERT_TRUE(ip("route add 10.5.0.0/24 via 10.1.0.5 proto static"));
  ASSERT_TRUE(ip("-6 route add 2001:db8:5::/64 via fe80::5 dev r0 proto static"));
  ASSERT_TRUE(ip("route add 10.4.0.0/24 via 10.1.0.4"));  // proto boot, as an operator's own
  const json before4 = ipJson("-4 route show table main"), before6 = ipJson("-6 route show table main");

  ASSERT_EQ(server.call("POST", "/api/checkpoint", R"({"timeout":600})").status, 201);
  ASSERT_EQ(post(R"({"destination":"10.9.0.0/24","gateway":"10.1.0.2"})").status, 201);
  ASSERT_EQ(post(R"({"destination":"2001:db8:9::/64","gateway":"fe80::9","interface":"r0"})").status, 201);
  ASSERT_EQ(del(R"({"destination":"10.5.0.0/24","gateway":"10.1.0.5"})").status, 200);
  ASSERT_EQ(del(R"({"destination":"2001:db8:5::/64","gateway":"fe80::5","interface":"r0"})").status, 200);
  ASSERT_EQ(del(R"({"destination":"10.4.0.0/24","gateway":"10.1.0.4"})").status, 200);

  Answer rolled = server.call("POST", "/api/checkpoint/rollback");
  ASSERT_EQ(rolled.status, 200) << rolled.body;
  EXPECT_EQ(rolled.body["failed"], json::array()) << rolled.body;
  EXPECT_EQ(rolled.body["steps"], 5) << rolled.body;
  EXPECT_EQ(ipJson("-4 route show table main"), before4);
  EXPECT_EQ(ipJson("-6 route show table main"), before6);
}

}  // namespace
}  // namespace corvane::test
