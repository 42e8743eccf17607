/*
 * Decodes JSON into configurations, renders them with dnsmasqConfig and compares the text line by
 * line, so the order of the lines stays free while an expected line has to match in full. Where a
 * case needs a variation, the decoded configuration is changed in place before rendering. Absence
 * is mostly checked with a plain substring search, which also finds a value inside a longer line.
 * The last test hands the text to the installed dnsmasq, so that the expectations can't merely
 * agree with the generator.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/atomic_file.hpp"
#include "services/dnsmasq_conf.hpp"
#include "services/supervisor.hpp"
#include "support/harness.hpp"

namespace corvane::services {
namespace {

// The order is lease file, pid file, resolver configuration; they come back as dhcp-leasefile=,
// pid-file= and resolv-file=.
const DnsmasqFiles kFiles{"/run/x/dnsmasq.leases", "/run/x/dnsmasq.pid", "/etc/resolv.conf"};

// Everything on: two served interfaces, one with DHCP off, and DNS.
Config full() {
  // iot0 has a pool but DHCP off. With DNS on it is still an interface to serve, and the tests
  // below rely on that difference between the two parts.
  auto c = decodeConfig(
      R"({"dhcp":{"interfaces":[{"interface":"lan0","pool_first":"192.168.1.100","pool_last":"192.168.1.200",)"
      R"("lease_time":600,"router":"192.168.1.254","dns_servers":["192.168.1.1","192.168.1.2"],"domain":"office.lan"},)"
      R"({"interface":"iot0","enabled":false,"pool_first":"10.9.0.10","pool_last":"10.9.0.20"}],)"
      R"("static_leases":[{"mac":"52:54:00:ab:cd:01","address":"192.168.1.50","hostname":"printer"},)"
      R"({"mac":"52:54:00:ab:cd:02","address":"192.168.1.51"}]},)"
      R"("dns":{"enabled":true,"upstream_servers":["9.9.9.9","2001:db8::53"],"local_domain":"lan",)"
      R"("host_records":[{"name":"nas","address":"192.168.1.5"},{"name":"www.example.org","address":"fd00::80"}],)"
      R"("dhcp_client_names":false}})");
  EXPECT_TRUE(c.has_value()) << c.error().message;
  return *c;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Compares whole lines: "dhcp-option=tag:if0,option:dns-server" is not found in a text where that
// line goes on with addresses.
bool has(const std::string& text, std::string_view line) {
  for (const std::string& l : lines(text))
    if (l == line) return true;
  return false;
}

TEST(DnsmasqConfig, EverythingOn) {
  const std::string text = dnsmasqConfig(full(), kFiles);
  // The tag if0 is the pool's position in the list, not its interface name; in withIpv6, lan0
  // comes second and gets if1.
  for (std::string_view want :
       {"user=",
        "group=",
        "no-hosts",
        "bind-dynamic",
        "except-interface=lo",
        "interface=lan0",
        "interface=iot0",
        "no-dhcp-interface=iot0",
        "pid-file=/run/x/dnsmasq.pid",
        "dhcp-leasefile=/run/x/dnsmasq.leases",
        "no-resolv",
        "server=9.9.9.9",
        "server=2001:db8::53",
        "domain=lan",
        "local=/lan/",
        "expand-hosts",
        "host-record=nas,nas.lan,192.168.1.5",   // short names also under the local domain
        "host-record=www.example.org,fd00::80",  // full names as they are
        "dhcp-ignore-names",
        "dhcp-range=set:if0,192.168.1.100,192.168.1.200,600",
        "dhcp-option=tag:if0,option:router,192.168.1.254",
        "dhcp-option=tag:if0,option:dns-server,192.168.1.1,192.168.1.2",
        "dhcp-option=tag:if0,option:domain-name,office.lan",
        "dhcp-host=52:54:00:ab:cd:01,192.168.1.50,printer",
        "dhcp-host=52:54:00:ab:cd:02,192.168.1.51"})
    EXPECT_TRUE(has(text, want)) << want << "\n" << text;
  // A port= line is written to switch DNS off (port=0), so with DNS on there must be none.
  EXPECT_EQ(text.find("port="), std::string::npos);
  EXPECT_EQ(text.find("10.9.0.10"), std::string::npos) << "a pool with DHCP off";
  EXPECT_EQ(servingInterfaces(full()), (std::vector<std::string>{"lan0", "iot0"}));
}

TEST(DnsmasqConfig, DefaultsAreLeftToDnsmasq) {
  Config c = full();
  c.dns = DnsConfig{};  // off
  // Unset values write no option line, and dnsmasq then announces its own address as router and
  // DNS server.
  c.dhcp.interfaces[0].router.reset();
  c.dhcp.interfaces[0].dnsServers.reset();
  c.dhcp.interfaces[0].domain.clear();
  const std::string text = dnsmasqConfig(c, kFiles);
  EXPECT_TRUE(has(text, "port=0"));
  // Only the interface with DHCP on serves once DNS is off.
  EXPECT_TRUE(has(text, "interface=lan0"));
  EXPECT_FALSE(has(text, "interface=iot0"));
  EXPECT_EQ(text.find("option:"), std::string::npos) << text;
  EXPECT_EQ(text.find("server="), std::string::npos);

  // An empty list sends no DNS server at all; no upstream list reads the
  // resolver configuration.
  c.dns.enabled = true;
  // An empty list is not the same as the reset above: the option is written with nothing after its
  // name, which keeps dnsmasq from sending its default.
  c.dhcp.interfaces[0].dnsServers = std::vector<V4>{};
  const std::string text2 = dnsmasqConfig(c, kFiles);
  EXPECT_TRUE(has(text2, "dhcp-option=tag:if0,option:dns-server"));
  EXPECT_TRUE(has(text2, "resolv-file=/etc/resolv.conf"));
  EXPECT_FALSE(has(text2, "no-resolv"));

  // DNS is still enabled from the step above and the static leases are still there, so the empty
  // interface list alone decides.
  c.dhcp.interfaces.clear();
  EXPECT_FALSE(needsDnsmasq(c)) << "DNS with no interface to serve on";
}

// One IPv6 pool on lan0 (and an IPv4-only one on lan1) with the given settings.
Config withIpv6(std::string_view ipv6) {
  // lan1 comes first so that the pool under test has index 1; tags or IPv6 ranges tied to the
  // first pool would show. lan1 names no lease time and gets the default of 43200 seconds.
  auto c = decodeConfig(
      R"({"dhcp":{"interfaces":[{"interface":"lan1","pool_first":"10.2.0.10","pool_last":"10.2.0.20"},)"
      R"({"interface":"lan0","pool_first":"192.168.1.100","pool_last":"192.168.1.200","lease_time":600,)"
      R"("ipv6":)" +
      std::string(ipv6) + R"(}],"static_leases":[]},"dns":{"enabled":true}})");
  EXPECT_TRUE(c.has_value()) << c.error().message;
  return c ? *c : Config{};
}

TEST(DnsmasqConfig, Ipv6ModesMapToTheirRanges) {
  struct Case {
    std::string ipv6;
    std::string range;  // the IPv6 dhcp-range line
    bool enableRa;      // the global switch that stateful announcements need
  };
  // slaac and stateless have no pool, so the range starts at :: and constructor:lan0 makes dnsmasq
  // take the prefix from lan0's own address. Their ra- keywords already turn announcements on for
  // that range; a stateful range has no such keyword and needs enable-ra. Leaving
  // router_advertisements out counts as true.
  const Case cases[] = {
      {R"({"mode":"slaac"})", "dhcp-range=set:if1,::,constructor:lan0,ra-only,64,600", false},
      {R"({"mode":"stateless"})", "dhcp-range=set:if1,::,constructor:lan0,ra-stateless,64,600", false},
      {R"({"mode":"stateful","pool_first":"2001:db8:1::100","pool_last":"2001:db8:1::1ff"})",
       "dhcp-range=set:if1,2001:db8:1::100,2001:db8:1::1ff,64,600", true},
      {R"({"router_advertisements":false,"mode":"stateful","pool_first":"2001:db8:1::100",)"
       R"("pool_last":"2001:db8:1::1ff"})",
       "dhcp-range=set:if1,2001:db8:1::100,2001:db8:1::1ff,64,600", false},
  };
  for (const Case& c : cases) {
    const std::string text = dnsmasqConfig(withIpv6(c.ipv6), kFiles);
    EXPECT_TRUE(has(text, c.range)) << c.ipv6 << "\n" << text;
    EXPECT_EQ(has(text, "enable-ra"), c.enableRa) << c.ipv6 << "\n" << text;
    // Exactly one IPv6 range, and the IPv4 ranges as they were.
    int ranges = 0;
    // The IPv4 ranges of lan1 and lan0 and the IPv6 range of lan0 make 3; an IPv6 range for lan1
    // as well would make 4.
    for (const std::string& l : lines(text)) ranges += l.starts_with("dhcp-range=") ? 1 : 0;
    EXPECT_EQ(ranges, 3) << text;
    EXPECT_TRUE(has(text, "dhcp-range=set:if0,10.2.0.10,10.2.0.20,43200")) << text;
    EXPECT_TRUE(has(text, "dhcp-range=set:if1,192.168.1.100,192.168.1.200,600")) << text;
  }
  // A pool switched off serves nothing over IPv6 either.
  Config off =
      withIpv6(R"({"mode":"stateful","pool_first":"2001:db8:1::100","pool_last":"2001:db8:1::1ff"})");
  // Index 1 is lan0, the pool that has the IPv6 settings.
  off.dhcp.interfaces[1].enabled = false;
  const std::string text = dnsmasqConfig(off, kFiles);
  EXPECT_EQ(text.find("2001:db8"), std::string::npos) << text;
  EXPECT_FALSE(has(text, "enable-ra")) << text;
}

// The generated text is what the dnsmasq on this machine accepts.
TEST(DnsmasqConfig, PassesDnsmasqTest) {
  if (::access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "dnsmasq is not installed";
  test::TempDir dir;
  const DnsmasqFiles files{dir.file("leases"), dir.file("pid"), "/etc/resolv.conf"};
  Config off = full();
  off.dns.enabled = false;
  Config six = full();
  six.dhcp.interfaces[0].ipv6 =
      DhcpV6{true, Ipv6Mode::stateful, parseIp("2001:db8:1::100"), parseIp("2001:db8:1::1ff")};
  // iot0 is off in full(), and a pool that is off writes no range, so it has to be on for its
  // stateless range to reach dnsmasq.
  six.dhcp.interfaces[1].enabled = true;
  six.dhcp.interfaces[1].ipv6 = DhcpV6{true, Ipv6Mode::stateless, std::nullopt, std::nullopt};
  Config slaac = six;
  slaac.dhcp.interfaces[0].ipv6 = DhcpV6{true, Ipv6Mode::slaac, std::nullopt, std::nullopt};
  for (const Config& c : {full(), off, six, slaac}) {
    // The same file is rewritten for each configuration. If a write failed and the loop went on,
    // dnsmasq would judge the text of the round before.
    ASSERT_TRUE(writeFileAtomic(dir.file("d.conf"), dnsmasqConfig(c, files)));
    // With --test dnsmasq checks the syntax and exits, with status 0 if the file is accepted.
    auto r = runProgram({"/usr/sbin/dnsmasq", "--test", "--conf-file=" + dir.file("d.conf")},
                        std::chrono::seconds(10));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, 0) << r->output;
  }
}

}  // namespace
}  // namespace corvane::services
