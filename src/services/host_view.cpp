/*
 * Turns the network manager's inventory into the links that DHCP pools are checked against. The
 * returned function asks for the inventory on each call and holds the manager by reference, so the
 * manager must outlive it.
 */
#include "services/host_view.hpp"

#include "common/ip.hpp"
#include "network/manager.hpp"

namespace corvane::services {

LinkSource linksOf(network::Manager& netMgr) {
  return [&netMgr]() -> Result<std::vector<Link>> {
    auto inv = netMgr.Inventory();
    if (!inv) return std::unexpected(inv.error());
    std::vector<Link> out;
    const auto& list = **inv;
    // An inventory without a list means no links, not an error.
    if (!list) return out;
    for (const network::InterfaceInfo& info : *list) {
      Link link{info.Name, {}};
      static const std::vector<std::string> none;
      for (const std::string& a : info.IPv4 ? *info.IPv4 : none) {
        // Text that does not parse is left out without failing the link.
        auto cidr = parseCidr(a);
        if (cidr && cidr->addr.isV4()) link.ipv4.push_back({toV4(cidr->addr), cidr->prefixLen});
      }
      for (const std::string& a : info.IPv6 ? *info.IPv6 : none) {
        auto cidr = parseCidr(a);
        if (cidr && !cidr->addr.isV4()) link.ipv6.push_back({cidr->addr, cidr->prefixLen});
      }
      out.push_back(std::move(link));
    }
    return out;
  };
}

}  // namespace corvane::services
