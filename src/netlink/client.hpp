#pragma once
// The rtnetlink client: one function per operation over the plain records
// of link.hpp, address.hpp and route.hpp. Nothing above src/netlink sees an
// nlattr.
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/ip.hpp"
#include "netlink/address.hpp"
#include "netlink/link.hpp"
#include "netlink/route.hpp"

namespace corvane::netlink {

class Client {
 public:
  Result<std::vector<Link>> dumpLinks();
  // Every address of the host, both families, in the kernel's order.
  Result<std::vector<Address>> dumpAddresses();
  // Routes of one family (AF_INET, AF_INET6 or AF_UNSPEC for all).
  Result<std::vector<Route>> dumpRoutes(std::uint8_t family);

  // Lookup by name: "Link not found", "More than one link found", or after
  // the kernel refused lookups by name, "Link %s not found".
  Result<Link> linkByName(std::string_view name);

  Result<void> setLinkUp(std::int32_t index, bool up);
  Result<void> setLinkMTU(std::int32_t index, std::uint32_t mtu);
  Result<void> addAddress(std::int32_t index, const CidrAddress& cidr);
  Result<void> deleteAddress(std::int32_t index, const CidrAddress& cidr);
  // Creates a link of the vlan kind and returns its index.
  Result<std::int32_t> createVLAN(std::string_view name, std::int32_t parentIndex, std::uint32_t mtu,
                                  std::uint16_t vlanId);
  Result<void> deleteLink(std::int32_t index);
  // Create a bridge or a bond and return its index.
  Result<std::int32_t> createBridge(std::string_view name, const BridgeOptions& o);
  Result<std::int32_t> createBond(std::string_view name, const BondOptions& o);
  Result<void> setBridgeOptions(std::int32_t index, const BridgeOptions& o);
  // masterIndex 0 releases the link.
  Result<void> setMaster(std::int32_t index, std::int32_t masterIndex);

  // What checkpoints need beyond the above: the changes that put
  // addresses and routes back as they were dumped.
  Result<void> addAddressAsDumped(const Address& a);
  Result<void> deleteAddressAsDumped(const Address& a);
  Result<void> addRoute(const Route& r);
  Result<void> deleteRoute(const Route& r);

 private:
  // Sends a creation of the link name and looks up its index.
  Result<std::int32_t> createNamed(std::string_view name, Request& req);
  // Set once the kernel answers a lookup by name with EINVAL.
  std::atomic<bool> lookupByDump_{false};
};

}  // namespace corvane::netlink
