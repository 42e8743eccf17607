// Reading a route the operator names: what is taken, and what is refused
// with the member at fault.
#include "system/static_routes.hpp"

#include <gtest/gtest.h>

namespace corvane::system {
namespace {

// Each body is decoded once and checked through three accessors: the text form, the address family
// and the metric in effect.
TEST(StaticRouteBody, Accepted) {
  struct Case {
    const char* body;
    const char* described;
    // The family is 4 or 6, not an AF_ constant. A destination of default has no family of its
    // own: it takes the gateway's, and with only an interface it counts as IPv4.
    int family;
    // The metric in effect, which differs from the described one when the body names none: 0 for
    // IPv4 and 1024 for IPv6. The text form shows a metric only if the operator gave it.
    std::uint32_t metric;
  };
  // 4294967295 is the largest 32-bit value and must pass unchanged; the refused cases hold its
  // neighbour, 4294967296. The fe80::1 gateway comes with an interface because a link-local IPv6
  // address means nothing without one.
  const Case cases[] = {
      {R"({"destination":"10.9.0.0/24","gateway":"10.1.0.2"})", "10.9.0.0/24 via 10.1.0.2", 4, 0},
      {R"({"destination":"10.9.0.0/24","interface":"eth1","metric":20})", "10.9.0.0/24 dev eth1 metric 20", 4, 20},
      {R"({"destination":"default","gateway":"192.0.2.1","interface":"eth0"})", "default via 192.0.2.1 dev eth0", 4,
       0},
      // the gateway gives "default" its family
      {R"({"destination":"default","gateway":"2001:db8::1"})", "default (IPv6) via 2001:db8::1", 6, 1024},
      {R"({"destination":"default","interface":"ppp0"})", "default dev ppp0", 4, 0},
      {R"({"destination":"0.0.0.0/0","gateway":"192.0.2.1"})", "default via 192.0.2.1", 4, 0},
      {R"({"destination":"2001:db8:9::/64","gateway":"fe80::1","interface":"eth1"})",
       "2001:db8:9::/64 via fe80::1 dev eth1", 6, 1024},
      {R"({"destination":"203.0.113.7/32","gateway":"10.7.0.1","interface":"eth1","onlink":true,"metric":4294967295})",
       "203.0.113.7/32 via 10.7.0.1 dev eth1 metric 4294967295 onlink", 4, 4294967295u},
      // an IPv4 link-local gateway needs no interface
      {R"({"destination":"10.9.0.0/16","gateway":"169.254.0.1"})", "10.9.0.0/16 via 169.254.0.1", 4, 0},
  };
  for (const Case& c : cases) {
    auto r = decodeStaticRoute(c.body);
    // The error is printed with the body, since otherwise a failure in this table would not say
    // which case stopped the test.
    ASSERT_TRUE(r) << c.body << ": " << r.error().message;
    EXPECT_EQ(r->describe(), c.described) << c.body;
    EXPECT_EQ(r->family(), c.family) << c.body;
    EXPECT_EQ(r->metricOrDefault(), c.metric) << c.body;
  }
}

// The messages start with the member at fault, so a client can point at the right field. Faults of
// the body as a whole, such as an array or broken JSON, name no member.
TEST(StaticRouteBody, RefusedNamingTheMember) {
  struct Case {
    const char* body;
    // A part of the expected message, not all of it: the JSON reader's own wording may follow, as
    // with "metric: expected" or "invalid JSON".
    const char* message;
  };
  const Case cases[] = {
      {R"({"destination":"10.9.0.0/24","gateway":"10.1.0.2","via":"x"})", "via: unknown member"},
      {R"({"gateway":"10.1.0.2"})", "destination: required member is missing"},
      {R"({"destination":24,"gateway":"10.1.0.2"})", "destination: expected a string, got an integer"},
      {R"({"destination":"10.9.0.0/24","gateway":true})", "gateway: expected a string, got a boolean"},
      {R"({"destination":"10.9.0.0/24","interface":"eth0","metric":"5"})", "metric: expected"},
      {R"({"destination":"10.9.0.0/24","interface":"eth0","metric":-1})", "metric: must be between 0 and 4294967295"},
      {R"({"destination":"10.9.0.0/24","interface":"eth0","metric":4294967296})",
       "metric: must be between 0 and 4294967295"},
      {R"({"destination":"10.9.0.0/24","interface":"eth0","onlink":1})", "onlink: expected a boolean"},
      {R"({"destination":"10.9.0.0","gateway":"10.1.0.2"})", "destination: expected an address/prefix length"},
      {R"({"destination":"10.9.0.0/33","gateway":"10.1.0.2"})", "destination: expected an address/prefix length"},
      {R"({"destination":"10.9.0.0/024","gateway":"10.1.0.2"})", "destination: expected an address/prefix length"},
      {R"({"destination":"10.9.0.0/","gateway":"10.1.0.2"})", "destination: expected an address/prefix length"},
      {R"({"destination":"10.9.0.0/24 x","gateway":"10.1.0.2"})", "destination: expected an address/prefix length"},
      {R"({"destination":"10.9.0.256/24","gateway":"10.1.0.2"})", "destination: expected an address/prefix length"},
      {R"({"destination":"Default","gateway":"10.1.0.2"})", "destination: expected an address/prefix length"},
      {R"({"destination":"10.9.0.1/24","gateway":"10.1.0.2"})", "destination: host bits set, the network is 10.9.0.0/24"},
      {R"({"destination":"2001:db8::1/64","gateway":"fe80::1","interface":"eth0"})",
       "destination: host bits set, the network is 2001:db8::/64"},
      {R"({"destination":"10.9.0.0/24","gateway":"10.1.0"})", "gateway: not an IP address"},
      {R"({"destination":"10.9.0.0/24","gateway":"0.0.0.0"})", "gateway: not a unicast address"},
      {R"({"destination":"10.9.0.0/24","gateway":"224.0.0.1"})", "gateway: not a unicast address"},
      {R"({"destination":"10.9.0.0/24","gateway":"2001:db8::1"})", "gateway: an IPv6 gateway for an IPv4 destination"},
      {R"({"destination":"2001:db8::/64","gateway":"10.1.0.2"})", "gateway: an IPv4 gateway for an IPv6 destination"},
      {R"({"destination":"10.9.0.0/24"})", "gateway: a gateway or an interface is required"},
      {R"({"destination":"10.9.0.0/24","interface":""})", "interface: must not be empty"},
      {R"({"destination":"2001:db8::/64","gateway":"fe80::1"})", "interface: required with a link-local gateway"},
      {R"({"destination":"10.9.0.0/24","interface":"eth0","onlink":true})", "onlink: needs both"},
      {R"([])", "expected an object"},
      {R"({"destination":"10.9.0.0/24","destination":"10.8.0.0/24","interface":"eth0"})", "duplicate"},
      {"", "invalid JSON"},
  };
  for (const Case& c : cases) {
    auto r = decodeStaticRoute(c.body);
    ASSERT_FALSE(r) << c.body;
    // The kind is the same for broken JSON and for a bad value, so callers can treat both as the
    // client's mistake.
    EXPECT_EQ(r.error().kind, ErrorKind::invalid) << c.body;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.body << " gave " << r.error().message;
  }
}

}  // namespace
}  // namespace corvane::system
