/*
 * Checks the firewall configuration on its way from JSON text to a Config and back, and the files
 * that carry its effects on the host. Decoding is tested for the values it fills in and for the
 * exact message of each refusal; encoding is tested by a round trip, with and without the saved
 * console zone. The file tests cover the include line put into nftables.conf, which must stay
 * stable over repeated calls, and the sysctl text for IP forwarding. Most cases start from one
 * valid JSON body or from the default configuration and change a single aspect.
 */
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firewall/manager.hpp"
#include "firewall/model.hpp"
#include "support/cases.hpp"
#include "support/harness.hpp"

namespace corvane::firewall {
namespace {

// The value of a Zone is its index, both into the zones array and into the two dimensions of the
// forward matrix, where the first index is the source and the second the destination.
std::size_t idx(Zone z) { return static_cast<std::size_t>(z); }

// A valid body with one port forward; cases splice their fault into it.
std::string body(std::string_view forward = R"({"name":"web","protocol":"tcp","port":8080,"to_address":"192.168.1.10","to_port":80})",
                 std::string_view extra = "") {
  // The text stops inside the open port_forwards array, so the first argument may hold several
  // objects joined by commas. The second lands after the closing bracket, still inside the outer
  // object, and therefore has to bring its own leading comma.
  std::string b = R"({"zones":{"WAN":{"input":"drop","services":["icmp"],"masquerade":true},)"
                  R"("LAN":{"input":"accept","services":[],"masquerade":false}},)"
                  R"("forward":{"LAN":{"WAN":"accept"}},"port_forwards":[)";
  b += forward;
  b += "]";
  b += extra;
  b += "}";
  return b;
}

TEST(FirewallConfig, DecodesAndFillsWhatWasLeftOut) {
  auto c = decodeConfig(body());
  ASSERT_TRUE(c.has_value()) << c.error().message;
  EXPECT_EQ(c->zones[idx(Zone::WAN)].input, Verdict::drop);
  EXPECT_TRUE(c->zones[idx(Zone::WAN)].masquerade);
  EXPECT_EQ(c->zones[idx(Zone::WAN)].services, std::vector<Service>{Service::icmp});
  EXPECT_EQ(c->zones[idx(Zone::LAN)].input, Verdict::accept);
  // A zone left out is closed; a forward pair left out is dropped.
  EXPECT_EQ(c->zones[idx(Zone::DMZ)].input, Verdict::drop);
  EXPECT_TRUE(c->zones[idx(Zone::DMZ)].services.empty());
  EXPECT_EQ(c->forward[idx(Zone::LAN)][idx(Zone::WAN)], Verdict::accept);
  EXPECT_EQ(c->forward[idx(Zone::WAN)][idx(Zone::LAN)], Verdict::drop);
  ASSERT_EQ(c->portForwards.size(), 1u);
  // The body names no zone for the forward and no keep_console_reachable, so WAN here and true
  // below are what decoding fills in.
  EXPECT_EQ(c->portForwards[0].zone, Zone::WAN);
  EXPECT_EQ(c->portForwards[0].toPort, 80);
  EXPECT_TRUE(c->keepConsoleReachable);
}

// Each expected error is the path of the offending member, a colon and the reason. List entries
// are counted from 0: the second "ssh" in a service list is reported at services[1], and a forward
// that clashes with an earlier one is blamed at its own index while the text names the earlier
// one.
TEST(FirewallConfig, RefusesNamingTheMember) {
  struct Case {
    std::string body;
    std::string error;
  };
  // A fragment without braces or name, so that a case can put its own name in front and close the
  // object itself. It asks for TCP port 8080, which is why it collides with a forward of "both"
  // over 8000-8100: the protocols share TCP and the range holds 8080.
  const std::string pf = R"("protocol":"tcp","port":8080,"to_address":"192.168.1.10")";
  const Case cases[] = {
      {R"({"zones":{},"forward":{}})", "port_forwards: required member is missing"},
      {body("", R"(,"keep_console":false)"), "keep_console: unknown member"},
      {body("", R"(,"keep_console_reachable":"no")"), "keep_console_reachable: expected a boolean, got a string"},
      {R"({"zones":{"wan":{}},"forward":{},"port_forwards":[]})", "zones.wan: unknown zone"},
      {R"({"zones":{"WAN":{"input":"reject","services":[],"masquerade":true}},"forward":{},"port_forwards":[]})",
       "zones.WAN.input: must be one of accept, drop"},
      {R"({"zones":{"WAN":{"input":"drop","services":["http"],"masquerade":true}},"forward":{},"port_forwards":[]})",
       "zones.WAN.services[0]: must be one of console, ssh, dns, dhcp, icmp"},
      {R"({"zones":{"WAN":{"input":"drop","services":["ssh","ssh"],"masquerade":true}},"forward":{},"port_forwards":[]})",
       "zones.WAN.services[1]: duplicate service"},
      {R"({"zones":{"WAN":{"input":"drop","services":[]}},"forward":{},"port_forwards":[]})",
       "zones.WAN.masquerade: required member is missing"},
      {R"({"zones":{},"forward":{"LAN":{"WAN":"allow"}},"port_forwards":[]})",
       "forward.LAN.WAN: must be one of accept, drop"},
      {R"({"zones":{},"forward":{"LAN":{"INTERNET":"accept"}},"port_forwards":[]})", "forward.LAN.INTERNET: unknown zone"},
      {body(R"({"protocol":"tcp","port":1,"to_address":"10.0.0.1"})"), "port_forwards[0].name: required member is missing"},
      {body(R"({"name":"a","protocol":"sctp","port":1,"to_address":"10.0.0.1"})"),
       "port_forwards[0].protocol: must be one of tcp, udp, both"},
      {body(R"({"name":"a","protocol":"tcp","port":70000,"to_address":"10.0.0.1"})"),
       "port_forwards[0].port: must be between 1 and 65535"},
      {body(R"({"name":"a","protocol":"tcp","port":80,"to_address":"fd00::1"})"),
       "port_forwards[0].to_address: must be an IPv4 address"},
      {body(R"({"name":"a","protocol":"tcp","port":80,"to_address":"127.0.0.1"})"),
       "port_forwards[0].to_address: must be a unicast host address"},
      {body(R"({"name":"a\"; flush ruleset","protocol":"tcp","port":80,"to_address":"10.0.0.1"})"),
       "port_forwards[0].name: must be 1 to 32 letters, digits, spaces or ._-"},
      {body(R"({"name":"a","protocol":"tcp","port":90,"port_end":80,"to_address":"10.0.0.1"})"),
       "port_forwards[0].port_end: must not be below port"},
      {body(R"({"name":"a","protocol":"tcp","port":80,"port_end":90,"to_address":"10.0.0.1","to_port":8080})"),
       "port_forwards[0].to_port: must be left out for a port range, whose ports are kept"},
      {body(R"({"name":"a","protocol":"tcp","port":80,"zone":"LAN ","to_address":"10.0.0.1"})"),
       "port_forwards[0].zone: must be one of WAN, LAN, DMZ, GUEST, IOT, MGMT"},
      {body(R"({"name":"a",)" + pf + R"(},{"name":"a","protocol":"udp","port":1,"to_address":"10.0.0.1"})"),
       "port_forwards[1].name: used by port_forwards[0]"},
      {body(R"({"name":"a","protocol":"both","port":8000,"port_end":8100,"to_address":"10.0.0.1"},)"
            R"({"name":"b",)" + pf + "}"),
       "port_forwards[1].port: overlaps port_forwards[0] (a)"},
      {body("", R"(,"interfaces":{"eth0":"DMZ","eth\"1":"LAN"})"),
       "interfaces.eth\"1: must be 1 to 15 letters, digits or ._-+@"},
      {body("", R"(,"interfaces":{"eth0":"dmz"})"), "interfaces.eth0: must be one of WAN, LAN, DMZ, GUEST, IOT, MGMT, NONE"},
  };
  for (const Case& c : cases) test::expectOutcome(decodeConfig(c.body), c.error, c.body);
  // The same port on different protocols or zones does not overlap.
  EXPECT_TRUE(decodeConfig(body(R"({"name":"a",)" + pf + R"(},{"name":"b","protocol":"udp","port":8080,"to_address":"10.0.0.1"},)"
                                R"({"name":"c","protocol":"tcp","zone":"DMZ","port":8080,"to_address":"10.0.0.1"})"))
                  .has_value());
}

