/*
 * Turns link messages from the kernel into Link records and builds the requests that read, create,
 * change and delete links. parseLink reads the top level through an attribute table, and
 * parseLinkInfo goes one nest deeper, choosing the table for IFLA_INFO_DATA by the link's kind.
 * The validating functions run while a table is filled, so the later reads of fixed-size values
 * need no length checks. Builders only fill in a Request; those with NLM_F_CREATE make a link,
 * while the other changes address an existing one.
 */
#include "netlink/link.hpp"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_bonding.h>
#include <linux/if_link.h>
#include <linux/if_tunnel.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "netlink/attrs.hpp"

namespace corvane::netlink {
namespace {

// Longer names are sent as alternative names.
constexpr std::size_t kMaxIfNameLen = IFNAMSIZ - 1;

// The first eight counters of rtnl_link_stats64 and rtnl_link_stats share
// their order: rx/tx packets, rx/tx bytes, rx/tx errors, rx/tx dropped.
constexpr std::size_t kStatsCounters = 8;

// Uses memcpy because attributes are aligned to 4 bytes only, so a direct 64-bit read could be
// misaligned. It copies 64 bytes of 64-bit counters or 32 bytes of 32-bit ones, a length
// validLinkAttr has already checked. The values fill LinkStats in the order its fields are
// declared, so reordering those would mix up the counters.
template <class Counter>
LinkStats readStats(const nlattr* a) {
  std::array<Counter, kStatsCounters> c{};
  std::memcpy(c.data(), mnl_attr_get_payload(a), sizeof c);
  return LinkStats{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
}

// Covers what parseLink reads as a fixed type or opens as a nest. Others pass unchecked:
// IFLA_ADDRESS is copied at whatever length it has, and IFLA_LINK_NETNSID only counts as present
// or absent.
bool validLinkAttr(const nlattr* a) {
  switch (mnl_attr_get_type(a)) {
    case IFLA_IFNAME:
      return isType(a, MNL_TYPE_STRING);
    case IFLA_MTU:
    case IFLA_LINK:
    case IFLA_MASTER:
      return isType(a, MNL_TYPE_U32);
    case IFLA_OPERSTATE:
      return isType(a, MNL_TYPE_U8);
    case IFLA_STATS64:
      // A minimum, not an exact size, because the kernel's structure goes on after these eight
      // counters.
      return mnl_attr_get_payload_len(a) >= kStatsCounters * sizeof(std::uint64_t);
    case IFLA_STATS:
      return mnl_attr_get_payload_len(a) >= kStatsCounters * sizeof(std::uint32_t);
    case IFLA_LINKINFO:
    case IFLA_PROP_LIST:
      return isType(a, MNL_TYPE_NESTED);
    default:
      return true;
  }
}

bool validLinkInfoAttr(const nlattr* a) {
  switch (mnl_attr_get_type(a)) {
    case IFLA_INFO_KIND:
      return isType(a, MNL_TYPE_STRING);
    case IFLA_INFO_SLAVE_KIND:
      return isType(a, MNL_TYPE_STRING);
    case IFLA_INFO_DATA:
    case IFLA_INFO_SLAVE_DATA:
      return isType(a, MNL_TYPE_NESTED);
    default:
      return true;
  }
}

// The widths must agree with the getters in parseLinkInfo: a u32 read of an attribute checked as
// U8 would run past its payload.
bool validBridgeAttr(const nlattr* a) {
  switch (mnl_attr_get_type(a)) {
    case IFLA_BR_STP_STATE:
      return isType(a, MNL_TYPE_U32);
    case IFLA_BR_VLAN_FILTERING:
      return isType(a, MNL_TYPE_U8);
    default:
      return true;
  }
}

bool validBondAttr(const nlattr* a) {
  switch (mnl_attr_get_type(a)) {
    case IFLA_BOND_MODE:
    case IFLA_BOND_AD_LACP_RATE:
    case IFLA_BOND_XMIT_HASH_POLICY:
      return isType(a, MNL_TYPE_U8);
    case IFLA_BOND_MIIMON:
    case IFLA_BOND_ACTIVE_SLAVE:
      return isType(a, MNL_TYPE_U32);
    default:
      return true;
  }
}

bool validBondSlaveAttr(const nlattr* a) {
  switch (mnl_attr_get_type(a)) {
    case IFLA_BOND_SLAVE_STATE:
    case IFLA_BOND_SLAVE_MII_STATUS:
      return isType(a, MNL_TYPE_U8);
    default:
      return true;
  }
}

bool validVlanAttr(const nlattr* a) {
  return mnl_attr_get_type(a) != IFLA_VLAN_ID || isType(a, MNL_TYPE_U16);
}

// IFLA_PROP_LIST repeats IFLA_ALT_IFNAME, so it cannot go through a table.
int collectAltName(const nlattr* attr, void* data) {
  // A property of another type is skipped, but a malformed name fails the whole message.
  if (mnl_attr_get_type(attr) != IFLA_ALT_IFNAME) return MNL_CB_OK;
  if (!isType(attr, MNL_TYPE_STRING)) return MNL_CB_ERROR;
  static_cast<std::vector<std::string>*>(data)->push_back(attrString(attr));
  return MNL_CB_OK;
}

// Fills in what depends on the link's kind, and separately its state as a bond member. A physical
// interface in a bond can have member data without a kind or data of its own, so the member part
// comes before the early return for missing data.
Result<void> parseLinkInfo(const nlattr* info, Link& link) {
  AttrTable<IFLA_INFO_MAX> tb{.valid = validLinkInfoAttr};
  if (!parseNested(info, tb)) return fail("malformed link info", EBADMSG);
  if (tb.at[IFLA_INFO_KIND] != nullptr) link.kind = attrString(tb.at[IFLA_INFO_KIND]);
  const nlattr* slave = tb.at[IFLA_INFO_SLAVE_DATA];
  // The numbers inside IFLA_INFO_SLAVE_DATA depend on the master's kind; a bridge port's data
  // would be misread through the bond table.
  if (slave != nullptr && tb.at[IFLA_INFO_SLAVE_KIND] != nullptr && attrString(tb.at[IFLA_INFO_SLAVE_KIND]) == "bond") {
    AttrTable<IFLA_BOND_SLAVE_MAX> st{.valid = validBondSlaveAttr};
    if (!parseNested(slave, st)) return fail("malformed bond member data", EBADMSG);
    BondMemberState m;
    if (st.at[IFLA_BOND_SLAVE_MII_STATUS] != nullptr)
      m.linkUp = mnl_attr_get_u8(st.at[IFLA_BOND_SLAVE_MII_STATUS]) == BOND_LINK_UP;
    if (st.at[IFLA_BOND_SLAVE_STATE] != nullptr)
      m.active = mnl_attr_get_u8(st.at[IFLA_BOND_SLAVE_STATE]) == BOND_STATE_ACTIVE;
    link.bondMember = m;
  }
  const nlattr* data = tb.at[IFLA_INFO_DATA];
  // Set before the check for missing data, so a link of either kind has its options, at their
  // defaults if the kernel sent none. The branches below rely on this when they write through
  // link.bridge and link.bond.
  if (link.kind == "bridge") link.bridge.emplace();
  if (link.kind == "bond") link.bond.emplace();
  if (data == nullptr) return {};
  if (link.kind == "bridge") {
    AttrTable<IFLA_BR_MAX> bt{.valid = validBridgeAttr};
    if (!parseNested(data, bt)) return fail("malformed bridge data", EBADMSG);
    if (bt.at[IFLA_BR_STP_STATE] != nullptr) link.bridge->stp = mnl_attr_get_u32(bt.at[IFLA_BR_STP_STATE]) != 0;
    if (bt.at[IFLA_BR_VLAN_FILTERING] != nullptr)
      link.bridge->vlanFiltering = mnl_attr_get_u8(bt.at[IFLA_BR_VLAN_FILTERING]) != 0;
  } else if (link.kind == "bond") {
    AttrTable<IFLA_BOND_MAX> bt{.valid = validBondAttr};
    if (!parseNested(data, bt)) return fail("malformed bond data", EBADMSG);
    BondOptions& o = *link.bond;
    if (bt.at[IFLA_BOND_MODE] != nullptr) o.mode = mnl_attr_get_u8(bt.at[IFLA_BOND_MODE]);
    if (bt.at[IFLA_BOND_MIIMON] != nullptr) o.miimon = mnl_attr_get_u32(bt.at[IFLA_BOND_MIIMON]);
    if (bt.at[IFLA_BOND_AD_LACP_RATE] != nullptr) o.lacpRate = mnl_attr_get_u8(bt.at[IFLA_BOND_AD_LACP_RATE]);
    if (bt.at[IFLA_BOND_XMIT_HASH_POLICY] != nullptr)
      o.xmitHashPolicy = mnl_attr_get_u8(bt.at[IFLA_BOND_XMIT_HASH_POLICY]);
    if (bt.at[IFLA_BOND_ACTIVE_SLAVE] != nullptr)
      o.activeIndex = static_cast<std::int32_t>(mnl_attr_get_u32(bt.at[IFLA_BOND_ACTIVE_SLAVE]));
  } else if (link.kind == "vlan") {
    AttrTable<IFLA_VLAN_MAX> vt{.valid = validVlanAttr};
    if (!parseNested(data, vt)) return fail("malformed vlan data", EBADMSG);
    if (vt.at[IFLA_VLAN_ID] != nullptr) link.vlanId = mnl_attr_get_u16(vt.at[IFLA_VLAN_ID]);
  } else if (const TunnelKinds* tunnel = tunnelKinds(link.kind)) {
    // One table serves gre and vti, so it is sized for the larger set of types. It has no
    // validator because only the local address is read, and that is copied at its own length.
    AttrTable<std::max(IFLA_GRE_MAX, IFLA_VTI_MAX)> tt;
    if (!parseNested(data, tt)) return fail(tunnel->gre ? "malformed gre data" : "malformed vti data", EBADMSG);
    // The two enumerators come from different enums with different values, so each becomes an int
    // before the choice.
    const int localType = tunnel->gre ? int{IFLA_GRE_LOCAL} : int{IFLA_VTI_LOCAL};
    const nlattr* local = tt.at[localType];
    if (local != nullptr) link.tunnelLocal = attrBytes(local);
  }
  return {};
}

}  // namespace

// Matches either name of a pair: "ip6gre" gives the gre/ip6gre entry, "vlan" gives nullptr. The
// pointer refers to the constant table, so it stays valid.
const TunnelKinds* tunnelKinds(std::string_view kind) {
  auto it = std::ranges::find_if(kTunnelKinds, [&](const TunnelKinds& t) { return kind == t.v4 || kind == t.v6; });
  return it == kTunnelKinds.end() ? nullptr : &*it;
}

// Absent attributes leave their fields at the defaults. A malformed part, nested ones included,
// fails the whole message, so a caller gets no half-filled record.
Result<Link> parseLink(const nlmsghdr& nlh) {
  AttrTable<IFLA_MAX> tb{.valid = validLinkAttr};
  const auto* ifi = parseMessage<ifinfomsg>(nlh, tb);
  if (ifi == nullptr) return fail("malformed link message", EBADMSG);

  Link link;
  link.index = ifi->ifi_index;
  link.flags = ifi->ifi_flags;
  link.operState = IF_OPER_UNKNOWN;
  if (tb.at[IFLA_IFNAME] != nullptr) link.name = attrString(tb.at[IFLA_IFNAME]);
  if (tb.at[IFLA_MTU] != nullptr) link.mtu = mnl_attr_get_u32(tb.at[IFLA_MTU]);
  if (tb.at[IFLA_ADDRESS] != nullptr) link.hwAddress = attrBytes(tb.at[IFLA_ADDRESS]);
  if (tb.at[IFLA_LINK] != nullptr) link.parentIndex = static_cast<std::int32_t>(mnl_attr_get_u32(tb.at[IFLA_LINK]));
  link.parentElsewhere = tb.at[IFLA_LINK_NETNSID] != nullptr;
  if (tb.at[IFLA_MASTER] != nullptr) link.masterIndex = static_cast<std::int32_t>(mnl_attr_get_u32(tb.at[IFLA_MASTER]));
  if (tb.at[IFLA_OPERSTATE] != nullptr) link.operState = mnl_attr_get_u8(tb.at[IFLA_OPERSTATE]);
  // The 64-bit counters come first because the 32-bit ones wrap, byte counts after 4 GiB. With
  // neither attribute stats stays empty, which is not the same as zero counts.
  if (tb.at[IFLA_STATS64] != nullptr) {
    link.stats = readStats<std::uint64_t>(tb.at[IFLA_STATS64]);
  } else if (tb.at[IFLA_STATS] != nullptr) {
    link.stats = readStats<std::uint32_t>(tb.at[IFLA_STATS]);
  }
  if (tb.at[IFLA_PROP_LIST] != nullptr &&
      mnl_attr_parse_nested(tb.at[IFLA_PROP_LIST], collectAltName, &link.altNames) < MNL_CB_STOP) {
    return fail("malformed link property list", EBADMSG);
  }
  if (tb.at[IFLA_LINKINFO] != nullptr) {
    if (auto r = parseLinkInfo(tb.at[IFLA_LINKINFO], link); !r) return std::unexpected(r.error());
  }
  return link;
}

Request buildLinkDump() {
  Request req(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP);
  req.familyHeader<ifinfomsg>()->ifi_family = AF_UNSPEC;
  req.putU32(IFLA_EXT_MASK, RTEXT_FILTER_VF);
  return req;
}

Request buildLinkGet(std::string_view name) {
  Request req(RTM_GETLINK, NLM_F_REQUEST | NLM_F_ACK);
  req.familyHeader<ifinfomsg>()->ifi_family = AF_UNSPEC;
  req.putU32(IFLA_EXT_MASK, RTEXT_FILTER_VF);
  req.putStringZ(name.size() > kMaxIfNameLen ? IFLA_ALT_IFNAME : IFLA_IFNAME, name);
  return req;
}

Request buildSetLinkUp(std::int32_t index, bool up) {
  Request req(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK);
  auto* ifi = req.familyHeader<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  // ifi_change is the mask of flags to alter. With only IFF_UP in it, ifi_flags of 0 takes the
  // link down and leaves its other flags alone.
  ifi->ifi_change = IFF_UP;
  ifi->ifi_flags = up ? IFF_UP : 0;
  return req;
}

Request buildSetLinkMTU(std::int32_t index, std::uint32_t mtu) {
  Request req(RTM_SETLINK, NLM_F_REQUEST | NLM_F_ACK);
  auto* ifi = req.familyHeader<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  req.putU32(IFLA_MTU, mtu);
  return req;
}

Request buildCreateVLAN(std::string_view name, std::int32_t parentIndex, std::uint32_t mtu, std::uint16_t vlanId) {
  // NLM_F_EXCL makes the kernel answer EEXIST for a name already taken instead of changing that
  // link; createNamed depends on this.
  Request req(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE);
  req.familyHeader<ifinfomsg>()->ifi_family = AF_UNSPEC;
  req.putU32(IFLA_LINK, static_cast<std::uint32_t>(parentIndex));
  req.putStringZ(IFLA_IFNAME, name);
  req.putU32(IFLA_MTU, mtu);
  req.putU32(IFLA_TXQLEN, 0);
  nlattr* info = req.nestStart(IFLA_LINKINFO);
  req.putString(IFLA_INFO_KIND, "vlan");
  nlattr* data = req.nestStart(IFLA_INFO_DATA);
  req.putU16(IFLA_VLAN_ID, vlanId);
  // Nests close from the inside out, because closing one fixes its length and info must span all
  // of data.
  req.nestEnd(data);
  req.nestEnd(info);
  return req;
}

namespace {

void putBridgeData(Request& req, const BridgeOptions& o) {
  nlattr* info = req.nestStart(IFLA_LINKINFO);
  // A change needs the kind as much as a creation does: it tells the kernel how to read
  // IFLA_INFO_DATA.
  req.putString(IFLA_INFO_KIND, "bridge");
  nlattr* data = req.nestStart(IFLA_INFO_DATA);
  req.putU32(IFLA_BR_STP_STATE, o.stp ? 1 : 0);
  // A kernel built without VLAN filtering refuses the attribute even as 0.
  if (o.vlanFiltering) req.putU8(IFLA_BR_VLAN_FILTERING, 1);
  req.nestEnd(data);
  req.nestEnd(info);
}

}  // namespace

Request buildCreateBridge(std::string_view name, const BridgeOptions& o) {
  Request req(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE);
  req.familyHeader<ifinfomsg>()->ifi_family = AF_UNSPEC;
  req.putStringZ(IFLA_IFNAME, name);
  putBridgeData(req, o);
  return req;
}

Request buildSetBridgeOptions(std::int32_t index, const BridgeOptions& o) {
  Request req(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK);
  auto* ifi = req.familyHeader<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  putBridgeData(req, o);
  return req;
}

// The mode decides what is sent: active-backup gets only mode and miimon, balance-xor adds the
// hash policy, and 802.3ad adds the LACP rate as well. activeIndex stays out, since a new bond has
// no members to name.
Request buildCreateBond(std::string_view name, const BondOptions& o) {
  Request req(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE);
  req.familyHeader<ifinfomsg>()->ifi_family = AF_UNSPEC;
  req.putStringZ(IFLA_IFNAME, name);
  nlattr* info = req.nestStart(IFLA_LINKINFO);
  req.putString(IFLA_INFO_KIND, "bond");
  nlattr* data = req.nestStart(IFLA_INFO_DATA);
  req.putU8(IFLA_BOND_MODE, o.mode);
  req.putU32(IFLA_BOND_MIIMON, o.miimon);
  if (o.mode == BOND_MODE_8023AD) req.putU8(IFLA_BOND_AD_LACP_RATE, o.lacpRate);
  // The hash policy only steers the modes that hash flows onto members.
  if (o.mode == BOND_MODE_8023AD || o.mode == BOND_MODE_XOR || o.mode == BOND_MODE_TLB || o.mode == BOND_MODE_ALB)
    req.putU8(IFLA_BOND_XMIT_HASH_POLICY, o.xmitHashPolicy);
  req.nestEnd(data);
  req.nestEnd(info);
  return req;
}

Request buildSetMaster(std::int32_t index, std::int32_t masterIndex) {
  Request req(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK);
  auto* ifi = req.familyHeader<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  // Sent even when it is 0, because leaving the attribute out would keep the current master.
  req.putU32(IFLA_MASTER, static_cast<std::uint32_t>(masterIndex));
  return req;
}

Request buildDeleteLink(std::int32_t index) {
  Request req(RTM_DELLINK, NLM_F_REQUEST | NLM_F_ACK);
  auto* ifi = req.familyHeader<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  return req;
}

// Follows the same length rule as buildLinkGet, so the cleanup in createNamed addresses the link
// as its lookup did: 15 bytes go as IFLA_IFNAME, 16 as IFLA_ALT_IFNAME.
Request buildDeleteLinkByName(std::string_view name) {
  Request req(RTM_DELLINK, NLM_F_REQUEST | NLM_F_ACK);
  req.familyHeader<ifinfomsg>()->ifi_family = AF_UNSPEC;
  req.putStringZ(name.size() > kMaxIfNameLen ? IFLA_ALT_IFNAME : IFLA_IFNAME, name);
  return req;
}

}  // namespace corvane::netlink
