#include "system/routes.hpp"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <unordered_map>

#include "common/ip.hpp"
#include "netlink/client.hpp"

namespace corvane::system {
namespace {

std::string addressText(const std::vector<std::uint8_t>& raw) {
  auto addr = IpAddress::fromBytes(raw);
  return addr ? addr->toString() : std::string();
}

}  // namespace

Result<std::optional<std::vector<RouteInfo>>> GetRoutingTable() {
  netlink::Client nl;
  auto routes = nl.dumpRoutes(AF_UNSPEC);
  if (!routes) return std::unexpected(routes.error());

  // Without names the table is still worth showing: interfaces stay empty.
  std::unordered_map<std::int32_t, std::string> names;
  if (auto links = nl.dumpLinks()) {
    for (auto& link : *links) names.emplace(link.index, std::move(link.name));
  }

  std::vector<RouteInfo> out;
  for (const auto& r : *routes) {
    // Only IPv4 and IPv6 have an address text; other families a dump of all
    // of them returns (MPLS labels, say) are left out, not shown garbled.
    if (r.family != AF_INET && r.family != AF_INET6) continue;
    if (r.table != RT_TABLE_MAIN || (r.flags & RTM_F_CLONED) != 0) continue;

    RouteInfo info;
    if (r.dstLen == 0) {
      info.Destination = "default";
    } else if (auto dst = IpAddress::fromBytes(r.dst)) {
      info.Destination = formatPrefix(*dst, r.dstLen);
    }
    // An IPv4 route may name an IPv6 next hop (RTA_VIA, RFC 5549).
    info.Gateway = !r.gateway.empty() ? addressText(r.gateway) : addressText(r.via);
    if (r.hasOif) {
      if (auto it = names.find(r.oif); it != names.end()) info.Interface = it->second;
    }
    info.Protocol = r.protocol;
    info.Scope = r.scope;
    out.push_back(std::move(info));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace corvane::system