// Encoded texts are compared rather than Config values, so equality covers what the encoder
// writes. The few fields checked one by one show that the decoder really restored them, and not
// merely that both texts lack them.
TEST(FirewallConfig, EncodingReadsBackTheSame) {
  Config c = defaultConfig();
  // An entry holding nullopt is not the same as no entry: it takes the interface out of the
  // firewall, and the round trip must keep the key, as the at() call below requires.
  c.interfaces["eth9"] = std::nullopt;
  c.interfaces["veth-guest"] = Zone::GUEST;
  // The fields are name, protocol, zone, first port, last port, target address and target port. A
  // target port of 0 means that none is given, which a range such as 27000-27015 requires because
  // its ports are kept.
  c.portForwards.push_back({"games", Protocol::both, Zone::WAN, 27000, 27015, "192.168.1.20", 0});
  c.keepConsoleReachable = false;
  const std::string text = encodeConfig(c);
  auto back = decodeConfig(text);
  ASSERT_TRUE(back.has_value()) << back.error().message << "\n" << text;
  EXPECT_EQ(encodeConfig(*back), text);
  EXPECT_FALSE(back->keepConsoleReachable);
  EXPECT_EQ(back->interfaces.at("eth9"), std::nullopt);

  // The saved form wraps the configuration together with the zone of the console. Both must come
  // back, and the wrapped configuration must encode to the same text as before.
  auto saved = decodeSaved(encodeSaved(c, Zone::MGMT));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(saved->consoleZone, Zone::MGMT);
  EXPECT_EQ(encodeConfig(saved->config), text);
  // The wrapper does not loosen the rules: an empty configuration still lacks its required members
  // and is refused.
  EXPECT_FALSE(decodeSaved(R"({"configuration":{},"console_zone":null})").has_value());
}

