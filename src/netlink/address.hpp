#pragma once
// Addresses: the RTM_NEWADDR record, its parser, and the builders of every
// address request.
#include <linux/netlink.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/ip.hpp"
#include "netlink/socket.hpp"

namespace corvane::netlink {

// One RTM_NEWADDR message, with every field that adding the address back
// takes. prefixLen is the message's: for a point-to-point address it is the
// length of the peer's network (the kernel routes that network to the
// peer), so it is kept as sent and the inventory shows such an address as
// a host address (see network/host.hpp).
struct Address {
  std::int32_t index = 0;
  std::uint8_t family = 0;
  std::uint8_t prefixLen = 0;
  std::uint8_t scope = 0;
  std::uint32_t flags = 0;        // IFA_FLAGS, else ifa_flags
  std::uint8_t proto = 0;         // IFA_PROTO: who made it (IFAPROT_*), 0 when unsaid
  IpAddress local;                // the link's own address: IFA_LOCAL, else IFA_ADDRESS
  std::optional<IpAddress> peer;  // IFA_ADDRESS when it differs from IFA_LOCAL
  std::optional<IpAddress> broadcast;
  std::string label;         // IFA_LABEL (IPv4 only)
  bool localSent = false;    // the message carried IFA_LOCAL
  bool addressSent = false;  // the message carried IFA_ADDRESS
};

// A malformed message is an error value; a message without any address is
// no address.
Result<std::optional<Address>> parseAddress(const nlmsghdr& nlh);

// RTM_GETADDR dump of every address of both families.
Request buildAddressDump();
// RTM_NEWADDR (add, exclusive) or RTM_DELADDR.
Request buildAddressChange(bool add, std::int32_t index, const CidrAddress& cidr);
// RTM_NEWADDR (exclusive) with local, peer, broadcast, label, scope and flags.
Request buildAddressAdd(const Address& a);
// RTM_DELADDR of the address with that local, peer and prefix length.
Request buildAddressDelete(const Address& a);

}  // namespace corvane::netlink
