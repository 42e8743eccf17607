/*
 * Checks how a host's state is kept, written to a file, read back and turned into steps that
 * restore it, using hand-built link, address and route dumps instead of a live kernel. A dump goes
 * through takeSnapshot, and the result is either serialized and parsed again or compared with a
 * later dump by the planners. Plans are mostly checked as text in order, since the sequence of
 * steps matters as much as their content. sample() and mastersHost() are the common starting
 * hosts, and the tests pick their entries by position, so the order inside them is part of the
 * contract.
 */
#include <gtest/gtest.h>

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "checkpoint/snapshot.hpp"
#include "support/cases.hpp"

namespace corvane::checkpoint {
namespace {

// The VLAN ID is stored only when the kind is "vlan", so other links keep the field's default
// whatever is passed. The parent is an interface index, and 0 means none.
netlink::Link link(std::int32_t index, std::string name, bool up, std::uint32_t mtu = 1500,
                   std::string kind = {}, std::int32_t parent = 0, std::uint16_t vlanId = 0) {
  netlink::Link l;
  l.index = index;
  l.name = std::move(name);
  l.flags = up ? IFF_UP : 0;
  l.mtu = mtu;
  l.kind = std::move(kind);
  l.parentIndex = parent;
  if (l.kind == "vlan") l.vlanId = vlanId;
  return l;
}

// The result is dereferenced unchecked, so the text must be a valid address literal.
IpAddress ip(std::string_view text) { return *parseIp(text); }

// The family follows from the address text. The default flag marks an address without a lifetime;
// passing 0 makes it a timed one, which a snapshot leaves out.
netlink::Address addr(std::int32_t index, std::string_view local, std::uint8_t prefix,
                            std::uint32_t flags = IFA_F_PERMANENT) {
  netlink::Address a;
  a.index = index;
  a.local = ip(local);
  a.family = a.local.isV4() ? AF_INET : AF_INET6;
  a.prefixLen = prefix;
  a.flags = flags;
  return a;
}

// Routes hold addresses as raw bytes, so only the first a.size bytes of the storage are copied.
// Unused trailing bytes would make equal gateways compare as different.
std::vector<std::uint8_t> bytes(std::string_view text) {
  IpAddress a = ip(text);
  return {a.bytes.begin(), a.bytes.begin() + a.size};
}

// Starts from an IPv4 unicast route in the main table. With the destination left unset it is a
// default route, and an empty gateway text leaves the gateway unset; callers change the remaining
// fields afterwards.
netlink::Route route(std::int32_t oif, std::string_view gateway, std::uint8_t protocol = RTPROT_BOOT) {
  netlink::Route r;
  r.family = AF_INET;
  r.table = RT_TABLE_MAIN;
  r.type = RTN_UNICAST;
  r.protocol = protocol;
  r.oif = oif;
  if (!gateway.empty()) r.gateway = bytes(gateway);
  return r;
}

// Keeps the order of the plan, so comparing the result checks the sequence of the steps and not
// just which ones are there.
std::vector<std::string> described(const std::vector<Step>& plan) {
  std::vector<std::string> out;
  for (const Step& s : plan) out.push_back(describe(s));
  return out;
}

// A router with a LAN link, a VLAN on it and an uplink with the default route.
KernelState sample() {
  KernelState k;
  // Indexes run from 1 and positions from 0: the VLAN is links[2] with index 3, and its parent
  // index 2 is eth0. wan has to stay last, as a test removes it with pop_back().
  k.links = {link(1, "lo", true, 65536), link(2, "eth0", true), link(3, "eth0.10", true, 1400, "vlan", 2, 10),
             link(4, "wan", true)};
  // An address with a peer and a label of its own covers the two fields that the local address and
  // prefix alone would not bring back.
  auto peer = addr(2, "10.0.0.1", 32);
  peer.peer = ip("10.0.0.2");
  peer.label = "eth0:p";
  auto lan = addr(2, "192.168.1.1", 24);
  lan.broadcast = ip("192.168.1.255");
  // Later tests rely on the LAN address being entry 1 and the peer address entry 2. The last entry
  // has no permanent flag and is the one a snapshot drops, so seven of the eight are kept.
  k.addresses = {addr(1, "127.0.0.1", 8),
                 lan,
                 peer,
                 addr(3, "10.10.0.1", 24),
                 addr(4, "198.51.100.2", 24),
                 addr(4, "2001:db8::2", 64),
                 addr(4, "fe80::1", 64),
                 addr(4, "2001:db8::99", 64, 0)};
  // Each of the first five routes has a trait that keeps it out of a snapshot. This one is the
  // kernel's own, which comes back by itself when the address is added.
  auto connected = route(4, "", RTPROT_KERNEL);
  connected.dst = bytes("198.51.100.0");
  connected.dstLen = 24;
  auto local = route(4, "", RTPROT_KERNEL);
  local.table = RT_TABLE_LOCAL;
  // Has the same gateway as the real default route, so the cloned flag is what tells the two
  // apart.
  auto cloned = route(4, "198.51.100.1");
  cloned.flags = RTM_F_CLONED;
  // Its next hops do not fit the single link and gateway of a route, hence index 0 and the flag
  // that marks it.
  auto multipath = route(0, "");
  multipath.complexNextHop = true;
  auto byRA = route(4, "");
  byRA.protocol = RTPROT_RA;
  // The one route that is kept. It must stay the last of the six, because tests reach it through
  // routes.back() or count from the end.
  auto def = route(4, "198.51.100.1");
  def.priority = 100;
  k.routes = {connected, local, cloned, multipath, byRA, def};
  return k;
}

TEST(CheckpointSnapshot, KeepsWhatARollbackPutsBack) {
  Snapshot s = takeSnapshot(sample(), {});
  // An assertion that stops the test, since the lines below index into the list.
  ASSERT_EQ(s.links.size(), 4u);
  // The parent is kept by name, not by index: a link that is made again gets a new index, and the
  // kept one would then point nowhere or at another link.
  EXPECT_EQ(s.links[2].parent, "eth0");
  EXPECT_EQ(s.links[2].vlanId, 10);
  EXPECT_EQ(s.links[2].mtu, 1400u);
  EXPECT_TRUE(s.links[2].up);

  std::vector<std::string> kept;
  for (const auto& a : s.addresses)
    kept.push_back(a.link + " " + formatPrefix(a.address.local, a.address.prefixLen));
  // The link-local address too (a rollback puts it back when it is taken
  // away), but not a timed one.
  EXPECT_EQ(kept, (std::vector<std::string>{"lo 127.0.0.1/8", "eth0 192.168.1.1/24", "eth0 10.0.0.1/32",
                                            "eth0.10 10.10.0.1/24", "wan 198.51.100.2/24", "wan 2001:db8::2/64",
                                            "wan fe80::1/64"}));
  // Five of the six routes are left out: the kernel's, the local table's, the cloned, the
  // multipath and the router advertisement's.
  ASSERT_EQ(s.routes.size(), 1u);
  EXPECT_EQ(s.routes[0].link, "wan");
  EXPECT_EQ(s.routes[0].route.gateway, bytes("198.51.100.1"));
}

TEST(CheckpointSnapshot, FileRoundTrip) {
  OpenCheckpoint c;
  c.id = "0123456789abcdef";
  c.created = *parseTime("2026-12-16T09:00:00Z");
  c.expires = *parseTime("2026-12-16T09:01:00Z");
  c.timeout = 60;
  c.createdVLANs = {"eth0.20"};
  KernelState k = sample();
  // The back of the list is the default route, the one that is kept. Its metrics are opaque bytes
  // here, and the zeros among them must survive the file too.
  k.routes.back().metrics = {8, 0, 2, 0, 0xdc, 5, 0, 0};
  network::MetadataStore meta;
  // The quotes in the description check that text is escaped when written and unescaped when read.
  meta.Interfaces["eth0"] = {"LAN", "office \"A\""};
  c.snapshot = takeSnapshot(k, meta);

  const std::string text = serializeCheckpoint(c);
  auto back = parseCheckpoint(text);
  ASSERT_TRUE(back) << back.error().message;
  // Equal text shows that reading loses nothing that was written. It cannot show a field the
  // writer leaves out, since that would be absent both times, so the fields are checked one by one
  // below.
  EXPECT_EQ(serializeCheckpoint(*back), text);
  EXPECT_EQ(back->expires, c.expires);
  EXPECT_EQ(back->createdVLANs, c.createdVLANs);
  const auto& peer = back->snapshot.addresses[2].address;
  ASSERT_TRUE(peer.peer);
  EXPECT_EQ(peer.peer->toString(), "10.0.0.2");
  EXPECT_EQ(peer.label, "eth0:p");
  EXPECT_EQ(back->snapshot.addresses[1].address.broadcast->toString(), "192.168.1.255");
  EXPECT_EQ(back->snapshot.routes[0].route.priority, 100u);
  EXPECT_EQ(back->snapshot.routes[0].route.metrics, k.routes.back().metrics);
  EXPECT_EQ(back->snapshot.metadata.Interfaces["eth0"].Description, "office \"A\"");
  // The snapshot never had these two parts, and reading must leave them absent instead of filling
  // in empty ones.
  EXPECT_FALSE(back->snapshot.firewall);
  EXPECT_FALSE(back->snapshot.bootFiles);
}

// The saved files for boot and the managed marks survive the file; a file
// that did not exist stays one that did not exist, an empty one stays empty.
TEST(CheckpointSnapshot, BootFilesAndMarksRoundTrip) {
  OpenCheckpoint c;
  c.id = "0123456789abcdef";
  c.created = *parseTime("2026-12-16T09:00:00Z");
  c.expires = *parseTime("2026-12-16T09:01:00Z");
  c.timeout = 60;
  network::MetadataStore meta;
  meta.Interfaces["eth1"].Managed = true;
  c.snapshot = takeSnapshot(sample(), meta);
  // The three entries differ in what a rollback must do: restore a text with quotes and line
  // breaks, leave no file, or leave an empty file. Absent and empty therefore cannot share one
  // representation.
  c.snapshot.bootFiles = std::vector<KeptFile>{{"/etc/network/interfaces", "auto lo\n# \"quoted\"\n"},
                                               {"/etc/network/interfaces.corvane-bak", std::nullopt},
                                               {"/etc/network/interfaces.d/vlans.cfg", ""}};
  const std::string text = serializeCheckpoint(c);
  auto back = parseCheckpoint(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(serializeCheckpoint(*back), text);
  EXPECT_TRUE(back->snapshot.metadata.Interfaces["eth1"].Managed);
  ASSERT_TRUE(back->snapshot.bootFiles);
  ASSERT_EQ(back->snapshot.bootFiles->size(), 3u);
  EXPECT_EQ((*back->snapshot.bootFiles)[0].text, "auto lo\n# \"quoted\"\n");
  // This tests that the optional has no value; the next line needs one that holds an empty string.
  // A writer that turned null into "" would fail here.
  EXPECT_FALSE((*back->snapshot.bootFiles)[1].text);
  EXPECT_EQ((*back->snapshot.bootFiles)[2].text, "");
}

// The firewall's three states survive the file: left out of the snapshot,
// kept as off, kept as a configuration with its console guard and the
// forwarding of each family, absent ones too; so does the DHCP and DNS configuration.
TEST(CheckpointSnapshot, FirewallRoundTrip) {
  firewall::Config config = firewall::defaultConfig();
  // Makes the configuration differ from the default, so a reader that fell back to the default
  // would be caught when the encodings are compared.
  config.portForwards.push_back(
      {"web", firewall::Protocol::tcp, firewall::Zone::WAN, 8080, 0, "192.168.1.10", 80});
  struct Case {
    std::optional<FirewallRecord> firewall;
    std::optional<forwarding::Forwarding> forwarding;
  };
  // The first case has no firewall record at all, while the second has a record with nothing
  // applied, which means off. The third is applied with a console zone. The last is off again,
  // with the IPv6 forwarding unknown instead of false.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {FirewallRecord{}, std::nullopt},
      {FirewallRecord{firewall::Saved{config, firewall::Zone::LAN}}, forwarding::Forwarding{true, false}},
      // A host without IPv6 (booted with ipv6.disable=1).
      {FirewallRecord{std::nullopt}, forwarding::Forwarding{true, std::nullopt}},
  };
  // Kept as JSON text. It is compared after parsing, because spacing and member order may change
  // on the way through the file.
  const std::string services = R"({"dhcp":{"interfaces":[],"static_leases":[]},"dns":{"enabled":true}})";
  for (const auto& [fw, fwd] : cases) {
    OpenCheckpoint c;
    c.id = "0123456789abcdef";
    c.created = *parseTime("2026-12-16T09:00:00Z");
    c.expires = *parseTime("2026-12-16T09:01:00Z");
    c.snapshot.firewall = fw;
    c.snapshot.forwarding = fwd;
    // Ties the services to the firewall record, so the check below can expect both to be present
    // or absent together.
    if (fw) c.snapshot.services = services;
    const std::string text = serializeCheckpoint(c);
    auto back = parseCheckpoint(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(serializeCheckpoint(*back), text);
    ASSERT_EQ(back->snapshot.firewall.has_value(), fw.has_value()) << text;
    ASSERT_EQ(back->snapshot.services.has_value(), fw.has_value()) << text;
    EXPECT_EQ(back->snapshot.forwarding, fwd) << text;
    // Dereferencing the firewall or the services below would be undefined without this exit, and
    // the first case has neither.
    if (!fw) continue;
    EXPECT_EQ(nlohmann::json::parse(*back->snapshot.services), nlohmann::json::parse(services));
    ASSERT_EQ(back->snapshot.firewall->applied.has_value(), fw->applied.has_value()) << text;
    if (!fw->applied) continue;
    // The configurations are compared through their encoded form, so a difference in any member
    // that is encoded shows up.
    EXPECT_EQ(firewall::encodeConfig(back->snapshot.firewall->applied->config),
              firewall::encodeConfig(config));
    EXPECT_EQ(back->snapshot.firewall->applied->consoleZone, firewall::Zone::LAN);
  }
}

// A checkpoint file as the server writes it before the participants kept
// their parts apart: it loads whole, and is written back the same.
TEST(CheckpointSnapshot, FileOfTheEarlierFormLoads) {
  // Spliced into the document as a JSON object, not as a quoted string, so the text has to be
  // broken around it.
  const std::string saved = firewall::encodeSaved(firewall::defaultConfig(), firewall::Zone::LAN);
  // The forwarding sits inside the firewall member in the file but is a field of its own in the
  // snapshot. The created VLAN eth0.7 is not among the links, and the file loads all the same: the
  // two lists are not checked against each other.
  const std::string text = R"({"created":"2026-12-16T09:00:00Z","created_vlans":["eth0.7"],
    "expires":"2026-12-16T09:01:00Z","id":"00c0ffee00c0ffee","snapshot":{
    "addresses":[{"family":2,"flags":128,"label":"r0","link":"r0","local":"10.77.0.1","peer":"10.77.0.2",
      "prefix":24,"scope":0},{"broadcast":"10.9.0.255","family":2,"flags":128,"label":"r0","link":"r0",
      "local":"10.9.0.1","prefix":24,"scope":0}],
    "firewall":{"applied":true,"forwarding":{"ipv4":true,"ipv6":null},"saved":)" +
                           saved + R"(},
    "links":[{"kind":"","mtu":1500,"name":"r0","parent":"","up":true,"vlan_id":0},
      {"kind":"vlan","mtu":1400,"name":"r0.5","parent":"r0","up":false,"vlan_id":5}],
    "metadata":{"r0":{"description":"uplink","role":"WAN"}},
    "routes":[{"dst":"","dst_len":0,"family":2,"flags":0,"gateway":"0a090002","link":"r0","metrics":"",
      "prefsrc":"","priority":20,"protocol":4,"scope":0,"src":"","src_len":0,"table":254,"tos":0,"type":1}],
    "services":{"dhcp":{"interfaces":[],"static_leases":[]},"dns":{"enabled":true}}},"timeout":60})";
  auto c = parseCheckpoint(text);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->createdVLANs, (std::set<std::string>{"eth0.7"}));
  const Snapshot& s = c->snapshot;
  ASSERT_EQ(s.links.size(), 2u);
  EXPECT_EQ(s.links[1].parent, "r0");
  EXPECT_EQ(s.links[1].vlanId, 5);
  ASSERT_EQ(s.addresses.size(), 2u);
  ASSERT_TRUE(s.addresses[0].address.peer);
  EXPECT_EQ(s.addresses[0].address.peer->toString(), "10.77.0.2");
  EXPECT_EQ(s.addresses[0].address.prefixLen, 24);
  ASSERT_EQ(s.routes.size(), 1u);
  EXPECT_EQ(s.routes[0].route.priority, 20u);
  // The snapshot is a const reference, so the entry is looked up with at(): operator[] could
  // insert and does not compile on a const map.
  EXPECT_EQ(s.metadata.Interfaces.at("r0").Role, "WAN");
  ASSERT_TRUE(s.firewall && s.firewall->applied);
  EXPECT_EQ(s.firewall->applied->consoleZone, firewall::Zone::LAN);
  // A null in the file becomes an absent value, not false. Reading it as false would claim that
  // the host had IPv6 with forwarding off.
  EXPECT_EQ(s.forwarding, (forwarding::Forwarding{true, std::nullopt}));
  ASSERT_TRUE(s.services);
  // Written back in the same form, member for member.
  EXPECT_EQ(nlohmann::json::parse(serializeCheckpoint(*c)), nlohmann::json::parse(text));
}