TEST(FirewallConfig, DefaultsAreTheRouterConsoleOnes) {
  const Config c = defaultConfig();
  // The defaults have to pass the same validation as a configuration given by a user, or a fresh
  // setup could not be applied unchanged.
  ASSERT_TRUE(validateConfig(c).has_value());
  const auto& z = c.zones;
  EXPECT_EQ(z[idx(Zone::WAN)].input, Verdict::drop);
  EXPECT_TRUE(z[idx(Zone::WAN)].masquerade);
  EXPECT_EQ(z[idx(Zone::LAN)].input, Verdict::accept);
  EXPECT_EQ(z[idx(Zone::MGMT)].input, Verdict::accept);
  EXPECT_EQ(z[idx(Zone::GUEST)].input, Verdict::drop);
  EXPECT_EQ(z[idx(Zone::GUEST)].services, (std::vector<Service>{Service::dns, Service::dhcp, Service::icmp}));
  for (Zone from : {Zone::LAN, Zone::DMZ, Zone::GUEST, Zone::IOT})
    EXPECT_EQ(c.forward[idx(from)][idx(Zone::WAN)], Verdict::accept) << zoneName(from);
  // The loop runs over kZones with WAN itself among the destinations, so traffic from one WAN
  // interface to another is dropped as well.
  for (Zone to : kZones) EXPECT_EQ(c.forward[idx(Zone::WAN)][idx(to)], Verdict::drop) << zoneName(to);
  for (Zone from : {Zone::GUEST, Zone::IOT})
    EXPECT_EQ(c.forward[idx(from)][idx(Zone::LAN)], Verdict::drop) << zoneName(from);
}

