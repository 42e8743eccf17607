// Request builders checked by parsing their bytes with libmnl, and the
// message parsers fed with messages built the same way.
#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_bonding.h>
#include <linux/if_link.h>
#include <linux/if_tunnel.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "netlink/address.hpp"
#include "network/host.hpp"
#include "netlink/link.hpp"
#include "netlink/route.hpp"

namespace corvane::netlink {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Attrs = std::multimap<std::uint16_t, const nlattr*>;

// Called by libmnl once for each attribute. MNL_CB_OK asks for the next one; a stop would leave
// the rest out of the map. A multimap keeps repeated types, so the tests can also see an attribute
// that was written twice.
int collect(const nlattr* a, void* data) {
  static_cast<Attrs*>(data)->emplace(mnl_attr_get_type(a), a);
  return MNL_CB_OK;
}

// familySize is the size of the structure between the netlink header and the first attribute; a
// wrong one makes the parser start in the middle of something else. The map holds pointers into
// the request's buffer, so the request must outlive it. libmnl returns a value below MNL_CB_STOP
// on error.
Attrs topAttrs(const Request& req, std::size_t familySize) {
  Attrs out;
  EXPECT_GE(mnl_attr_parse(req.header(), static_cast<unsigned>(familySize), collect, &out), MNL_CB_STOP);
  return out;
}

// Goes one level down, for attributes whose payload is again a list of attributes. The result
// still points into the same request.
Attrs nested(const nlattr* a) {
  Attrs out;
  EXPECT_GE(mnl_attr_parse_nested(a, collect, &out), MNL_CB_STOP);
  return out;
}

// Copies the bytes out, so that addresses of 4 or 16 bytes compare by content and length.
Bytes payload(const nlattr* a) {
  const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(a));
  return Bytes(p, p + mnl_attr_get_payload_len(a));
}

// Takes the full payload length and doesn't stop at a zero byte, so a terminator shows up in the
// result. Interface names are compared with one and link kinds without.
std::string text(const nlattr* a) {
  const char* p = static_cast<const char*>(mnl_attr_get_payload(a));
  return std::string(p, mnl_attr_get_payload_len(a));
}

template <class T>
const T& family(const Request& req) {
  // Reads the family structure at the start of the payload. T has to be the one that belongs to
  // the message type, as nothing here checks it, and the reference is valid only as long as the
  // request.
  return *static_cast<const T*>(mnl_nlmsg_get_payload(req.header()));
}

// Dereferences without a check, so it is only for text that is known to parse.
CidrAddress cidr(const char* s) { return *parseCidr(s); }

