// The requests a rollback sends, checked by reading them back with the dump
// parsers: a request to add an address or a route has the layout of the
// message the kernel dumps for it, so whatever a dump held goes back intact.
#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "netlink/address.hpp"
#include "netlink/route.hpp"

namespace corvane::netlink {
namespace {

IpAddress ip(std::string_view text) { return *parseIp(text); }

std::vector<std::uint8_t> bytes(std::string_view text) {
  IpAddress a = ip(text);
  return {a.bytes.begin(), a.bytes.begin() + a.size};
}

std::string describe(const Address& a) {
  std::string s = std::to_string(a.index) + " " + std::to_string(a.family) + " " + a.local.toString() + "/" +
                  std::to_string(a.prefixLen) + " scope " + std::to_string(a.scope) + " flags " +
                  std::to_string(a.flags);
  if (a.peer) s += " peer " + a.peer->toString();
  if (a.broadcast) s += " brd " + a.broadcast->toString();
  if (!a.label.empty()) s += " label " + a.label;
  return s;
}

TEST(RestoreRequests, AddressAddCarriesEveryField) {
  Address plain{7, AF_INET, 24, RT_SCOPE_UNIVERSE, 0, 0, ip("10.0.0.1"), {}, ip("10.0.0.255"), "eth0"};
  Address peer{7, AF_INET, 32, RT_SCOPE_UNIVERSE, 0, 0, ip("10.0.5.1"), ip("10.0.5.2"), {}, "eth0:p"};
  Address host{1, AF_INET, 8, RT_SCOPE_HOST, 0, 0, ip("127.0.0.1"), {}, {}, ""};
  Address v6{3,  AF_INET6, 64, RT_SCOPE_UNIVERSE, IFA_F_NODAD | IFA_F_NOPREFIXROUTE, 0, ip("2001:db8::1"),
                   {}, {},       ""};
  for (const Address& a : {plain, peer, host, v6}) {
    Request req = buildAddressAdd(a);
    EXPECT_EQ(req.header()->nlmsg_type, RTM_NEWADDR);
    EXPECT_EQ(req.header()->nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE);
    auto back = parseAddress(*req.header());
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(describe(**back), describe(a));
  }

  // The kernel's own flags are not asked for: it refuses or ignores them.
  Address dumped = v6;
  dumped.flags = IFA_F_PERMANENT | IFA_F_TENTATIVE | IFA_F_NODAD;
  Request req = buildAddressAdd(dumped);
  EXPECT_EQ((*parseAddress(*req.header()))->flags, std::uint32_t{IFA_F_NODAD});
}

TEST(RestoreRequests, AddressDeleteNamesLocalAndPeer) {
  Address peer{7,
                     AF_INET,
                     32,
                     RT_SCOPE_UNIVERSE,
                     IFA_F_PERMANENT,
                     0,
                     ip("10.0.5.1"),
                     ip("10.0.5.2"),
                     ip("10.0.5.255"),
                     "eth0:p"};
  Request req = buildAddressDelete(peer);
  EXPECT_EQ(req.header()->nlmsg_type, RTM_DELADDR);
  auto back = parseAddress(*req.header());
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(describe(**back), "7 2 10.0.5.1/32 scope 0 flags 0 peer 10.0.5.2");
}

TEST(RestoreRequests, RouteAddCarriesEveryField) {
  Route def;
  def.family = AF_INET;
  def.protocol = RTPROT_BOOT;
  def.scope = RT_SCOPE_UNIVERSE;
  def.type = RTN_UNICAST;
  def.table = RT_TABLE_MAIN;
  def.gateway = bytes("192.0.2.1");
  def.oif = 4;
  def.priority = 100;
  def.prefsrc = bytes("192.0.2.7");
  def.metrics = {8, 0, 2, 0, 0xdc, 5, 0, 0};  // RTAX_MTU 1500
  // Flags of the route's state, not of the request, are dropped.
  def.flags = RTNH_F_ONLINK | RTNH_F_LINKDOWN | RTNH_F_DEAD;

  Route v6;
  v6.family = AF_INET6;
  v6.dst = bytes("2001:db8:1::");
  v6.dstLen = 48;
  v6.protocol = RTPROT_STATIC;
  v6.type = RTN_UNREACHABLE;
  v6.table = 1000;  // beyond the 8-bit rtm_table
  v6.priority = 1024;

  for (const Route& r : {def, v6}) {
    Request req = buildRouteAdd(r);
    EXPECT_EQ(req.header()->nlmsg_type, RTM_NEWROUTE);
    EXPECT_EQ(req.header()->nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK | NLM_F_EXCL | NLM_F_CREATE);
    auto back = parseRoute(*req.header());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->family, r.family);
    EXPECT_EQ(back->dst, r.dst);
    EXPECT_EQ(back->dstLen, r.dstLen);
    EXPECT_EQ(back->protocol, r.protocol);
    EXPECT_EQ(back->type, r.type);
    EXPECT_EQ(back->table, r.table);
    EXPECT_EQ(back->gateway, r.gateway);
    EXPECT_EQ(back->prefsrc, r.prefsrc);
    EXPECT_EQ(back->oif, r.oif);
    EXPECT_EQ(back->priority, r.priority);
    EXPECT_EQ(back->metrics, r.metrics);
    EXPECT_EQ(back->flags, r.flags & RTNH_F_ONLINK);
    EXPECT_FALSE(back->complexNextHop);
  }
}

// A multipath route goes back with each hop's link, gateway and weight; the
// hops' state flags are dropped, as the route's are.
TEST(RestoreRequests, MultipathHopsGoBack) {
  Route r;
  r.family = AF_INET;
  r.dst = bytes("10.55.0.0");
  r.dstLen = 24;
  r.protocol = RTPROT_BOOT;
  r.type = RTN_UNICAST;
  r.table = RT_TABLE_MAIN;
  r.nextHops = {{4, RTNH_F_ONLINK | RTNH_F_LINKDOWN, 1, bytes("10.9.0.2")},
                {5, 0, 0, bytes("10.9.1.2")},
                {6, 0, 7, {}}};
  auto back = parseRoute(*buildRouteAdd(r).header());
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->complexNextHop);
  auto want = r.nextHops;
  want[0].flags = RTNH_F_ONLINK;
  EXPECT_EQ(back->nextHops, want);

