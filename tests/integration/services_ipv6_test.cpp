// IPv6 on the LAN end to end: the real server runs dnsmasq in the test's
// namespace (the router, 2001:db8:60::1/64 on r6); a client namespace
// joined by a veth takes router advertisements like a host (accept_ra=2,
// forwarding off), reads them with rdisc6, and asks DHCPv6 with dhclient -6,
// with and without the firewall's defaults in the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/harness.hpp"

namespace corvane::test {
namespace {

using nlohmann::json;

constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";

// dhclient hands each state to this script; a bound address is kept.
constexpr const char* kClientScript = R"(#!/bin/sh
case "$reason" in
  BOUND6|REBIND6|RENEW6) echo "$new_ip6_address" > "$(dirname "$0")/address6" ;;
esac
exit 0
)";

// dhclient waits a minute by default; dnsmasq answers at once, and a test
// that fails should say so quickly.
constexpr const char* kClientConf = "timeout 8;\nretry 1;\n";

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return pred();
}

std::string inClient(const std::string& cmd) { return runCommand("ip netns exec cli6 " + cmd + " 2>&1").out; }

class Ipv6LanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {kDnsmasq, "/usr/bin/rdisc6", "/usr/sbin/dhclient"})
      if (::access(tool, X_OK) != 0) return;
    ready_ = true;
    // No duplicate address detection: addresses are usable at once, and
    // dnsmasq advertises only from a link-local address that is not tentative.
    (void)runCommand("sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0");
    for (const char* cmd : {"netns add cli6", "link add r6 type veth peer name c6", "link set c6 netns cli6",
                            "addr add 192.168.60.1/24 dev r6", "addr add 2001:db8:60::1/64 dev r6 nodad",
                            "link set r6 up", "-n cli6 link set lo up"})
      ASSERT_TRUE(ip(cmd)) << cmd;
    const auto set = runCommand(
        "ip netns exec cli6 sysctl -qw net.ipv6.conf.all.forwarding=0 net.ipv6.conf.c6.accept_dad=0 "
        "net.ipv6.conf.c6.accept_ra=2 net.ipv6.conf.c6.router_solicitation_interval=1");
    ASSERT_EQ(set.status, 0) << set.out;
    ASSERT_TRUE(ip("-n cli6 link set c6 up"));
    // The link-local address comes with the carrier, once both ends are up.
    ASSERT_TRUE(eventually([] {
      routerLinkLocal_ = linkLocal();
      return !routerLinkLocal_.empty();
    }));
  }

  static void TearDownTestSuite() { (void)runCommand("{ ip netns del cli6; ip link del r6; } 2>/dev/null"); }

  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "dnsmasq, rdisc6 (ndisc6) or dhclient (isc-dhcp-client) is not installed";
    ASSERT_TRUE(writeFile(dir_.file("client.sh"), kClientScript));
    ::chmod(dir_.file("client.sh").c_str(), 0755);
    ASSERT_TRUE(writeFile(dir_.file("dhclient.conf"), kClientConf));
  }

  // The fe80:: address of the router's r6; empty until it has one.
  static std::string linkLocal() {
    auto r = runCommand(
        "ip -6 -o addr show dev r6 scope link | sed -n 's/.* inet6 \\([^/]*\\)\\/.*/\\1/p' | head -n1");
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  std::vector<std::string> flags() const {
    return {"-dhcp", dir_.file("dhcp.json"), "-dnsmasq-dir", dir_.file("run"), "-dnsmasq", kDnsmasq};
  }

  static std::string pool(std::string_view ipv6) {
    return R"({"interfaces":[{"interface":"r6","pool_first":"192.168.60.100","pool_last":"192.168.60.150",)"
           R"("lease_time":600,"ipv6":)" +
           std::string(ipv6) + R"(}],"static_leases":[]})";
  }

  static std::string statefulPool() {
    return pool(R"({"mode":"stateful","pool_first":"2001:db8:60::100","pool_last":"2001:db8:60::1ff"})");
  }

  // One router solicitation from the client, answered within a second.
  static std::string solicit() { return inClient("rdisc6 -1 -r 3 -w 1000 c6"); }

  // The first advertisement that holds `seen`; the last answer when none does.
  static std::string advertisementWith(std::string_view seen) {
    std::string ra;
    (void)eventually([&] {
      ra = solicit();
      return ra.find(seen) != std::string::npos;
    });
    return ra;
  }

  // Asks DHCPv6 once; the bound address, or empty.
  std::string dhcpv6Address(CommandResult& got) const {
    got = runCommand("ip netns exec cli6 timeout 15 dhclient -6 -1 -cf " + dir_.file("dhclient.conf") + " -lf " +
                     dir_.file("client.leases") + " -pf " + dir_.file("client.pid") + " -sf " +
                     dir_.file("client.sh") + " c6 2>&1");
    // dhclient stays in the background to renew; it is not wanted after this.
    (void)runCommand("kill $(cat " + dir_.file("client.pid") + " 2>/dev/null) 2>/dev/null");
    std::string address = readFile(dir_.file("address6"));
    while (!address.empty() && address.back() == '\n') address.pop_back();
    return address;
  }

  static inline bool ready_ = false;
  static inline std::string routerLinkLocal_;
  TempDir dir_;
};

