// The network manager's side of checkpoints: the host in one reading and
// the changes a rollback makes that the API has no operation for.
#include "network/manager.hpp"

namespace corvane::network {

HostSnapshot Manager::Host(HostQuery query) { return ReadHost(nl_, query); }

Result<void> Manager::AddAddressAsDumped(const netlink::Address& a) {
  const ChangeScope scope{*this};
  return nl_.addAddressAsDumped(a);
}

Result<void> Manager::DeleteAddressAsDumped(const netlink::Address& a) {
  const ChangeScope scope{*this};
  return nl_.deleteAddressAsDumped(a);
}

Result<void> Manager::AddRoute(const netlink::Route& r) { return nl_.addRoute(r); }

Result<void> Manager::DeleteRoute(const netlink::Route& r) { return nl_.deleteRoute(r); }

}  // namespace corvane::network
