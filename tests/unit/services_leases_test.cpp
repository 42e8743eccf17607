#include <gtest/gtest.h>

#include <string>

#include "services/leases.hpp"

namespace corvane::services {
namespace {

TEST(LeaseFile, ReadsLeasesAndSkipsOddLines) {
  const std::string text =
      "1765900000 52:54:00:ab:cd:01 192.168.1.100 laptop 01:52:54:00:ab:cd:01\n"
      "0 52:54:00:AB:CD:02 192.168.1.101 * *\n"                         // never expires, no name
      "\n"                                                              // blank
      "   \t \n"                                                        // white space only
      "1765900000 52:54:00:ab:cd:03 192.168.1.102 printer *\r\n"        // CRLF
      "1765900000  52:54:00:ab:cd:04\t192.168.1.103   tv   ff:00:11\n"  // other separators
      "duid 00:01:00:01:2c:5f:aa:bb:52:54:00:ab:cd:01\n"                // DHCPv6 server id
      "1765900000 12345678 2001:db8::5 host6 00:01:00:01\n"             // DHCPv6 lease
      "1765900000 52:54:00:ab:cd:05 192.168.1.104 toomany * extra\n"    // six fields
      "1765900000 52:54:00:ab:cd:06 192.168.1.105\n"                    // three fields
      "-5 52:54:00:ab:cd:07 192.168.1.106 * *\n"                        // negative expiry
      "99999999999999999999 52:54:00:ab:cd:08 192.168.1.107 * *\n"      // overflow
      "17659x0000 52:54:00:ab:cd:09 192.168.1.108 * *\n"                // not a number
      "1765900000 52:54:00:zz:cd:0a 192.168.1.109 * *\n"                // not hex
      "1765900000 52:54:00:ab:cd:0b 192.168.1.256 * *\n"                // not an address
      "1765900000 52:54:00:ab:cd:0c 192.168.1.110 bad\x01name *\n"      // control character
      "1765900000 06-52:54:00:ab:cd:0d 192.168.1.111 ib *";  // other hardware type, no final newline
  const LeaseFile f = parseLeases(text);
  ASSERT_EQ(f.leases.size(), 5u);
  EXPECT_EQ(f.skipped, 10u);

  EXPECT_EQ(f.leases[0].expires, 1765900000);
  EXPECT_EQ(f.leases[0].mac, "52:54:00:ab:cd:01");
  EXPECT_EQ(f.leases[0].address, "192.168.1.100");
  EXPECT_EQ(f.leases[0].hostname, "laptop");
  EXPECT_EQ(f.leases[0].clientId, "01:52:54:00:ab:cd:01");

  EXPECT_EQ(f.leases[1].expires, std::nullopt);
  EXPECT_EQ(f.leases[1].mac, "52:54:00:ab:cd:02");
  EXPECT_EQ(f.leases[1].hostname, "");
  EXPECT_EQ(f.leases[1].clientId, "");

  EXPECT_EQ(f.leases[2].hostname, "printer");
  EXPECT_EQ(f.leases[2].clientId, "");
  EXPECT_EQ(f.leases[3].address, "192.168.1.103");
  EXPECT_EQ(f.leases[3].clientId, "ff:00:11");
  EXPECT_EQ(f.leases[4].mac, "06-52:54:00:ab:cd:0d");
}

TEST(LeaseFile, EmptyAndBinaryTextGiveNoLeases) {
  EXPECT_TRUE(parseLeases("").leases.empty());
  const std::string junk("\0\xff\xfe\n\n\x80 1 2 3 4\n", 14);
  const LeaseFile f = parseLeases(junk);
  EXPECT_TRUE(f.leases.empty());
  EXPECT_EQ(f.skipped, 2u);
}

TEST(LeaseFile, MarksStaticLeasesByMacOrAddress) {
  LeaseFile f = parseLeases(
      "1 52:54:00:ab:cd:01 192.168.1.100 a *\n"
      "1 52:54:00:ab:cd:02 192.168.1.50 b *\n"
      "1 52:54:00:ab:cd:03 192.168.1.101 c *\n");
  const std::vector<StaticLease> statics = {{"52:54:00:ab:cd:01", *parseV4("192.168.1.60"), ""},
                                            {"52:54:00:ab:cd:09", *parseV4("192.168.1.50"), ""}};
  markStatic(f.leases, statics);
  EXPECT_TRUE(f.leases[0].isStatic);
  EXPECT_TRUE(f.leases[1].isStatic);
  EXPECT_FALSE(f.leases[2].isStatic);
}

}  // namespace
}  // namespace corvane::services