// Requires just that nothing half-read is returned; which member gets the blame is the next test's
// concern. The cases after the first three are otherwise complete files, each spoiled by one
// value.
TEST(CheckpointSnapshot, BrokenFilesAreErrors) {
  const char* cases[] = {
      "",
      "[]",
      "{\"id\":\"x\"}",
      R"({"id":"x","created":"yesterday","expires":"2026-12-16T09:01:00Z","timeout":60,"created_vlans":[],
          "snapshot":{"links":[],"addresses":[],"routes":[],"metadata":{}}})",
      R"({"id":"x","created":"2026-12-16T09:00:00Z","expires":"2026-12-16T09:01:00Z","timeout":60,"created_vlans":[],
          "snapshot":{"links":[],"addresses":[{"link":"a","family":2,"local":"300.1.1.1","prefix":8,"scope":0,
          "flags":0,"label":""}],"routes":[],"metadata":{}}})",
      R"({"id":"x","created":"2026-12-16T09:00:00Z","expires":"2026-12-16T09:01:00Z","timeout":"60",
          "created_vlans":[],"snapshot":{"links":[],"addresses":[],"routes":[],"metadata":{}}})",
      // A kept firewall configuration that its own decoder refuses.
      R"({"id":"x","created":"2026-12-16T09:00:00Z","expires":"2026-12-16T09:01:00Z","timeout":60,
          "created_vlans":[],"snapshot":{"links":[],"addresses":[],"routes":[],"metadata":{},
          "firewall":{"applied":true,"saved":{"configuration":{},"console_zone":null}}}})",
      R"({"id":"x","created":"2026-12-16T09:00:00Z","expires":"2026-12-16T09:01:00Z","timeout":60,
          "created_vlans":[],"snapshot":{"links":[],"addresses":[],"routes":[],"metadata":{},
          "firewall":{"applied":"yes"}}})",
  };
  for (const char* text : cases) EXPECT_FALSE(parseCheckpoint(text)) << text;
}

