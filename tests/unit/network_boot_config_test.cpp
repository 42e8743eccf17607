/*
 * Tests the two steps that carry a host's network state into ifupdown's files. managedLinks takes
 * a HostSnapshot and a predicate on link names and gives ManagedLink records; planBootFiles takes
 * such records with the present text of the files and gives the changes to write. The helpers
 * build snapshots and records by hand, so the planning tests do not depend on what managedLinks
 * returns. Expected file texts are compared byte for byte, so spacing, order of options and blank
 * lines are part of what is tested. A plan fed back as input must give no further change.
 */
#include "network/boot_config.hpp"

#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <set>

namespace corvane::network {
namespace {

// The kind and the master are left at their defaults, so a link made here can be told as a VLAN by
// its name alone. extra adds flags such as IFF_LOOPBACK to the up state.
netlink::Link link(std::int32_t index, std::string name, bool up, std::uint32_t mtu, std::uint32_t extra = 0) {
  netlink::Link l;
  l.index = index;
  l.name = std::move(name);
  l.flags = (up ? IFF_UP : 0) | extra;
  l.mtu = mtu;
  return l;
}

// The defaults describe an address set by hand: the kernel puts IFA_F_PERMANENT on one without a
// lifetime. Passing 0 for flags stands for an address that expires, as a DHCP lease or an
// autoconfigured one does.
netlink::Address address(std::int32_t index, std::string_view cidr, std::uint32_t flags = IFA_F_PERMANENT,
                         std::uint8_t proto = 0) {
  auto c = parseCidr(cidr).value();
  netlink::Address a;
  a.index = index;
  a.family = c.addr.isV4() ? AF_INET : AF_INET6;
  a.prefixLen = static_cast<std::uint8_t>(c.prefixLen);
  a.local = c.addr;
  a.flags = flags;
  a.proto = proto;
  return a;
}

// Copies only the first size bytes, because netlink route attributes carry 4 bytes for IPv4 and 16
// for IPv6, with no padding after them.
std::vector<std::uint8_t> bytes(std::string_view ip) {
  auto a = parseIp(ip).value();
  return std::vector<std::uint8_t>(a.bytes.begin(), a.bytes.begin() + a.size);
}

netlink::Route route(std::int32_t oif, std::string_view dst, int len, std::string_view gw, std::uint8_t protocol,
                     std::optional<std::uint32_t> metric = std::nullopt) {
  netlink::Route r;
  r.family = dst.find(':') == std::string_view::npos ? AF_INET : AF_INET6;
  r.dstLen = static_cast<std::uint8_t>(len);
  // A default route keeps an empty dst, as the kernel sends no destination attribute for a prefix
  // of length 0.
  if (len > 0) r.dst = bytes(dst);
  if (!gw.empty()) r.gateway = bytes(gw);
  r.protocol = protocol;
  r.type = RTN_UNICAST;
  r.table = RT_TABLE_MAIN;
  r.oif = oif;
  r.hasOif = true;
  r.priority = metric;
  return r;
}

HostSnapshot sampleHost() {
  HostSnapshot h;
  // One link for each outcome: loopback, a DHCP client, a static link, one that is down, and a
  // VLAN known only by the dot and number in its name.
  h.links = {link(1, "lo", true, 65536, IFF_LOOPBACK), link(2, "eth0", true, 1500), link(3, "eth1", true, 9000),
             link(4, "eth2", false, 1500), link(5, "eth1.10", true, 1500)};
  h.addresses = {
      address(1, "127.0.0.1/8"),
      address(2, "192.168.0.7/24", 0),  // a DHCP lease
      address(3, "10.0.0.1/24"),
      address(3, "10.0.1.1/24"),
      address(3, "fe80::1/64", IFA_F_PERMANENT, IFAPROT_KERNEL_LL),
      address(3, "2001:db8::1/64"),
      address(3, "2001:db8:1::5/64", 0, IFAPROT_KERNEL_RA),  // SLAAC
      address(5, "10.10.0.1/24"),
  };
  h.routes = {
      route(3, "0.0.0.0", 0, "10.0.0.254", RTPROT_STATIC),
      route(3, "10.5.0.0", 16, "10.0.0.2", RTPROT_STATIC),
      route(3, "10.6.0.0", 16, "", RTPROT_BOOT, 20),
      route(3, "10.0.0.0", 24, "", RTPROT_KERNEL),
      route(3, "2001:db8:9::", 48, "fe80::2", RTPROT_STATIC, 1024),
      route(2, "0.0.0.0", 0, "192.168.0.1", RTPROT_DHCP),
      route(2, "172.16.0.0", 12, "192.168.0.1", RTPROT_BOOT),  // a DHCP hook's, no static IPv4 here
      route(2, "172.20.0.0", 16, "192.168.0.1", RTPROT_STATIC),
  };
  return h;
}

TEST(ManagedLinks, WhatTheHostShowsOfManagedLinksOnly) {
  // Accepts every name, so the loopback and the VLAN missing from the result are left out by
  // managedLinks itself.
  auto all = [](std::string_view) { return true; };
  auto links = managedLinks(sampleHost(), all);
  // An assertion that ends the test, since the checks below index the first three elements.
  ASSERT_EQ(links.size(), 3u);  // no loopback, no VLAN

  EXPECT_EQ(links[0].name, "eth0");
  EXPECT_TRUE(links[0].ipv4.empty());
  // The static route is kept although eth0 has no saved address: it is later written as a command
  // in the DHCP stanza.
  EXPECT_EQ(links[0].routes4, std::vector<std::string>{"172.20.0.0/16 via 192.168.0.1 dev eth0"});
  EXPECT_TRUE(links[0].gateway4.empty());

  const ManagedLink& e1 = links[1];
  EXPECT_TRUE(e1.up);
  EXPECT_EQ(e1.mtu, 9000u);
  EXPECT_EQ(e1.ipv4, (std::vector<std::string>{"10.0.0.1/24", "10.0.1.1/24"}));
  EXPECT_EQ(e1.ipv6, std::vector<std::string>{"2001:db8::1/64"});
  // The default route turns into the gateway and so does not appear among routes4.
  EXPECT_EQ(e1.gateway4, "10.0.0.254");
  EXPECT_EQ(e1.routes4, (std::vector<std::string>{"10.5.0.0/16 via 10.0.0.2 dev eth1", "10.6.0.0/16 dev eth1 metric 20"}));
  // The route's metric of 1024 is not written out: it is what the kernel gives an IPv6 route
  // without one. The metric of 20 on the IPv4 route above is written.
  EXPECT_EQ(e1.routes6, std::vector<std::string>{"2001:db8:9::/48 via fe80::2 dev eth1"});

  EXPECT_EQ(links[2].name, "eth2");
  EXPECT_FALSE(links[2].up);

  auto none = managedLinks(sampleHost(), [](std::string_view n) { return n == "eth2"; });
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].name, "eth2");
}

