#pragma once
// Routes: the RTM_NEWROUTE record, its parser, the dump request and the
// request that adds a route back.
#include <linux/netlink.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "netlink/socket.hpp"

namespace corvane::netlink {

// One next hop of a multipath route (RTA_MULTIPATH).
struct NextHop {
  std::int32_t oif = 0;      // rtnh_ifindex
  std::uint8_t flags = 0;    // rtnh_flags
  std::uint8_t weight = 0;   // rtnh_hops: the weight less one
  std::vector<std::uint8_t> gateway;  // RTA_GATEWAY, empty when absent
  friend bool operator==(const NextHop&, const NextHop&) = default;
};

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
  // RTA_MULTIPATH's hops, empty for a route with one next hop.
  std::vector<NextHop> nextHops;
  // Next hops buildRouteAdd cannot express (RTA_VIA, RTA_NH_ID, a hop with
  // more than a gateway, or a multipath attribute it cannot read); such a
  // route is reported, not added back.
  bool complexNextHop = false;
};

// A malformed message is an error value.
Result<Route> parseRoute(const nlmsghdr& nlh);

// RTM_GETROUTE dump of one family (AF_INET, AF_INET6 or AF_UNSPEC for all).
Request buildRouteDump(std::uint8_t family);
// RTA_MULTIPATH's payload: the hops, and whether each carried no more than
// a gateway; nullopt when malformed.
struct MultipathHops {
  std::vector<NextHop> hops;
  bool plain = true;
};
std::optional<MultipathHops> parseMultipath(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> buildMultipath(const std::vector<NextHop>& hops);

// RTM_NEWROUTE (exclusive) of a route as dumped.
Request buildRouteAdd(const Route& r);
// RTM_DELROUTE of that one route as dumped: its table, destination,
// gateway, output link, metric, protocol and type, any scope.
Request buildRouteDelete(const Route& r);

}  // namespace corvane::netlink
