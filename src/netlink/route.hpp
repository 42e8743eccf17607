#pragma once
// Routes: the RTM_NEWROUTE record, its parser, the dump request and the
// request that adds a route back.
#include <linux/netlink.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/error.hpp"
#include "netlink/socket.hpp"

namespace corvane::netlink {

// One RTM_NEWROUTE message: what the routing table shows, and what adding
// the route back takes (checkpoints).
struct Route {
  std::uint8_t family = 0;
  std::uint8_t dstLen = 0;
  std::uint8_t srcLen = 0;
  std::uint8_t tos = 0;
  std::uint8_t protocol = 0;
  std::uint8_t scope = 0;
  std::uint8_t type = 0;
  std::uint32_t table = 0;  // RTA_TABLE, else rtm_table
  std::uint32_t flags = 0;  // rtm_flags (RTM_F_CLONED)
  // RTA_DST, RTA_SRC, RTA_GATEWAY and RTA_PREFSRC as sent
  std::vector<std::uint8_t> dst, src, gateway, prefsrc;
  // RTA_VIA's address when the next hop is of another family (an IPv4 route
  // via an IPv6 neighbour, RFC 5549); empty otherwise.
  std::vector<std::uint8_t> via;
  std::int32_t oif = 0;  // RTA_OIF, 0 when absent
  bool hasOif = false;
  std::optional<std::uint32_t> priority;
  std::vector<std::uint8_t> metrics;  // RTA_METRICS' nested payload as sent
  // Next hops buildRouteAdd cannot express (RTA_MULTIPATH, RTA_VIA,
  // RTA_NH_ID); such a route is reported, not added back.
  bool complexNextHop = false;
};

// A malformed message is an error value.
Result<Route> parseRoute(const nlmsghdr& nlh);

// RTM_GETROUTE dump of one family (AF_INET, AF_INET6 or AF_UNSPEC for all).
Request buildRouteDump(std::uint8_t family);
// RTM_NEWROUTE (exclusive) of a route as dumped.
Request buildRouteAdd(const Route& r);

}  // namespace corvane::netlink
