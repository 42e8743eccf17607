#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/model.hpp"
#include "support/cases.hpp"

namespace corvane::services {
namespace {

// lan0 192.168.1.1/24 and 10.0.0.1/16; wan0 203.0.113.2/24; bare0 without
// IPv4.
std::vector<Link> links() {
  return {{"lan0", {{*parseV4("192.168.1.1"), 24}, {*parseV4("10.0.0.1"), 16}}},
          {"wan0", {{*parseV4("203.0.113.2"), 24}}},
          {"bare0", {}}};
}

std::string dhcpBody(std::string_view interfaces, std::string_view leases = "") {
  return R"({"interfaces":[)" + std::string(interfaces) + R"(],"static_leases":[)" + std::string(leases) +
         "]}";
}

constexpr std::string_view kLan =
    R"({"interface":"lan0","pool_first":"192.168.1.100","pool_last":"192.168.1.200"})";

// Decoding and both stages of validation, as a PUT of /api/dhcp runs them.
Result<DhcpConfig> check(const std::string& body) {
  auto c = decodeDhcp(body);
  if (!c) return c;
  const auto l = links();
  if (auto v = validateAgainst(*c, l); !v) return std::unexpected(v.error());
  return c;
}

TEST(DhcpConfig, RefusesWithTheFieldAndWhy) {
  struct Case {
    std::string body;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {dhcpBody(kLan), ""},
      {dhcpBody(
           R"({"interface":"lan0","enabled":false,"pool_first":"192.168.1.1","pool_last":"192.168.1.2"})"),
       ""},
      {dhcpBody(R"({"interface":"lan0","pool_first":"10.0.5.1","pool_last":"10.0.5.9","lease_time":120,)"
                R"("router":"10.0.0.254","dns_servers":[],"domain":"office.example"})"),
       ""},
      // form of values
      {dhcpBody(R"({"interface":"lan0","pool_first":"192.168.1.300","pool_last":"192.168.1.200"})"),
       "interfaces[0].pool_first: must be an IPv4 address"},
      {dhcpBody(R"({"interface":"lan0","pool_first":"192.168.001.100","pool_last":"192.168.1.200"})"),
       "interfaces[0].pool_first: must be an IPv4 address"},
      {dhcpBody(R"({"interface":"lan0\nx","pool_first":"192.168.1.100","pool_last":"192.168.1.200"})"),
       "interfaces[0].interface: must be an interface name: 1 to 15 letters, digits or ._-"},
      {dhcpBody(R"({"interface":"lan0","pool_first":"192.168.1.100","pool_last":"192.168.1.200",)"
                R"("domain":"lan\nserver=6.6.6.6"})"),
       "interfaces[0].domain: must be a domain name: dot-separated labels of 1 to 63 letters, digits or "
       "hyphens, at "
       "most 253 characters"},
      {dhcpBody(
           R"({"interface":"lan0","pool_first":"192.168.1.100","pool_last":"192.168.1.200","domain":"a..b"})"),
       "interfaces[0].domain: must be a domain name: dot-separated labels of 1 to 63 letters, digits or "
       "hyphens, at "
       "most 253 characters"},
      {dhcpBody(
           R"({"interface":"lan0","pool_first":"192.168.1.100","pool_last":"192.168.1.200","router":"0.0.0.0"})"),
       "interfaces[0].router: must be a unicast host address"},
      {dhcpBody(
           R"({"interface":"lan0","pool_first":"192.168.1.100","pool_last":"192.168.1.200","lease_time":119})"),
       "interfaces[0].lease_time: must be at least 120 seconds (2 minutes)"},
      {dhcpBody(
           R"({"interface":"lan0","pool_first":"192.168.1.100","pool_last":"192.168.1.200","lease_time":-5})"),
       "interfaces[0].lease_time: must be between 0 and 31536000"},
      {dhcpBody(R"({"interface":"lan0","pool_first":"192.168.1.100"})"),
       "interfaces[0].pool_last: required member is missing"},
      {dhcpBody(R"({"interface":"lan0","pool_first":"192.168.1.100","pool_last":"192.168.1.200","pool":1})"),
       "interfaces[0].pool: unknown member"},
      {R"({"interfaces":[]})", "static_leases: required member is missing"},
      {dhcpBody("",
                [] {
                  std::string many;
                  for (int i = 0; i < 4097; ++i) many += std::string(i ? "," : "") + "1";
                  return many;
                }()),
       "static_leases: at most 4096 entries"},
      // the pool against itself and the interface
      {dhcpBody(R"({"interface":"lan0","pool_first":"192.168.1.200","pool_last":"192.168.1.100"})"),
       "interfaces[0].pool_first: after pool_last (192.168.1.200 > 192.168.1.100)"},
      {dhcpBody(R"({"interface":"lan0","pool_first":"192.168.2.10","pool_last":"192.168.2.20"})"),
       "interfaces[0].pool_first: 192.168.2.10 is outside the subnets of lan0 (192.168.1.0/24, 10.0.0.0/16)"},
      {dhcpBody(R"({"interface":"lan0","pool_first":"192.168.1.10","pool_last":"192.168.2.20"})"),
       "interfaces[0].pool_last: 192.168.2.20 is outside 192.168.1.0/24, the subnet of lan0 that holds "
       "pool_first"},
      {dhcpBody(R"({"interface":"lan0","pool_first":"192.168.1.0","pool_last":"192.168.1.20"})"),
       "interfaces[0].pool_first: 192.168.1.0 is the network address of 192.168.1.0/24"},
      {dhcpBody(R"({"interface":"lan0","pool_first":"192.168.1.2","pool_last":"192.168.1.255"})"),
       "interfaces[0].pool_last: 192.168.1.255 is the broadcast address of 192.168.1.0/24"},
      {dhcpBody(R"({"interface":"lan0","pool_first":"10.0.0.1","pool_last":"10.0.0.9"})"),
       "interfaces[0].pool_first: the pool 10.0.0.1-10.0.0.9 holds lan0's own address 10.0.0.1"},
      {dhcpBody(
           R"({"interface":"lan0","pool_first":"192.168.1.100","pool_last":"192.168.1.200","router":"10.0.0.9"})"),
       "interfaces[0].router: 10.0.0.9 is outside 192.168.1.0/24"},
      {dhcpBody(R"({"interface":"nope0","pool_first":"192.168.1.100","pool_last":"192.168.1.200"})"),
       "interfaces[0].interface: no interface nope0"},
      {dhcpBody(R"({"interface":"bare0","pool_first":"192.168.1.100","pool_last":"192.168.1.200"})"),
       "interfaces[0].interface: bare0 has no IPv4 address"},
      // pools against each other
      {dhcpBody(std::string(kLan) + "," + std::string(kLan)),
       "interfaces[1].interface: lan0 is listed twice"},
      {dhcpBody(std::string(kLan) +
                R"(,{"interface":"wan0","pool_first":"192.168.1.200","pool_last":"192.168.1.210"})"),
       "interfaces[1].pool_first: the pool 192.168.1.200-192.168.1.210 overlaps the pool of lan0 "
       "(192.168.1.100-192.168.1.200)"},
  };
  for (const Case& c : cases) test::expectOutcome(check(c.body), c.error, c.body);
}

TEST(DhcpConfig, StaticLeasesNeedAFreeAddressInAServedSubnet) {
  struct Case {
    std::string leases;
    std::string error;
  };
  const Case cases[] = {
      {R"({"mac":"52:54:00:AB:cd:01","address":"192.168.1.50","hostname":"printer"})", ""},
      {R"({"mac":"52:54:00:ab:cd:01","address":"192.168.1.150"})", ""},  // inside the pool is fine
      {R"({"mac":"52:54:00:ab:cd","address":"192.168.1.50"})",
       "static_leases[0].mac: must be a unicast MAC address as six colon-separated pairs of hex digits"},
      {R"({"mac":"52-54-00-ab-cd-01","address":"192.168.1.50"})",
       "static_leases[0].mac: must be a unicast MAC address as six colon-separated pairs of hex digits"},
      {R"({"mac":"01:00:5e:00:00:01","address":"192.168.1.50"})",
       "static_leases[0].mac: must be a unicast MAC address as six colon-separated pairs of hex digits"},
      {R"({"mac":"52:54:00:ab:cd:01","address":"192.168.1.50","hostname":"-printer"})",
       "static_leases[0].hostname: must be a host name: 1 to 63 letters, digits or hyphens, not starting or "
       "ending "
       "with a hyphen"},
      {R"({"mac":"52:54:00:ab:cd:01","address":"192.168.1.50","hostname":"printer.lan"})",
       "static_leases[0].hostname: must be a host name: 1 to 63 letters, digits or hyphens, not starting or "
       "ending "
       "with a hyphen"},
      {R"({"mac":"52:54:00:ab:cd:01","address":"10.0.0.50"})",
       "static_leases[0].address: 10.0.0.50 is outside the subnet of every pool"},
      {R"({"mac":"52:54:00:ab:cd:01","address":"192.168.1.1"})",
       "static_leases[0].address: 192.168.1.1 is taken by lan0's own address"},
      {R"({"mac":"52:54:00:ab:cd:01","address":"192.168.1.255"})",
       "static_leases[0].address: 192.168.1.255 is the network or broadcast address of 192.168.1.0/24"},
      {R"({"mac":"52:54:00:ab:cd:01","address":"192.168.1.50"},{"mac":"52:54:00:AB:CD:01","address":"192.168.1.51"})",
       "static_leases[1].mac: 52:54:00:ab:cd:01 is already in static_leases[0]"},
      {R"({"mac":"52:54:00:ab:cd:01","address":"192.168.1.50"},{"mac":"52:54:00:ab:cd:02","address":"192.168.1.50"})",
       "static_leases[1].address: 192.168.1.50 is already taken by static_leases[0]"},
      {R"({"mac":"52:54:00:ab:cd:01","address":"192.168.1.50","hostname":"pc"},)"
       R"({"mac":"52:54:00:ab:cd:02","address":"192.168.1.51","hostname":"PC"})",
       "static_leases[1].hostname: PC is already used by static_leases[0]"},
  };
  for (const Case& c : cases) test::expectOutcome(check(dhcpBody(kLan, c.leases)), c.error, c.leases);
  // MACs are kept in one spelling, so duplicates and leases match.
  auto ok = check(dhcpBody(kLan, R"({"mac":"52:54:00:AB:CD:01","address":"192.168.1.50"})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->staticLeases[0].mac, "52:54:00:ab:cd:01");
}

TEST(DhcpConfig, DisabledInterfacesAreNotCheckedAgainstTheHost) {
  // A pool kept for later on an interface that has gone meanwhile.
  auto r = check(
      dhcpBody(R"({"interface":"gone0","enabled":false,"pool_first":"1.2.3.4","pool_last":"1.2.3.5"})"));
  EXPECT_TRUE(r.has_value()) << r.error().message;
}

TEST(DnsConfig, RefusesWithTheFieldAndWhy) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"enabled":false})", ""},
      {R"({"enabled":true,"upstream_servers":["9.9.9.9","2001:db8::53"],"local_domain":"home.arpa",)"
       R"("host_records":[{"name":"nas","address":"192.168.1.5"},{"name":"nas","address":"fd00::5"}],)"
       R"("dhcp_client_names":false})",
       ""},
      {R"({"upstream_servers":[]})", "enabled: required member is missing"},
      {R"({"enabled":"yes"})", "enabled: expected a boolean, got a string"},
      {R"({"enabled":true,"upstream_servers":["9.9.9.9#53"]})",
       "upstream_servers[0]: must be an IPv4 or IPv6 address"},
      {R"({"enabled":true,"upstream_servers":["0.0.0.0"]})", "upstream_servers[0]: must be a host address"},
      {R"({"enabled":true,"upstream_servers":["9.9.9.9","9.9.9.9"]})", "upstream_servers[1]: listed twice"},
      {R"({"enabled":true,"local_domain":"lan/"})",
       "local_domain: must be a domain name: dot-separated labels of 1 to 63 letters, digits or hyphens, at "
       "most 253 "
       "characters"},
      {R"({"enabled":true,"host_records":[{"name":"a,b","address":"192.168.1.5"}]})",
       "host_records[0].name: must be a domain name: dot-separated labels of 1 to 63 letters, digits or "
       "hyphens, at "
       "most 253 characters"},
      {R"({"enabled":true,"host_records":[{"name":")" + std::string(64, 'a') +
           R"(","address":"192.168.1.5"}]})",
       "host_records[0].name: must be a domain name: dot-separated labels of 1 to 63 letters, digits or "
       "hyphens, at "
       "most 253 characters"},
      {R"({"enabled":true,"host_records":[{"name":"nas","address":"nas.lan"}]})",
       "host_records[0].address: must be an IPv4 or IPv6 address"},
      {R"({"enabled":true,"host_records":[{"name":"nas","address":"192.168.1.5"},{"name":"NAS","address":"192.168.1.5"}]})",
       "host_records[1]: the same as host_records[0]"},
  };
  for (const Case& c : cases) test::expectOutcome(decodeDns(c.body), c.error, c.body);
}

