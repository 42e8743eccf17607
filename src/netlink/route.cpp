#include "netlink/route.hpp"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>

#include "netlink/attrs.hpp"

namespace corvane::netlink {
namespace {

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

}  // namespace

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
  if (tb.at[RTA_PRIORITY] != nullptr) route.priority = mnl_attr_get_u32(tb.at[RTA_PRIORITY]);
  if (tb.at[RTA_METRICS] != nullptr) route.metrics = attrBytes(tb.at[RTA_METRICS]);
  route.complexNextHop = tb.at[RTA_MULTIPATH] || tb.at[RTA_VIA] || tb.at[RTA_NH_ID];
  return route;
}

Request buildRouteDump(std::uint8_t family) {
  Request req(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP);
  req.familyHeader<rtmsg>()->rtm_family = family;
  return req;
}

Request buildRouteAdd(const Route& r) {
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
  rtm->rtm_table = static_cast<std::uint8_t>(r.table < 256 ? r.table : std::uint32_t{RT_TABLE_UNSPEC});
  req.putU32(RTA_TABLE, r.table);
  if (!r.dst.empty()) req.putBytes(RTA_DST, r.dst);
  if (!r.src.empty()) req.putBytes(RTA_SRC, r.src);
  if (!r.gateway.empty()) req.putBytes(RTA_GATEWAY, r.gateway);
  if (!r.prefsrc.empty()) req.putBytes(RTA_PREFSRC, r.prefsrc);
  if (r.oif != 0) req.putU32(RTA_OIF, static_cast<std::uint32_t>(r.oif));
  if (r.priority) req.putU32(RTA_PRIORITY, *r.priority);
  if (!r.metrics.empty()) req.putBytes(RTA_METRICS, r.metrics);
  return req;
}

}  // namespace corvane::netlink
