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
  route.protocol = rtm->rtm_protocol;
  route.scope = rtm->rtm_scope;
  route.type = rtm->rtm_type;
  route.flags = rtm->rtm_flags;
  // rtm_table has 8 bits; table ids above 255 only travel in RTA_TABLE.
  route.table = tb.at[RTA_TABLE] != nullptr ? mnl_attr_get_u32(tb.at[RTA_TABLE]) : rtm->rtm_table;
  if (tb.at[RTA_DST] != nullptr) route.dst = attrBytes(tb.at[RTA_DST]);
  if (tb.at[RTA_GATEWAY] != nullptr) route.gateway = attrBytes(tb.at[RTA_GATEWAY]);
  if (tb.at[RTA_VIA] != nullptr) route.via = attrBytes(tb.at[RTA_VIA], sizeof(rtvia));
  if (tb.at[RTA_OIF] != nullptr) {
    route.oif = static_cast<std::int32_t>(mnl_attr_get_u32(tb.at[RTA_OIF]));
    route.hasOif = true;
  }
  return route;
}

Request buildRouteDump(std::uint8_t family) {
  Request req(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP);
  req.familyHeader<rtmsg>()->rtm_family = family;
  return req;
}

}  // namespace corvane::netlink
