/*
 * Translates between rtnetlink address messages and Address values. parseAddress reads one
 * message, with attribute lengths checked before any value is taken; the builders only assemble a
 * Request and leave sending to the caller. buildAddressChange starts from a plain CIDR and works
 * out the broadcast itself, while buildAddressAdd and buildAddressDelete take a full Address, so a
 * parsed one can be removed and later put back.
 */
#include "netlink/address.hpp"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "netlink/attrs.hpp"

namespace corvane::netlink {
namespace {


// Flags an address may be added with; the others are the kernel's own
// (tentative, deprecated, permanent...).
constexpr std::uint32_t kSettableAddressFlags =
    IFA_F_NODAD | IFA_F_HOMEADDRESS | IFA_F_MANAGETEMPADDR | IFA_F_NOPREFIXROUTE | IFA_F_MCAUTOJOIN;

// mnl_attr_get_u32 and mnl_attr_get_u8 read the payload without looking at its length, so the
// sizes are checked here first.
bool validAddrAttr(const nlattr* a) {
  switch (mnl_attr_get_type(a)) {
    case IFA_ADDRESS:
    case IFA_LOCAL: {
      auto len = mnl_attr_get_payload_len(a);
      return len == 4 || len == 16;
    }
    case IFA_FLAGS:
      return isType(a, MNL_TYPE_U32);
    case IFA_PROTO:
      return isType(a, MNL_TYPE_U8);
    default:
      return true;
  }
}

// nullopt for no attribute, or one of a length no family has.
std::optional<IpAddress> optionalIp(const nlattr* a) {
  if (a == nullptr) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(a));
  return IpAddress::fromBytes({p, mnl_attr_get_payload_len(a)});
}

std::span<const std::uint8_t> rawOf(const IpAddress& ip) { return {ip.bytes.data(), ip.size}; }

// Comparing sizes first keeps an IPv4 address from matching an IPv6 one and limits memcmp to the
// bytes in use.
bool sameIp(const IpAddress& a, const IpAddress& b) {
  return a.size == b.size && std::memcmp(a.bytes.data(), b.bytes.data(), a.size) == 0;
}

}  // namespace

Result<std::optional<Address>> parseAddress(const nlmsghdr& nlh) {
  AttrTable<IFA_MAX> tb{.valid = validAddrAttr};
  const auto* ifa = parseMessage<ifaddrmsg>(nlh, tb);
  if (ifa == nullptr) return fail("malformed address message", EBADMSG);
  auto address = optionalIp(tb.at[IFA_ADDRESS]);
  auto local = optionalIp(tb.at[IFA_LOCAL]);
  // This is a success holding an empty optional, so callers must test both the Result and the
  // optional inside it.
  if (!address && !local) return std::optional<Address>{};

  Address d;
  d.index = static_cast<std::int32_t>(ifa->ifa_index);
  d.family = ifa->ifa_family;
  d.prefixLen = ifa->ifa_prefixlen;
  d.scope = ifa->ifa_scope;
  // The header field has only 8 bits; IFA_FLAGS carries all 32 and therefore wins when present.
  d.flags = tb.at[IFA_FLAGS] != nullptr ? mnl_attr_get_u32(tb.at[IFA_FLAGS]) : ifa->ifa_flags;
  if (tb.at[IFA_PROTO] != nullptr) d.proto = mnl_attr_get_u8(tb.at[IFA_PROTO]);
  // IFA_LOCAL is the link's own address; an IFA_ADDRESS that differs from it
  // is the peer of a point-to-point address.
  d.local = local ? *local : *address;
  if (local && address && !sameIp(*local, *address)) d.peer = *address;
  if (auto b = optionalIp(tb.at[IFA_BROADCAST])) d.broadcast = *b;
  if (tb.at[IFA_LABEL] != nullptr) d.label = attrString(tb.at[IFA_LABEL]);
  d.localSent = local.has_value();
  d.addressSent = address.has_value();
  return d;
}

Request buildAddressDump() {
  Request req(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP);
  req.familyHeader<ifaddrmsg>()->ifa_family = AF_UNSPEC;
  return req;
}

Request buildAddressChange(bool add, std::int32_t index, const CidrAddress& cidr) {
  // NLM_F_EXCL makes adding an address that already exists fail instead of changing it.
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
    // IPv6 has no broadcast, so local and address are all it takes.
    std::span<const std::uint8_t> bytes(cidr.addr.bytes.data(), 16);
    req.putBytes(IFA_LOCAL, bytes);
    req.putBytes(IFA_ADDRESS, bytes);
  }
  return req;
}

Request buildAddressAdd(const Address& a) {
  Request req(RTM_NEWADDR, NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE);
  auto* ifa = req.familyHeader<ifaddrmsg>();
  ifa->ifa_family = a.family;
  ifa->ifa_prefixlen = a.prefixLen;
  ifa->ifa_scope = a.scope;
  ifa->ifa_index = static_cast<std::uint32_t>(a.index);
  req.putBytes(IFA_LOCAL, rawOf(a.local));
  // An address without a peer repeats local here, the same form buildAddressChange sends.
  req.putBytes(IFA_ADDRESS, rawOf(a.peer ? *a.peer : a.local));
  if (a.broadcast) req.putBytes(IFA_BROADCAST, rawOf(*a.broadcast));
  if (!a.label.empty()) req.putStringZ(IFA_LABEL, a.label);
  // Parsed flags of 0x82, permanent and nodad, are sent as 0x02; if nothing settable remains, the
  // attribute is left out.
  if (std::uint32_t flags = a.flags & kSettableAddressFlags) req.putU32(IFA_FLAGS, flags);
  return req;
}

Request buildAddressDelete(const Address& a) {
  Request req(RTM_DELADDR, NLM_F_REQUEST | NLM_F_ACK);
  auto* ifa = req.familyHeader<ifaddrmsg>();
  ifa->ifa_family = a.family;
  ifa->ifa_prefixlen = a.prefixLen;
  ifa->ifa_index = static_cast<std::uint32_t>(a.index);
  // Local, peer and prefix length pick out the address. The label stays out because the kernel
  // would require it to match as well.
  req.putBytes(IFA_LOCAL, rawOf(a.local));
  req.putBytes(IFA_ADDRESS, rawOf(a.peer ? *a.peer : a.local));
  return req;
}

}  // namespace corvane::netlink