// Close to what sampleHost gives for eth1, but without the metric route and the IPv6 route, so
// that kEth1 stays short. Having static IPv4 addresses is what turns a DHCP stanza into a static
// one in the cases below.
ManagedLink eth1() {
  ManagedLink l;
  l.name = "eth1";
  l.up = true;
  l.mtu = 9000;
  l.ipv4 = {"10.0.0.1/24", "10.0.1.1/24"};
  l.ipv6 = {"2001:db8::1/64"};
  l.gateway4 = "10.0.0.254";
  l.routes4 = {"10.5.0.0/16 via 10.0.0.2 dev eth1"};
  return l;
}

const std::string kEth1 =
    "auto eth1\n"
    "iface eth1 inet static\n"
    "    address 10.0.0.1/24\n"
    "    gateway 10.0.0.254\n"
    "    mtu 9000\n"
    "    up ip addr add 10.0.1.1/24 dev eth1\n"
    "    down ip addr del 10.0.1.1/24 dev eth1\n"
    "    up ip route add 10.5.0.0/16 via 10.0.0.2 dev eth1\n"
    "    down ip route del 10.5.0.0/16 via 10.0.0.2 dev eth1\n"
    "iface eth1 inet6 static\n"
    "    address 2001:db8::1/64\n"
    "    dad-attempts 0\n";

