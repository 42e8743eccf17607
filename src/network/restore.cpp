// The network manager's side of checkpoints: full dumps and the changes a
// rollback makes that the API has no operation for.
#include <sys/socket.h>

#include "network/manager.hpp"

namespace corvane::network {

Result<std::vector<netlink::Link>> Manager::DumpLinks() { return nl_.dumpLinks(); }

Result<std::vector<netlink::AddressDetail>> Manager::DumpAddressDetails() {
  return nl_.dumpAddressDetails();
}

Result<std::vector<netlink::Route>> Manager::DumpRoutes() { return nl_.dumpRoutes(AF_UNSPEC); }

Result<void> Manager::AddAddressDetail(const netlink::AddressDetail& a) {
  const ChangeScope scope{*this};
  return nl_.addAddressDetail(a);
}

Result<void> Manager::DeleteAddressDetail(const netlink::AddressDetail& a) {
  const ChangeScope scope{*this};
  return nl_.deleteAddressDetail(a);
}

Result<void> Manager::AddRoute(const netlink::Route& r) { return nl_.addRoute(r); }

}  // namespace corvane::network
