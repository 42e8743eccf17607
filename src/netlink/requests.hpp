#pragma once
// One builder per kind of rtnetlink request. They only fill a buffer, so
// the bytes of each request can be checked without a socket.
#include <cstdint>
#include <string_view>

#include "common/ip.hpp"
#include "netlink/socket.hpp"

namespace corvane::netlink {

// RTM_GETLINK dump of every link, with VF data (IFLA_EXT_MASK).
Request buildLinkDump();
// RTM_GETADDR dump of every address of both families.
Request buildAddressDump();
// RTM_GETLINK of one link by IFLA_IFNAME, or IFLA_ALT_IFNAME past 15 bytes.
Request buildLinkGet(std::string_view name);
Request buildSetLinkUp(std::int32_t index, bool up);
Request buildSetLinkMTU(std::int32_t index, std::uint32_t mtu);
// RTM_NEWADDR (add, exclusive) or RTM_DELADDR.
Request buildAddressChange(bool add, std::int32_t index, const CidrAddress& cidr);
Request buildCreateVLAN(std::string_view name, std::int32_t parentIndex, std::uint32_t mtu, std::uint16_t vlanId);
Request buildDeleteLink(std::int32_t index);
Request buildDeleteLinkByName(std::string_view name);

}  // namespace corvane::netlink