  // A hop with more than a gateway (an encapsulation, say) cannot be
  // expressed: the route is reported, not kept.
  auto extra = buildMultipath({{4, 0, 0, bytes("10.9.0.2")}});
  const std::uint8_t encap[8] = {8, 0, RTA_ENCAP_TYPE, 0, 1, 0, 0, 0};
  extra.insert(extra.end(), encap, encap + 8);
  extra[0] = static_cast<std::uint8_t>(extra.size());  // rtnh_len takes the extra attribute in
  auto parsed = parseMultipath(extra);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->plain);
  // A hop longer than the attribute is malformed.
  auto cut = buildMultipath({{4, 0, 0, bytes("10.9.0.2")}});
  cut.resize(cut.size() - 2);
  EXPECT_FALSE(parseMultipath(cut));
}

TEST(RestoreRequests, MalformedMessagesAreErrors) {
  // An address attribute of a length no family has.
  Request bad(RTM_NEWADDR, NLM_F_REQUEST);
  bad.familyHeader<ifaddrmsg>()->ifa_family = AF_INET;
  const std::uint8_t five[5] = {1, 2, 3, 4, 5};
  bad.putBytes(IFA_LOCAL, five);
  EXPECT_FALSE(parseAddress(*bad.header()));

  Request route(RTM_NEWROUTE, NLM_F_REQUEST);
  route.familyHeader<rtmsg>()->rtm_family = AF_INET;
  route.putU16(RTA_OIF, 3);
  EXPECT_FALSE(parseRoute(*route.header()));

  nlmsghdr shortMsg{};
  shortMsg.nlmsg_len = NLMSG_HDRLEN;
  EXPECT_FALSE(parseAddress(shortMsg));
  EXPECT_FALSE(parseRoute(shortMsg));
}

}  // namespace
}  // namespace corvane::netlink
