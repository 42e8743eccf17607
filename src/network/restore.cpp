// The network manager's side of checkpoints: full dumps and the changes a
// rollback makes that the API has no operation for.
#include "network/manager.hpp"

namespace corvane::network {

Result<std::vector<netlink::Link>> Manager::DumpLinks() { return nl_.dumpLinks(); }

Result<std::vector<netlink::AddressDetail>> Manager::DumpAddressDetails() {
  return netlink::dumpAddressDetails();
}

Result<std::vector<netlink::RouteDetail>> Manager::DumpRouteDetails() { return netlink::dumpRouteDetails(); }

Result<void> Manager::AddAddressDetail(const netlink::AddressDetail& a) {
  const ChangeScope scope{*this};
  return netlink::addAddressDetail(a);
}

Result<void> Manager::DeleteAddressDetail(const netlink::AddressDetail& a) {
  const ChangeScope scope{*this};
  return netlink::deleteAddressDetail(a);
}

Result<void> Manager::AddRoute(const netlink::RouteDetail& r) { return netlink::addRoute(r); }

}  // namespace corvane::network
