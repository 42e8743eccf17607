#pragma once
// Routes the operator adds to and deletes from the main table. They are
// installed with protocol static, which tells them apart from the kernel's,
// DHCP's and ifupdown's own, both for saving them and for a rollback.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/ip.hpp"

namespace corvane::system {

// One route as the operator names it: the same members add and delete it.
struct StaticRoute {
  IpAddress destination;  // the network, host bits clear
  int prefixLen = 0;      // 0 for the default route
  std::optional<IpAddress> gateway;
  std::string interface;  // empty when not given
  // The kernel's own default when not given: 0 for IPv4, 1024 for IPv6.
  std::optional<std::uint32_t> metric;
  // The gateway is on the interface's link although no address of the link
  // covers it (RTNH_F_ONLINK).
  bool onlink = false;
  // "default" with neither gateway nor family: IPv4 when added, and when
  // deleted the IPv6 default route too if there is no IPv4 one, since the
  // routing table writes both as "default".
  bool eitherFamily = false;

  int family() const { return destination.size == 4 ? 4 : 6; }
  std::uint32_t metricOrDefault() const { return metric.value_or(family() == 4 ? 0 : 1024); }
  // "10.9.0.0/24 via 10.1.0.2 dev eth1 metric 10" in messages; the
  // destination alone as the API writes it: "default" or "10.9.0.0/24".
  std::string destinationText() const;
  std::string describe() const;
};

// A body {"destination", "gateway", "interface", "metric", "onlink"} read
// strictly: an unknown member, a value of the wrong kind, a malformed
// address, host bits set, a gateway of the other family, neither gateway nor
// interface, or an IPv6 link-local gateway without its interface is refused
// naming the member ("destination: host bits set, the network is
// 10.9.0.0/24"). Whether the interface exists is for the kernel side.
Result<StaticRoute> decodeStaticRoute(std::string_view body);

// Installs the route (exclusive, protocol static). An unknown interface is
// invalid, a route that is there already a conflict, and so is a link that
// is down: the kernel takes no route through it.
Result<void> AddStaticRoute(const StaticRoute& route);
// Deletes the main-table route of that identity, whatever made it; notFound
// when there is none (in either family for a family-less default).
Result<void> DeleteStaticRoute(const StaticRoute& route);

}  // namespace corvane::system
