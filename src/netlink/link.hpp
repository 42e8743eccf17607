#pragma once
// Links: the RTM_NEWLINK record, its parser, and the builders of every link
// request. Builders only fill a buffer, so their bytes can be checked
// without a socket.
#include <linux/netlink.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "netlink/socket.hpp"

namespace corvane::netlink {

struct LinkStats {
  std::uint64_t rxPackets = 0, txPackets = 0, rxBytes = 0, txBytes = 0;
  std::uint64_t rxErrors = 0, txErrors = 0, rxDropped = 0, txDropped = 0;
};

struct BridgeOptions {
  bool stp = false;            // IFLA_BR_STP_STATE
  bool vlanFiltering = false;  // IFLA_BR_VLAN_FILTERING
};

// The bonding driver's numbers (BOND_MODE_*, BOND_XMIT_POLICY_*).
struct BondOptions {
  std::uint8_t mode = 0;            // IFLA_BOND_MODE
  std::uint32_t miimon = 0;         // IFLA_BOND_MIIMON, in ms
  std::uint8_t lacpRate = 0;        // IFLA_BOND_AD_LACP_RATE: 0 slow, 1 fast
  std::uint8_t xmitHashPolicy = 0;  // IFLA_BOND_XMIT_HASH_POLICY
  std::int32_t activeIndex = 0;     // IFLA_BOND_ACTIVE_SLAVE, 0 when none
};

struct BondMemberState {
  bool linkUp = false;  // IFLA_BOND_SLAVE_MII_STATUS is BOND_LINK_UP
  bool active = false;  // IFLA_BOND_SLAVE_STATE is BOND_STATE_ACTIVE
};

// One RTM_NEWLINK message.
struct Link {
  std::int32_t index = 0;
  std::uint32_t flags = 0;  // ifinfomsg flags (IFF_*)
  std::string name;         // IFLA_IFNAME without its zero byte
  std::vector<std::string> altNames;  // IFLA_PROP_LIST / IFLA_ALT_IFNAME
  std::uint32_t mtu = 0;
  std::vector<std::uint8_t> hwAddress;  // IFLA_ADDRESS as sent
  std::int32_t parentIndex = 0;         // IFLA_LINK, 0 when absent
  bool parentElsewhere = false;         // IFLA_LINK_NETNSID: parentIndex is another namespace's
  std::uint8_t operState = 0;           // IFLA_OPERSTATE, IF_OPER_UNKNOWN when absent
  std::optional<LinkStats> stats;       // IFLA_STATS64, else widened IFLA_STATS
  std::string kind;                     // IFLA_INFO_KIND without its zero byte
  std::optional<std::uint16_t> vlanId;  // IFLA_VLAN_ID of the vlan kind
  std::vector<std::uint8_t> tunnelLocal;  // IFLA_GRE_LOCAL / IFLA_VTI_LOCAL
  std::int32_t masterIndex = 0;           // IFLA_MASTER, 0 when the link has none
  std::optional<BridgeOptions> bridge;    // IFLA_INFO_DATA of the bridge kind
  std::optional<BondOptions> bond;        // IFLA_INFO_DATA of the bond kind
  std::optional<BondMemberState> bondMember;  // IFLA_INFO_SLAVE_DATA under a bond
};

// Tunnel kinds come in pairs, one per family of the local address; the
// kernel may report either kind of a pair for the other's family.
struct TunnelKinds {
  std::string_view v4, v6;
  bool gre;  // the local address is IFLA_GRE_LOCAL, else IFLA_VTI_LOCAL
};
inline constexpr std::array<TunnelKinds, 3> kTunnelKinds = {
    {{"gretap", "ip6gretap", true}, {"gre", "ip6gre", true}, {"vti", "vti6", false}}};

// The pair a kind belongs to, or nullptr for a kind that is no tunnel.
const TunnelKinds* tunnelKinds(std::string_view kind);

// A malformed message is an error value.
Result<Link> parseLink(const nlmsghdr& nlh);

// The kernel caps alternative names at ALTIFNAMSIZ (128) bytes with the
// terminating zero.
inline constexpr std::size_t kMaxAltNameLen = 127;

// RTM_GETLINK dump of every link, with VF data (IFLA_EXT_MASK).
Request buildLinkDump();
// RTM_GETLINK of one link by IFLA_IFNAME, or IFLA_ALT_IFNAME past 15 bytes.
Request buildLinkGet(std::string_view name);
Request buildSetLinkUp(std::int32_t index, bool up);
Request buildSetLinkMTU(std::int32_t index, std::uint32_t mtu);
Request buildCreateVLAN(std::string_view name, std::int32_t parentIndex, std::uint32_t mtu, std::uint16_t vlanId);
Request buildCreateBridge(std::string_view name, const BridgeOptions& o);
Request buildSetBridgeOptions(std::int32_t index, const BridgeOptions& o);
// Only the options the mode uses are sent: the kernel refuses LACP options
// outside 802.3ad.
Request buildCreateBond(std::string_view name, const BondOptions& o);
// masterIndex 0 releases the link from its master.
Request buildSetMaster(std::int32_t index, std::int32_t masterIndex);
Request buildDeleteLink(std::int32_t index);
Request buildDeleteLinkByName(std::string_view name);

}  // namespace corvane::netlink
