// Route dumps: RTM_GETROUTE requests and the RTM_NEWROUTE parser.
#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "netlink/client.hpp"
#include "netlink/socket.hpp"

namespace corvane::netlink {
namespace {

struct RouteAttrs {
  std::array<const nlattr*, RTA_MAX + 1> at{};
};

// Known attributes of the wrong size fail the message; unknown types (from a
// newer kernel) are skipped.
int collectRouteAttr(const nlattr* attr, void* data) {
  auto* tb = static_cast<RouteAttrs*>(data);
  const std::uint16_t type = mnl_attr_get_type(attr);
  if (mnl_attr_type_valid(attr, RTA_MAX) < 0) return MNL_CB_OK;
  switch (type) {
    case RTA_TABLE:
    case RTA_OIF:
      if (mnl_attr_validate(attr, MNL_TYPE_U32) < 0) return MNL_CB_ERROR;
      break;
    case RTA_VIA:
      // struct rtvia: the family (16 bits) then the address
      if (mnl_attr_get_payload_len(attr) < sizeof(rtvia)) return MNL_CB_ERROR;
      break;
    default:
      break;
  }
  tb->at[type] = attr;
  return MNL_CB_OK;
}

std::vector<std::uint8_t> payloadBytes(const nlattr* a) {
  const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(a));
  return {p, p + mnl_attr_get_payload_len(a)};
}

}  // namespace

Result<Route> parseRoute(const nlmsghdr& nlh) {
  if (nlh.nlmsg_len < NLMSG_HDRLEN + sizeof(rtmsg)) return fail("malformed route message", EBADMSG);
  const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(&nlh));
  RouteAttrs tb;
  if (mnl_attr_parse(&nlh, sizeof(rtmsg), collectRouteAttr, &tb) < MNL_CB_STOP)
    return fail("malformed route message", EBADMSG);

  Route route;
  route.family = rtm->rtm_family;
  route.dstLen = rtm->rtm_dst_len;
  route.protocol = rtm->rtm_protocol;
  route.scope = rtm->rtm_scope;
  route.type = rtm->rtm_type;
  route.flags = rtm->rtm_flags;
  // rtm_table has 8 bits; table ids above 255 only travel in RTA_TABLE.
  route.table = tb.at[RTA_TABLE] ? mnl_attr_get_u32(tb.at[RTA_TABLE]) : rtm->rtm_table;
  if (tb.at[RTA_DST]) route.dst = payloadBytes(tb.at[RTA_DST]);
  if (tb.at[RTA_GATEWAY]) route.gateway = payloadBytes(tb.at[RTA_GATEWAY]);
  if (tb.at[RTA_VIA]) {
    const nlattr* a = tb.at[RTA_VIA];
    const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(a));
    route.via.assign(p + sizeof(rtvia), p + mnl_attr_get_payload_len(a));
  }
  if (tb.at[RTA_OIF]) {
    route.oif = static_cast<std::int32_t>(mnl_attr_get_u32(tb.at[RTA_OIF]));
    route.hasOif = true;
  }
  return route;
}

Result<std::vector<Route>> Client::dumpRoutes(std::uint8_t family) {
  Request req(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP);
  req.familyHeader<rtmsg>()->rtm_family = family;
  std::vector<Route> routes;
  auto r = runDump(
      req,
      [&](const nlmsghdr& nlh) -> Result<void> {
        if (nlh.nlmsg_type != RTM_NEWROUTE) return {};
        auto route = parseRoute(nlh);
        if (!route) return std::unexpected(route.error());
        routes.push_back(std::move(*route));
        return {};
      },
      [&] { routes.clear(); });
  if (!r) return std::unexpected(r.error());
  return routes;
}

}  // namespace corvane::netlink
