// The pure parts of bridges and bonds: request decoding, the bonding option
// tables, the membership check with its anti-lockout rules, the inventory's
// master and member lists, and addresses moved to a master.
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_bonding.h>
#include <sys/socket.h>

#include "network/inventory.hpp"
#include "network/masters.hpp"

namespace corvane::network {
namespace {

// A link that is up and has no master unless told otherwise; master 0 stands for none.
netlink::Link link(std::int32_t index, std::string name, std::int32_t master = 0, unsigned flags = IFF_UP) {
  netlink::Link l;
  l.index = index;
  l.name = std::move(name);
  l.flags = flags;
  l.masterIndex = master;
  return l;
}

// The text must be a valid address, because the result of parseIp is used without a check. The
// family follows from the parsed address.
netlink::Address addr(std::int32_t index, std::string_view local, std::uint8_t prefix,
                      std::string label = {}) {
  netlink::Address a;
  a.index = index;
  a.local = *parseIp(local);
  a.family = a.local.isV4() ? AF_INET : AF_INET6;
  a.prefixLen = prefix;
  a.label = std::move(label);
  return a;
}

TEST(Masters, BondOptionsFromTheRequest) {
  BondRequest req;
  req.Mode = "802.3ad";
  req.MIIMon = 200;
  req.LACPRate = "fast";
  req.XmitHashPolicy = "layer3+4";
  auto o = bondOptions(req);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->mode, BOND_MODE_8023AD);
  EXPECT_EQ(o->miimon, 200u);
  EXPECT_EQ(o->lacpRate, 1);
  EXPECT_EQ(o->xmitHashPolicy, BOND_XMIT_POLICY_LAYER34);
  // Every offered mode maps to the driver's number of the same name.
  for (std::string_view mode : kBondModesOffered) {
    // Only the mode changes between rounds, and the name is turned into a number and back, so a
    // wrong entry in either direction shows up.
    req.Mode = mode;
    auto m = bondOptions(req);
    ASSERT_TRUE(m) << mode;
    EXPECT_EQ(bondModeName(m->mode), mode);
  }
  EXPECT_EQ(bondModeName(BOND_MODE_ALB), "balance-alb");
  EXPECT_EQ(bondModeName(BOND_MODE_TLB), "balance-tlb");
  EXPECT_EQ(xmitHashPolicyName(BOND_XMIT_POLICY_LAYER23), "layer2+3");
  // A number without a name is shown as its digits instead of failing, so a mode unknown to the
  // table stays visible.
  EXPECT_EQ(bondModeName(9), "9");
}

TEST(Masters, DecodingDefaultsAndRefusals) {
  auto bond = decodeBondRequest(R"({"name":"bond0","mode":"active-backup","members":["a","b"]})");
  ASSERT_TRUE(bond) << bond.error().message;
  // The body leaves out miimon and the move flag, so these are the defaults: 100, and addresses
  // stay where they are.
  EXPECT_EQ(bond->MIIMon, 100);
  EXPECT_FALSE(bond->MoveAddresses);
  EXPECT_EQ(bond->Members, (std::vector<std::string>{"a", "b"}));
  struct Case {
    const char* body;
    const char* message;
  };
  // Each message is compared whole and begins with the name of the field at fault. 60001 is one
  // above the limit, and lacp_rate is refused for a mode other than 802.3ad even though its value
  // is a valid one.
  for (const Case& c : {
           Case{R"({"name":"b","mode":"802.3ad","miimon":60001})", "miimon: must be between 0 and 60000"},
           Case{R"({"name":"b","mode":"802.3ad","xmit_hash_policy":"layer9"})",
                "xmit_hash_policy: must be one of layer2, layer3+4, layer2+3, encap2+3, encap3+4, "
                "vlan+srcmac"},
           Case{R"({"name":"b","mode":"balance-xor","lacp_rate":"slow"})",
                "lacp_rate: only for mode 802.3ad"},
           Case{R"([])", "expected an object, got an array"},
       }) {
    auto r = decodeBondRequest(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message, c.message);
  }
  // The caller chooses the name of the list, and the same name appears in the error. A list sent
  // as "members" does not stand in for "ports".
  auto ports = decodeMembersRequest(R"({"members":["x"]})", "ports");
  ASSERT_FALSE(ports);
  EXPECT_EQ(ports.error().message, "ports: required member is missing");
}

TEST(Masters, LinkNames) {
  // The last name has 15 characters, the longest the kernel takes, since its 16-byte buffer also
  // holds the closing zero byte. The long name in the refused list has 16.
  for (std::string_view ok : {"br0", "bond-uplink", "a.b", "x23456789012345"})
    EXPECT_TRUE(checkLinkName(ok)) << ok;
  using std::string_view_literals::operator""sv;
  // The sv suffix matters for the last entry: it keeps the zero byte and what follows, where a
  // conversion from a plain literal would stop there and test just "a".
  for (std::string_view bad :
       {""sv, "."sv, ".."sv, "a/b"sv, "a:b"sv, "a b"sv, "x234567890123456"sv, "a\0b"sv})
    EXPECT_FALSE(checkLinkName(bad)) << bad;
}

TEST(Masters, MembershipPlan) {
  // br0 has index 2 and holds p1 and p2. p3 is free, and p4 belongs to bond0 through index 9.
  const std::vector<netlink::Link> links = {link(1, "lo", 0, IFF_UP | IFF_LOOPBACK),
                                            link(2, "br0"),
                                            link(3, "p1", 2),
                                            link(4, "p2", 2),
                                            link(5, "p3"),
                                            link(6, "p4", 9),
                                            link(9, "bond0")};
  // Link-local addresses belong to their link: never named or moved.
  const std::vector<netlink::Address> addrs = {addr(5, "10.0.5.1", 24), addr(5, "fe80::1", 64),
                                               addr(2, "10.0.2.1", 24)};
  // p2 is a port already and stays, so it appears in neither list. p3 is new and joins, and p1 is
  // no longer named and leaves.
  const std::vector<std::string> wanted = {"p2", "p3"};
  auto plan = planMembership(links, addrs, &links[1], wanted, "ports", {});
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->join.size(), 1u);
  EXPECT_EQ(plan->join[0].link.name, "p3");
  ASSERT_EQ(plan->join[0].addresses.size(), 1u);
  EXPECT_EQ(plan->join[0].addresses[0].local.toString(), "10.0.5.1");
  ASSERT_EQ(plan->leave.size(), 1u);
  EXPECT_EQ(plan->leave[0].name, "p1");

