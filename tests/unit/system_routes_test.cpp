// The route message parser that the routing table and the default gateway
// rest on, over hand-built RTM_NEWROUTE messages.
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "netlink/route.hpp"

namespace corvane::netlink {
namespace {

// Builds the fixed part of a route message; the tests append attributes to the returned request.
// The rtmsg has to come first, because attributes are laid out after it.
Request routeMessage(std::uint8_t family, std::uint8_t table, std::uint8_t dstLen = 0) {
  Request req(RTM_NEWROUTE, 0);
  auto* rtm = req.familyHeader<rtmsg>();
  rtm->rtm_family = family;
  rtm->rtm_table = table;
  rtm->rtm_dst_len = dstLen;
  rtm->rtm_protocol = RTPROT_STATIC;
  rtm->rtm_scope = RT_SCOPE_UNIVERSE;
  rtm->rtm_flags = RTM_F_CLONED;
  return req;
}

TEST(ParseRoute, Fields) {
  // The header's table field has 8 bits and cannot hold 1000. RT_TABLE_COMPAT fills it while the
  // real number travels in RTA_TABLE.
  Request req = routeMessage(AF_INET, RT_TABLE_COMPAT, 24);
  const std::uint8_t dst[] = {10, 1, 2, 0}, gw[] = {10, 1, 2, 254};
  req.putBytes(RTA_DST, dst);
  req.putBytes(RTA_GATEWAY, gw);
  req.putU32(RTA_OIF, 7);
  req.putU32(RTA_TABLE, 1000);
  req.putU32(RTA_MAX + 5, 1);  // from a newer kernel: skipped
  auto r = parseRoute(*req.header());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->family, AF_INET);
  EXPECT_EQ(r->dstLen, 24);
  EXPECT_EQ(r->protocol, RTPROT_STATIC);
  EXPECT_EQ(r->table, 1000u) << "RTA_TABLE wins over the 8-bit field";
  // Masked, so that further flag bits would not matter to this check.
  EXPECT_EQ(r->flags & RTM_F_CLONED, static_cast<unsigned>(RTM_F_CLONED));
  EXPECT_EQ(r->dst, std::vector<std::uint8_t>(dst, dst + 4));
  EXPECT_EQ(r->gateway, std::vector<std::uint8_t>(gw, gw + 4));
  EXPECT_TRUE(r->hasOif);
  EXPECT_EQ(r->oif, 7);
}

TEST(ParseRoute, TableFromHeaderWithoutAttributeAndNoOif) {
  Request req = routeMessage(AF_INET6, RT_TABLE_MAIN);
  auto r = parseRoute(*req.header());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->table, static_cast<unsigned>(RT_TABLE_MAIN));
  // hasOif tells a missing interface apart from an index, so oif need not be read for a route
  // without one.
  EXPECT_FALSE(r->hasOif);
  // No RTA_DST and a prefix length of 0 is how a default route arrives, so an empty destination is
  // a valid result and not an error.
  EXPECT_TRUE(r->dst.empty());
  EXPECT_TRUE(r->gateway.empty());
}

TEST(ParseRoute, ViaCarriesTheAddressWithoutItsFamily) {
  Request req = routeMessage(AF_INET, RT_TABLE_MAIN, 16);
  // An RTA_VIA payload is a 2-byte family followed by the address, here 2 + 16 = 18 bytes. Payload
  // byte 17 must therefore come out as address byte 15, making fe80::1.
  std::uint8_t via[2 + 16] = {};
  via[0] = AF_INET6;  // rtvia_family, host order
  via[2] = 0xfe;
  via[3] = 0x80;
  via[17] = 1;
  req.putBytes(RTA_VIA, via);
  auto r = parseRoute(*req.header());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->via.size(), 16u);
  EXPECT_EQ(r->via[0], 0xfe);
  EXPECT_EQ(r->via[15], 1);
}

TEST(ParseRoute, MalformedMessagesAreErrors) {
  {
    Request req = routeMessage(AF_INET, RT_TABLE_MAIN);
    // The attribute is present with a 2-byte payload. The whole message is refused; the route is
    // not returned as one without an interface.
    req.putU16(RTA_OIF, 7);  // must be 32 bits
    auto r = parseRoute(*req.header());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "malformed route message");
  }
  {
    Request req = routeMessage(AF_INET, RT_TABLE_MAIN);
    // One byte cannot hold the 2-byte family, so taking the address length as size minus 2 would
    // go below zero.
    req.putU8(RTA_VIA, AF_INET6);  // shorter than its family field
    EXPECT_FALSE(parseRoute(*req.header()));
  }
  {
    // The netlink header alone is a well-formed message, so the parser has to check that the rtmsg
    // fits before reading it.
    Request req(RTM_NEWROUTE, 0);  // no rtmsg at all
    EXPECT_FALSE(parseRoute(*req.header()));
  }
}

}  // namespace
}  // namespace corvane::netlink
