// The firewall's view of the running host, read from the kernel in the
// test's own network namespace.
#include "firewall/host_view.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "network/manager.hpp"
#include "support/harness.hpp"

namespace corvane::firewall {
namespace {

using test::ip;

// An IPv4 route whose next hop is an IPv6 neighbour (RFC 5549) is an IPv4
// route: a client's IPv4 address is matched against it.
TEST(FirewallHost, RouteFamilyIsTheRoutesOwn) {
  ASSERT_TRUE(ip("link add h0 type veth peer name h1"));
  ASSERT_TRUE(ip("link set h0 up"));
  ASSERT_TRUE(ip("link set h1 up"));
  ASSERT_TRUE(ip("-6 addr add 2001:db8:99::1/64 dev h0 nodad"));
  ASSERT_TRUE(ip("-4 route add default via inet6 fe80::2 dev h0 onlink"));
  ASSERT_TRUE(ip("-4 route add 10.98.0.0/24 via inet6 fe80::2 dev h0 onlink"));
  ASSERT_TRUE(ip("-6 route add default via fe80::3 dev h0 onlink"));

  test::TempDir dir;
  network::MetadataManager meta(dir.file("metadata.json"));
  network::Manager netMgr(meta);
  Host host = hostOf(netMgr);
  auto routes = host.routes();
  ASSERT_TRUE(routes) << routes.error().message;
  std::multiset<std::pair<std::string, int>> seen;
  for (const Route& r : *routes)
    if (r.interface == "h0" && !r.destination.starts_with("fe80:")) seen.insert({r.destination, r.family});
  EXPECT_EQ(seen, (std::multiset<std::pair<std::string, int>>{
                      {"default", 4}, {"10.98.0.0/24", 4}, {"default", 6}, {"2001:db8:99::/64", 6}}));

  auto links = host.links();
  ASSERT_TRUE(links) << links.error().message;
  bool h0 = false;
  for (const Link& l : *links) h0 = h0 || l.name == "h0";
  EXPECT_TRUE(h0);
  (void)test::runCommand("ip link del h0");
}

}  // namespace
}  // namespace corvane::firewall
