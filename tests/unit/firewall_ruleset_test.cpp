/*
 * Checks how the firewall turns a configuration and the links of a host into nftables rules, and
 * what it tells the operator about gaps. Control runs in stages: links and configured interfaces
 * are assigned to zones, the assignments and the configuration become the ruleset text, and the
 * same assignments yield reasons and warnings for interfaces left alone. Other tests cover the
 * protection against locking oneself out: which interface a request arrived on, whether the
 * console stays reachable from a zone, and whether a port forward would take over the console
 * port. Rules are compared as text, so wording, tabs and line breaks in the generator's output
 * matter here.
 */
#include <string>

#include <gtest/gtest.h>

#include "firewall/ruleset.hpp"

namespace corvane::firewall {
namespace {

// Index of a zone in the arrays of Config, taken from its enum value.
std::size_t idx(Zone z) { return static_cast<std::size_t>(z); }

// Plain substring search, so the expected text may be part of a line or a block of several lines.
// It says nothing about where in the ruleset a match lies; order needs a check of its own.
bool has(const std::string& text, std::string_view line) { return text.find(line) != std::string::npos; }

// An entry in the configuration beats the role of the link, and it does so even when it holds
// nullopt. Without an entry the role must be exactly the name of a zone: "lan" in lower case and
// "WAN/LAN" both leave the interface without one.
TEST(FirewallZones, ConfigurationOverRoleOverNothing) {
  Config c = defaultConfig();
  c.interfaces["eth1"] = Zone::GUEST;
  c.interfaces["eth2"] = std::nullopt;  // out of the firewall despite its role
  c.interfaces["wg0"] = Zone::DMZ;      // not there yet
  const std::vector<Link> links{{"eth0", "WAN", {}},  {"eth1", "LAN", {}},      {"eth2", "MGMT", {}},
                                {"eth3", "lan", {}},  {"eth4", "WAN/LAN", {}},  {"lo", "LOOPBACK", {}},
                                {"x\"y", "LAN", {}}};
  const auto zones = assignZones(c, links);
  struct Want {
    std::string name;
    std::optional<Zone> zone;
    ZoneSource source;
    bool unsafe;
  };
  const Want want[] = {
      {"eth0", Zone::WAN, ZoneSource::role, false},       {"eth1", Zone::GUEST, ZoneSource::configuration, false},
      {"eth2", std::nullopt, ZoneSource::configuration, false}, {"eth3", std::nullopt, ZoneSource::none, false},
      {"eth4", std::nullopt, ZoneSource::none, false},    {"lo", std::nullopt, ZoneSource::none, false},
      {"wg0", Zone::DMZ, ZoneSource::configuration, false}, {"x\"y", Zone::LAN, ZoneSource::role, true},
  };
  // Results are compared by position, so the order counts too: sorted by name, with wg0, which
  // only the configuration knows, merged among the real links. The size is asserted first because
  // the loop indexes both lists.
  ASSERT_EQ(zones.size(), std::size(want));
  for (std::size_t i = 0; i < zones.size(); ++i) {
    EXPECT_EQ(zones[i].name, want[i].name);
    EXPECT_EQ(zones[i].zone, want[i].zone) << want[i].name;
    EXPECT_EQ(zones[i].source, want[i].source) << want[i].name;
    // The entry of x"y keeps its zone LAN and is only flagged here; it is zoneOf that turns the
    // flag into no zone.
    EXPECT_EQ(zones[i].unsafeName, want[i].unsafe) << want[i].name;
  }
  // A name the ruleset cannot carry is not filtered, so it has no zone.
  EXPECT_EQ(zoneOf(zones, "x\"y"), std::nullopt);
  EXPECT_EQ(zoneOf(zones, "eth1"), Zone::GUEST);
}

TEST(FirewallArrival, FindsTheInterfaceARequestCameIn) {
  const std::vector<Link> links{{"lo", "LOOPBACK", {"127.0.0.1/8", "::1/128"}},
                                {"wan0", "WAN", {"203.0.113.2/24", "2001:db8::2/64"}},
                                {"lan0", "LAN", {"192.168.1.1/24", "fd00:1::1/64"}}};
  const std::vector<Route> routes{{"default", "wan0", 4},           {"203.0.113.0/24", "wan0", 0},
                                  {"192.168.1.0/24", "lan0", 0},    {"192.168.0.0/16", "wan0", 0},
                                  {"2001:db8::/64", "wan0", 0},     {"fd00:1::/64", "lan0", 0}};
  struct Case {
    std::string peer;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"192.168.1.50", "lan0"},          // longest prefix wins over /16
      {"::ffff:192.168.1.50", "lan0"},   // an IPv4 peer on a dual-stack socket
      {"192.168.7.1", "wan0"},
      {"198.51.100.7", "wan0"},          // default route of its family
      {"2001:db8:5::1", std::nullopt},   // no IPv6 default route
      {"fd00:1::99", "lan0"},
      {"fe80::1%lan0", "lan0"},          // a link-local peer names its link
      {"192.168.1.1", "lo"},             // one of our own addresses
      {"127.0.0.1", "lo"},
      {"::1", "lo"},
      {"not an address", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(arrivalInterface(c.peer, links, routes), c.want) << c.peer;
}

// Three things can each keep the console open from a zone: input accept, the console service, or
// keepConsoleReachable. With no known zone the answer is true here.
TEST(FirewallLockout, ConsoleReachableUnlessEveryWayIsClosed) {
  Config c = defaultConfig();
  EXPECT_TRUE(consoleReachable(c, std::nullopt));
  EXPECT_TRUE(consoleReachable(c, Zone::WAN));  // the guard keeps it open
  // With the guard off, WAN depends on its own policy, which drops input and does not list the
  // console by default. The service added below is enough to open it again.
  c.keepConsoleReachable = false;
  EXPECT_FALSE(consoleReachable(c, Zone::WAN));
  EXPECT_TRUE(consoleReachable(c, Zone::LAN));  // input accept
  c.zones[idx(Zone::WAN)].services = {Service::console};
  EXPECT_TRUE(consoleReachable(c, Zone::WAN));
}

TEST(FirewallRuleset, CarriesEachPartOfTheConfiguration) {
  Config c = defaultConfig();
  c.portForwards.push_back({"web", Protocol::tcp, Zone::WAN, 8080, 0, "192.168.1.10", 80});
  c.portForwards.push_back({"games", Protocol::both, Zone::WAN, 27000, 27015, "192.168.1.20", 0});
  // The fields are name, role, zone, source and the flag for an unsafe name. The last two entries
  // must stay out of the rules for different reasons: one has a zone but a name nft cannot quote,
  // the other has no zone.
  const std::vector<InterfaceZone> zones{{"eth0", "WAN", Zone::WAN, ZoneSource::role, false},
                                         {"eth1", "LAN", Zone::LAN, ZoneSource::role, false},
                                         {"eth2", "", Zone::GUEST, ZoneSource::configuration, false},
                                         {"bad\"name", "LAN", Zone::LAN, ZoneSource::role, true},
                                         {"eth9", "", std::nullopt, ZoneSource::none, false}};
  // The console listens on 8080 and the apply comes from WAN, which drops input by default, so the
  // guard rule has to show up in input_wan.
  const std::string text = generateRuleset({c, zones, 8080, Zone::WAN});
  const std::string_view lines[] = {
      "table inet corvane_router\ndelete table inet corvane_router\ntable inet corvane_router {\n",
      "\tset zone_wan {\n\t\ttype ifname\n\t\telements = { \"eth0\" }\n\t}\n",
      "\tset zone_dmz {\n\t\ttype ifname\n\t}\n",
      "elements = { \"eth0\" : jump input_wan, \"eth1\" : jump input_lan, \"eth2\" : jump input_guest }",
      "\t\tct state vmap { established : accept, related : accept, invalid : drop }\n",
      "nd-neighbor-solicit, nd-neighbor-advert",
      // GUEST input: only DHCP, DNS and ICMP, then drop
      "\tchain input_guest {\n\t\tjump state\n"
      "\t\tmeta l4proto { tcp, udp } th dport 53 counter accept comment \"GUEST input: dns\"\n"
      "\t\tudp dport { 67, 547 } counter accept comment \"GUEST input: dhcp\"\n"
      "\t\ticmp type echo-request counter accept comment \"GUEST input: icmp echo\"\n"
      "\t\ticmpv6 type echo-request counter accept comment \"GUEST input: icmpv6 echo\"\n"
      "\t\tcounter drop comment \"GUEST input: drop\"\n\t}\n",
      // the guard of the zone the apply came from
      "\tchain input_wan {\n\t\tjump state\n"
      "\t\ttcp dport 8080 counter accept comment \"WAN input: console kept reachable for the operator\"\n"
      "\t\tcounter drop comment \"WAN input: drop\"\n\t}\n",
      "\t\tcounter accept comment \"LAN input: accept\"\n",
      "\t\tip daddr 192.168.1.10 meta l4proto tcp th dport 80 ct status dnat counter accept comment \"port forward web\"\n",
      "\t\tip daddr 192.168.1.20 meta l4proto { tcp, udp } th dport 27000-27015 ct status dnat counter accept "
      "comment \"port forward games\"\n",
      "\t\toifname @zone_lan counter drop comment \"WAN to LAN\"\n",
      "\t\toifname @zone_wan counter accept comment \"GUEST to WAN\"\n",
      "\t\toifname @zone_lan counter drop comment \"GUEST to LAN\"\n",
      "\t\tiifname @zone_wan meta nfproto ipv4 fib daddr type local meta l4proto tcp th dport 8080 counter dnat ip to 192.168.1.10:80 "
      "comment \"port forward web\"\n",
      "\t\tiifname @zone_wan meta nfproto ipv4 fib daddr type local meta l4proto { tcp, udp } th dport 27000-27015 counter dnat ip to "
      "192.168.1.20 comment \"port forward games\"\n",
      "\t\toifname @zone_wan meta nfproto ipv4 counter masquerade comment \"WAN masquerade\"\n",
      "# 1 interface(s) left out",
  };
  for (std::string_view l : lines) EXPECT_TRUE(has(text, l)) << "missing:\n" << l << "\nin:\n" << text;
  // The unsafe name must not appear in any form, not even in a comment of the ruleset.
  EXPECT_FALSE(has(text, "bad")) << text;
  EXPECT_FALSE(has(text, "eth9")) << text;
  // The forward rules of a zone come before its matrix: a forwarded port
  // from WAN passes although WAN to LAN is dropped.
  const auto fwd = text.find("chain forward_wan {");
  // Both searches start at the head of the WAN chain because the same comment texts can occur
  // elsewhere. The rules are tried from the top, so the accept has to come before the drop.
  EXPECT_LT(text.find("port forward web", fwd), text.find("WAN to LAN", fwd));
}

// The body of one chain of the generated text.
std::string chain(const std::string& text, std::string_view name) {
  // The leading tab and the trailing brace tie the match to the definition of the chain; a "jump
  // input_wan" elsewhere does not match.
  const std::string head = "\tchain " + std::string(name) + " {\n";
  const auto start = text.find(head);
  if (start == std::string::npos) return {};
  // The result runs from the head line up to the first closing brace indented by a single tab,
  // which is left out. Blocks nested deeper in the chain do not end it.
  return text.substr(start, text.find("\n\t}\n", start) - start);
}

// IPv6 clients on the LAN side need the router's advertisements and
// neighbour discovery, and DHCPv6 to reach the router, whatever else a
// zone's policy drops; the internet side gets no DHCP service.
TEST(FirewallRuleset, DefaultsKeepIpv6AutoconfigurationOnTheLanSide) {
  const Config c = defaultConfig();
  const std::vector<InterfaceZone> zones{{"eth0", "WAN", Zone::WAN, ZoneSource::role, false},
                                         {"eth1", "LAN", Zone::LAN, ZoneSource::role, false}};
  const std::string text = generateRuleset({c, zones, 8080, Zone::LAN});
  const std::string state = chain(text, "state");
  for (std::string_view type :
       {"nd-router-solicit", "nd-router-advert", "nd-neighbor-solicit", "nd-neighbor-advert"})
    EXPECT_TRUE(has(state, std::string(type) + ",") || has(state, std::string(type) + " }")) << type << "\n"
                                                                                             << state;
  EXPECT_TRUE(has(state, "} accept")) << state;
  for (std::string_view name : {"input_lan", "input_dmz", "input_guest", "input_iot", "input_mgmt"}) {
    const std::string body = chain(text, name);
    ASSERT_FALSE(body.empty()) << name << "\n" << text;
    EXPECT_TRUE(has(body, "\t\tjump state\n")) << body;
    // In the zone's own chain, ahead of its verdict (drop for DMZ, GUEST and IOT).
    const auto dhcp = body.find("udp dport { 67, 547 } counter accept");
    // Asserted before the comparison below, because a missing rule gives npos, which is larger
    // than any position and would let the order check pass.
    ASSERT_NE(dhcp, std::string::npos) << body;
    // The jump comes first so that established traffic and neighbour discovery are settled in the
    // shared state chain before the zone's own rules. 67 and 547 are the server ports of DHCP and
    // DHCPv6.
    EXPECT_LT(body.find("jump state"), dhcp) << body;
  }
  EXPECT_FALSE(has(chain(text, "input_wan"), "547")) << chain(text, "input_wan");
}

// The guard rule is written only for a known zone that would otherwise shut the console out. LAN
// accepts input, so it needs none; GUEST drops input and gets one, even though no interface is in
// GUEST here, until the console is among its services.
TEST(FirewallRuleset, GuardOnlyWhereItChangesSomething) {
  Config c = defaultConfig();
  const std::vector<InterfaceZone> zones{{"eth1", "LAN", Zone::LAN, ZoneSource::role, false}};
  EXPECT_FALSE(has(generateRuleset({c, zones, 8080, Zone::LAN}), "kept reachable"));
  EXPECT_FALSE(has(generateRuleset({c, zones, 8080, std::nullopt}), "kept reachable"));
  EXPECT_TRUE(has(generateRuleset({c, zones, 8080, Zone::GUEST}), "GUEST input: console kept reachable"));
  c.zones[idx(Zone::GUEST)].services.push_back(Service::console);
  EXPECT_FALSE(has(generateRuleset({c, zones, 8080, Zone::GUEST}), "kept reachable"));
}

// Every interface the ruleset leaves alone is named with its reason, and an
// apply that filters none says so instead of passing for a firewall.
TEST(FirewallUnfiltered, NamesEachInterfaceLeftAloneAndWhy) {
  Config c = defaultConfig();
  c.interfaces["eth2"] = std::nullopt;
  c.interfaces["wg0"] = Zone::DMZ;  // not there: filters nothing yet
  const std::vector<Link> serverDefaults{{"lo", "LOOPBACK", {}}, {"eth0", "WAN/LAN", {}}, {"eth0.5", "VLAN", {}},
                                         {"eth1", "", {}},        {"eth2", "LAN", {}},     {"x\"y", "WAN", {}}};
  const auto zones = assignZones(c, serverDefaults);
  struct Want {
    std::string name;
    std::string reason;
  };
  // An empty reason means filtered. wg0 has one although it does not exist yet, because its zone
  // is already chosen; whether it is there is a separate flag, checked after the loop.
  const Want want[] = {
      {"eth0", "role \"WAN/LAN\" is not a zone, and no zone chosen for it"},
      {"eth0.5", "role \"VLAN\" is not a zone, and no zone chosen for it"},
      {"eth1", "no role, and no zone chosen for it"},
      {"eth2", "taken out of the firewall by the configuration (zone NONE)"},
      {"lo", "loopback: the router's own traffic"},
      {"wg0", ""},
      {"x\"y", "its name holds characters nft cannot take"},
  };
  ASSERT_EQ(zones.size(), std::size(want));
  for (std::size_t i = 0; i < zones.size(); ++i) {
    EXPECT_EQ(zones[i].name, want[i].name);
    EXPECT_EQ(unfilteredReason(zones[i]), want[i].reason) << want[i].name;
    EXPECT_EQ(filtered(zones[i]), want[i].reason.empty()) << want[i].name;
  }
  // Index 5 is wg0 in the sorted list.
  EXPECT_FALSE(zones[5].present);
  const std::string hint =
      "Give them one of the zone roles WAN, LAN, DMZ, GUEST, IOT or MGMT, or choose their zones in the configuration.";
  // The warning leaves out lo and wg0. The zone of wg0 does not count as protection while the
  // interface is absent, so the sentence still opens with "No interface is filtered".
  EXPECT_EQ(unfilteredWarning(zones),
            "No interface is filtered: eth0 (role \"WAN/LAN\" is not a zone, and no zone chosen for it), eth0.5 (role "
            "\"VLAN\" is not a zone, and no zone chosen for it), eth1 (no role, and no zone chosen for it), eth2 (taken "
            "out of the firewall by the configuration (zone NONE)), x\"y (its name holds characters nft cannot take). " +
                hint);

  // One interface in a zone: the others are still named, loopback is not.
  const std::vector<Link> some{{"lo", "LOOPBACK", {}}, {"wan0", "WAN", {}}, {"eth1", "", {}}};
  EXPECT_EQ(unfilteredWarning(assignZones(defaultConfig(), some)),
            "Not filtered, every packet passes: eth1 (no role, and no zone chosen for it). " + hint);
  const std::vector<Link> all{{"lo", "LOOPBACK", {}}, {"wan0", "WAN", {}}, {"lan0", "LAN", {}}};
  // Loopback alone is no reason to warn: with both real links in zones there is no warning at all.
  EXPECT_EQ(unfilteredWarning(assignZones(defaultConfig(), all)), std::nullopt);
  // With nothing but loopback there is no interface to give a zone to, so the message has its own
  // wording and omits the hint.
  EXPECT_EQ(unfilteredWarning(assignZones(defaultConfig(), {{"lo", "LOOPBACK", {}}})),
            "No interface is filtered: the host has no interface but loopback.");
}

TEST(FirewallLockout, ForwardOfTheConsolePortInItsZone) {
  Config c = defaultConfig();
  struct Case {
    PortForward forward;
    Zone zone;
    bool takesConsole;
  };
  // A forward takes the console only if zone, TCP and outside port all match. An end port of 0
  // means a single port; 8000-8100 holds 8080, whereas 8081-8090 starts one above it. In the last
  // case 8080 is merely the port at the target, which leaves the console alone.
  const Case cases[] = {
      {{"web", Protocol::tcp, Zone::LAN, 8080, 0, "192.168.1.10", 80}, Zone::LAN, true},
      {{"web", Protocol::both, Zone::LAN, 8000, 8100, "192.168.1.10", 0}, Zone::LAN, true},
      {{"web", Protocol::tcp, Zone::LAN, 8080, 0, "192.168.1.10", 80}, Zone::WAN, false},  // other zone
      {{"dns", Protocol::udp, Zone::LAN, 8080, 0, "192.168.1.10", 0}, Zone::LAN, false},   // udp only
      {{"web", Protocol::tcp, Zone::LAN, 8081, 8090, "192.168.1.10", 0}, Zone::LAN, false},
      {{"web", Protocol::tcp, Zone::LAN, 443, 0, "192.168.1.10", 8080}, Zone::LAN, false},  // inside port
  };
  for (const Case& k : cases) {
    // An unrelated forward goes first so that the returned index is tested as well: a hit must be
    // 1, the place of the forward under test.
    c.portForwards = {{"ssh", Protocol::tcp, Zone::LAN, 2222, 0, "192.168.1.11", 22}, k.forward};
    const auto i = forwardOfConsolePort(c, k.zone, 8080);
    EXPECT_EQ(i.has_value(), k.takesConsole) << k.forward.port << "-" << k.forward.portEnd << " " << zoneName(k.zone);
    // Cases without a hit hold no index, so it is read only when present.
    if (i) {
      EXPECT_EQ(*i, 1u);
    }
  }
}

}  // namespace
}  // namespace corvane::firewall
