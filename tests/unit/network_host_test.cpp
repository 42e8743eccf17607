// The rules that sort the host's records.
#include "network/host.hpp"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

namespace corvane::network {
namespace {

netlink::Link link(std::string name, std::string kind = {}) {
  netlink::Link l;
  l.name = std::move(name);
  l.kind = std::move(kind);
  return l;
}

TEST(HostRules, TwoVlanRules) {
  struct Case {
    netlink::Link link;
    bool inventory;  // listed as a VLAN
    bool deletable;  // may be deleted as one
  };
  const Case cases[] = {
      {link("eth0.100"), true, true},
      {link("guest", "vlan"), true, true},
      {link("x0.100", "veth"), true, true},
      {link("eth0.-5"), true, true},     // a leading integer, as the name rule reads it
      {link("eth0.100abc"), true, true},  // whatever follows the digits is ignored
      {link("eth0.x"), false, true},     // a dot without an ID: only the deletion's rule
      {link("a.b.1"), false, true},      // two dots
      {link("eth0."), false, true},
      {link("eth0"), false, false},
      {link("br0", "bridge"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isVlan(c.link), c.inventory) << c.link.name;
    EXPECT_EQ(deletableAsVlan(c.link), c.deletable) << c.link.name;
  }
  auto named = vlanFromName("eth0.100");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->parent, "eth0");
  EXPECT_EQ(named->id, 100);
}

TEST(HostRules, MainTableAndFamily) {
  netlink::Route r;
  r.family = AF_INET;
  r.table = RT_TABLE_MAIN;
  EXPECT_TRUE(inMainTable(r));
  r.flags = RTM_F_CLONED;
  EXPECT_FALSE(inMainTable(r));
  r.flags = 0;
  r.table = RT_TABLE_LOCAL;
  EXPECT_FALSE(inMainTable(r));
  r.table = 1000;  // RTA_TABLE beyond the header's 8 bits
  EXPECT_FALSE(inMainTable(r));

  // The family is the route's own, whatever its next hop's: an IPv4 route
  // via an IPv6 neighbour is an IPv4 route.
  netlink::Route via;
  via.family = AF_INET;
  via.via = std::vector<std::uint8_t>(16, 0xfe);
  EXPECT_EQ(ipVersion(via), 4);
  via.family = AF_INET6;
  EXPECT_EQ(ipVersion(via), 6);
  via.family = 28;  // AF_MPLS
  EXPECT_EQ(ipVersion(via), 0);
}

TEST(HostRules, LinkLocalOnTheBytes) {
  struct Case {
    const char* ip;
    bool linkLocal;
  };
  const Case cases[] = {
      {"fe80::1", true},  {"febf:ffff::1", true}, {"fec0::1", false}, {"fe8::1", false},
      {"fe00::1", false}, {"2001:db8::1", false}, {"169.254.1.1", false}, {"::ffff:254.128.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLinkLocal(*parseIp(c.ip)), c.linkLocal) << c.ip;

  netlink::Address a;
  a.family = AF_INET6;
  a.local = *parseIp("fe80::1");
  EXPECT_FALSE(isKernelLinkLocal(a));  // one the operator added
  a.proto = IFAPROT_KERNEL_LL;
  EXPECT_TRUE(isKernelLinkLocal(a));
}

}  // namespace
}  // namespace corvane::network