TEST(BootFiles, EditsTheOperatorsFilesKeepingEveryOtherByte) {
  // No addresses, no routes and not up: the stanza becomes manual and the link must lose both auto
  // and allow-hotplug, either of which could bring it up at boot.
  ManagedLink down;
  down.name = "eth2";
  down.mtu = 1500;
  // Up, but without an IPv4 address of its own, which is how a DHCP client's link looks after
  // managedLinks. An existing DHCP stanza therefore stays, with the MTU and the route added as
  // commands.
  ManagedLink dhcp;
  dhcp.name = "eth0";
  dhcp.up = true;
  dhcp.mtu = 1400;
  dhcp.routes4 = {"172.20.0.0/16 via 192.168.0.1 dev eth0"};

  struct Case {
    const char* name;
    std::vector<ManagedLink> links;
    std::vector<BootFile> files;
    // The before text given here is not compared, which is why many cases put std::nullopt there;
    // the loop checks it against the input file instead.
    std::vector<FileChange> want;
  };
  const std::string lo = "# loopback\nauto lo\niface lo inet loopback\n";
  // The first file is the main one: stanzas that exist nowhere are appended to it after a blank
  // line. From "auto lo" without a line feed, one line feed ends the line and a second makes the
  // blank one. A stanza that exists is rewritten in its own file, even a sourced one, so a single
  // link can change two files: eth2 leaves "auto lo eth2" in /m while its stanza changes in
  // /s/eth2. Comments and other links' stanzas keep their bytes.
  const std::vector<Case> cases = {
      {"nothing managed changes nothing", {}, {{"/m", lo}}, {}},
      {"a link without stanza is appended to the main file",
       {eth1()},
       {{"/m", lo}},
       {{"/m", lo, lo + "\n" + kEth1}}},
      {"a main file without final line feed gets one first",
       {eth1()},
       {{"/m", "auto lo"}},
       {{"/m", "auto lo", "auto lo\n\n" + kEth1}}},
      {"a missing main file is made for the stanzas", {eth1()}, {{"/m", std::nullopt}}, {{"/m", std::nullopt, kEth1}}},
      {"the operator's stanza is replaced in place; options we do not manage stay",
       {eth1()},
       {{"/m", lo + "\n# LAN side\nallow-hotplug eth1\niface eth1 inet static\n  address 192.168.9.1\n  netmask "
                    "255.255.255.0\n  bridge_hello 2\n  pre-up /usr/local/bin/hook eth1\n  up ip route add 1.2.3.0/24 "
                    "dev eth1\n\n# WAN\nauto eth9\niface eth9 inet dhcp\n"}},
       {{"/m",
         std::nullopt,
         lo + "\n# LAN side\nauto eth1\niface eth1 inet static\n    address 10.0.0.1/24\n    gateway 10.0.0.254\n"
              "    mtu 9000\n    bridge_hello 2\n    pre-up /usr/local/bin/hook eth1\n"
              "    up ip addr add 10.0.1.1/24 dev eth1\n    down ip addr del 10.0.1.1/24 dev eth1\n"
              "    up ip route add 10.5.0.0/16 via 10.0.0.2 dev eth1\n"
              "    down ip route del 10.5.0.0/16 via 10.0.0.2 dev eth1\n"
              "iface eth1 inet6 static\n    address 2001:db8::1/64\n    dad-attempts 0\n"
              "\n# WAN\nauto eth9\niface eth9 inet dhcp\n"}}},
      {"a DHCP stanza stays DHCP; the MTU comes before the client starts",
       {dhcp},
       {{"/m", "auto eth0\niface eth0 inet dhcp\n  hostname box\n"}},
       {{"/m", std::nullopt,
         "auto eth0\niface eth0 inet dhcp\n    pre-up ip link set dev eth0 mtu 1400\n    hostname box\n"
         "    up ip route add 172.20.0.0/16 via 192.168.0.1 dev eth0\n"
         "    down ip route del 172.20.0.0/16 via 192.168.0.1 dev eth0\n"}}},
      {"a link left down loses its auto, also from a shared auto line, and its stanza in a sourced file",
       {down},
       {{"/m", "auto lo eth2\nsource /s/*\n"}, {"/s/eth2", "allow-hotplug eth2\niface eth2 inet static\n  address 1.1.1.1/8\n"}},
       {{"/m", std::nullopt, "auto lo\nsource /s/*\n"}, {"/s/eth2", std::nullopt, "iface eth2 inet manual\n    mtu 1500\n"}}},
      {"a second stanza of the same family is dropped; inet6 auto is kept when we hold no IPv6",
       {dhcp},
       {{"/m", "iface eth0 inet dhcp\niface eth0 inet6 auto\n  privext 2\n# x\niface eth0 inet manual\n"}},
       {{"/m", std::nullopt,
         "auto eth0\niface eth0 inet dhcp\n    pre-up ip link set dev eth0 mtu 1400\n"
         "    up ip route add 172.20.0.0/16 via 192.168.0.1 dev eth0\n"
         "    down ip route del 172.20.0.0/16 via 192.168.0.1 dev eth0\n"
         "iface eth0 inet6 auto\n  privext 2\n# x\n"}}},
      {"static addresses given through us turn DHCP into static, dropping the client's options",
       {eth1()},
       {{"/m", "auto eth1\niface eth1 inet dhcp\n  hostname box\n  wpa-ssid lab\n"}},
       {{"/m", std::nullopt,
         "auto eth1\niface eth1 inet static\n    address 10.0.0.1/24\n    gateway 10.0.0.254\n    mtu 9000\n"
         "    wpa-ssid lab\n    up ip addr add 10.0.1.1/24 dev eth1\n    down ip addr del 10.0.1.1/24 dev eth1\n"
         "    up ip route add 10.5.0.0/16 via 10.0.0.2 dev eth1\n"
         "    down ip route del 10.5.0.0/16 via 10.0.0.2 dev eth1\n"
         "iface eth1 inet6 static\n    address 2001:db8::1/64\n    dad-attempts 0\n"}}},
  };
  for (const auto& c : cases) {
    auto got = planBootFiles(c.links, c.files);
    // Stops before the loop below would index past the end of want. A file that needs no edit must
    // not be in the plan at all, so the count checks that as well.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, c.want[i].path) << c.name;
      EXPECT_EQ(got[i].after, c.want[i].after) << c.name;
      // What the file held before comes back as it was read.
      for (const auto& f : c.files) {
        // Found by path, because the plan may skip files and its positions then differ from those
        // of the input. A main file that did not exist must come back with no before text, not an
        // empty one.
        if (f.path == got[i].path) {
          EXPECT_EQ(got[i].before, f.text) << c.name;
        }
      }
    }
  }
}