TEST(RequestBuilders, Dumps) {
  Request links = buildLinkDump();
  EXPECT_EQ(links.header()->nlmsg_type, RTM_GETLINK);
  EXPECT_EQ(links.header()->nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
  EXPECT_EQ(family<ifinfomsg>(links).ifi_family, AF_UNSPEC);
  auto a = topAttrs(links, sizeof(ifinfomsg));
  // Without this mask the kernel leaves the virtual functions of a network card out of its link
  // dump. The count is checked first because the next line dereferences the result of find.
  ASSERT_EQ(a.count(IFLA_EXT_MASK), 1u);
  EXPECT_EQ(mnl_attr_get_u32(a.find(IFLA_EXT_MASK)->second), RTEXT_FILTER_VF);

  Request addrs = buildAddressDump();
  EXPECT_EQ(addrs.header()->nlmsg_type, RTM_GETADDR);
  EXPECT_EQ(addrs.header()->nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
  EXPECT_EQ(family<ifaddrmsg>(addrs).ifa_family, AF_UNSPEC);

  Request routes = buildRouteDump(AF_INET6);
  EXPECT_EQ(routes.header()->nlmsg_type, RTM_GETROUTE);
  EXPECT_EQ(routes.header()->nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
  EXPECT_EQ(family<rtmsg>(routes).rtm_family, AF_INET6);
}

TEST(RequestBuilders, LookupUsesAltNameBeyondFifteenBytes) {
  struct Case {
    std::string name;
    std::uint16_t attr;
  };
  // The kernel's name field has 16 bytes including the terminator, so 15 characters still fit
  // IFLA_IFNAME and 16 have to go into IFLA_ALT_IFNAME.
  for (const Case& c : {Case{"eth0", IFLA_IFNAME}, Case{std::string(15, 'a'), IFLA_IFNAME},
                        Case{std::string(16, 'a'), IFLA_ALT_IFNAME}}) {
    Request req = buildLinkGet(c.name);
    EXPECT_EQ(req.header()->nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
    auto a = topAttrs(req, sizeof(ifinfomsg));
    ASSERT_EQ(a.count(c.attr), 1u) << c.name;
    EXPECT_EQ(text(a.find(c.attr)->second), c.name + '\0');
  }
}

TEST(RequestBuilders, LinkChanges) {
  Request up = buildSetLinkUp(7, true);
  EXPECT_EQ(up.header()->nlmsg_type, RTM_NEWLINK);
  EXPECT_EQ(up.header()->nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
  EXPECT_EQ(family<ifinfomsg>(up).ifi_index, 7);
  // ifi_change names the bits to alter and ifi_flags gives their new values. Taking a link down
  // therefore keeps IFF_UP in the mask and clears it in the flags, and the other flags stay as
  // they are.
  EXPECT_EQ(family<ifinfomsg>(up).ifi_change, unsigned{IFF_UP});
  EXPECT_EQ(family<ifinfomsg>(up).ifi_flags, unsigned{IFF_UP});
  Request down = buildSetLinkUp(7, false);
  EXPECT_EQ(family<ifinfomsg>(down).ifi_change, unsigned{IFF_UP});
  EXPECT_EQ(family<ifinfomsg>(down).ifi_flags, 0u);

  Request mtu = buildSetLinkMTU(3, 9000);
  EXPECT_EQ(mtu.header()->nlmsg_type, RTM_SETLINK);
  EXPECT_EQ(family<ifinfomsg>(mtu).ifi_index, 3);
  auto a = topAttrs(mtu, sizeof(ifinfomsg));
  EXPECT_EQ(mnl_attr_get_u32(a.find(IFLA_MTU)->second), 9000u);

  Request del = buildDeleteLink(12);
  EXPECT_EQ(del.header()->nlmsg_type, RTM_DELLINK);
  EXPECT_EQ(del.header()->nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
  EXPECT_EQ(family<ifinfomsg>(del).ifi_index, 12);
}

TEST(RequestBuilders, AddressAttributes) {
  struct Case {
    const char* cidr;
    bool add;
    std::uint8_t family;
    Bytes local;
    std::optional<Bytes> broadcast;
    std::optional<std::string> label;
  };
  const Bytes v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Case cases[] = {
      {"10.0.0.5/24 lan", true, AF_INET, {10, 0, 0, 5}, Bytes{10, 0, 0, 255}, "lan"},
      {"10.0.0.5/30", true, AF_INET, {10, 0, 0, 5}, Bytes{10, 0, 0, 7}, std::nullopt},
      {"10.0.0.5/31", true, AF_INET, {10, 0, 0, 5}, std::nullopt, std::nullopt},
      {"10.0.0.5/32", false, AF_INET, {10, 0, 0, 5}, std::nullopt, std::nullopt},
      {"10.0.0.5/0", true, AF_INET, {10, 0, 0, 5}, Bytes{255, 255, 255, 255}, std::nullopt},
      {"172.16.5.4/12", true, AF_INET, {172, 16, 5, 4}, Bytes{172, 31, 255, 255}, std::nullopt},
      {"::ffff:10.0.0.5/120", true, AF_INET, {10, 0, 0, 5}, std::nullopt, std::nullopt},
      {"2001:db8::1/64 lbl", true, AF_INET6, v6, std::nullopt, std::nullopt},
      {"2001:db8::1/64", false, AF_INET6, v6, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    CidrAddress addr = cidr(c.cidr);
    Request req = buildAddressChange(c.add, 4, addr);
    const nlmsghdr* nlh = req.header();
    EXPECT_EQ(nlh->nlmsg_type, c.add ? RTM_NEWADDR : RTM_DELADDR) << c.cidr;
    // NLM_F_CREATE with NLM_F_EXCL makes the kernel refuse an address that is already there
    // instead of changing it. Removal needs neither flag.
    EXPECT_EQ(nlh->nlmsg_flags, c.add ? NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE
                                      : NLM_F_REQUEST | NLM_F_ACK)
        << c.cidr;
    const auto& ifa = family<ifaddrmsg>(req);
    EXPECT_EQ(ifa.ifa_family, c.family) << c.cidr;
    EXPECT_EQ(ifa.ifa_prefixlen, addr.prefixLen) << c.cidr;
    EXPECT_EQ(ifa.ifa_index, 4u);
    EXPECT_EQ(ifa.ifa_flags, 0);
    EXPECT_EQ(ifa.ifa_scope, 0);
    auto a = topAttrs(req, sizeof(ifaddrmsg));
    // IFA_LOCAL and IFA_ADDRESS carry the same bytes because the address has no peer; they would
    // differ on a point-to-point link. The counts are asserted before find is dereferenced.
    ASSERT_EQ(a.count(IFA_LOCAL), 1u);
    ASSERT_EQ(a.count(IFA_ADDRESS), 1u);
    EXPECT_EQ(payload(a.find(IFA_LOCAL)->second), c.local) << c.cidr;
    EXPECT_EQ(payload(a.find(IFA_ADDRESS)->second), c.local) << c.cidr;
    if (c.broadcast) {
      ASSERT_EQ(a.count(IFA_BROADCAST), 1u) << c.cidr;
      EXPECT_EQ(payload(a.find(IFA_BROADCAST)->second), *c.broadcast) << c.cidr;
    } else {
      EXPECT_EQ(a.count(IFA_BROADCAST), 0u) << c.cidr;
    }
    if (c.label) {
      ASSERT_EQ(a.count(IFA_LABEL), 1u) << c.cidr;
      EXPECT_EQ(text(a.find(IFA_LABEL)->second), *c.label + '\0');
    } else {
      EXPECT_EQ(a.count(IFA_LABEL), 0u) << c.cidr;
    }
  }
}

TEST(RequestBuilders, CreateVLAN) {
  Request req = buildCreateVLAN("eth0.100", 2, 9000, 100);
  EXPECT_EQ(req.header()->nlmsg_type, RTM_NEWLINK);
  EXPECT_EQ(req.header()->nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE);
  const auto& ifi = family<ifinfomsg>(req);
  EXPECT_EQ(ifi.ifi_family, AF_UNSPEC);
  // Index 0 leaves the choice of the new link's index to the kernel. The parent's index travels in
  // IFLA_LINK instead.
  EXPECT_EQ(ifi.ifi_index, 0);
  EXPECT_EQ(ifi.ifi_flags, 0u);
  auto a = topAttrs(req, sizeof(ifinfomsg));
  EXPECT_EQ(mnl_attr_get_u32(a.find(IFLA_LINK)->second), 2u);
  EXPECT_EQ(text(a.find(IFLA_IFNAME)->second), std::string("eth0.100") + '\0');
  EXPECT_EQ(mnl_attr_get_u32(a.find(IFLA_MTU)->second), 9000u);
  EXPECT_EQ(mnl_attr_get_u32(a.find(IFLA_TXQLEN)->second), 0u);
  ASSERT_EQ(a.count(IFLA_LINKINFO), 1u);
  auto info = nested(a.find(IFLA_LINKINFO)->second);
  // The kind is written without a terminating zero, unlike the name above.
  EXPECT_EQ(text(info.find(IFLA_INFO_KIND)->second), "vlan");
  ASSERT_EQ(info.count(IFLA_INFO_DATA), 1u);
  auto data = nested(info.find(IFLA_INFO_DATA)->second);
  // The VLAN ID must be the only entry, so no other VLAN setting is sent along with it. It is a
  // 16-bit value, while the link attributes above take 32 bits.
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(mnl_attr_get_u16(data.find(IFLA_VLAN_ID)->second), 100);
}

TEST(RequestBuilders, OversizedAttributeMarksTheRequest) {
  // A name far too long for an interface still fits the buffer and isn't an overflow; 8000 bytes
  // do not fit. The builder returns a Request in both cases, so the caller has to ask overflowed()
  // before using it.
  EXPECT_FALSE(buildLinkGet(std::string(127, 'x')).overflowed());
  EXPECT_TRUE(buildLinkGet(std::string(8000, 'x')).overflowed());
}

// --- parsers -----------------------------------------------------------------

Request linkMessage(int index, unsigned flags) {
  // Builds what the kernel would send for a link, without attributes; the tests add those they
  // need. The family structure has to go in before them, since attributes start right behind it.
  Request req(RTM_NEWLINK, 0);
  auto* ifi = req.familyHeader<ifinfomsg>();
  ifi->ifi_index = index;
  ifi->ifi_flags = flags;
  return req;
}

TEST(ParseLink, ReadsEveryUsedAttribute) {
  Request req = linkMessage(5, IFF_UP | IFF_RUNNING);
  req.putStringZ(IFLA_IFNAME, "br0.100");
  req.putU32(IFLA_MTU, 1400);
  req.putBytes(IFLA_ADDRESS, Bytes{0x02, 0xab, 0, 0, 0, 1});
  req.putU32(IFLA_LINK, 2);
  req.putU8(IFLA_OPERSTATE, IF_OPER_UP);
  // The counters all differ, so two fields that were swapped in the parser would show. The
  // received bytes use the full 64 bits to catch a narrowing on the way.
  rtnl_link_stats64 s64{};
  s64.rx_packets = 1;
  s64.tx_packets = 2;
  s64.rx_bytes = 0xFFFFFFFFFFFFFFFFull;
  s64.tx_bytes = 4;
  s64.rx_errors = 5;
  s64.tx_errors = 6;
  s64.rx_dropped = 7;
  s64.tx_dropped = 8;
  req.putBytes(IFLA_STATS64, {reinterpret_cast<const std::uint8_t*>(&s64), sizeof s64});
  nlattr* props = req.nestStart(IFLA_PROP_LIST);
  // The same type occurs twice inside the list; both names must be kept, in the order of the
  // message.
  req.putStringZ(IFLA_ALT_IFNAME, "a-very-long-alternative-name");
  req.putStringZ(IFLA_ALT_IFNAME, "second");
  req.nestEnd(props);
  nlattr* info = req.nestStart(IFLA_LINKINFO);
  // Attribute numbers inside IFLA_INFO_DATA have a meaning only together with the kind: the number
  // for a VLAN ID stands for something else in a bridge or bond.
  req.putStringZ(IFLA_INFO_KIND, "vlan");
  nlattr* data = req.nestStart(IFLA_INFO_DATA);
  req.putU16(IFLA_VLAN_ID, 42);
  req.nestEnd(data);
  req.nestEnd(info);
  req.putU32(IFLA_MAX + 5, 1);  // from a newer kernel: skipped

  auto link = parseLink(*req.header());
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_EQ(link->index, 5);
  EXPECT_EQ(link->flags, unsigned{IFF_UP | IFF_RUNNING});
  EXPECT_EQ(link->name, "br0.100");
  EXPECT_EQ(link->altNames, (std::vector<std::string>{"a-very-long-alternative-name", "second"}));
  EXPECT_EQ(link->mtu, 1400u);
  EXPECT_EQ(link->hwAddress, (Bytes{0x02, 0xab, 0, 0, 0, 1}));
  EXPECT_EQ(link->parentIndex, 2);
  // No IFLA_LINK_NETNSID was put in, so the parent index refers to a link in the same network
  // namespace.
  EXPECT_FALSE(link->parentElsewhere);
  EXPECT_EQ(link->operState, IF_OPER_UP);
  ASSERT_TRUE(link->stats);
  EXPECT_EQ(link->stats->rxPackets, 1u);
  EXPECT_EQ(link->stats->txPackets, 2u);
  EXPECT_EQ(link->stats->rxBytes, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(link->stats->txBytes, 4u);
  EXPECT_EQ(link->stats->rxErrors, 5u);
  EXPECT_EQ(link->stats->txErrors, 6u);
  EXPECT_EQ(link->stats->rxDropped, 7u);
  EXPECT_EQ(link->stats->txDropped, 8u);
  EXPECT_EQ(link->kind, "vlan");
  EXPECT_EQ(link->vlanId, 42);
}

TEST(ParseLink, DefaultsAndWidenedStats) {
  Request req = linkMessage(1, 0);
  req.putStringZ(IFLA_IFNAME, "lo");
  // Only the older 32-bit counters are supplied. The largest value must arrive as 0xFFFFFFFF in
  // the wider field, without sign extension.
  rtnl_link_stats s32{};
  s32.rx_bytes = 0xFFFFFFFFu;
  s32.tx_dropped = 9;
  req.putBytes(IFLA_STATS, {reinterpret_cast<const std::uint8_t*>(&s32), sizeof s32});
  // Zero is a valid namespace ID, so it is the presence of the attribute that counts and not its
  // value.
  req.putU32(IFLA_LINK_NETNSID, 0);
  auto link = parseLink(*req.header());
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->parentElsewhere);
  EXPECT_EQ(link->operState, IF_OPER_UNKNOWN);
  EXPECT_EQ(link->kind, "");
  EXPECT_FALSE(link->vlanId);
  ASSERT_TRUE(link->stats);
  EXPECT_EQ(link->stats->rxBytes, 0xFFFFFFFFu);
  EXPECT_EQ(link->stats->txDropped, 9u);

  // A message without any attribute, not even a name, is still parsed; missing counters are
  // reported as absent instead of as zeros.
  Request bare = linkMessage(2, 0);
  auto none = parseLink(*bare.header());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->stats);
}

// Bond options by mode: LACP's rate only for 802.3ad (the kernel refuses it
// elsewhere), the hash policy only for the modes that hash flows.
TEST(RequestBuilders, CreateBridgeAndBond) {
  {
    Request req = buildCreateBridge("br0", BridgeOptions{.stp = true, .vlanFiltering = false});
    EXPECT_EQ(req.header()->nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE);
    auto a = topAttrs(req, sizeof(ifinfomsg));
    EXPECT_EQ(text(a.find(IFLA_IFNAME)->second), std::string("br0") + '\0');
    auto info = nested(a.find(IFLA_LINKINFO)->second);
    EXPECT_EQ(text(info.find(IFLA_INFO_KIND)->second), "bridge");
    auto data = nested(info.find(IFLA_INFO_DATA)->second);
    // The widths matter as well as the values: the STP state takes 32 bits and VLAN filtering 8.
    EXPECT_EQ(mnl_attr_get_u32(data.find(IFLA_BR_STP_STATE)->second), 1u);
    // Left out when off: kernels without VLAN filtering refuse it even as 0.
    EXPECT_EQ(data.count(IFLA_BR_VLAN_FILTERING), 0u);
    // On an existing bridge STP is sent even when it is off, since leaving it out would keep the
    // old setting.
    Request on = buildSetBridgeOptions(7, BridgeOptions{.stp = false, .vlanFiltering = true});
    EXPECT_EQ(family<ifinfomsg>(on).ifi_index, 7);
    // The maps in between are temporary, but the pointers in them lead into the buffer of the
    // request, so onData stays usable as long as that request lives.
    auto onData = nested(nested(topAttrs(on, sizeof(ifinfomsg)).find(IFLA_LINKINFO)->second).find(IFLA_INFO_DATA)->second);
    EXPECT_EQ(mnl_attr_get_u32(onData.find(IFLA_BR_STP_STATE)->second), 0u);
    EXPECT_EQ(mnl_attr_get_u8(onData.find(IFLA_BR_VLAN_FILTERING)->second), 1);
  }
  struct Case {
    std::uint8_t mode;
    bool lacp, hash;
  };
  for (const Case& c : {Case{BOND_MODE_ACTIVEBACKUP, false, false}, Case{BOND_MODE_8023AD, true, true},
                        Case{BOND_MODE_XOR, false, true}, Case{BOND_MODE_ALB, false, true},
                        Case{BOND_MODE_TLB, false, true}}) {
    SCOPED_TRACE(int{c.mode});
    // The same options go in for all the modes, with the rate and the policy set. What is missing
    // from the message is thus left out because of the mode alone.
    BondOptions o{.mode = c.mode, .miimon = 100, .lacpRate = 1, .xmitHashPolicy = 1, .activeIndex = 0};
    Request req = buildCreateBond("bond0", o);
    auto info = nested(topAttrs(req, sizeof(ifinfomsg)).find(IFLA_LINKINFO)->second);
    EXPECT_EQ(text(info.find(IFLA_INFO_KIND)->second), "bond");
    auto data = nested(info.find(IFLA_INFO_DATA)->second);
    EXPECT_EQ(mnl_attr_get_u8(data.find(IFLA_BOND_MODE)->second), c.mode);
    EXPECT_EQ(mnl_attr_get_u32(data.find(IFLA_BOND_MIIMON)->second), 100u);
    EXPECT_EQ(data.count(IFLA_BOND_AD_LACP_RATE), c.lacp ? 1u : 0u);
    EXPECT_EQ(data.count(IFLA_BOND_XMIT_HASH_POLICY), c.hash ? 1u : 0u);
  }
  Request set = buildSetMaster(4, 9);
  EXPECT_EQ(set.header()->nlmsg_type, RTM_NEWLINK);
  EXPECT_EQ(family<ifinfomsg>(set).ifi_index, 4);
  EXPECT_EQ(mnl_attr_get_u32(topAttrs(set, sizeof(ifinfomsg)).find(IFLA_MASTER)->second), 9u);
  // Master 0 takes the link out of its bridge or bond. The attribute has to be sent with that
  // value, as a message without it would leave the master alone.
  Request release = buildSetMaster(4, 0);
  EXPECT_EQ(mnl_attr_get_u32(topAttrs(release, sizeof(ifinfomsg)).find(IFLA_MASTER)->second), 0u);
}

TEST(ParseLink, MastersAndMembers) {
  Request bond = linkMessage(5, 0);
  {
    nlattr* info = bond.nestStart(IFLA_LINKINFO);
    bond.putStringZ(IFLA_INFO_KIND, "bond");
    nlattr* data = bond.nestStart(IFLA_INFO_DATA);
    // Mode, rate and policy are single bytes, while the monitoring interval and the active
    // member's index take 32 bits.
    bond.putU8(IFLA_BOND_MODE, BOND_MODE_8023AD);
    bond.putU32(IFLA_BOND_MIIMON, 50);
    bond.putU8(IFLA_BOND_AD_LACP_RATE, 1);
    bond.putU8(IFLA_BOND_XMIT_HASH_POLICY, 2);
    bond.putU32(IFLA_BOND_ACTIVE_SLAVE, 6);
    bond.nestEnd(data);
    bond.nestEnd(info);
  }
  auto b = parseLink(*bond.header());
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->bond);
  EXPECT_EQ(b->bond->mode, BOND_MODE_8023AD);
  EXPECT_EQ(b->bond->miimon, 50u);
  EXPECT_EQ(b->bond->lacpRate, 1);
  EXPECT_EQ(b->bond->xmitHashPolicy, 2);
  EXPECT_EQ(b->bond->activeIndex, 6);
  EXPECT_FALSE(b->bridge);

  Request member = linkMessage(6, 0);
  member.putU32(IFLA_MASTER, 5);
  {
    nlattr* info = member.nestStart(IFLA_LINKINFO);
    // IFLA_INFO_SLAVE_KIND names the kind of the master, not of the link itself. That is why the
    // member's own kind must stay empty further down.
    member.putStringZ(IFLA_INFO_SLAVE_KIND, "bond");
    nlattr* data = member.nestStart(IFLA_INFO_SLAVE_DATA);
    member.putU8(IFLA_BOND_SLAVE_STATE, BOND_STATE_BACKUP);
    member.putU8(IFLA_BOND_SLAVE_MII_STATUS, BOND_LINK_UP);
    member.nestEnd(data);
    member.nestEnd(info);
  }
  auto m = parseLink(*member.header());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->masterIndex, 5);
  EXPECT_EQ(m->kind, "");
  ASSERT_TRUE(m->bondMember);
  // Link state and role are read separately: this member has a working link and is still not
  // active, because its state says backup.
  EXPECT_TRUE(m->bondMember->linkUp);
  EXPECT_FALSE(m->bondMember->active);

  // A bridge without data still counts as one, with options off.
  Request bridge = linkMessage(7, 0);
  nlattr* info = bridge.nestStart(IFLA_LINKINFO);
  bridge.putStringZ(IFLA_INFO_KIND, "bridge");
  bridge.nestEnd(info);
  auto br = parseLink(*bridge.header());
  ASSERT_TRUE(br);
  ASSERT_TRUE(br->bridge);
  EXPECT_FALSE(br->bridge->stp);
  // Without IFLA_MASTER the index stays 0, the same value that stands for no master when one is
  // set.
  EXPECT_EQ(br->masterIndex, 0);
}

TEST(ParseLink, TunnelLocalAddress) {
  struct Case {
    const char* kind;
    std::uint16_t attr;
    Bytes local;
  };
  // The attribute with the local address depends on the kind of tunnel, so the parser has to
  // choose by kind. The length tells IPv4 from IPv6: 4 bytes for gretap and vti here, 16 for
  // ip6gre.
  for (const Case& c : {Case{"gretap", IFLA_GRE_LOCAL, Bytes{10, 0, 0, 1}}, Case{"ip6gre", IFLA_GRE_LOCAL, Bytes(16, 1)},
                        Case{"vti", IFLA_VTI_LOCAL, Bytes{10, 0, 0, 2}}}) {
    Request req = linkMessage(3, 0);
    nlattr* info = req.nestStart(IFLA_LINKINFO);
    req.putStringZ(IFLA_INFO_KIND, c.kind);
    nlattr* data = req.nestStart(IFLA_INFO_DATA);
    req.putBytes(c.attr, c.local);
    req.nestEnd(data);
    req.nestEnd(info);
    auto link = parseLink(*req.header());
    ASSERT_TRUE(link) << c.kind;
    EXPECT_EQ(link->kind, c.kind);
    EXPECT_EQ(link->tunnelLocal, c.local) << c.kind;
  }
}

TEST(ParseLink, MalformedMessagesAreErrors) {
  Request shortMtu = linkMessage(1, 0);
  // Two bytes where the MTU needs four. Reading it anyway would take in bytes that belong to
  // whatever follows.
  shortMtu.putU16(IFLA_MTU, 1500);
  EXPECT_FALSE(parseLink(*shortMtu.header()));

  Request shortStats = linkMessage(1, 0);
  // Sixteen bytes hold just the first two 64-bit counters, so the block is rejected as a whole
  // instead of being filled up with zeros.
  shortStats.putBytes(IFLA_STATS64, Bytes(16, 0));
  EXPECT_FALSE(parseLink(*shortStats.header()));

  Request badVlan = linkMessage(1, 0);
  nlattr* info = badVlan.nestStart(IFLA_LINKINFO);
  badVlan.putStringZ(IFLA_INFO_KIND, "vlan");
  nlattr* data = badVlan.nestStart(IFLA_INFO_DATA);
  // The opposite case: four bytes for a 16-bit ID. A wrong size is an error in either direction,
  // even inside two nested attributes.
  badVlan.putU32(IFLA_VLAN_ID, 100);
  badVlan.nestEnd(data);
  badVlan.nestEnd(info);
  EXPECT_FALSE(parseLink(*badVlan.header()));

  Request truncated = linkMessage(1, 0);
  // The length now ends 4 bytes into the 16-byte ifinfomsg, so not even the fixed part is
  // complete.
  truncated.header()->nlmsg_len = NLMSG_HDRLEN + 4;
  EXPECT_FALSE(parseLink(*truncated.header()));
}

Request addrMessage(std::uint8_t fam, std::uint8_t prefix, int index) {
  // The counterpart of linkMessage for addresses. The prefix length is part of the fixed
  // structure, so a message has one even when it carries no address at all.
  Request req(RTM_NEWADDR, 0);
  auto* ifa = req.familyHeader<ifaddrmsg>();
  ifa->ifa_family = fam;
  ifa->ifa_prefixlen = prefix;
  ifa->ifa_index = static_cast<std::uint32_t>(index);
  return req;
}

TEST(ParseAddress, LocalAndPeerRule) {
  struct Case {
    const char* what;
    std::uint8_t family;
    std::optional<Bytes> address, local;
    const char* text;  // nullptr: no address
  };
  const Bytes v6a(16, 0x20), v6b = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // IFA_LOCAL wins over IFA_ADDRESS when both are present. For IPv4 the /24 is shown when the two
  // are equal or only IFA_ADDRESS is there; with a different peer, or no IFA_ADDRESS, the address
  // stands alone as /32. For IPv6 a local address gives /128 even if it equals the other.
  const Case cases[] = {
      {"v4 local equals address", AF_INET, Bytes{10, 0, 0, 1}, Bytes{10, 0, 0, 1}, "10.0.0.1/24"},
      {"v4 point-to-point", AF_INET, Bytes{10, 9, 9, 9}, Bytes{10, 0, 0, 1}, "10.0.0.1/32"},
      {"v4 address only", AF_INET, Bytes{10, 0, 0, 1}, std::nullopt, "10.0.0.1/24"},
      {"v4 local only", AF_INET, std::nullopt, Bytes{10, 0, 0, 1}, "10.0.0.1/32"},
      {"v6 address only", AF_INET6, v6b, std::nullopt, "fe80::1/24"},
      {"v6 with local", AF_INET6, v6a, v6a, "2020:2020:2020:2020:2020:2020:2020:2020/128"},
      {"no address", AF_INET, std::nullopt, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    Request req = addrMessage(c.family, 24, 9);
    if (c.address) req.putBytes(IFA_ADDRESS, *c.address);
    if (c.local) req.putBytes(IFA_LOCAL, *c.local);
    req.putStringZ(IFA_LABEL, "x");
    auto a = parseAddress(*req.header());
    ASSERT_TRUE(a) << c.what;
    // Two levels are checked: the outer result says whether the message was well formed, the inner
    // whether it held an address. A message without one is no error, so the caller can skip it.
    if (c.text == nullptr) {
      EXPECT_FALSE(*a) << c.what;
      continue;
    }
    ASSERT_TRUE(*a) << c.what;
    EXPECT_EQ((*a)->index, 9);
    EXPECT_EQ(formatPrefix((*a)->local, network::shownPrefixLen(**a)), c.text) << c.what;
    // The message's own prefix is kept whatever the inventory shows: adding
    // the address back takes it.
    EXPECT_EQ((*a)->prefixLen, 24) << c.what;
  }
}

TEST(ParseAddress, MalformedMessagesAreErrors) {
  Request bad = addrMessage(AF_INET, 24, 1);
  // Five bytes are the length of neither an IPv4 nor an IPv6 address.
  bad.putBytes(IFA_ADDRESS, Bytes{1, 2, 3, 4, 5});
  EXPECT_FALSE(parseAddress(*bad.header()));
  Request truncated = addrMessage(AF_INET, 24, 1);
  // Cuts the message 2 bytes into the 8-byte ifaddrmsg, so the interface index at its end is
  // missing.
  truncated.header()->nlmsg_len = NLMSG_HDRLEN + 2;
  EXPECT_FALSE(parseAddress(*truncated.header()));
}

}  // namespace
}  // namespace corvane::netlink
