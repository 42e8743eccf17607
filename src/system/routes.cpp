#include "system/routes.hpp"

#include <sys/socket.h>

#include <unordered_map>

#include "common/ip.hpp"
#include "netlink/client.hpp"
#include "network/host.hpp"

namespace corvane::system {
namespace {

std::string addressText(const std::vector<std::uint8_t>& raw) {
  auto addr = IpAddress::fromBytes(raw);
  return addr ? addr->toString() : std::string();
}

}  // namespace

Result<std::optional<std::vector<RouteInfo>>> GetRoutingTable() {
  netlink::Client nl;
  // Without names the table is still worth showing: interfaces stay empty.
  const network::HostSnapshot host = network::ReadHost(nl, {network::kHostLinks | network::kHostRoutes});
  if (const auto* f = host.failed("routes")) return std::unexpected(f->error);
  std::unordered_map<std::int32_t, std::string> names;
  for (const auto& link : host.links) names.emplace(link.index, link.name);

  std::vector<RouteInfo> out;
  for (const auto& r : host.routes) {
    // Only IPv4 and IPv6 have an address text; other families a dump of all
    // of them returns (MPLS labels, say) are left out, not shown garbled.
    const int version = network::ipVersion(r);
    if (version == 0 || !network::inMainTable(r)) continue;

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
    info.Family = version;
    info.Scope = r.scope;
    info.Metric = r.priority.value_or(0);
    out.push_back(std::move(info));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace corvane::system