// Without this property each save would rewrite the files, or add the up and down commands again.
// The start is a hotplug DHCP stanza, so the first pass changes both the auto line and the method,
// and the second must recognise its own output.
TEST(BootFiles, SavingTwiceChangesNothingMore) {
  std::vector<BootFile> files{{"/m", "auto lo\niface lo inet loopback\n\nallow-hotplug eth1\niface eth1 inet dhcp\n"}};
  auto first = planBootFiles({eth1()}, files);
  ASSERT_EQ(first.size(), 1u);
  // Feeds the planned text back as if it had been written to disk.
  files[0].text = first[0].after;
  EXPECT_TRUE(planBootFiles({eth1()}, files).empty());
}

// Makes members and plain links as well as masters: kind is the link's own type, empty for a
// physical NIC, and masterIndex is the interface index of the link it belongs to. 0 means none, as
// the kernel numbers interfaces from 1.
netlink::Link master(std::int32_t index, std::string name, std::string kind, std::int32_t masterIndex = 0) {
  netlink::Link l = link(index, std::move(name), true, 1500);
  l.kind = std::move(kind);
  l.masterIndex = masterIndex;
  return l;
}

// A LAN bridge over two ports, an uplink bond of two, a link in a bridge
// someone made by hand, and one in a VRF (no bridge or bond).
HostSnapshot mastersHost() {
  HostSnapshot h;
  // The third argument of a member names an interface index, not a position: p1, p2 and e7 point
  // to 10, which is br0. bond0.10 is there to be left out as a VLAN.
  h.links = {link(1, "lo", true, 65536, IFF_LOOPBACK),
             master(2, "p1", "", 10),
             master(3, "p2", "", 10),
             master(4, "m1", "", 11),
             master(5, "m2", "", 11),
             master(6, "e5", "", 12),
             master(7, "e6", "", 13),
             master(8, "e7", "", 10),
             master(10, "br0", "bridge"),
             master(11, "bond0", "bond"),
             master(12, "brx", "bridge"),
             master(13, "vrf1", "vrf"),
             master(14, "bond0.10", "vlan")};
  // From here links are picked by position in the list above, which differs from their index: [7]
  // is e7 with index 8, [8] is br0 with index 10 and [9] is bond0 with index 11. A link inserted
  // earlier in the list shifts these.
  h.links[7].name = "e;7";  // a port whose name ifupdown would run as a command
  h.links[8].bridge = netlink::BridgeOptions{.stp = true, .vlanFiltering = true};
  // Mode 4 is 802.3ad, LACP rate 1 is fast and hash policy 1 is layer3+4, in the numbering of the
  // kernel's bonding driver.
  h.links[9].bond = netlink::BondOptions{.mode = 4, .miimon = 100, .lacpRate = 1, .xmitHashPolicy = 1};
  h.links[9].mtu = 9000;
  // The last one belongs to e6, the link in the VRF. It must be kept, while the address of p1, a
  // bridge port, must not.
  h.addresses = {address(2, "10.1.0.1/24"),  // a member's: never written
                 address(10, "192.168.1.1/24"), address(11, "203.0.113.2/29"),
                 address(7, "10.9.0.1/24")};
  h.routes = {route(11, "0.0.0.0", 0, "203.0.113.1", RTPROT_STATIC)};
  return h;
}

