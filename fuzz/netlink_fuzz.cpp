// The link, address and route parsers, the inventory's and the rollback's,
// over arbitrary bytes taken as one netlink message. Its length field is set
// to what arrived, as the socket layer guarantees before any parser runs.
#include <linux/netlink.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "netlink/address.hpp"
#include "netlink/link.hpp"
#include "netlink/route.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(nlmsghdr) || size > 1 << 16) return 0;
  // Exactly the message's size, so that a read past its end is caught.
  std::vector<std::uint32_t> words((size + 3) / 4);
  auto* bytes = reinterpret_cast<std::uint8_t*>(words.data());
  std::memcpy(bytes, data, size);
  auto* nlh = reinterpret_cast<nlmsghdr*>(bytes);
  nlh->nlmsg_len = static_cast<std::uint32_t>(size);

  (void)netlink::parseLink(*nlh);
  (void)netlink::parseAddress(*nlh);
  (void)netlink::parseRoute(*nlh);
  return 0;
}
