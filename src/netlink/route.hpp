#pragma once
// Routes: the RTM_NEWROUTE record, its parser, and the dump request.
#include <linux/netlink.h>

#include <cstdint>
#include <vector>

#include "common/error.hpp"
#include "netlink/socket.hpp"

namespace corvane::netlink {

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

// A malformed message is an error value.
Result<Route> parseRoute(const nlmsghdr& nlh);

// RTM_GETROUTE dump of one family (AF_INET, AF_INET6 or AF_UNSPEC for all).
Request buildRouteDump(std::uint8_t family);

}  // namespace corvane::netlink