TEST_F(Ipv6LanTest, SlaacGivesAnAddressADefaultRouteAndTheDnsServer) {
  LocalServer server({}, flags());
  ASSERT_TRUE(server.ready()) << server.why();
  ASSERT_EQ(
      http(server.port, "PUT", "/api/dns", R"({"enabled":true,"upstream_servers":["10.77.0.2"]})").status,
      200);
  auto put = http(server.port, "PUT", "/api/dhcp", pool(R"({"mode":"slaac"})"));
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(json::parse(put.body)["dhcp"]["interfaces"][0]["ipv6"],
            json::parse(R"({"router_advertisements":true,"mode":"slaac"})"));

  // The advertisement: the prefix for autoconfiguration, no DHCPv6, and the
  // router's own link-local address as DNS server.
  const std::string ra = advertisementWith("Prefix");
  ASSERT_NE(ra.find("Prefix"), std::string::npos) << ra << server.why();
  EXPECT_NE(ra.find("2001:db8:60::/64"), std::string::npos) << ra;
  EXPECT_NE(ra.find("Stateful address conf.    :           No"), std::string::npos) << ra;
  EXPECT_NE(ra.find("Autonomous address conf.:          Yes"), std::string::npos) << ra;
  EXPECT_NE(ra.find("Recursive DNS server     : " + routerLinkLocal_), std::string::npos) << ra;

  // The kernel took it: an address of its own in the prefix, and the
  // default route through the router.
  std::string addr, route;
  EXPECT_TRUE(eventually([&] {
    addr = inClient("ip -6 -o addr show dev c6 scope global");
    return addr.find("inet6 2001:db8:60:0:") != std::string::npos;
  })) << addr;
  EXPECT_NE(addr.find("/64"), std::string::npos) << addr;
  EXPECT_TRUE(eventually([&] {
    route = inClient("ip -6 route show default");
    return route.find("default via " + routerLinkLocal_ + " dev c6") != std::string::npos;
  })) << route;
  // And it reaches the router over it.
  const std::string ping = inClient("busybox ping -6 -c1 -W2 2001:db8:60::1");
  EXPECT_NE(ping.find("1 packets received"), std::string::npos) << ping;
}