TEST(ManagedLinks, BridgesAndBondsWithTheirMembers) {
  // p1, p2 and m2 are unmarked on purpose and must come in through br0 and bond0. brx is unmarked
  // too, and nothing brings it in. The std::less<> comparator lets contains take a string_view
  // without making a string.
  const std::set<std::string, std::less<>> marked = {"br0", "bond0", "e5", "e6", "m1"};
  auto links = managedLinks(mastersHost(), [&](std::string_view n) { return marked.contains(n); });
  std::vector<std::string> names;
  // Writes a member as "name<master", so one comparison covers which links come back, their order
  // and their masters.
  for (const auto& l : links) names.push_back(l.name + (l.master.empty() ? "" : "<" + l.master));
  // Unmarked members of a saved master come too; a marked member of a
  // bridge not saved is still a member; a link in a VRF is an ordinary one.
  EXPECT_EQ(names, (std::vector<std::string>{"p1<br0", "p2<br0", "m1<bond0", "m2<bond0", "e5<brx", "e6", "br0",
                                             "bond0"}));
  const ManagedLink& br = links[6];
  EXPECT_EQ(br.members, (std::vector<std::string>{"p1", "p2"}));  // "e;7" left out
  // Must hold before the options are read through the pointer-like access below.
  ASSERT_TRUE(br.bridge);
  EXPECT_TRUE(br.bridge->stp);
  EXPECT_EQ(br.ipv4, std::vector<std::string>{"192.168.1.1/24"});
  const ManagedLink& bond = links[7];
  ASSERT_TRUE(bond.bond);
  EXPECT_FALSE(bond.bridge);
  EXPECT_EQ(bond.members, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(bond.gateway4, "203.0.113.1");
  EXPECT_EQ(links[0].ipv4, std::vector<std::string>{});
  EXPECT_EQ(links[5].ipv4, std::vector<std::string>{"10.9.0.1/24"});
}

// The record behind kBridge below. VLAN filtering is on and STP is off, so the text must name
// both: "bridge-stp off" is written out, whereas filtering gets a line only when it is on.
ManagedLink bridgeLink() {
  ManagedLink l;
  l.name = "br0";
  l.up = true;
  l.mtu = 1500;
  l.ipv4 = {"192.168.1.1/24"};
  l.ipv6 = {"2001:db8:1::1/64"};
  l.bridge = netlink::BridgeOptions{.stp = false, .vlanFiltering = true};
  l.members = {"p1", "p2"};
  return l;
}

// The LACP rate and the hash policy are set whatever the mode, so the cases show which modes write
// them: active-backup (1) neither, balance-xor (2) the hash policy, 802.3ad (4) both.
ManagedLink bondLink(std::uint8_t mode) {
  ManagedLink l;
  l.name = "bond0";
  l.up = true;
  l.mtu = 9000;
  l.bond = netlink::BondOptions{.mode = mode, .miimon = 50, .lacpRate = 1, .xmitHashPolicy = 1};
  l.members = {"m1", "m2"};
  return l;
}

// The MTU is left at its default and no addresses are given, so a new stanza for such a link is
// the bare "iface p1 inet manual". It has no auto line although the link is up, as its master's
// stanza brings it up.
ManagedLink member(std::string name, std::string master) {
  ManagedLink l;
  l.name = std::move(name);
  l.up = true;
  l.master = std::move(master);
  return l;
}

TEST(BootFiles, BridgesAndBondsForBridgeUtilsAndIfenslave) {
  const std::string kBridge =
      "auto br0\n"
      "iface br0 inet static\n"
      "    address 192.168.1.1/24\n"
      "    mtu 1500\n"
      "    bridge-ports p1 p2\n"
      "    bridge-stp off\n"
      "    bridge-vlan-aware yes\n"
      "iface br0 inet6 static\n"
      "    address 2001:db8:1::1/64\n"
      "    dad-attempts 0\n";
  // Without addresses the stanza's method is manual, and without members the ports line reads
  // "none" instead of being left out.
  ManagedLink bareBridge = bridgeLink();
  bareBridge.ipv4.clear();
  bareBridge.ipv6.clear();
  bareBridge.members.clear();
  bareBridge.bridge = netlink::BridgeOptions{.stp = true, .vlanFiltering = false};
  ManagedLink downBond = bondLink(1);
  downBond.up = false;
  downBond.ipv4 = {"10.5.0.1/24"};
  ManagedLink xorBond = bondLink(2);
  xorBond.up = false;
  // Differs from xorBond only in hash policy 0, the driver's default, for which no line is
  // written.
  ManagedLink xorLayer2 = xorBond;
  xorLayer2.bond->xmitHashPolicy = 0;
  // A bond that is also a bridge port. Unlike p1 or p2 it keeps an auto line of its own: a NIC
  // exists by itself, but this link has to be created by its stanza before br0 can take it in.
  ManagedLink portBond = bondLink(1);
  portBond.master = "br0";
  ManagedLink bondBridge = bareBridge;
  bondBridge.members = {"bond0"};

  struct Case {
    const char* name;
    std::vector<ManagedLink> links;
    std::string file;
    std::string want;
  };
  const std::string lo = "auto lo\niface lo inet loopback\n";
  // Two things beyond the texts themselves. Option names match with either a hyphen or an
  // underscore, so bridge_ports is replaced by bridge-ports while bridge_fd, which is not set
  // here, stays as written. And where a source line precedes a master's stanza, its auto line
  // moves above that line; kBridge is then used without its first 9 characters, "auto br0" and the
  // line feed, because that line now stands elsewhere.
  const std::vector<Case> cases = {
      {"a VLAN-aware bridge with its ports and addresses, ports without auto",
       {member("p1", "br0"), member("p2", "br0"), bridgeLink()},
       lo,
       lo + "\niface p1 inet manual\n\niface p2 inet manual\n\n" + kBridge},
      {"a bridge without ports or filtering",
       {bareBridge},
       lo,
       lo + "\nauto br0\niface br0 inet manual\n    mtu 1500\n    bridge-ports none\n    bridge-stp on\n"},
      {"an active-backup bond left down: no auto, no LACP options",
       {downBond},
       lo,
       lo + "\niface bond0 inet static\n    address 10.5.0.1/24\n    mtu 9000\n    bond-slaves m1 m2\n"
            "    bond-mode active-backup\n    bond-miimon 50\n"},
      {"an 802.3ad bond with its LACP rate and hash policy",
       {bondLink(4)},
       lo,
       lo + "\nauto bond0\niface bond0 inet manual\n    mtu 9000\n    bond-slaves m1 m2\n    bond-mode 802.3ad\n"
            "    bond-miimon 50\n    bond-lacp-rate fast\n    bond-xmit-hash-policy layer3+4\n"},
      {"balance-xor keeps a hash policy other than the driver's default",
       {xorBond},
       "",
       "iface bond0 inet manual\n    mtu 9000\n    bond-slaves m1 m2\n    bond-mode balance-xor\n"
       "    bond-miimon 50\n    bond-xmit-hash-policy layer3+4\n"},
      {"balance-xor with the driver's default hash policy",
       {xorLayer2},
       "",
       "iface bond0 inet manual\n    mtu 9000\n    bond-slaves m1 m2\n    bond-mode balance-xor\n"
       "    bond-miimon 50\n"},
      {"a bond in a bridge is made by its own stanza, up before the bridge",
       {portBond, bondBridge},
       lo,
       lo + "\nauto bond0\niface bond0 inet manual\n    mtu 9000\n    bond-slaves m1 m2\n"
            "    bond-mode active-backup\n    bond-miimon 50\n"
            "\nauto br0\niface br0 inet manual\n    mtu 1500\n    bridge-ports bond0\n    bridge-stp on\n"},
      {"a member's own static stanza becomes manual in place: its addresses, hotplug, IPv6 and bond-master go, "
       "the operator's other options stay",
       {member("m1", "bond0")},
       "# uplink A\nallow-hotplug m1\niface m1 inet static\n  address 10.0.0.2/24\n  gateway 10.0.0.1\n"
       "  hwaddress ether 02:00:00:00:00:01\n  bond_master bond9\n  pre-up ethtool -K m1 gro off\n"
       "iface m1 inet6 auto\n\n# other\niface m9 inet dhcp\n",
       "# uplink A\niface m1 inet manual\n    hwaddress ether 02:00:00:00:00:01\n"
       "    pre-up ethtool -K m1 gro off\n\n# other\niface m9 inet dhcp\n"},
      {"a member's DHCP stanza stops being DHCP",
       {member("m2", "bond0")},
       "auto m2\niface m2 inet dhcp\n  hostname box\n",
       "iface m2 inet manual\n"},
      {"the operator's bridge stanza is ours: its ports and options replaced, the options we do not set kept",
       {member("p1", "br0"), member("p2", "br0"), bridgeLink()},
       "auto br0\niface br0 inet static\n  bridge_ports eth7 eth8\n  bridge_stp on\n  bridge_fd 0\n"
       "  address 10.0.0.1/24\n",
       "auto br0\niface br0 inet static\n    address 192.168.1.1/24\n    mtu 1500\n    bridge-ports p1 p2\n"
       "    bridge-stp off\n    bridge-vlan-aware yes\n    bridge_fd 0\n"
       "iface br0 inet6 static\n    address 2001:db8:1::1/64\n    dad-attempts 0\n\n"
       "iface p1 inet manual\n\niface p2 inet manual\n"},
      // The VLAN file that a source line reads holds bond0.10: ifup -a
      // must meet bond0's auto line first, wherever bond0's stanza is.
      {"a master's auto line goes above the source line that reads the VLAN file, bonds before bridges",
       {bridgeLink(), bondLink(4)},
       "# head\nauto lo br0\nsource /etc/network/interfaces.d/*\n\niface br0 inet dhcp\n",
       "# head\nauto lo\nauto bond0\nauto br0\nsource /etc/network/interfaces.d/*\n\n" +
           kBridge.substr(std::string("auto br0\n").size()) +
           "\niface bond0 inet manual\n    mtu 9000\n    bond-slaves m1 m2\n    bond-mode 802.3ad\n"
           "    bond-miimon 50\n    bond-lacp-rate fast\n    bond-xmit-hash-policy layer3+4\n"},
      // Its stanza's pre-up commands run before bridge-utils makes it.
      {"a bridge the operator gave DHCP gets its MTU once it is up",
       {bareBridge},
       "auto br0\niface br0 inet dhcp\n  bridge_ports p1\n  hostname gw\n",
       "auto br0\niface br0 inet dhcp\n    up ip link set dev br0 mtu 1500\n    bridge-ports none\n"
       "    bridge-stp on\n    hostname gw\n"},
      {"a master whose stanza is above the source line keeps its auto there",
       {bareBridge},
       "auto br0\niface br0 inet manual\n  bridge-ports p9\nsource /etc/network/interfaces.d/*\n",
       "auto br0\niface br0 inet manual\n    mtu 1500\n    bridge-ports none\n    bridge-stp on\n"
       "source /etc/network/interfaces.d/*\n"},
  };
  for (const auto& c : cases) {
    auto got = planBootFiles(c.links, {{"/m", c.file}});
    // Each case has one file and must change it; an empty plan would end the test here, before
    // got[0] is read.
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].after, c.want) << c.name;
    // Saved again, nothing changes.
    EXPECT_TRUE(planBootFiles(c.links, {{"/m", got[0].after}}).empty()) << c.name;
  }
}