TEST(Config, EncodesWhatItDecodes) {
  const std::string text =
      R"({"dhcp":{"interfaces":[{"interface":"lan0","enabled":true,"pool_first":"192.168.1.100",)"
      R"("pool_last":"192.168.1.200","lease_time":3600,"router":"192.168.1.254","dns_servers":["192.168.1.1"],)"
      R"("domain":"lan"},{"interface":"lan1","enabled":false,"pool_first":"10.1.0.10","pool_last":"10.1.0.20",)"
      R"("lease_time":43200,"dns_servers":[]}],"static_leases":[{"mac":"52:54:00:ab:cd:01","address":"192.168.1.50",)"
      R"("hostname":"printer"},{"mac":"52:54:00:ab:cd:02","address":"192.168.1.51"}]},"dns":{"enabled":true,)"
      R"("upstream_servers":["9.9.9.9","2001:db8::53"],"local_domain":"lan","host_records":[{"name":"nas",)"
      R"("address":"fd00::5"}],"dhcp_client_names":false}})";
  auto c = decodeConfig(text);
  ASSERT_TRUE(c.has_value()) << c.error().message;
  EXPECT_EQ(encodeConfig(*c), text);
  // Whole documents name the part in their paths.
  auto bad = decodeConfig(R"({"dhcp":{"interfaces":[],"static_leases":[]},"dns":{"enabled":1}})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "dns.enabled: expected a boolean, got an integer");
}

}  // namespace
}  // namespace corvane::services