TEST_F(Ipv6LanTest, StatefulLeasesAnAddressFromTheRangeAndListsIt) {
  LocalServer server({}, flags());
  ASSERT_TRUE(server.ready()) << server.why();
  // The range is checked against the interface's real prefix.
  auto bad =
      http(server.port, "PUT", "/api/dhcp",
           pool(R"({"mode":"stateful","pool_first":"2001:db8:61::100","pool_last":"2001:db8:61::1ff"})"));
  EXPECT_EQ(bad.status, 400) << bad.body;
  EXPECT_NE(bad.body.find("interfaces[0].ipv6.pool_first: 2001:db8:61::100 is outside the /64 prefixes of r6 "
                          "(2001:db8:60::1/64)"),
            std::string::npos)
      << bad.body;

  auto put = http(server.port, "PUT", "/api/dhcp", statefulPool());
  ASSERT_EQ(put.status, 200) << put.body;

  // Announced as managed: addresses come from DHCPv6, not from the prefix.
  const std::string ra = advertisementWith("Prefix");
  ASSERT_NE(ra.find("Prefix"), std::string::npos) << ra << server.why();
  EXPECT_NE(ra.find("Stateful address conf.    :          Yes"), std::string::npos) << ra;
  EXPECT_NE(ra.find("Autonomous address conf.:           No"), std::string::npos) << ra;

  CommandResult got;
  const std::string address = dhcpv6Address(got);
  ASSERT_EQ(got.status, 0) << got.out << server.why();
  ASSERT_TRUE(address.starts_with("2001:db8:60::1")) << address;
  const std::string tail = address.substr(std::string("2001:db8:60::").size());
  EXPECT_EQ(tail.size(), 3u) << address;  // ::100 to ::1ff

  // The lease shows in the table beside the IPv4 ones.
  json leases;
  ASSERT_TRUE(eventually([&] {
    auto r = http(server.port, "GET", "/api/dhcp/leases");
    leases = json::parse(r.body, nullptr, false);
    return leases.is_array() && !leases.empty();
  })) << leases;
  bool seen = false;
  for (const json& l : leases) {
    if (l["address"] != address) continue;
    seen = true;
    EXPECT_EQ(l["family"], "ipv6") << l;
    EXPECT_TRUE(l["mac"].is_null()) << l;
    EXPECT_TRUE(l["iaid"].is_number_unsigned()) << l;
    EXPECT_TRUE(l["client_id"].is_string()) << l;  // the client's DUID
    EXPECT_TRUE(l["expires"].is_string()) << l;
    EXPECT_EQ(l["static"], false) << l;
  }
  EXPECT_TRUE(seen) << address << "\n" << leases;
}

// The firewall's defaults put r6 in GUEST, whose input drops all but a few
// services: advertisements and DHCPv6 still reach the client, while the
// console port does not.
TEST_F(Ipv6LanTest, FirewallDefaultsLetAutoconfigurationThrough) {
  // A web server of the router's, which GUEST's input does not let in.
  ASSERT_EQ(runCommand("mkdir -p " + dir_.file("www")).status, 0);
  ASSERT_TRUE(writeFile(dir_.file("www/index.html"), "router\n"));
  ServerProcess web({"httpd", "-f", "-p", "[::]:8099", "-h", dir_.file("www")}, "/usr/bin/busybox");
  const auto reachesWeb = [] {
    return runCommand("ip netns exec cli6 curl -s -o /dev/null -m 1 -g 'http://[2001:db8:60::1]:8099/'")
               .status == 0;
  };
  ASSERT_TRUE(eventually(reachesWeb)) << "the web server is reachable before the firewall";

  LocalServer server({}, flags());
  ASSERT_TRUE(server.ready()) << server.why();
  auto fw = http(server.port, "GET", "/api/firewall");
  ASSERT_EQ(fw.status, 200) << fw.body;
  json cfg = json::parse(fw.body)["configuration"];
  cfg["interfaces"] = {{"r6", "GUEST"}};
  auto applied = http(server.port, "PUT", "/api/firewall", cfg.dump());
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_FALSE(reachesWeb()) << "GUEST input drops what no service opens";

  auto put = http(server.port, "PUT", "/api/dhcp", statefulPool());
  ASSERT_EQ(put.status, 200) << put.body;
  const std::string managed = "Stateful address conf.    :          Yes";
  const std::string ra = advertisementWith(managed);
  EXPECT_NE(ra.find(managed), std::string::npos) << ra;
  CommandResult got;
  const std::string address = dhcpv6Address(got);
  EXPECT_EQ(got.status, 0) << got.out;
  EXPECT_TRUE(address.starts_with("2001:db8:60::1")) << address;
  // The other tests of this namespace run without the firewall.
  (void)runCommand("nft delete table inet corvane_router 2>/dev/null");
}

}  // namespace
}  // namespace corvane::test