// With no links to save, the third argument alone drives the edit: it lists names that are gone
// from the host.
TEST(BootFiles, ABridgeOrBondDeletedThroughUsLeavesTheFiles) {
  // Covers the ways a name can occur: br0 in a shared auto line with stanzas for two families,
  // bond0 under allow-hotplug with the short option name slaves, and eth3 both in the shared line
  // and in its own.
  const std::string file =
      "auto lo br0 eth3\niface lo inet loopback\n# LAN\niface br0 inet static\n  address 10.0.0.1/24\n"
      "  bridge-ports p1\niface br0 inet6 static\n  address 2001:db8::1/64\n"
      "allow-hotplug bond0\niface bond0 inet manual\n  slaves m1 m2\n"
      "auto eth3\niface eth3 inet static\n  address 10.3.0.1/24\n";
  // Only names are passed, without kinds. The stanzas of br0 and bond0 carry bridge and bond
  // options and go with their auto or hotplug entries; that of eth3 has none and stays. eth4
  // occurs nowhere and changes nothing. The "# LAN" comment above the removed stanza is kept.
  auto got = planBootFiles({}, {{"/m", file}}, {"br0", "bond0", "eth3", "eth4"});
  ASSERT_EQ(got.size(), 1u);
  // A link merely gone (a NIC unplugged) keeps its stanza.
  EXPECT_EQ(got[0].after,
            "auto lo eth3\niface lo inet loopback\n# LAN\n"
            "auto eth3\niface eth3 inet static\n  address 10.3.0.1/24\n");
  // With eth3 as the sole name the plan is empty, so the file is not even listed as a change.
  EXPECT_TRUE(planBootFiles({}, {{"/m", file}}, {"eth3"}).empty());
}

}  // namespace
}  // namespace corvane::network
