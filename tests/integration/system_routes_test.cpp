// Runs inside scripts/netns-run: a namespace of our own, so routes can be
// added freely.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>

#include "support/harness.hpp"
#include "system/routes.hpp"
#include "system/status.hpp"

namespace corvane::system {
namespace {

using test::ip;

// Checks the routing list and the status report against live kernel state. The fixture builds a
// veth pair with one address per family. Each fixture test then adds routes with ip and reads them
// back, the list through table() and then find() or count(). The two tests at the end use no
// fixture and expect a namespace with no routes of its own, so they rely on the fixture's teardown
// leaving nothing behind.
class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ip("link add rt0 type veth peer name rt1"));
    ASSERT_TRUE(ip("link set rt0 up"));
    // A veth end has carrier only while its peer is up too.
    ASSERT_TRUE(ip("link set rt1 up"));
    ASSERT_TRUE(ip("addr add 192.0.2.1/24 dev rt0"));
    // nodad skips duplicate address detection, so the address is usable at once instead of staying
    // tentative.
    ASSERT_TRUE(ip("-6 addr add 2001:db8::1/64 dev rt0 nodad"));
  }
  // Deleting one veth end removes its peer and the routes through it, in every table. The result
  // is ignored because this also runs when SetUp failed before the link existed.
  void TearDown() override {
    (void)ip("link del rt0");
  }

  // Folds an error and an absent list into an empty vector. The error is still recorded as a
  // failure, and the callers' own checks then fail without a bad dereference.
  static std::vector<RouteInfo> table() {
    auto r = GetRoutingTable();
    EXPECT_TRUE(r) << r.error().message;
    if (!r || !*r) return {};
    return **r;
  }
  // The pointer points into the caller's vector, so callers keep that vector in a local variable;
  // a temporary would leave it dangling.
  static const RouteInfo* find(const std::vector<RouteInfo>& routes, const std::string& dst) {
    for (const auto& r : routes)
      if (r.Destination == dst) return &r;
    return nullptr;
  }
  static int count(const std::vector<RouteInfo>& routes, const std::string& dst) {
    int n = 0;
    for (const auto& r : routes) n += r.Destination == dst;
    return n;
  }
};

TEST_F(RoutesTest, MainTableOfBothFamilies) {
  ASSERT_TRUE(ip("route add default via 192.0.2.254 dev rt0"));
  ASSERT_TRUE(ip("-6 route add default via 2001:db8::ff dev rt0"));
  ASSERT_TRUE(ip("route add 203.0.113.0/24 proto static nexthop via 192.0.2.10 dev rt0 nexthop via 192.0.2.11 dev rt0"));
  // other tables, one of them past the 8-bit rtm_table field
  ASSERT_TRUE(ip("route add 198.51.100.0/24 via 192.0.2.254 table 100"));
  ASSERT_TRUE(ip("route add 198.51.101.0/24 dev rt0 table 1000"));

  auto routes = table();
  // Both families show their default route under the same name, hence one entry each.
  ASSERT_EQ(count(routes, "default"), 2);
  bool v4 = false, v6 = false;
  for (const auto& r : routes) {
    if (r.Destination != "default") continue;
    EXPECT_EQ(r.Interface, "rt0");
    EXPECT_EQ(r.Scope, 0);
    v4 |= r.Gateway == "192.0.2.254";
    v6 |= r.Gateway == "2001:db8::ff";
  }
  EXPECT_TRUE(v4 && v6);

  const RouteInfo* connected = find(routes, "192.0.2.0/24");
  ASSERT_NE(connected, nullptr);
  EXPECT_EQ(connected->Gateway, "");
  EXPECT_EQ(connected->Interface, "rt0");
  EXPECT_EQ(connected->Protocol, 2);
  EXPECT_EQ(connected->Scope, 253);

  const RouteInfo* connected6 = find(routes, "2001:db8::/64");
  ASSERT_NE(connected6, nullptr);
  EXPECT_EQ(connected6->Interface, "rt0");

  const RouteInfo* multipath = find(routes, "203.0.113.0/24");
  ASSERT_NE(multipath, nullptr);
  // With two next hops there is no single gateway or interface to show, so both stay empty.
  EXPECT_EQ(multipath->Gateway, "");
  EXPECT_EQ(multipath->Interface, "");
  // The protocol is the raw rtnetlink number: "proto static" above comes back as 4.
  EXPECT_EQ(multipath->Protocol, 4);

  EXPECT_EQ(find(routes, "198.51.100.0/24"), nullptr) << "table 100 is not main";
  EXPECT_EQ(find(routes, "198.51.101.0/24"), nullptr) << "table 1000 is not main";
  EXPECT_EQ(find(routes, "192.0.2.1/32"), nullptr) << "the local table is not listed";
  EXPECT_EQ(find(routes, "127.0.0.0/8"), nullptr);
}

