#pragma once
// Addresses: the RTM_NEWADDR record, its parser, and the builders of every
// address request.
#include <linux/netlink.h>

#include <cstdint>
#include <optional>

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

// A malformed message is an error value; a message without any address is
// no address.
Result<std::optional<Address>> parseAddress(const nlmsghdr& nlh);

// RTM_GETADDR dump of every address of both families.
Request buildAddressDump();
// RTM_NEWADDR (add, exclusive) or RTM_DELADDR.
Request buildAddressChange(bool add, std::int32_t index, const CidrAddress& cidr);

}  // namespace corvane::netlink