TEST(FirewallFiles, IncludeLineIsAddedOnceAfterTheFlush) {
  test::TempDir dir;
  const std::string conf = dir.file("nftables.conf");
  const std::string rules = dir.file("firewall.nft");
  // The text ends without a newline on purpose. The missing one must be added first, or the new
  // block would be glued to the closing brace of the table.
  ASSERT_TRUE(test::writeFile(conf, "#!/usr/sbin/nft -f\n\nflush ruleset\n\ntable inet filter {\n}"));
  ASSERT_TRUE(ensureNftInclude(conf, rules).has_value());
  const std::string once = test::readFile(conf);
  EXPECT_EQ(once, "#!/usr/sbin/nft -f\n\nflush ruleset\n\ntable inet filter {\n}\n"
                  "\n# Firewall and NAT of corvane-router\ninclude \"" + rules + "\"\n");
  // A second call has to find its own line and leave the file byte for byte as it was; otherwise
  // repeated applies would pile up includes.
  ASSERT_TRUE(ensureNftInclude(conf, rules).has_value());
  EXPECT_EQ(test::readFile(conf), once);
  // An include the operator indented is still ours.
  ASSERT_TRUE(test::writeFile(conf, "flush ruleset\n  include \"" + rules + "\"  \n"));
  ASSERT_TRUE(ensureNftInclude(conf, rules).has_value());
  EXPECT_EQ(test::readFile(conf), "flush ruleset\n  include \"" + rules + "\"  \n");
  // Without nftables.conf there is nothing to include from.
  ASSERT_TRUE(ensureNftInclude(dir.file("missing.conf"), rules).has_value());
  // A missing nftables.conf counts as success, and the call must not create one.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.conf")));
}

// The sysctl.d file names only the families the host has: a key of a
// missing one makes systemd-sysctl fail at boot.
// The forwarding switches' file and state, which the firewall reports.
using forwarding::absentFamilies;
using forwarding::forwardingSysctl;
using forwarding::sameForwarding;

// A Forwarding holds the IPv4 switch, then the IPv6 one; nullopt marks a family the host lacks. So
// {true, nullopt} gives the single line for ip_forward and reports "ipv6" as absent, whereas false
// still writes its key with 0.
TEST(FirewallFiles, ForwardingFileCarriesThePresentFamilies) {
  struct Case {
    Forwarding f;
    std::vector<std::string> lines;
    std::vector<std::string_view> absent;
  };
  const Case cases[] = {
      {{true, true}, {"net.ipv4.ip_forward = 1", "net.ipv6.conf.all.forwarding = 1"}, {}},
      {{false, true}, {"net.ipv4.ip_forward = 0", "net.ipv6.conf.all.forwarding = 1"}, {}},
      {{true, std::nullopt}, {"net.ipv4.ip_forward = 1"}, {"ipv6"}},
      {{std::nullopt, false}, {"net.ipv6.conf.all.forwarding = 0"}, {"ipv4"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> keys;
    std::istringstream text(forwardingSysctl(c.f));
    // Blank lines and comments are skipped, so the header of the file may be reworded without
    // touching this test; the keys and their order are still compared.
    for (std::string line; std::getline(text, line);)
      if (!line.empty() && line[0] != '#') keys.push_back(line);
    EXPECT_EQ(keys, c.lines);
    EXPECT_EQ(absentFamilies(c.f), c.absent);
  }
  // Families known on one side only are no difference.
  EXPECT_TRUE(sameForwarding({true, std::nullopt}, {true, false}));
  // A family known on both sides with different values is a difference, even while the other
  // family is unknown.
  EXPECT_FALSE(sameForwarding({true, std::nullopt}, {false, std::nullopt}));
  EXPECT_TRUE(sameForwarding({std::nullopt, std::nullopt}, {true, true}));
}

}  // namespace
}  // namespace corvane::firewall