// A file that cannot be read back is refused with the member at fault
// named; a member this version does not know is passed over.
TEST(CheckpointSnapshot, BrokenFilesAreNamed) {
  // The arguments are pasted in as raw JSON. An extra snapshot member therefore begins with its
  // own comma, and a string brings its own quotes: passing "\"60\"" gives a timeout of the wrong
  // type.
  const auto file = [](std::string_view snapshot, std::string_view timeout = "60",
                       std::string_view created = "\"2026-12-16T09:00:00Z\"") {
    return std::string(R"({"id":"x","created":)") + std::string(created) +
           R"(,"expires":"2026-12-16T09:01:00Z","timeout":)" + std::string(timeout) +
           R"(,"created_vlans":[],"snapshot":{"links":[],"addresses":[],"routes":[],"metadata":{})" +
           std::string(snapshot) + "}}";
  };
  // Valid as it stands, and one case below loads it unchanged. That proves the altered copies are
  // refused because of the altered piece alone; the route works the same way.
  const std::string address =
      R"({"link":"a","family":2,"local":"10.1.1.1","prefix":8,"scope":0,"flags":0,"label":""})";
  const std::string route =
      R"({"link":"a","family":2,"dst":"","dst_len":0,"src":"","src_len":0,"tos":0,"protocol":4,
      "scope":0,"type":1,"flags":0,"table":254,"gateway":"0a090002","prefsrc":"","metrics":""})";
  const std::string badConfig = R"({"configuration":{},"console_zone":null})";
  // The decoder's own message is taken as the expected text, so this test checks that it is passed
  // on under the right path without fixing its wording.
  auto refused = firewall::decodeSaved(badConfig);
  ASSERT_FALSE(refused);
  // Replaces the first match in a copy. If the searched text is not there, find returns npos and
  // replace throws, so a pattern that no longer fits fails the test instead of quietly checking an
  // unedited file.
  const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string prefix = "malformed checkpoint file: ";
  // The values sit close to the limits they break: 256 is one more than the family may be,
  // "0a09000" has an odd number of digits, and "0a0900g2" has the right length but a character
  // that is no hexadecimal digit. List entries are named with their position, metadata entries
  // with their link.
  const struct {
    std::string text;
    std::string error;  // empty: loads
  } cases[] = {
      {file(""), ""},
      {file(R"(,"later":{"x":1})"), ""},
      {"", prefix + "invalid JSON"},
      {"[]", prefix + "expected an object, got an array"},
      {"{\"id\":\"x\"}", prefix + "created: required member is missing"},
      {file("", "\"60\""), prefix + "timeout: expected an integer, got a string"},
      {file("", "60", "\"yesterday\""), prefix + "created: must be a time like 2026-12-16T09:04:05Z"},
      {replaced(file(""), R"("links":[],)", ""), prefix + "snapshot.links: required member is missing"},
      {replaced(file(""), R"("addresses":[])", R"("addresses":[)" + address + "]"), ""},
      {replaced(file(""), R"("addresses":[])",
                R"("addresses":[)" + replaced(address, "10.1.1.1", "300.1.1.1") + "]"),
       prefix + "snapshot.addresses[0].local: must be an IP address"},
      {replaced(file(""), R"("addresses":[])",
                R"("addresses":[)" + replaced(address, R"("family":2)", R"("family":256)") + "]"),
       prefix + "snapshot.addresses[0].family: must be between 0 and 255"},
      {replaced(file(""), R"("routes":[])", R"("routes":[)" + route + "]"), ""},
      {replaced(file(""), R"("routes":[])", R"("routes":[)" + replaced(route, "0a090002", "0a09000") + "]"),
       prefix + "snapshot.routes[0].gateway: must be hexadecimal bytes"},
      {replaced(file(""), R"("routes":[])", R"("routes":[)" + replaced(route, "0a090002", "0a0900g2") + "]"),
       prefix + "snapshot.routes[0].gateway: must be hexadecimal bytes"},
      {replaced(file(""), R"("metadata":{})", R"("metadata":{"a":{"role":"WAN"}})"),
       prefix + "snapshot.metadata.a.description: required member is missing"},
      {file(R"(,"firewall":{"applied":"yes"})"),
       prefix + "snapshot.firewall.applied: expected a boolean, got a string"},
      {file(R"(,"firewall":{"applied":true})"),
       prefix + "snapshot.firewall.saved: required member is missing"},
      // A kept firewall configuration that its own decoder refuses.
      {file(R"(,"firewall":{"applied":true,"saved":)" + badConfig + "}"),
       prefix + "snapshot.firewall.saved: " + refused.error().message},
      {file(R"(,"firewall":{"forwarding":{"ipv4":"yes","ipv6":null}})"),
       prefix + "snapshot.firewall.forwarding.ipv4: expected a boolean, got a string"},
      {file(R"(,"firewall":{"forwarding":{"ipv4":true}})"),
       prefix + "snapshot.firewall.forwarding.ipv6: required member is missing"},
  };
  for (const auto& c : cases) test::expectOutcome(parseCheckpoint(c.text), c.error, c.text);
}

