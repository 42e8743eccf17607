/*
 * Carries out link, address and route operations as rtnetlink exchanges with the kernel. A dump
 * passes its request to collect, together with the reply type and the parser for it; a change goes
 * through runOnce, which reports only success or an error. Creations take a second step:
 * createNamed sends the request, then asks linkByName for the new index. The one state kept
 * between calls is lookupByDump_, which turns linkByName from single lookups to dumps once the
 * kernel has refused one.
 */
#include "netlink/client.hpp"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace corvane::netlink {
namespace {

// Opens a socket for this one request; it goes out of scope on return, so changes share no
// connection.
Result<void> runOnce(Request& req) {
  auto sock = Socket::open();
  if (!sock) return std::unexpected(sock.error());
  return sock->run(req);
}

Error linkNotFound() { return Error{"Link not found", ENODEV}; }

// Alternative names count too, so a search through a dump can find a link by a name too long for
// IFLA_IFNAME.
bool hasName(const Link& link, std::string_view name) {
  return link.name == name || std::ranges::find(link.altNames, name) != link.altNames.end();
}

}  // namespace

Result<std::vector<Link>> Client::dumpLinks() {
  Request req = buildLinkDump();
  return collect(req, RTM_NEWLINK, parseLink);
}

Result<std::vector<Address>> Client::dumpAddresses() {
  Request req = buildAddressDump();
  return collect(req, RTM_NEWADDR, parseAddress);
}

Result<std::vector<Route>> Client::dumpRoutes(std::uint8_t family) {
  Request req = buildRouteDump(family);
  return collect(req, RTM_NEWROUTE, parseRoute);
}

// Tries a single lookup first and searches a full dump if the kernel answers EINVAL. Both ways
// report a missing link with ENODEV; only the text differs.
Result<Link> Client::linkByName(std::string_view name) {
  // The flag guards no other data and only ever turns true, so relaxed order is enough: a thread
  // that reads a stale false just makes one more refused lookup.
  if (!lookupByDump_.load(std::memory_order_relaxed)) {
    // A zero byte would end the name early in the kernel, and no link name
    // is longer than an alternative name may be: neither can match.
    if (name.find('\0') != std::string_view::npos || name.size() > kMaxAltNameLen) {
      return std::unexpected(linkNotFound());
    }
    Request req = buildLinkGet(name);
    auto found = collect(req, RTM_NEWLINK, parseLink);
    if (found) {
      if (found->empty()) return std::unexpected(linkNotFound());
      if (found->size() > 1) return fail("More than one link found");
      return std::move(found->front());
    }
    if (found.error().code == ENODEV) return std::unexpected(linkNotFound());
    // Only EINVAL leads on to the dump; any other error goes back to the caller and leaves the
    // flag unset.
    if (found.error().code != EINVAL) return std::unexpected(found.error());
    // This kernel cannot look links up by name: match names from a dump.
    lookupByDump_.store(true, std::memory_order_relaxed);
  }
  auto links = dumpLinks();
  if (!links) return std::unexpected(links.error());
  for (Link& link : *links) {
    if (hasName(link, name)) return std::move(link);
  }
  return fail("Link " + std::string(name) + " not found", ENODEV);
}

Result<void> Client::setLinkUp(std::int32_t index, bool up) {
  Request req = buildSetLinkUp(index, up);
  return runOnce(req);
}

Result<void> Client::setLinkMTU(std::int32_t index, std::uint32_t mtu) {
  Request req = buildSetLinkMTU(index, mtu);
  return runOnce(req);
}

Result<void> Client::addAddress(std::int32_t index, const CidrAddress& cidr) {
  Request req = buildAddressChange(true, index, cidr);
  return runOnce(req);
}

Result<void> Client::deleteAddress(std::int32_t index, const CidrAddress& cidr) {
  Request req = buildAddressChange(false, index, cidr);
  return runOnce(req);
}

// Expects req to create a link of this same name with NLM_F_EXCL set, as the creation builders do.
Result<std::int32_t> Client::createNamed(std::string_view name, Request& req) {
  // The kernel would cut the name at a zero byte and make another link.
  if (name.find('\0') != std::string_view::npos) return std::unexpected(errnoError(EINVAL));
  // A failed creation, such as EEXIST for a name already taken, must return here: the cleanup
  // below deletes by name and would remove the link that was there before.
  if (auto r = runOnce(req); !r) return std::unexpected(r.error());
  auto link = linkByName(name);
  if (!link) {
    // Without its index the caller could not undo the creation; do it here.
    Request del = buildDeleteLinkByName(name);
    (void)runOnce(del);
    return std::unexpected(link.error());
  }
  return link->index;
}

Result<std::int32_t> Client::createBridge(std::string_view name, const BridgeOptions& o) {
  Request req = buildCreateBridge(name, o);
  return createNamed(name, req);
}

Result<std::int32_t> Client::createBond(std::string_view name, const BondOptions& o) {
  Request req = buildCreateBond(name, o);
  return createNamed(name, req);
}

Result<void> Client::setBridgeOptions(std::int32_t index, const BridgeOptions& o) {
  Request req = buildSetBridgeOptions(index, o);
  return runOnce(req);
}

Result<void> Client::setMaster(std::int32_t index, std::int32_t masterIndex) {
  Request req = buildSetMaster(index, masterIndex);
  return runOnce(req);
}

Result<std::int32_t> Client::createVLAN(std::string_view name, std::int32_t parentIndex, std::uint32_t mtu,
                                        std::uint16_t vlanId) {
  Request req = buildCreateVLAN(name, parentIndex, mtu, vlanId);
  return createNamed(name, req);
}

Result<void> Client::deleteLink(std::int32_t index) {
  Request req = buildDeleteLink(index);
  return runOnce(req);
}

Result<void> Client::addAddressAsDumped(const Address& a) {
  Request req = buildAddressAdd(a);
  return runOnce(req);
}

Result<void> Client::deleteAddressAsDumped(const Address& a) {
  Request req = buildAddressDelete(a);
  return runOnce(req);
}

Result<void> Client::addRoute(const Route& r) {
  Request req = buildRouteAdd(r);
  return runOnce(req);
}

Result<void> Client::deleteRoute(const Route& r) {
  Request req = buildRouteDelete(r);
  return runOnce(req);
}

}  // namespace corvane::netlink
