#pragma once
// What a rollback needs beyond the inventory: addresses and routes with every
// field that adding them back takes, and the requests that add them.
#include <linux/netlink.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/ip.hpp"
#include "netlink/socket.hpp"

namespace corvane::netlink {

// One RTM_NEWADDR message in full.
struct AddressDetail {
  std::int32_t index = 0;
  std::uint8_t family = 0;
  std::uint8_t prefixLen = 0;
  std::uint8_t scope = 0;
  std::uint32_t flags = 0;        // IFA_FLAGS, else ifa_flags
  IpAddress local;                // the link's own address
  std::optional<IpAddress> peer;  // the other end of a point-to-point address
  std::optional<IpAddress> broadcast;
  std::string label;  // IFA_LABEL (IPv4 only)
};

// One RTM_NEWROUTE message with what re-adding it takes.
struct RouteDetail {
  std::uint8_t family = 0;
  std::uint8_t dstLen = 0;
  std::uint8_t srcLen = 0;
  std::uint8_t tos = 0;
  std::uint8_t protocol = 0;
  std::uint8_t scope = 0;
  std::uint8_t type = 0;
  std::uint32_t flags = 0;  // rtm_flags
  std::uint32_t table = 0;  // RTA_TABLE, else rtm_table
  std::vector<std::uint8_t> dst, src, gateway, prefsrc;
  std::int32_t oif = 0;  // 0 when absent
  std::optional<std::uint32_t> priority;
  std::vector<std::uint8_t> metrics;  // RTA_METRICS' nested payload as sent
  // Next hops the request below cannot express (RTA_MULTIPATH, RTA_VIA,
  // RTA_NH_ID); such a route is reported, not re-added.
  bool complexNextHop = false;
};

Result<std::optional<AddressDetail>> parseAddressDetail(const nlmsghdr& nlh);
Result<RouteDetail> parseRouteDetail(const nlmsghdr& nlh);

// RTM_NEWADDR (exclusive) with local, peer, broadcast, label, scope and flags.
Request buildAddressAdd(const AddressDetail& a);
// RTM_DELADDR of the address with that local, peer and prefix length.
Request buildAddressDelete(const AddressDetail& a);
// RTM_NEWROUTE (exclusive) of a route as dumped.
Request buildRouteAdd(const RouteDetail& r);

Result<std::vector<AddressDetail>> dumpAddressDetails();
// Routes of both families in every table.
Result<std::vector<RouteDetail>> dumpRouteDetails();
Result<void> addAddressDetail(const AddressDetail& a);
Result<void> deleteAddressDetail(const AddressDetail& a);
Result<void> addRoute(const RouteDetail& r);

}  // namespace corvane::netlink
