#include "netlink/address.hpp"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <span>

#include "netlink/attrs.hpp"

namespace corvane::netlink {
namespace {

bool validAddrAttr(const nlattr* a) {
  switch (mnl_attr_get_type(a)) {
    case IFA_ADDRESS:
    case IFA_LOCAL: {
      auto len = mnl_attr_get_payload_len(a);
      return len == 4 || len == 16;
    }
    default:
      return true;
  }
}

// Only after validAddrAttr passed it: the size is one IpAddress takes.
IpAddress ipOf(const nlattr* a) {
  const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(a));
  return *IpAddress::fromBytes({p, mnl_attr_get_payload_len(a)});
}

}  // namespace

Result<std::optional<Address>> parseAddress(const nlmsghdr& nlh) {
  AttrTable<IFA_MAX> tb{.valid = validAddrAttr};
  const auto* ifa = parseMessage<ifaddrmsg>(nlh, tb);
  if (ifa == nullptr) return fail("malformed address message", EBADMSG);

  const nlattr* address = tb.at[IFA_ADDRESS];
  const nlattr* local = tb.at[IFA_LOCAL];
  Address out;
  out.index = static_cast<std::int32_t>(ifa->ifa_index);
  if (local != nullptr) {
    IpAddress l = ipOf(local);
    // IFA_ADDRESS is the peer of an IPv4 point-to-point address (and of any
    // IPv6 address that carries IFA_LOCAL); the link's own address is local.
    if (ifa->ifa_family == AF_INET && address != nullptr) {
      IpAddress a = ipOf(address);
      if (a.size == l.size && a.bytes == l.bytes) {
        out.addr = a;
        out.prefixLen = ifa->ifa_prefixlen;
        return out;
      }
    }
    out.addr = l;
    out.prefixLen = l.size * 8;
    return out;
  }
  if (address == nullptr) return std::optional<Address>{};
  out.addr = ipOf(address);
  out.prefixLen = ifa->ifa_prefixlen;
  return out;
}

Request buildAddressDump() {
  Request req(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP);
  req.familyHeader<ifaddrmsg>()->ifa_family = AF_UNSPEC;
  return req;
}

Request buildAddressChange(bool add, std::int32_t index, const CidrAddress& cidr) {
  Request req(add ? RTM_NEWADDR : RTM_DELADDR,
              add ? NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE : NLM_F_REQUEST | NLM_F_ACK);
  const bool v4 = cidr.addr.isV4();
  auto* ifa = req.familyHeader<ifaddrmsg>();
  ifa->ifa_family = v4 ? AF_INET : AF_INET6;
  ifa->ifa_prefixlen = static_cast<std::uint8_t>(cidr.prefixLen);
  ifa->ifa_index = static_cast<std::uint32_t>(index);
  if (v4) {
    auto bytes = cidr.addr.v4();
    req.putBytes(IFA_LOCAL, bytes);
    req.putBytes(IFA_ADDRESS, bytes);
    // /31 and /32 have no broadcast address (RFC 3021).
    if (cidr.prefixLen <= 30) {
      std::uint32_t host = cidr.prefixLen == 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> cidr.prefixLen);
      for (int i = 0; i < 4; ++i) bytes[3 - i] |= static_cast<std::uint8_t>(host >> (8 * i));
      req.putBytes(IFA_BROADCAST, bytes);
    }
    if (!cidr.label.empty()) req.putStringZ(IFA_LABEL, cidr.label);
  } else {
    std::span<const std::uint8_t> bytes(cidr.addr.bytes.data(), 16);
    req.putBytes(IFA_LOCAL, bytes);
    req.putBytes(IFA_ADDRESS, bytes);
  }
  return req;
}

}  // namespace corvane::netlink
