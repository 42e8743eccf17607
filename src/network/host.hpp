#pragma once
// The host as the kernel shows it at one moment: its links, addresses and
// routes read through one client into one value, and the rules that sort
// those records, each named once.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/ip.hpp"
#include "netlink/address.hpp"
#include "netlink/link.hpp"
#include "netlink/route.hpp"

namespace corvane::netlink {
class Client;
}  // namespace corvane::netlink

namespace corvane::network {

// Which dumps a reading takes.
enum HostPart : unsigned { kHostLinks = 1, kHostAddresses = 2, kHostRoutes = 4, kHostAll = 7 };

struct HostQuery {
  unsigned parts = kHostAll;
  std::uint8_t routeFamily = AF_UNSPEC;  // AF_INET, AF_INET6 or both
};

struct HostSnapshot {
  // A part asked for that the kernel would not list; its list stays empty.
  struct Failure {
    std::string_view part;  // "links", "addresses" or "routes"
    Error error;
  };

  std::vector<netlink::Link> links;
  std::vector<netlink::Address> addresses;  // the kernel's order, both families
  std::vector<netlink::Route> routes;       // every table
  std::vector<Failure> failures;            // in the order read

  const Failure* failed(std::string_view part) const;
  const Failure* firstFailure() const { return failures.empty() ? nullptr : &failures.front(); }
  // The name of the link with that index; empty when there is none.
  std::string nameOf(std::int32_t index) const;
};

// Links first, then addresses, then routes, each in one dump; a part that
// fails is named in failures and the others are still read.
HostSnapshot ReadHost(netlink::Client& nl, HostQuery query = {});

// The kernel's kind of an 802.1Q link: the only kind a VLAN can be made
// again as.
inline constexpr std::string_view kVlanKind = "vlan";
inline bool isVlanKind(std::string_view kind) { return kind == kVlanKind; }

// The inventory's rule: a link of the vlan kind, or one whose name is a
// parent's name, one dot and a VLAN ID ("eth0.100").
struct VlanName {
  std::string parent;
  std::int64_t id = 0;
};
std::optional<VlanName> vlanFromName(std::string_view name);
bool isVlan(const netlink::Link& link);

// The deletion's looser rule: a link of the vlan kind or any name with a
// dot in it may be deleted as a VLAN.
bool deletableAsVlan(const netlink::Link& link);

// A route of the main table that the kernel did not clone from it (a
// cached exception such as a learnt MTU).
bool inMainTable(const netlink::Route& r);

// 4 or 6 from the route's own family; 0 for any other family.
int ipVersion(const netlink::Route& r);

// fe80::/10.
bool isLinkLocal(const IpAddress& ip);
// A link-local address the kernel made by itself when IPv6 came up on the
// link (IFA_PROTO, since Linux 5.18): it comes and goes with the link.
bool isKernelLinkLocal(const netlink::Address& a);

// The prefix length the inventory shows: the message's, except for an
// address the kernel sent as IFA_LOCAL apart from an equal IFA_ADDRESS (a
// point-to-point address, whose prefix is the peer's network, or an IPv6
// message with IFA_LOCAL), which is a host address of full length.
int shownPrefixLen(const netlink::Address& a);

}  // namespace corvane::network
