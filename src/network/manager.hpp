#pragma once
// The network manager: the interface inventory with traffic rates, link
// changes and the VLAN lifecycle, over rtnetlink.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "netlink/client.hpp"
#include "netlink/restore.hpp"
#include "network/inventory.hpp"
#include "network/metadata.hpp"
#include "network/types.hpp"

namespace corvane::network {

class Manager {
 public:
  explicit Manager(MetadataManager& mm);

  // Absent only when the kernel reports no link at all.
  Result<std::optional<std::vector<InterfaceInfo>>> ListInterfaces();
  Result<InterfaceInfo> GetInterface(std::string_view name);

  Result<void> SetInterfaceState(std::string_view name, bool up);
  Result<void> SetInterfaceMTU(std::string_view name, std::int64_t mtu);
  Result<void> AddInterfaceIP(std::string_view name, std::string_view cidr);
  Result<void> DeleteInterfaceIP(std::string_view name, std::string_view cidr);

  Result<InterfaceInfo> CreateVLAN(CreateVLANRequest req);
  Result<void> DeleteVLAN(std::string_view name);
  // Absent when there is no VLAN.
  Result<std::optional<std::vector<InterfaceInfo>>> ListVLANs();

  // The kernel's state in full and the changes that put it back, for
  // checkpoints; state, MTU and VLANs go through the operations above.
  Result<std::vector<netlink::Link>> DumpLinks();
  Result<std::vector<netlink::AddressDetail>> DumpAddressDetails();
  Result<std::vector<netlink::RouteDetail>> DumpRouteDetails();
  Result<void> AddAddressDetail(const netlink::AddressDetail& a);
  Result<void> DeleteAddressDetail(const netlink::AddressDetail& a);
  Result<void> AddRoute(const netlink::RouteDetail& r);

 private:
  using prevStat = RateSample;

  std::mutex mu_;
  MetadataManager& metadata_;
  std::map<std::string, prevStat, std::less<>> prevStats_;
  netlink::Client nl_;
};

// "%.0f B" below 1024, else "%.1f KB", "MB", ... with 1024-based units.
std::string formatBytes(double b);

}  // namespace corvane::network
