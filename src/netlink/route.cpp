/*
 * Converts RTM_NEWROUTE messages into Route values, and Route values back into add and delete
 * requests. parseRoute collects the attributes into a table, copies out what it finds and passes a
 * multipath payload to parseMultipath; next hops that an add could not reproduce set
 * complexNextHop and do not fail the parse. In the other direction routeRequest writes the part
 * that adds and deletes share, and each builder then appends its own attributes, with
 * buildMultipath packing the hops. Nothing here keeps state between calls or touches a socket.
 */
#include "netlink/route.hpp"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "netlink/attrs.hpp"

namespace corvane::netlink {
namespace {

// mnl_attr_get_u32 does not check the length itself, so the attributes parseRoute reads with it
// are checked here.
bool validRouteAttr(const nlattr* a) {
  switch (mnl_attr_get_type(a)) {
    case RTA_TABLE:
    case RTA_OIF:
    case RTA_PRIORITY:
      return isType(a, MNL_TYPE_U32);
    case RTA_VIA:
      // struct rtvia: the family (16 bits) then the address
      return mnl_attr_get_payload_len(a) >= sizeof(rtvia);
    default:
      return true;
  }
}

// Copies instead of casting, as a byte pointer promises no alignment for T. The caller must have
// checked that sizeof(T) bytes are left.
template <class T>
T readAt(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void append(std::vector<std::uint8_t>& out, const T& v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

}  // namespace

// Each hop is a struct rtnexthop, then its own attributes, within
// rtnh_len; hops and attributes are 4-byte aligned (RTNH_ALIGN, NLA_ALIGN).
std::optional<MultipathHops> parseMultipath(std::span<const std::uint8_t> payload) {
  MultipathHops out;
  std::size_t at = 0;
  while (payload.size() - at >= sizeof(rtnexthop)) {
    const auto nh = readAt<rtnexthop>(payload.data() + at);
    // The lower bound also guarantees progress, since a length of 0 would repeat the same hop
    // forever. The upper bound keeps the attribute loop inside the payload.
    if (nh.rtnh_len < sizeof(rtnexthop) || nh.rtnh_len > payload.size() - at) return std::nullopt;
    NextHop hop{nh.rtnh_ifindex, nh.rtnh_flags, nh.rtnh_hops, {}};
    std::size_t a = at + RTNH_LENGTH(0);
    const std::size_t end = at + nh.rtnh_len;
    while (a < end && end - a >= sizeof(nlattr)) {
      const auto attr = readAt<nlattr>(payload.data() + a);
      if (attr.nla_len < sizeof(nlattr) || attr.nla_len > end - a) return std::nullopt;
      const std::uint8_t* data = payload.data() + a + NLA_HDRLEN;
      const std::size_t len = attr.nla_len - NLA_HDRLEN;
      // The mask drops the nested and byte-order flag bits from the type. Any other attribute, or
      // a gateway of another length, clears plain for the whole route, not just this hop.
      if ((attr.nla_type & NLA_TYPE_MASK) == RTA_GATEWAY && (len == 4 || len == 16))
        hop.gateway.assign(data, data + len);
      else
        out.plain = false;
      a += NLA_ALIGN(attr.nla_len);
    }
    out.hops.push_back(std::move(hop));
    at += RTNH_ALIGN(nh.rtnh_len);
    // The last hop's padding may be missing, which puts the aligned offset past the end; the
    // subtraction in the loop condition would then wrap around.
    if (at > payload.size()) break;
  }
  return out;
}

std::vector<std::uint8_t> buildMultipath(const std::vector<NextHop>& hops) {
  std::vector<std::uint8_t> out;
  for (const NextHop& hop : hops) {
    // A 4-byte gateway gives 4 + 4 = 8, so rtnh_len becomes 8 + 8 = 16; a 16-byte one gives 20 and
    // 28. A hop with no gateway is the bare 8-byte header.
    const std::size_t attrLen = hop.gateway.empty() ? 0 : NLA_ALIGN(NLA_HDRLEN + hop.gateway.size());
    rtnexthop nh{};
    nh.rtnh_len = static_cast<unsigned short>(RTNH_LENGTH(0) + attrLen);
    // Only RTNH_F_ONLINK of the dumped flags is a request flag.
    nh.rtnh_flags = hop.flags & RTNH_F_ONLINK;
    nh.rtnh_hops = hop.weight;
    nh.rtnh_ifindex = hop.oif;
    append(out, nh);
    if (hop.gateway.empty()) continue;
    nlattr attr{static_cast<std::uint16_t>(NLA_HDRLEN + hop.gateway.size()), RTA_GATEWAY};
    append(out, attr);
    out.insert(out.end(), hop.gateway.begin(), hop.gateway.end());
    out.resize(out.size() + (NLA_ALIGN(hop.gateway.size()) - hop.gateway.size()));
  }
  return out;
}

Result<Route> parseRoute(const nlmsghdr& nlh) {
  AttrTable<RTA_MAX> tb{.valid = validRouteAttr};
  const auto* rtm = parseMessage<rtmsg>(nlh, tb);
  if (rtm == nullptr) return fail("malformed route message", EBADMSG);

  Route route;
  route.family = rtm->rtm_family;
  route.dstLen = rtm->rtm_dst_len;
  route.srcLen = rtm->rtm_src_len;
  route.tos = rtm->rtm_tos;
  route.protocol = rtm->rtm_protocol;
  route.scope = rtm->rtm_scope;
  route.type = rtm->rtm_type;
  route.flags = rtm->rtm_flags;
  // rtm_table has 8 bits; table ids above 255 only travel in RTA_TABLE.
  route.table = tb.at[RTA_TABLE] != nullptr ? mnl_attr_get_u32(tb.at[RTA_TABLE]) : rtm->rtm_table;
  if (tb.at[RTA_DST] != nullptr) route.dst = attrBytes(tb.at[RTA_DST]);
  if (tb.at[RTA_SRC] != nullptr) route.src = attrBytes(tb.at[RTA_SRC]);
  if (tb.at[RTA_GATEWAY] != nullptr) route.gateway = attrBytes(tb.at[RTA_GATEWAY]);
  if (tb.at[RTA_PREFSRC] != nullptr) route.prefsrc = attrBytes(tb.at[RTA_PREFSRC]);
  if (tb.at[RTA_VIA] != nullptr) route.via = attrBytes(tb.at[RTA_VIA], sizeof(rtvia));
  if (tb.at[RTA_OIF] != nullptr) {
    route.oif = static_cast<std::int32_t>(mnl_attr_get_u32(tb.at[RTA_OIF]));
    route.hasOif = true;
  }
  // Stays unset when absent, so an explicit metric of 0 remains distinct from none.
  if (tb.at[RTA_PRIORITY] != nullptr) route.priority = mnl_attr_get_u32(tb.at[RTA_PRIORITY]);
  if (tb.at[RTA_METRICS] != nullptr) route.metrics = attrBytes(tb.at[RTA_METRICS]);
  route.complexNextHop = tb.at[RTA_VIA] || tb.at[RTA_NH_ID];
  if (const nlattr* mp = tb.at[RTA_MULTIPATH]) {
    const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(mp));
    auto hops = parseMultipath({p, mnl_attr_get_payload_len(mp)});
    // An empty payload parses as plain with no hops, hence the separate test for emptiness.
    if (hops && hops->plain && !hops->hops.empty())
      route.nextHops = std::move(hops->hops);
    else
      route.complexNextHop = true;
  }
  return route;
}

Request buildRouteDump(std::uint8_t family) {
  Request req(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP);
  req.familyHeader<rtmsg>()->rtm_family = family;
  return req;
}

namespace {

// The header and the attributes up to the gateway, which name a route in
// both an add and a delete.
Request routeRequest(std::uint16_t type, std::uint16_t flags, const Route& r, std::uint8_t scope,
                     unsigned routeFlags) {
  Request req(type, flags);
  // The family header has to go in before the first attribute, because both are appended at the
  // message's end.
  auto* rtm = req.familyHeader<rtmsg>();
  rtm->rtm_family = r.family;
  rtm->rtm_dst_len = r.dstLen;
  rtm->rtm_src_len = r.srcLen;
  rtm->rtm_tos = r.tos;
  rtm->rtm_protocol = r.protocol;
  rtm->rtm_scope = scope;
  rtm->rtm_type = r.type;
  rtm->rtm_flags = routeFlags;
  // Table 254 goes into both places; table 1000 leaves RT_TABLE_UNSPEC here and travels in
  // RTA_TABLE alone.
  rtm->rtm_table = static_cast<std::uint8_t>(r.table < 256 ? r.table : std::uint32_t{RT_TABLE_UNSPEC});
  req.putU32(RTA_TABLE, r.table);
  if (!r.dst.empty()) req.putBytes(RTA_DST, r.dst);
  if (!r.src.empty()) req.putBytes(RTA_SRC, r.src);
  if (!r.gateway.empty()) req.putBytes(RTA_GATEWAY, r.gateway);
  return req;
}

}  // namespace

// Does not look at complexNextHop, so callers must test it first. With NLM_F_EXCL a route that
// already exists is refused, not replaced.
Request buildRouteAdd(const Route& r) {
  // Only RTNH_F_ONLINK of the dumped flags is a request flag.
  Request req = routeRequest(RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE, r, r.scope,
                             r.flags & RTNH_F_ONLINK);
  if (!r.prefsrc.empty()) req.putBytes(RTA_PREFSRC, r.prefsrc);
  if (r.oif != 0) req.putU32(RTA_OIF, static_cast<std::uint32_t>(r.oif));
  if (r.priority) req.putU32(RTA_PRIORITY, *r.priority);
  if (!r.metrics.empty()) req.putBytes(RTA_METRICS, r.metrics);
  if (!r.nextHops.empty()) req.putBytes(RTA_MULTIPATH, buildMultipath(r.nextHops));
  return req;
}

Request buildRouteDelete(const Route& r) {
  // IPv4 matches the scope too unless told any; the dumped one would do,
  // but a route is named by the rest.
  Request req = routeRequest(RTM_DELROUTE, NLM_F_REQUEST | NLM_F_ACK, r, RT_SCOPE_NOWHERE, 0);
  if (r.oif != 0) req.putU32(RTA_OIF, static_cast<std::uint32_t>(r.oif));
  // Without a metric IPv4 takes the first route of any metric.
  req.putU32(RTA_PRIORITY, r.priority.value_or(0));
  return req;
}

}  // namespace corvane::netlink
