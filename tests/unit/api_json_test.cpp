/*
 * Pins the exact text the JSON writer produces for strings, doubles and the interface, status and
 * route records, plus the responses built by writeJSON and writeError. Plain values go through
 * encode, which runs a json::Encoder over a string; response tests also check status, headers and
 * the newline that ends a body. Since whole texts or fixed fragments are compared, member order is
 * part of what must not change.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "api/answer.hpp"
#include "network/types.hpp"
#include "system/routes.hpp"
#include "system/status.hpp"

namespace corvane::api {
namespace {

template <class T>
std::string encode(const T& v) {
  std::string out;
  json::Encoder enc(out);
  enc.write(v);
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used in
  // a function that returns a string.
  EXPECT_TRUE(enc.ok());
  return out;
}

// Both sides are std::string so that a case can hold NUL bytes; such an input needs its length
// given, as in the three-byte case below.
struct StringCase {
  std::string in;
  std::string out;
};

TEST(JSONWriter, StringEscapes) {
  const StringCase cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL is not a control character for JSON
      {"\u00e9\u4e2d\U0001F600", "\"\u00e9\u4e2d\U0001F600\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},                      // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},              // overlong '/'
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},    // UTF-16 surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // a real U+FFFD stays as it is
      {"x\xe2\x82y", R"("x\ufffd\ufffdy")"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(std::string_view(c.in)), c.out) << c.in;
}

TEST(JSONWriter, Floats) {
  // The cases sit on both sides of each switch in notation: 1e-6 is written out but 1e-7 takes an
  // exponent, and 1e20 is written out but 1e21 becomes 1e+21. Digits are the shortest that read
  // back to the same double, and negative zero keeps its sign.
  const std::pair<double, std::string> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1500, "1500"},
      {0.1, "0.1"},
      {123456789.123, "123456789.123"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-2.5e22, "-2.5e+22"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {12.5, "12.5"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(encode(v), want) << want;
}

TEST(JSONWriter, NonFiniteFloatEmptiesTheBodyButKeepsStatus) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    network::InterfaceInfo iface;
    // JSON has no form for NaN or infinity, so encoding fails here. The rate follows index, name
    // and stats in the record, so text already encoded before the failure must not reach the body.
    iface.Rate.RxBytesPerSec = v;
    http::Response w;
    writeJSON(w, 200, iface);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(w.body, "");
  }
}

TEST(JSONWriter, InterfaceRecord) {
  network::InterfaceInfo lo;
  lo.Index = 1;
  lo.Name = "lo";
  lo.Type = "device";
  lo.State = "UP";
  lo.OperState = "UNKNOWN";
  lo.MTU = 65536;
  lo.IPv4 = std::vector<std::string>{"127.0.0.1/8"};
  lo.Flags = {"up", "loopback", "running"};
  lo.Role = "Loopback";
  // The largest unsigned 64-bit value: passing through a signed type would print -1, and through a
  // double would lose the last digits.
  lo.Stats.RxBytes = 18446744073709551615ull;
  lo.Rate.RxBytesPerSec = 1536;
  lo.Rate.RxHuman = "1.5 KB/s";
  // An unset address list and an unset master are written as null, while unset texts are written
  // as empty strings; none of these keys is dropped.
  EXPECT_EQ(encode(lo),
            R"({"index":1,"name":"lo","type":"device","state":"UP","operstate":"UNKNOWN","mac":"",)"
            R"("mtu":65536,"ipv4":["127.0.0.1/8"],"ipv6":null,"flags":["up","loopback","running"],)"
            R"("is_vlan":false,"role":"Loopback","description":"",)"
            R"("stats":{"rx_bytes":18446744073709551615,"tx_bytes":0,"rx_packets":0,"tx_packets":0,)"
            R"("rx_errors":0,"tx_errors":0,"rx_dropped":0,"tx_dropped":0},)"
            R"("rate":{"rx_bytes_sec":1536,"tx_bytes_sec":0,"rx_human":"1.5 KB/s","tx_human":""},)"
            R"("master":null})");
}

// After the members every record has: a member's master, then a bridge's or
// a bond's own members, only for those kinds.
TEST(JSONWriter, MasterAndMemberLists) {
  network::InterfaceInfo port;
  port.Master = "br0";
  // The closing brace in the suffix proves that nothing follows master when the interface is
  // neither a bridge nor a bond.
  EXPECT_TRUE(encode(port).ends_with(R"("tx_human":""},"master":"br0"})")) << encode(port);
  network::InterfaceInfo br;
  // Filled by position; the two flags differ so that swapping them in the struct or the writer
  // fails the comparison.
  br.Bridge = network::BridgeInfo{{"eth1", "eth2"}, true, false};
  EXPECT_TRUE(encode(br).ends_with(R"("master":null,"ports":["eth1","eth2"],"stp":true,"vlan_filtering":false})"))
      << encode(br);
  network::InterfaceInfo bond;
  bond.Bond = network::BondInfo{{{"eth1", "up", true}, {"eth2", "down", false}}, "eth1", "active-backup", 100, "slow",
                                "layer2"};
  EXPECT_TRUE(encode(bond).ends_with(
      R"("master":null,"members":[{"name":"eth1","link":"up","active":true},{"name":"eth2","link":"down","active":false}],)"
      R"("active_member":"eth1","mode":"active-backup","miimon":100,"lacp_rate":"slow","xmit_hash_policy":"layer2"})"))
      << encode(bond);
  // Without an active member the key stays and its value turns to null, even though eth1 is still
  // marked active in the member list: the two are written independently.
  bond.Bond->ActiveMember.reset();
  EXPECT_NE(encode(bond).find(R"("active_member":null,)"), std::string::npos);
}

TEST(JSONWriter, VLANMembersOnlyWhenSet) {
  network::InterfaceInfo v;
  v.IPv6 = std::vector<std::string>{};  // present but empty
  v.IsVLAN = true;
  v.VlanID = 100;
  v.ParentName = "eth0";
  std::string byName = encode(v);
  // The role key directly after parent_name shows that an unset parent_index is left out
  // altogether, not written as null. The same fragment separates an unset address list, null, from
  // an empty one, [].
  EXPECT_NE(byName.find(R"("ipv4":null,"ipv6":[],"flags":[],"is_vlan":true,"vlan_id":100,"parent_name":"eth0","role")"),
            std::string::npos)
      << byName;
  v.ParentIndex = 2;
  EXPECT_NE(encode(v).find(R"("parent_name":"eth0","parent_index":2,"role")"), std::string::npos);
}

TEST(JSONWriter, StatusAndRoutes) {
  system::SystemStatus s;
  s.Hostname = "gw";
  s.OS = "Debian GNU/Linux 12 (bookworm)";
  s.Kernel = "6.1.0";
  s.UptimeSeconds = 12345.67;
  s.UptimeHuman = "3h 25m";
  s.CPULoad = {"0.00", "0.01", "0.05"};
  s.MemTotalMB = 1024;
  s.MemUsedMB = 512;
  // Differs on purpose from the 50 that 512 of 1024 would give, so the stored percentage must be
  // written as it is, without rounding.
  s.MemUsagePct = 50.048828125;
  s.TotalIfaces = 3;
  s.UpIfaces = 2;
  s.DownIfaces = 1;
  s.VlanIfaces = 1;
  s.Version = "1.2.0";
  EXPECT_EQ(encode(s),
            R"j({"hostname":"gw","os":"Debian GNU/Linux 12 (bookworm)","kernel":"6.1.0",)j"
            R"("uptime_seconds":12345.67,"uptime_human":"3h 25m","cpu_load":["0.00","0.01","0.05"],)"
            R"("mem_total_mb":1024,"mem_used_mb":512,"mem_usage_pct":50.048828125,"total_ifaces":3,)"
            R"("up_ifaces":2,"down_ifaces":1,"vlan_ifaces":1,"default_gateway":"","version":"1.2.0"})");

  // An empty optional is a valid body of null, not an encoding failure, so it still gets its
  // newline.
  std::optional<std::vector<system::RouteInfo>> none;
  http::Response w;
  writeJSON(w, 200, none);
  EXPECT_EQ(w.body, "null\n");
  std::optional<std::vector<system::RouteInfo>> routes{{{"default", "10.0.0.1", "eth0", 4, 0, 100}}};
  writeJSON(w, 200, routes);
  EXPECT_EQ(w.body, R"([{"destination":"default","gateway":"10.0.0.1","interface":"eth0","protocol":4,"scope":0,"metric":100}])"
                    "\n");
}

TEST(JSONWriter, MapBodiesInByteOrder) {
  http::Response w;
  w.headers.set("Content-Type", "text/plain");
  // Keys are given out of order and must come out sorted by unsigned byte: Z (0x5A) before the
  // lower-case names, and the key starting with 0xC3 after them.
  writeJSON(w, 201, Object{{"success", true}, {"name", std::string("eth0")}, {"mtu", std::int64_t{-1}},
                           {"Zeta", std::string("x")}, {"\xc3\xa9", false}});
  EXPECT_EQ(w.status, 201);
  EXPECT_EQ(w.headers.get("Content-Type"), "application/json");
  // One header in total means the text/plain set beforehand was replaced, not joined by a second
  // Content-Type.
  EXPECT_EQ(w.headers.all().size(), 1u);
  EXPECT_EQ(w.body, "{\"Zeta\":\"x\",\"mtu\":-1,\"name\":\"eth0\",\"success\":true,\"\xc3\xa9\":false}\n");
}

TEST(JSONWriter, ErrorBody) {
  http::Response w;
  // Messages pass through the same string escaping as other texts, so quotes and markup characters
  // in them cannot break the body.
  writeError(w, 500, "invalid IP/CIDR \"<x>&\": bad");
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, R"({"error":true,"message":"invalid IP/CIDR \"\u003cx\u003e\u0026\": bad"})"
                    "\n");
}

// The one mapping from an error's kind to its status, and an error answered
// by its own kind.
TEST(JSONWriter, ErrorKindsAnswerWithTheirStatus) {
  const std::pair<ErrorKind, int> cases[] = {
      {ErrorKind::invalid, 400},     {ErrorKind::notFound, 404}, {ErrorKind::conflict, 409},
      {ErrorKind::unavailable, 503}, {ErrorKind::failed, 500},
  };
  for (const auto& [kind, status] : cases) {
    EXPECT_EQ(statusOf(kind), status);
    http::Response w;
    // The number in the middle of the error affects neither status nor body; only the kind picks
    // the status.
    writeError(w, Error{"said", 2, kind});
    EXPECT_EQ(w.status, status);
    EXPECT_EQ(w.body, R"({"error":true,"message":"said"})"
                      "\n");
  }
  // Wrapping keeps the kind, and an error made without one has failed.
  EXPECT_EQ(wrap("phrase", Error{"cause", 0, ErrorKind::conflict}).kind, ErrorKind::conflict);
  EXPECT_EQ(Error{"x"}.kind, ErrorKind::failed);
}

}  // namespace
}  // namespace corvane::api