TEST(CheckpointSnapshot, Times) {
  auto t = parseTime("2026-12-16T09:04:05Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(formatTime(*t), "2026-12-16T09:04:05Z");
  // In turn: a space in place of the T, an offset in place of the Z, text left over after the Z,
  // and nothing at all. The third shows that the whole text must match, not just its beginning.
  for (const char* bad : {"2026-12-16 09:04:05", "2026-12-16T09:04:05+01:00", "2026-12-16T09:04:05Zx", ""})
    EXPECT_FALSE(parseTime(bad)) << bad;
}

TEST(CheckpointPlan, Links) {
  const Snapshot snap = takeSnapshot(sample(), {});
  // Each case plans from the same snapshot of sample() against another list of links.
  struct Case {
    const char* what;
    // A full dump of the links as they are now, not a list of changes: a link left out of it
    // counts as deleted.
    std::vector<netlink::Link> now;
    // Names of VLANs made through the API since the snapshot, the only links the plan may delete.
    // With eth0.20 listed, eth0.30 and veth9 stay although they are just as new. A listed VLAN
    // that matches the kept one, as eth0.10 does in one case, is not deleted either.
    std::set<std::string> created;
    // The order matters because the kernel refuses a VLAN an MTU above its parent's: with eth0 at
    // 68, setting eth0.10 to 1400 fails until eth0 is back at 1500. A VLAN that is created gets
    // its MTU in that step, so just the state follows. Another VLAN ID takes a delete and a
    // create.
    std::vector<std::string> plan;
  } cases[] = {
      {"nothing changed", sample().links, {}, {}},
      {"link set down, VLAN set down",
       {link(1, "lo", true, 65536), link(2, "eth0", false), link(3, "eth0.10", false, 1400, "vlan", 2, 10),
        link(4, "wan", true)},
       {},
       {"set eth0 up", "set eth0.10 up"}},
      {"MTUs: the parent before its VLAN",
       {link(1, "lo", true, 65536), link(2, "eth0", true, 68), link(3, "eth0.10", true, 68, "vlan", 2, 10),
        link(4, "wan", true, 9000)},
       {},
       {"set eth0 MTU 1500", "set wan MTU 1500", "set eth0.10 MTU 1400"}},
      {"VLAN deleted and its parent's MTU lowered: the parent's MTU first",
       {link(1, "lo", true, 65536), link(2, "eth0", true, 1200), link(4, "wan", true)},
       {},
       {"set eth0 MTU 1500", "create VLAN eth0.10 (ID 10 on eth0, MTU 1400)", "set eth0.10 up"}},
      {"new links: only the API's VLAN goes",
       {link(1, "lo", true, 65536), link(2, "eth0", true), link(3, "eth0.10", true, 1400, "vlan", 2, 10),
        link(4, "wan", true), link(5, "eth0.20", true, 1500, "vlan", 2, 20),
        link(6, "eth0.30", true, 1500, "vlan", 2, 30), link(7, "veth9", true)},
       {"eth0.20"},
       {"delete VLAN eth0.20"}},
      {"VLAN made again through the API with another ID",
       {link(1, "lo", true, 65536), link(2, "eth0", true), link(4, "wan", true),
        link(8, "eth0.10", false, 1500, "vlan", 2, 11)},
       {"eth0.10"},
       {"delete VLAN eth0.10", "create VLAN eth0.10 (ID 10 on eth0, MTU 1400)", "set eth0.10 up"}},
      {"VLAN made again through the API the same way: only its state",
       {link(1, "lo", true, 65536), link(2, "eth0", true), link(4, "wan", true),
        link(8, "eth0.10", false, 1400, "vlan", 2, 10)},
       {"eth0.10"},
       {"set eth0.10 up"}},
      {"a vanished plain link cannot be made again: planned, so that it is reported",
       {link(1, "lo", true, 65536), link(3, "eth0.10", true, 1400, "vlan", 2, 10), link(4, "wan", true)},
       {},
       {"recreate link eth0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(described(planLinks(snap, c.now, c.created)), c.plan) << c.what;
}

TEST(CheckpointPlan, Addresses) {
  const KernelState before = sample();
  const Snapshot snap = takeSnapshot(before, {});

  KernelState now = before;
  // The LAN address and the peer address were removed, the link-local one
  // went with an MTU below 1280, and four were added.
  std::erase_if(now.addresses, [](const netlink::Address& a) {
    return a.index == 2 || a.local.toString() == "fe80::1";
  });
  now.addresses.push_back(addr(2, "192.168.1.7", 24));
  now.addresses.push_back(addr(4, "2001:db8::77", 64, 0));  // SLAAC's: not ours
  auto kernels = addr(4, "fe80::2", 64);  // made by the kernel: stays
  // The origin is what separates this address from fe80::3 below: both are permanent, link-local,
  // new and on the same link.
  kernels.proto = IFAPROT_KERNEL_LL;
  now.addresses.push_back(kernels);
  now.addresses.push_back(addr(4, "fe80::3", 64));  // the operator's: goes
  // The snapshot has no link of this name, so there is no kept state to return it to and its
  // address stays out of the plan.
  now.links.push_back(link(9, "tap0", true));
  now.addresses.push_back(addr(9, "172.16.0.1", 16));  // a link made elsewhere
  // The VLAN is gone: its address cannot go back until it is made again.
  std::erase_if(now.links, [](const netlink::Link& l) { return l.index == 3; });
  // The kernel drops a link's addresses along with the link, so the dump has to lose them as well
  // to be a possible state.
  std::erase_if(now.addresses, [](const netlink::Address& a) { return a.index == 3; });

  auto plan = planAddresses(snap, now);
  // Removals come before additions. The additions follow the order of the snapshot, which puts the
  // VLAN's address between those of eth0 and wan.
  EXPECT_EQ(described(plan),
            (std::vector<std::string>{"remove address 192.168.1.7/24 from eth0", "remove address fe80::3/64 from wan",
                                      "add address 192.168.1.1/24 to eth0",
                                      "add address 10.0.0.1/32 peer 10.0.0.2 to eth0",
                                      "add address 10.10.0.1/24 to eth0.10", "add address fe80::1/64 to wan"}));
  EXPECT_EQ(plan[0].address.address.index, 2);
  EXPECT_EQ(plan[2].address.address.index, 2);
  EXPECT_EQ(plan[2].address.address.broadcast->toString(), "192.168.1.255");
  EXPECT_EQ(plan[3].address.address.label, "eth0:p");
  // eth0.10 has no index at this point, so the step carries 0 and still names the link. The index
  // has to be looked up by that name once the VLAN is there again.
  EXPECT_EQ(plan[4].address.address.index, 0);
  EXPECT_EQ(plan[5].address.address.index, 4);

  // The unchanged host still has the timed address that the snapshot left out. An address that is
  // not kept is thus not taken for a new one to remove.
  EXPECT_TRUE(planAddresses(snap, before).empty());
}

TEST(CheckpointPlan, Routes) {
  const KernelState before = sample();
  const Snapshot snap = takeSnapshot(before, {});
  // Five routes of this dump are not in the snapshot, and none of them is planned for deletion.
  EXPECT_TRUE(planRoutes(snap, before).empty());

  // The uplink went down and came back with another index: its routes went.
  KernelState now = before;
  // links[3] is wan, so the kept route has to find its link by name and take the index 14 from the
  // current dump instead of the old 4.
  now.links[3].index = 14;
  now.routes.clear();
  auto plan = planRoutes(snap, now);
  EXPECT_EQ(described(plan),
            std::vector<std::string>{"add route default via 198.51.100.1 dev wan metric 100"});
  EXPECT_EQ(plan[0].route.route.oif, 14);

  // Same gateway, other metric: a different route.
  now = before;
  // The metric is part of a route's identity, so the kept route with 100 counts as gone and is
  // added. The one with 200 is not removed, since its protocol is boot and not static.
  now.routes.back().priority = 200;
  EXPECT_EQ(planRoutes(snap, now).size(), 1u);

  // Removes wan, the last link. Its route is still planned, with index 0, so it is not dropped in
  // silence.
  now.links.pop_back();
  plan = planRoutes(snap, now);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].route.route.oif, 0);
}

// Static routes (what the API adds) that came since the snapshot are
// deleted first; anyone else's new routes are not ours to take away.
TEST(CheckpointPlan, NewStaticRoutesDeleted) {
  const KernelState before = sample();
  const Snapshot snap = takeSnapshot(before, {});
  KernelState now = before;
  auto added = route(4, "198.51.100.9", RTPROT_STATIC);
  added.dst = bytes("203.0.113.0");
  added.dstLen = 24;
  auto byDhcp = route(4, "198.51.100.1", RTPROT_DHCP);
  byDhcp.dst = bytes("203.0.114.0");
  byDhcp.dstLen = 24;
  // Differs from the added route in the table alone and must not be deleted: static routes outside
  // the main table are left alone.
  auto otherTable = added;
  otherTable.table = 100;
  now.routes.push_back(added);
  now.routes.push_back(byDhcp);
  now.routes.push_back(otherTable);
  // Three routes were appended after the six, so the fourth from the end is position 5 of 9, the
  // default route. Erasing before the appends would need another offset.
  now.routes.erase(now.routes.end() - 4);  // the kept default route went
  auto plan = planRoutes(snap, now);
  EXPECT_EQ(described(plan), (std::vector<std::string>{"delete route 203.0.113.0/24 via 198.51.100.9 dev wan",
                                                       "add route default via 198.51.100.1 dev wan metric 100"}));
  // A deletion carries the index of the link the route is on now.
  EXPECT_EQ(plan[0].route.route.oif, 4);

  // A static route the snapshot kept stays.
  auto withStatic = before;
  // The route is in both the snapshot and the dump, so being static is not enough for deletion: it
  // must also be new.
  withStatic.routes.push_back(added);
  EXPECT_TRUE(planRoutes(takeSnapshot(withStatic, {}), withStatic).empty());
}

// A host with a bridge br0 (ports p1, p2) and a bond bond0 (member m1).
std::vector<netlink::Link> mastersHost() {
  // Each index is its position plus one: br0 is links[1], p2 links[3], bond0 links[4], m1 links[5]
  // and m2 links[6]. The tests edit by position but refer to masters by index, so the two are
  // easily mixed up.
  std::vector<netlink::Link> links = {link(1, "lo", true, 65536), link(2, "br0", true, 1500, "bridge"),
                                      link(3, "p1", true), link(4, "p2", true),
                                      link(5, "bond0", true, 1500, "bond"), link(6, "m1", true),
                                      link(7, "m2", true)};
  // link() sets just the kind, so the options of both masters have to be filled in here.
  links[1].bridge = netlink::BridgeOptions{.stp = true, .vlanFiltering = false};
  // The active member is index 6, m1. It is set to something other than 0 so that a test can show
  // the snapshot does not keep it.
  links[4].bond = netlink::BondOptions{.mode = 4, .miimon = 100, .lacpRate = 1, .xmitHashPolicy = 1, .activeIndex = 6};
  links[2].masterIndex = 2;
  links[3].masterIndex = 2;
  links[5].masterIndex = 5;
  return links;
}

TEST(CheckpointSnapshot, MastersKeptAndWrittenToTheFile) {
  KernelState k;
  k.links = mastersHost();
  OpenCheckpoint c;
  c.id = "0123456789abcdef";
  c.created = *parseTime("2026-12-16T09:00:00Z");
  c.expires = *parseTime("2026-12-16T09:01:00Z");
  c.createdMasters = {"br9"};
  c.snapshot = takeSnapshot(k, {});
  ASSERT_TRUE(c.snapshot.masters);
  ASSERT_EQ(c.snapshot.masters->masters.size(), 2u);
  // p1, p2 and m1. m2 has no master and so no entry, which is how a later membership of m2 is
  // recognised as new.
  EXPECT_EQ(c.snapshot.masters->members.size(), 3u);
  const std::string text = serializeCheckpoint(c);
  auto back = parseCheckpoint(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(serializeCheckpoint(*back), text);
  EXPECT_EQ(back->createdMasters, c.createdMasters);
  // Masters keep the order of the links, so the bridge is entry 0 and the bond entry 1.
  const MasterRecord& bond = back->snapshot.masters->masters[1];
  EXPECT_EQ(bond.name, "bond0");
  EXPECT_EQ(bond.bond.mode, 4);
  EXPECT_EQ(bond.bond.lacpRate, 1);
  EXPECT_EQ(bond.bond.activeIndex, 0);  // which member is active is the driver's choice
  EXPECT_TRUE(back->snapshot.masters->masters[0].bridge.stp);

  // A file of an earlier version has no masters: a rollback leaves them alone.
  auto j = nlohmann::json::parse(text);
  // The two members live at different levels: the kept masters inside the snapshot, the names of
  // the created ones beside it.
  j["snapshot"].erase("masters");
  j.erase("created_masters");
  auto older = parseCheckpoint(j.dump());
  ASSERT_TRUE(older) << older.error().message;
  // Absent is not the same as empty here. An empty record would say that the host had no bridges
  // or bonds, while an absent one says nothing about them.
  EXPECT_FALSE(older->snapshot.masters);
  EXPECT_TRUE(older->createdMasters.empty());
}

TEST(CheckpointSnapshot, PlanMastersPutsMembershipBack) {
  KernelState k;
  k.links = mastersHost();
  const MastersRecord kept = keptMasters(k);
  // Plans against the one kept record and returns the steps as text, in order. The links and the
  // created names are what varies between the calls.
  const auto plan = [&](const std::vector<netlink::Link>& now, const std::set<std::string>& created) {
    std::vector<std::string> out;
    for (const MasterStep& s : planMasters(kept, now, created)) out.push_back(describe(s));
    return out;
  };
  EXPECT_EQ(plan(k.links, {}), std::vector<std::string>{});

  // br9 made through the API with p2 moved into it and m2 added to the
  // bond, bond0 deleted and made by hand again without members (then not
  // ours to delete), a bridge made by hand left alone.
  auto now = k.links;
  now.push_back(link(8, "br9", true, 1500, "bridge"));
  now.back().bridge.emplace();
  now.push_back(link(9, "other", true, 1500, "bridge"));
  now.back().bridge.emplace();
  // Index 8 is br9 and index 5 is bond0, so p2 has changed its bridge and m2, free before, has
  // joined the bond.
  now[3].masterIndex = 8;
  now[6].masterIndex = 5;
  // m2 had no master in the snapshot, so it is released. p2 needs no release of its own, because
  // deleting br9 frees it, and it can then join br0 again. The bridge named other is in neither
  // the snapshot nor the created names, so it stays.
  EXPECT_EQ(plan(now, {"br9"}),
            (std::vector<std::string>{"release m2 from its master", "delete br9", "add p2 to br0"}));

  // bond0 vanished: made again with its options, set up, m1 joins again.
  auto gone = k.links;
  // With bond0 erased the later links move up by one, so gone[4] is now m1. Its master is cleared
  // because index 5 no longer exists.
  gone.erase(gone.begin() + 4);
  gone[4].masterIndex = 0;
  // Calls the planner directly, as the lambda returns just text and the record behind the first
  // step is checked below.
  auto steps = planMasters(kept, gone, {});
  std::vector<std::string> texts;
  for (const MasterStep& s : steps) texts.push_back(describe(s));
  // The bond must exist before it can be set up or take members, so the create step comes first
  // and the member last.
  EXPECT_EQ(texts, (std::vector<std::string>{"create bond bond0", "set bond0 up", "add m1 to bond0"}));
  ASSERT_NE(steps[0].record, nullptr);
  EXPECT_EQ(steps[0].record->bond.mode, 4);

  // Options changed since (a restore made it again with others): made again
  // with the kept ones, its members joined again. What the driver ignores
  // in the mode, and which member is active, are no change.
  const struct {
    std::string name;
    // Changes one option in a fresh copy of the host. Deleting a master frees its members, so the
    // full membership is listed again even though it had not changed. The created names are empty
    // in these cases: other options are reason enough to delete a master that was kept.
    std::function<void(std::vector<netlink::Link>&)> change;
    std::vector<std::string> want;
  } options[] = {
      {"stp", [](auto& l) { l[1].bridge->stp = false; },
       {"delete br0", "create bridge br0", "set br0 up", "add p1 to br0", "add p2 to br0"}},
      {"vlan filtering", [](auto& l) { l[1].bridge->vlanFiltering = true; },
       {"delete br0", "create bridge br0", "set br0 up", "add p1 to br0", "add p2 to br0"}},
      {"bond mode", [](auto& l) { l[4].bond->mode = 1; },
       {"delete bond0", "create bond bond0", "set bond0 up", "add m1 to bond0"}},
      {"lacp rate", [](auto& l) { l[4].bond->lacpRate = 0; },
       {"delete bond0", "create bond bond0", "set bond0 up", "add m1 to bond0"}},
      {"active member", [](auto& l) { l[4].bond->activeIndex = 0; }, {}},
  };
  for (const auto& c : options) {
    auto changed = k.links;
    c.change(changed);
    EXPECT_EQ(plan(changed, {}), c.want) << c.name;
  }
  // In active-backup, the rate and the hash are the driver's to ignore.
  KernelState backup;
  // The mode is set before the record is taken, so the kept and the current bond agree on it.
  // Otherwise the mode itself would be the difference and hide what is tested.
  backup.links = mastersHost();
  backup.links[4].bond->mode = 1;
  const MastersRecord keptBackup = keptMasters(backup);
  auto changed = backup.links;
  // The rate goes from 1 to 0, the same change that had the bond made again in mode 4 above. Here
  // the hash goes from 1 to 2 as well, and the plan still stays empty.
  changed[4].bond->lacpRate = 0;
  changed[4].bond->xmitHashPolicy = 2;
  EXPECT_TRUE(planMasters(keptBackup, changed, {}).empty());
}

}  // namespace
}  // namespace corvane::checkpoint