  const std::vector<std::string> taken = {"p4"};
  auto conflict = planMembership(links, addrs, &links[1], taken, "ports", {});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().kind, ErrorKind::conflict);
  // The message gives the position in the request and the name of the present master, which is
  // looked up by its index.
  EXPECT_EQ(conflict.error().message, "ports[0]: \"p4\" already has a master (bond0)");

  // The request's own address: on a joining link, or on a master left bare.
  const Origin fromP3{parseIp("10.0.5.1")};
  // The request came in over an address on p3, and p3 would become a port. The plan is refused as
  // invalid, since the change could cut off whoever asked for it.
  auto cut = planMembership(links, addrs, &links[1], wanted, "ports", fromP3);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, ErrorKind::invalid);
  const Origin fromBridge{parseIp("::ffff:10.0.2.1")};
  EXPECT_TRUE(planMembership(links, addrs, &links[1], wanted, "ports", fromBridge));
  auto bare = planMembership(links, addrs, &links[1], {}, "ports", fromBridge);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().kind, ErrorKind::invalid);
  // Deleting the master removes the address the request came in on. An origin on another link, or
  // no origin at all, does not stand in the way.
  EXPECT_FALSE(checkDeletion(links[1], addrs, fromBridge));
  EXPECT_TRUE(checkDeletion(links[1], addrs, fromP3));
  EXPECT_TRUE(checkDeletion(links[1], addrs, {}));
}

// Only a label that equals the old link name, or starts with it and a colon, is rewritten; an
// empty or unrelated one is kept. The last case would give "bridge-lan01:abcdefghijk", 24 bytes,
// far beyond the limit for a label.
TEST(Masters, MovedAddressTakesTheMastersLabel) {
  struct Case {
    const char* label;
    const char* want;
  };
  for (const Case& c :
       {Case{"eth1", "br0"}, Case{"eth1:web", "br0:web"}, Case{"", ""}, Case{"other", "other"}}) {
    auto moved = movedAddress(addr(3, "10.0.0.1", 24, c.label), "eth1", "br0", 7);
    EXPECT_EQ(moved.index, 7);
    EXPECT_EQ(moved.label, c.want) << c.label;
  }
  // An alias that would grow past 15 bytes falls back to the master's name.
  EXPECT_EQ(movedAddress(addr(3, "10.0.0.1", 24, "e1:abcdefghijk"), "e1", "bridge-lan01", 7).label,
            "bridge-lan01");
}

TEST(Masters, InventoryShowsMastersAndMembers) {
  std::vector<netlink::Link> links = {link(2, "br0"),   link(3, "p1", 2), link(5, "bond0"),
                                      link(6, "m1", 5), link(7, "m2", 5), link(8, "free")};
  links[0].kind = "bridge";
  links[0].bridge = netlink::BridgeOptions{.stp = true, .vlanFiltering = false};
  links[2].kind = "bond";
  // The active member is given as a link index, 7, and must come out as the name m2.
  links[2].bond = netlink::BondOptions{
      .mode = BOND_MODE_ACTIVEBACKUP, .miimon = 100, .lacpRate = 0, .xmitHashPolicy = 0, .activeIndex = 7};
  links[3].bondMember = netlink::BondMemberState{.linkUp = false, .active = false};
  links[4].bondMember = netlink::BondMemberState{.linkUp = true, .active = true};
  std::vector<InterfaceInfo> records(links.size());
  // Only the name is filled in beforehand, so the master, bridge and bond fields checked below can
  // come from addMemberships alone.
  for (std::size_t i = 0; i < links.size(); ++i) records[i].Name = links[i].name;
  addMemberships(records, links);
  // No master is an unset field, not an empty name. In the same way a link that is neither bridge
  // nor bond has neither part, as the last record shows.
  EXPECT_FALSE(records[0].Master);
  ASSERT_TRUE(records[0].Bridge);
  EXPECT_EQ(records[0].Bridge->Ports, std::vector<std::string>{"p1"});
  EXPECT_TRUE(records[0].Bridge->STP);
  EXPECT_EQ(records[1].Master, "br0");
  ASSERT_TRUE(records[2].Bond);
  EXPECT_EQ(records[2].Bond->Mode, "active-backup");
  EXPECT_EQ(records[2].Bond->ActiveMember, "m2");
  // Fatal, because the members are read by index next. They appear in the order of the links.
  ASSERT_EQ(records[2].Bond->Members.size(), 2u);
  EXPECT_EQ(records[2].Bond->Members[0].Name, "m1");
  EXPECT_EQ(records[2].Bond->Members[0].Link, "down");
  EXPECT_EQ(records[2].Bond->Members[1].Link, "up");
  EXPECT_TRUE(records[2].Bond->Members[1].Active);
  EXPECT_EQ(records[4].Master, "bond0");
  EXPECT_FALSE(records[5].Master);
  EXPECT_FALSE(records[5].Bridge);
  EXPECT_FALSE(records[5].Bond);
}

}  // namespace
}  // namespace corvane::network
