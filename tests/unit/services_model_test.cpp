/*
 * Runs JSON bodies through the decoders and compares the outcome with the exact error text, in
 * which the path to the field comes first; an empty text stands for acceptance. DHCP bodies go on
 * to validateAgainst with a fixed set of interfaces, while DNS and whole configurations are only
 * decoded. A result carries one error, so where a body breaks several rules the expected text also
 * fixes which check comes first. The remaining tests encode what was decoded and expect the same
 * text again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/model.hpp"
#include "support/cases.hpp"

namespace corvane::services {
namespace {

// The address is kept with its host part, since the checks need an interface's own address as well
// as its prefix. It has to be a valid literal, because the parsed value is used unchecked.
Subnet6 v6(std::string_view address, int prefixLen) { return {*parseIp(address), prefixLen}; }

// lan0 192.168.1.1/24 and 10.0.0.1/16, 2001:db8:1::1/64 and a link-local
// one; lan1 172.16.0.1/24 and fd00:2::1/64; wan0 203.0.113.2/24 with IPv6
// only link-local or wider than /64; bare0 without IPv4.
std::vector<Link> links() {
  // Two IPv4 subnets on lan0 allow pools in either one and a pool that starts in one and ends
  // outside it. Its link-local address comes first, so code that looked only at the first IPv6
  // address would miss the global one. wan0's 2001:db8:9::2 is global but has a /48, which must
  // not pass for the /64 that IPv6 serving needs.
  return {{"lan0",
           {{*parseV4("192.168.1.1"), 24}, {*parseV4("10.0.0.1"), 16}},
           {v6("fe80::1", 64), v6("2001:db8:1::1", 64)}},
          {"lan1", {{*parseV4("172.16.0.1"), 24}}, {v6("fd00:2::1", 64)}},
          {"wan0", {{*parseV4("203.0.113.2"), 24}}, {v6("fe80::2", 64), v6("2001:db8:9::2", 48)}},
          {"bare0", {}}};
}

// Both arguments are the inside of a JSON array: objects separated by commas, without the
// brackets. static_leases is written even when empty, because the decoder requires the member.
std::string dhcpBody(std::string_view interfaces, std::string_view leases = "") {
  return R"({"interfaces":[)" + std::string(interfaces) + R"(],"static_leases":[)" + std::string(leases) +
         "]}";
}

// A valid pool of 101 addresses, both ends included, in the first of lan0's subnets. It leaves out
// enabled, which then counts as on, and lease_time.
constexpr std::string_view kLan =
    R"({"interface":"lan0","pool_first":"192.168.1.100","pool_last":"192.168.1.200"})";

// Decoding and both stages of validation, as a PUT of /api/dhcp runs them.
Result<DhcpConfig> check(const std::string& body) {
  // A body that fails here never reaches the interfaces, so an error in the form of a value comes
  // before one in its fit to the host.
  auto c = decodeDhcp(body);
  if (!c) return c;
  const auto l = links();
  // Only the error is passed on; on success the decoded configuration itself is returned, so that
  // callers can look at the normalized values.
  if (auto v = validateAgainst(*c, l); !v) return std::unexpected(v.error());
  return c;
}

TEST(DhcpConfig, RefusesWithTheFieldAndWhy) {
  struct Case {
    // The lease time has two limits with separate messages: -5 is outside the range of the number,
    // 0 to 31536000 (365 days), while 119 is inside it but below the minimum of 120.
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
                  // 4097 entries are one more than allowed. They are bare numbers and not objects,
                  // so the expected error also shows that the count is checked before any entry is
                  // read.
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
  // 01:00:5e:00:00:01 is well formed but has the lowest bit of its first byte set, which makes it
  // a multicast address that no single client can have.
  struct Case {
    std::string leases;
    std::string error;
  };
  // Duplicates are found whatever the case of the letters. A repeated MAC is reported in its lower
  // case form, while a repeated host name is reported as it was written: "PC" clashes with "pc"
  // and stays "PC" in the message. The error is set on the later entry and names the earlier one.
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
  // Each case runs with the one valid pool, so an error can only come from the static leases.
  for (const Case& c : cases) test::expectOutcome(check(dhcpBody(kLan, c.leases)), c.error, c.leases);
  // MACs are kept in one spelling, so duplicates and leases match.
  auto ok = check(dhcpBody(kLan, R"({"mac":"52:54:00:AB:CD:01","address":"192.168.1.50"})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->staticLeases[0].mac, "52:54:00:ab:cd:01");
}

// An enabled pool on an unknown interface is refused, as nope0 shows above. With enabled false the
// decoder still checks the form of the values, but neither the name nor the addresses are compared
// with links().
TEST(DhcpConfig, DisabledInterfacesAreNotCheckedAgainstTheHost) {
  // A pool kept for later on an interface that has gone meanwhile.
  auto r = check(
      dhcpBody(R"({"interface":"gone0","enabled":false,"pool_first":"1.2.3.4","pool_last":"1.2.3.5"})"));
  EXPECT_TRUE(r.has_value()) << r.error().message;
}

// A pool of lan0 with the given ipv6 member.
std::string lanWith(std::string_view ipv6, std::string_view interface = "lan0",
                    std::string_view pool = R"("192.168.1.100","pool_last":"192.168.1.200")") {
  // The pool argument carries on right after "pool_first":, so it holds the first address and then
  // the whole pool_last member. The ipv6 argument is a complete JSON object.
  return R"({"interface":")" + std::string(interface) + R"(","pool_first":)" + std::string(pool) +
         R"(,"ipv6":)" + std::string(ipv6) + "}";
}

// The last two cases concern announcements across pools. enable-ra is one switch for the whole of
// dnsmasq, so a stateful pool with announcements would turn them on for a stateful pool that has
// them off, and the pair is refused. A slaac pool announces through the keyword in its own range
// and leaves the switch alone, so it can stand beside such a pool.
TEST(DhcpConfig, Ipv6RefusesWithTheFieldAndWhy) {
  struct Case {
    std::string body;
    std::string error;  // empty: accepted
  };
  // Each interface needs an IPv4 pool that fits its own subnet. With lan0's default pool, these
  // cases would fail on the IPv4 addresses before the IPv6 settings were looked at.
  const std::string lan1 = R"("172.16.0.10","pool_last":"172.16.0.20")";
  const std::string wan = R"("203.0.113.10","pool_last":"203.0.113.20")";
  // A pool of one address, first and last the same, is accepted. 2001:db8:1:1::1 comes after
  // 2001:db8:1::100, so the order is right, but the fourth group differs and that puts it in
  // another /64. The pool 2001:db8:1:: to 2001:db8:1::ff is refused because ::1, lan0's own
  // address, lies between its ends. For bare0 the missing IPv4 address is reported and not the
  // missing IPv6 one.
  const Case cases[] = {
      {dhcpBody(lanWith(R"({"mode":"slaac"})")), ""},
      {dhcpBody(lanWith(R"({"router_advertisements":true,"mode":"stateless"})")), ""},
      {dhcpBody(
           lanWith(R"({"mode":"stateful","pool_first":"2001:db8:1::100","pool_last":"2001:db8:1::1ff"})")),
       ""},
      {dhcpBody(lanWith(R"({"router_advertisements":false,"mode":"stateful","pool_first":"2001:db8:1::100",)"
                        R"("pool_last":"2001:db8:1::100"})")),
       ""},
      // form of values
      {dhcpBody(lanWith(R"({"mode":"dhcpv6"})")),
       "interfaces[0].ipv6.mode: must be one of slaac, stateless, stateful"},
      {dhcpBody(lanWith(R"({"router_advertisements":true})")),
       "interfaces[0].ipv6.mode: required member is missing"},
      {dhcpBody(lanWith(R"({"mode":"slaac","prefix":"2001:db8:1::/64"})")),
       "interfaces[0].ipv6.prefix: unknown member"},
      {dhcpBody(lanWith(R"({"mode":"stateful","pool_first":"192.168.1.5","pool_last":"2001:db8:1::1ff"})")),
       "interfaces[0].ipv6.pool_first: must be an IPv6 address"},
      {dhcpBody(
           lanWith(R"({"mode":"stateful","pool_first":"::ffff:192.168.1.5","pool_last":"2001:db8:1::1ff"})")),
       "interfaces[0].ipv6.pool_first: must be an IPv6 address"},
      {dhcpBody(lanWith(R"({"mode":"stateful","pool_first":"fe80::100","pool_last":"fe80::1ff"})")),
       "interfaces[0].ipv6.pool_first: must be a global unicast address"},
      {dhcpBody(lanWith(R"({"mode":"stateful","pool_first":"2001:db8:1::100","pool_last":"ff02::1:2"})")),
       "interfaces[0].ipv6.pool_last: must be a global unicast address"},
      // the settings against themselves
      {dhcpBody(lanWith(R"({"router_advertisements":false,"mode":"slaac"})")),
       "interfaces[0].ipv6.router_advertisements: mode slaac needs router advertisements; only mode stateful "
       "serves without them"},
      {dhcpBody(lanWith(R"({"router_advertisements":false,"mode":"stateless"})")),
       "interfaces[0].ipv6.router_advertisements: mode stateless needs router advertisements; only mode "
       "stateful serves without them"},
      {dhcpBody(lanWith(R"({"mode":"slaac","pool_first":"2001:db8:1::100"})")),
       "interfaces[0].ipv6.pool_first: only in mode stateful"},
      {dhcpBody(lanWith(R"({"mode":"stateless","pool_last":"2001:db8:1::100"})")),
       "interfaces[0].ipv6.pool_last: only in mode stateful"},
      {dhcpBody(lanWith(R"({"mode":"stateful","pool_last":"2001:db8:1::100"})")),
       "interfaces[0].ipv6.pool_first: required in mode stateful"},
      {dhcpBody(lanWith(R"({"mode":"stateful","pool_first":"2001:db8:1::100"})")),
       "interfaces[0].ipv6.pool_last: required in mode stateful"},
      {dhcpBody(
           lanWith(R"({"mode":"stateful","pool_first":"2001:db8:1::200","pool_last":"2001:db8:1::1ff"})")),
       "interfaces[0].ipv6.pool_first: after pool_last (2001:db8:1::200 > 2001:db8:1::1ff)"},
      {dhcpBody(
           lanWith(R"({"mode":"stateful","pool_first":"2001:db8:1::100","pool_last":"2001:db8:1:1::1"})")),
       "interfaces[0].ipv6.pool_last: 2001:db8:1:1::1 is not in the /64 of pool_first"},
      // against the host
      {dhcpBody(lanWith(R"({"mode":"slaac"})", "bare0")),
       "interfaces[0].interface: bare0 has no IPv4 address"},
      {dhcpBody(lanWith(R"({"mode":"slaac"})", "wan0", wan)),
       "interfaces[0].ipv6: wan0 has no global IPv6 address with a /64 prefix"},
      {dhcpBody(
           lanWith(R"({"mode":"stateful","pool_first":"2001:db8:2::100","pool_last":"2001:db8:2::1ff"})")),
       "interfaces[0].ipv6.pool_first: 2001:db8:2::100 is outside the /64 prefixes of lan0 "
       "(2001:db8:1::1/64)"},
      {dhcpBody(lanWith(R"({"mode":"stateful","pool_first":"2001:db8:1::","pool_last":"2001:db8:1::ff"})")),
       "interfaces[0].ipv6.pool_first: the pool 2001:db8:1::-2001:db8:1::ff holds lan0's own address "
       "2001:db8:1::1"},
      // pools against each other
      {dhcpBody(lanWith(R"({"mode":"slaac"})") + "," +
                lanWith(R"({"router_advertisements":false,"mode":"stateful","pool_first":"fd00:2::10",)"
                        R"("pool_last":"fd00:2::20"})",
                        "lan1", lan1)),
       ""},
      {dhcpBody(
           lanWith(R"({"mode":"stateful","pool_first":"2001:db8:1::100","pool_last":"2001:db8:1::1ff"})") +
           "," +
           lanWith(R"({"router_advertisements":false,"mode":"stateful","pool_first":"fd00:2::10",)"
                   R"("pool_last":"fd00:2::20"})",
                   "lan1", lan1)),
       "interfaces[1].ipv6.router_advertisements: cannot be off for one stateful pool while another (lan0) "
       "announces its own"},
  };
  for (const Case& c : cases) test::expectOutcome(check(c.body), c.error, c.body);
  // A pool kept switched off is not checked against the host's addresses.
  auto off = check(dhcpBody(
      R"({"interface":"wan0","enabled":false,"pool_first":"203.0.113.10","pool_last":"203.0.113.20",)"
      R"("ipv6":{"mode":"slaac"}})"));
  // The same interface with the same mode is refused above, when on, for want of a global address
  // with a /64 prefix.
  EXPECT_TRUE(off.has_value()) << off.error().message;
}

TEST(DhcpConfig, PoolsWithoutIpv6ReadAsBefore) {
  // A file saved before pools had IPv6 settings: nothing served over IPv6,
  // and the text written back is the same.
  const std::string text = dhcpBody(
      R"({"interface":"lan0","enabled":true,"pool_first":"192.168.1.100","pool_last":"192.168.1.200",)"
      R"("lease_time":43200})");
  auto c = decodeDhcp(text);
  ASSERT_TRUE(c.has_value()) << c.error().message;
  // A missing member stays unset and isn't filled in with a default mode, which would start
  // serving IPv6 from an old file.
  EXPECT_FALSE(c->interfaces[0].ipv6.has_value());
  // enabled and lease_time are in the text because the encoder writes them even at their defaults.
  // An unset ipv6 writes no member at all, not a null.
  EXPECT_EQ(encodeDhcp(*c), text);
}

// These settings are only decoded and never compared with links(), so upstream servers and host
// records may have addresses outside each interface's subnets.
TEST(DnsConfig, RefusesWithTheFieldAndWhy) {
  // Several refused values have a meaning of their own in dnsmasq's syntax: # puts a port after a
  // server address, the slash ends the domain in local=/lan/, and the comma separates the fields
  // of host-record=. Inside a value, each of them would change how the generated line is read.
  struct Case {
    std::string body;
    std::string error;
  };
  // A name may have several records as long as the addresses differ, as nas does with an IPv4 and
  // an IPv6 address. "nas" and "NAS" with one address are the same record, since case doesn't
  // count in names; that error is set on the entry and not on a field, because it takes both
  // fields to make a duplicate. The label of 64 letters is one over the limit.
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
  // The text is in the encoder's own form and covers optional members both present and absent: a
  // router on one pool only, an IPv6 mode with and without a pool, a static lease without a host
  // name. The empty dns_servers of lan1 must come back as [], because leaving it out would mean
  // that clients get dnsmasq's default server and not none.
  const std::string text =
      R"({"dhcp":{"interfaces":[{"interface":"lan0","enabled":true,"pool_first":"192.168.1.100",)"
      R"("pool_last":"192.168.1.200","lease_time":3600,"router":"192.168.1.254","dns_servers":["192.168.1.1"],)"
      R"("domain":"lan","ipv6":{"router_advertisements":true,"mode":"stateless"}},{"interface":"lan1","enabled":false,"pool_first":"10.1.0.10","pool_last":"10.1.0.20",)"
      R"("lease_time":43200,"dns_servers":[],"ipv6":{"router_advertisements":false,"mode":"stateful",)"
      R"("pool_first":"fd00:2::10","pool_last":"fd00:2::20"}}],"static_leases":[{"mac":"52:54:00:ab:cd:01","address":"192.168.1.50",)"
      R"("hostname":"printer"},{"mac":"52:54:00:ab:cd:02","address":"192.168.1.51"}]},"dns":{"enabled":true,)"
      R"("upstream_servers":["9.9.9.9","2001:db8::53"],"local_domain":"lan","host_records":[{"name":"nas",)"
      R"("address":"fd00::5"}],"dhcp_client_names":false}})";
  auto c = decodeConfig(text);
  ASSERT_TRUE(c.has_value()) << c.error().message;
  // Comparing the whole text catches a member that is lost, added or moved, even one that the
  // other tests never read.
  EXPECT_EQ(encodeConfig(*c), text);
  // Whole documents name the part in their paths.
  auto bad = decodeConfig(R"({"dhcp":{"interfaces":[],"static_leases":[]},"dns":{"enabled":1}})");
  ASSERT_FALSE(bad.has_value());
  // The number 1 isn't taken for true. decodeDns on its own would give the path as "enabled"; here
  // the name of the part comes before it.
  EXPECT_EQ(bad.error().message, "dns.enabled: expected a boolean, got an integer");
}

}  // namespace
}  // namespace corvane::services
