#pragma once
// The rtnetlink client: plain records parsed from kernel messages, and one
// function per operation. Nothing above src/netlink sees an nlattr.
#include <linux/netlink.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/ip.hpp"

namespace corvane::netlink {

struct LinkStats {
  std::uint64_t rxPackets = 0, txPackets = 0, rxBytes = 0, txBytes = 0;
  std::uint64_t rxErrors = 0, txErrors = 0, rxDropped = 0, txDropped = 0;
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
};

// One RTM_NEWADDR message, reduced to the address the inventory shows.
struct Address {
  std::int32_t index = 0;
  IpAddress addr;
  int prefixLen = 0;
};

// One RTM_NEWROUTE message.
struct Route {
  std::uint8_t family = 0;
  std::uint8_t dstLen = 0;
  std::uint8_t protocol = 0;
  std::uint8_t scope = 0;
  std::uint8_t type = 0;
  std::uint32_t table = 0;  // RTA_TABLE, else rtm_table
  std::uint32_t flags = 0;  // rtm_flags (RTM_F_CLONED)
  std::vector<std::uint8_t> dst;      // RTA_DST as sent
  std::vector<std::uint8_t> gateway;  // RTA_GATEWAY as sent
  // RTA_VIA's address when the next hop is of another family (an IPv4 route
  // via an IPv6 neighbour, RFC 5549); empty otherwise.
  std::vector<std::uint8_t> via;
  std::int32_t oif = 0;               // RTA_OIF, 0 when absent
  bool hasOif = false;
};

// Pure parsers over one message; a malformed message is an error value.
Result<Link> parseLink(const nlmsghdr& nlh);
Result<std::optional<Address>> parseAddress(const nlmsghdr& nlh);
Result<Route> parseRoute(const nlmsghdr& nlh);

class Client {
 public:
  Result<std::vector<Link>> dumpLinks();
  // Every address of the host, both families, in the kernel's order.
  Result<std::vector<Address>> dumpAddresses();
  // Routes of one family (AF_INET, AF_INET6 or AF_UNSPEC for all).
  Result<std::vector<Route>> dumpRoutes(std::uint8_t family);

  // Lookup by name: "Link not found", "More than one link found", or after
  // the kernel refused lookups by name, "Link %s not found".
  Result<Link> linkByName(std::string_view name);

  Result<void> setLinkUp(std::int32_t index, bool up);
  Result<void> setLinkMTU(std::int32_t index, std::uint32_t mtu);
  Result<void> addAddress(std::int32_t index, const CidrAddress& cidr);
  Result<void> deleteAddress(std::int32_t index, const CidrAddress& cidr);
  // Creates a link of the vlan kind and returns its index.
  Result<std::int32_t> createVLAN(std::string_view name, std::int32_t parentIndex, std::uint32_t mtu,
                                  std::uint16_t vlanId);
  Result<void> deleteLink(std::int32_t index);

 private:
  // Set once the kernel answers a lookup by name with EINVAL.
  std::atomic<bool> lookupByDump_{false};
};

}  // namespace corvane::netlink