TEST_F(RoutesTest, IPv4RouteViaIPv6NextHopShowsItsGateway) {
  if (!ip("route add 10.9.0.0/16 via inet6 fe80::1 dev rt0")) GTEST_SKIP() << "kernel without RTA_VIA for IPv4";
  const auto routes = table();
  const RouteInfo* r = find(routes, "10.9.0.0/16");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Gateway, "fe80::1");
  EXPECT_EQ(r->Interface, "rt0");
}

TEST_F(RoutesTest, DefaultGatewayIsFirstMainDefaultWithGateway) {
  // A default route without gateway and a multipath one come first in the
  // dump (lower metrics) and decide nothing.
  ASSERT_TRUE(ip("route add default dev rt0 metric 10"));
  ASSERT_TRUE(ip("route add default metric 20 nexthop via 192.0.2.10 dev rt0 nexthop via 192.0.2.11 dev rt0"));
  ASSERT_TRUE(ip("route add default via 192.0.2.99 table 100"));
  ASSERT_TRUE(ip("-6 route add default via 2001:db8::ff dev rt0"));
  auto st = GetStatus();
  ASSERT_TRUE(st);
  // None of the four defaults so far counts, the IPv6 one included, although it has a gateway.
  EXPECT_EQ(st->DefaultGateway, "");

  ASSERT_TRUE(ip("route add default via 192.0.2.254 dev rt0 metric 30"));
  ASSERT_TRUE(ip("route add default via 192.0.2.253 dev rt0 metric 40"));
  st = GetStatus();
  ASSERT_TRUE(st);
  // Metric 30 comes ahead of metric 40, so .254 wins over .253.
  EXPECT_EQ(st->DefaultGateway, "192.0.2.254");
}

TEST(Status, LiveSources) {
  auto st = GetStatus();
  ASSERT_TRUE(st);
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(st->Hostname, u.nodename);
  EXPECT_EQ(st->Kernel, u.release);
  EXPECT_GT(st->UptimeSeconds, 0);
  EXPECT_NE(st->UptimeHuman, "Unknown");
  EXPECT_EQ(st->CPULoad.size(), 3u);
  EXPECT_GT(st->MemTotalMB, 0u);
  EXPECT_LE(st->MemUsedMB, st->MemTotalMB);
  EXPECT_EQ(st->TotalIfaces + st->UpIfaces + st->DownIfaces + st->VlanIfaces, 0);
  EXPECT_EQ(st->DefaultGateway, "") << "a fresh namespace has no default route";
}

TEST(Routes, OnlyLoopbackGivesNoList) {
  // lo's routes live in the local table; the main table is empty.
  auto r = GetRoutingTable();
  ASSERT_TRUE(r);
  // Success without a list differs from an error. table() would hide that, so the call is made
  // directly.
  EXPECT_FALSE(r->has_value());
}

}  // namespace
}  // namespace corvane::system
