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

// One RTM_NEWADDR message, reduced to the address the inventory shows.
struct Address {
  std::int32_t index = 0;
  IpAddress addr;
  int prefixLen = 0;
};

// One RTM_NEWADDR message in full, with every field that adding the address
// back takes (checkpoints).
struct AddressDetail {
  std::int32_t index = 0;
  std::uint8_t family = 0;
  std::uint8_t prefixLen = 0;
  std::uint8_t scope = 0;
  std::uint32_t flags = 0;        // IFA_FLAGS, else ifa_flags
  std::uint8_t proto = 0;         // IFA_PROTO: who made it (IFAPROT_*), 0 when unsaid
  IpAddress local;                // the link's own address
  std::optional<IpAddress> peer;  // the other end of a point-to-point address
  std::optional<IpAddress> broadcast;
  std::string label;  // IFA_LABEL (IPv4 only)
};

// A malformed message is an error value; a message without any address is
// no address.
Result<std::optional<Address>> parseAddress(const nlmsghdr& nlh);
Result<std::optional<AddressDetail>> parseAddressDetail(const nlmsghdr& nlh);

// RTM_GETADDR dump of every address of both families.
Request buildAddressDump();
// RTM_NEWADDR (add, exclusive) or RTM_DELADDR.
Request buildAddressChange(bool add, std::int32_t index, const CidrAddress& cidr);
// RTM_NEWADDR (exclusive) with local, peer, broadcast, label, scope and flags.
Request buildAddressAdd(const AddressDetail& a);
// RTM_DELADDR of the address with that local, peer and prefix length.
Request buildAddressDelete(const AddressDetail& a);

}  // namespace corvane::netlink
