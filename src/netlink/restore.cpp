/*
 * Reads addresses and routes in enough detail to add them again, and builds the requests that do
 * so. The dump functions pass each reply through a parser into a plain record; the add and delete
 * functions turn such a record back into a request and send it with runChange. Parsers keep the
 * flags as the kernel reports them, and the builders drop those that a request may not set. No
 * state is kept between calls.
 */
#include "netlink/restore.hpp"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "netlink/address.hpp"
#include "netlink/attrs.hpp"
#include "netlink/route.hpp"

namespace corvane::netlink {
namespace {

// Flags an address may be added with; the others are the kernel's own
// (tentative, deprecated, permanent...).
constexpr std::uint32_t kSettableAddressFlags =
    IFA_F_NODAD | IFA_F_HOMEADDRESS | IFA_F_MANAGETEMPADDR | IFA_F_NOPREFIXROUTE | IFA_F_MCAUTOJOIN;

// An address attribute of a length no family has fails the message, as in
// the inventory's parser; a broadcast of such a length is left out.
bool validAddressDetailAttr(const nlattr* a) {
  switch (mnl_attr_get_type(a)) {
    case IFA_ADDRESS:
    case IFA_LOCAL: {
      auto len = mnl_attr_get_payload_len(a);
      return len == 4 || len == 16;
    }
    case IFA_FLAGS:
      return isType(a, MNL_TYPE_U32);
    default:
      return true;
  }
}

// Only these three are read as numbers. The others are copied as raw bytes or merely tested for
// presence, so their shape is not checked.
bool validRouteDetailAttr(const nlattr* a) {
  switch (mnl_attr_get_type(a)) {
    case RTA_TABLE:
    case RTA_OIF:
    case RTA_PRIORITY:
      return isType(a, MNL_TYPE_U32);
    default:
      return true;
  }
}

// nullopt for no attribute, or one of a length no family has.
std::optional<IpAddress> ipOf(const nlattr* a) {
  if (a == nullptr) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(a));
  return IpAddress::fromBytes({p, mnl_attr_get_payload_len(a)});
}

// A view of the bytes in use, not a copy: ip must outlive it.
std::span<const std::uint8_t> rawOf(const IpAddress& ip) { return {ip.bytes.data(), ip.size}; }

// The sizes are compared first, so addresses of different families never match and memcmp stays
// within the bytes both have in use.
bool sameIp(const IpAddress& a, const IpAddress& b) {
  return a.size == b.size && std::memcmp(a.bytes.data(), b.bytes.data(), a.size) == 0;
}

Result<void> runChange(Request& req) {
  auto sock = Socket::open();
  if (!sock) return std::unexpected(sock.error());
  return sock->run(req);
}

}  // namespace

// Has three outcomes: an error for a malformed message, an empty optional for one that carries no
// address, which is no error, and otherwise the record.
Result<std::optional<AddressDetail>> parseAddressDetail(const nlmsghdr& nlh) {
  AttrTable<IFA_MAX> tb{.valid = validAddressDetailAttr};
  const auto* ifa = parseMessage<ifaddrmsg>(nlh, tb);
  if (ifa == nullptr) return fail("malformed address message", EBADMSG);
  auto address = ipOf(tb.at[IFA_ADDRESS]);
  auto local = ipOf(tb.at[IFA_LOCAL]);
  if (!address && !local) return std::optional<AddressDetail>{};

  AddressDetail d;
  d.index = static_cast<std::int32_t>(ifa->ifa_index);
  d.family = ifa->ifa_family;
  d.prefixLen = ifa->ifa_prefixlen;
  d.scope = ifa->ifa_scope;
  // ifa_flags has 8 bits, so flags such as IFA_F_NOPREFIXROUTE (0x200) only arrive in IFA_FLAGS,
  // which therefore takes precedence.
  d.flags = tb.at[IFA_FLAGS] != nullptr ? mnl_attr_get_u32(tb.at[IFA_FLAGS]) : ifa->ifa_flags;
  // IFA_LOCAL is the link's own address; an IFA_ADDRESS that differs from it
  // is the peer of a point-to-point address.
  d.local = local ? *local : *address;
  // An ordinary IPv4 address has the same value in both attributes and gets no peer.
  if (local && address && !sameIp(*local, *address)) d.peer = *address;
  if (auto b = ipOf(tb.at[IFA_BROADCAST])) d.broadcast = *b;
  if (tb.at[IFA_LABEL] != nullptr) d.label = attrString(tb.at[IFA_LABEL]);
  return d;
}

Result<RouteDetail> parseRouteDetail(const nlmsghdr& nlh) {
  AttrTable<RTA_MAX> tb{.valid = validRouteDetailAttr};
  const auto* rtm = parseMessage<rtmsg>(nlh, tb);
  if (rtm == nullptr) return fail("malformed route message", EBADMSG);
  RouteDetail r;
  r.family = rtm->rtm_family;
  r.dstLen = rtm->rtm_dst_len;
  r.srcLen = rtm->rtm_src_len;
  r.tos = rtm->rtm_tos;
  r.protocol = rtm->rtm_protocol;
  r.scope = rtm->rtm_scope;
  r.type = rtm->rtm_type;
  r.flags = rtm->rtm_flags;
  // rtm_table has 8 bits; larger ids only travel in RTA_TABLE.
  r.table = tb.at[RTA_TABLE] ? mnl_attr_get_u32(tb.at[RTA_TABLE]) : rtm->rtm_table;
  if (tb.at[RTA_DST]) r.dst = attrBytes(tb.at[RTA_DST]);
  if (tb.at[RTA_SRC]) r.src = attrBytes(tb.at[RTA_SRC]);
  if (tb.at[RTA_GATEWAY]) r.gateway = attrBytes(tb.at[RTA_GATEWAY]);
  if (tb.at[RTA_PREFSRC]) r.prefsrc = attrBytes(tb.at[RTA_PREFSRC]);
  if (tb.at[RTA_OIF]) r.oif = static_cast<std::int32_t>(mnl_attr_get_u32(tb.at[RTA_OIF]));
  // priority stays unset when the attribute is absent, so buildRouteAdd can tell that from an
  // explicit 0.
  if (tb.at[RTA_PRIORITY]) r.priority = mnl_attr_get_u32(tb.at[RTA_PRIORITY]);
  // The nested metrics are kept unopened and go back as the same bytes.
  if (tb.at[RTA_METRICS]) r.metrics = attrBytes(tb.at[RTA_METRICS]);
  // The record has no room for these next hops. The flag tells the caller that buildRouteAdd
  // cannot reproduce the route from it.
  r.complexNextHop = tb.at[RTA_MULTIPATH] || tb.at[RTA_VIA] || tb.at[RTA_NH_ID];
  return r;
}

