/*
 * Builds the two callbacks through which the firewall reads the host: one turns the network
 * inventory into links with roles and addresses, the other turns the routing table into routes.
 * Each call asks again, as nothing is kept here, and an error is handed on unchanged.
 */
#include "firewall/host_view.hpp"

#include "network/manager.hpp"
#include "system/routes.hpp"

namespace corvane::firewall {

// The links callback holds netMgr by reference, so the manager must outlive the returned Host.
Host hostOf(network::Manager& netMgr) {
  Host host;
  host.links = [&netMgr]() -> Result<std::vector<Link>> {
    auto inv = netMgr.Inventory();
    if (!inv) return std::unexpected(inv.error());
    std::vector<Link> out;
    if (const auto& list = **inv) {
      for (const auto& info : *list) {
        Link l{info.Name, info.Role, {}};
        // IPv4 addresses come before IPv6 ones, and a family that is not set adds none.
        for (const auto* family : {&info.IPv4, &info.IPv6})
          if (*family) l.addresses.insert(l.addresses.end(), (*family)->begin(), (*family)->end());
        out.push_back(std::move(l));
      }
    }
    return out;
  };
  host.routes = []() -> Result<std::vector<Route>> {
    auto table = system::GetRoutingTable();
    if (!table) return std::unexpected(table.error());
    std::vector<Route> out;
    if (*table) {
      // The family is the route's own: an IPv4 route may have an IPv6 next
      // hop (RFC 5549).
      for (auto& r : **table) out.push_back({std::move(r.Destination), std::move(r.Interface), r.Family});
    }
    return out;
  };
  return host;
}

}  // namespace corvane::firewall