Request buildAddressAdd(const AddressDetail& a) {
  Request req(RTM_NEWADDR, NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE);
  auto* ifa = req.familyHeader<ifaddrmsg>();
  ifa->ifa_family = a.family;
  ifa->ifa_prefixlen = a.prefixLen;
  ifa->ifa_scope = a.scope;
  ifa->ifa_index = static_cast<std::uint32_t>(a.index);
  req.putBytes(IFA_LOCAL, rawOf(a.local));
  // Reverses the parser's split: without a peer both attributes carry the local address.
  req.putBytes(IFA_ADDRESS, rawOf(a.peer ? *a.peer : a.local));
  if (a.broadcast) req.putBytes(IFA_BROADCAST, rawOf(*a.broadcast));
  if (!a.label.empty()) req.putStringZ(IFA_LABEL, a.label);
  // For example, 0x280 is IFA_F_PERMANENT (0x80) with IFA_F_NOPREFIXROUTE (0x200); the mask leaves
  // 0x200 to send. If nothing is left, the attribute is omitted.
  if (std::uint32_t flags = a.flags & kSettableAddressFlags) req.putU32(IFA_FLAGS, flags);
  return req;
}

// Prefix length, local address and peer together pick the address on the link, so two that share a
// local address but differ in peer stay apart. Scope, flags and label are not sent.
Request buildAddressDelete(const AddressDetail& a) {
  Request req(RTM_DELADDR, NLM_F_REQUEST | NLM_F_ACK);
  auto* ifa = req.familyHeader<ifaddrmsg>();
  ifa->ifa_family = a.family;
  ifa->ifa_prefixlen = a.prefixLen;
  ifa->ifa_index = static_cast<std::uint32_t>(a.index);
  req.putBytes(IFA_LOCAL, rawOf(a.local));
  req.putBytes(IFA_ADDRESS, rawOf(a.peer ? *a.peer : a.local));
  return req;
}

Request buildRouteAdd(const RouteDetail& r) {
  Request req(RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE);
  auto* rtm = req.familyHeader<rtmsg>();
  rtm->rtm_family = r.family;
  rtm->rtm_dst_len = r.dstLen;
  rtm->rtm_src_len = r.srcLen;
  rtm->rtm_tos = r.tos;
  rtm->rtm_protocol = r.protocol;
  rtm->rtm_scope = r.scope;
  rtm->rtm_type = r.type;
  // Only RTNH_F_ONLINK of the dumped flags is a request flag.
  rtm->rtm_flags = r.flags & RTNH_F_ONLINK;
  // Table 254 goes out in both places. Table 1000 would be cut to 232 in 8 bits, so the header
  // says RT_TABLE_UNSPEC and RTA_TABLE carries the real id.
  rtm->rtm_table = static_cast<std::uint8_t>(r.table < 256 ? r.table : std::uint32_t{RT_TABLE_UNSPEC});
  req.putU32(RTA_TABLE, r.table);
  // An empty destination, as in a default route, is expressed by leaving the attribute out, with
  // rtm_dst_len at 0.
  if (!r.dst.empty()) req.putBytes(RTA_DST, r.dst);
  if (!r.src.empty()) req.putBytes(RTA_SRC, r.src);
  if (!r.gateway.empty()) req.putBytes(RTA_GATEWAY, r.gateway);
  if (!r.prefsrc.empty()) req.putBytes(RTA_PREFSRC, r.prefsrc);
  if (r.oif != 0) req.putU32(RTA_OIF, static_cast<std::uint32_t>(r.oif));
  if (r.priority) req.putU32(RTA_PRIORITY, *r.priority);
  if (!r.metrics.empty()) req.putBytes(RTA_METRICS, r.metrics);
  return req;
}

Result<std::vector<AddressDetail>> dumpAddressDetails() {
  Request req = buildAddressDump();
  return collect(req, RTM_NEWADDR, parseAddressDetail);
}

Result<std::vector<RouteDetail>> dumpRouteDetails() {
  // AF_UNSPEC asks for the routes of all families in one dump; each record keeps its own family
  // for the way back.
  Request req = buildRouteDump(AF_UNSPEC);
  return collect(req, RTM_NEWROUTE, parseRouteDetail);
}

Result<void> addAddressDetail(const AddressDetail& a) {
  Request req = buildAddressAdd(a);
  return runChange(req);
}

Result<void> deleteAddressDetail(const AddressDetail& a) {
  Request req = buildAddressDelete(a);
  return runChange(req);
}

Result<void> addRoute(const RouteDetail& r) {
  Request req = buildRouteAdd(r);
  return runChange(req);
}

}  // namespace corvane::netlink
