/*
 * Gives parseLeases the text of dnsmasq lease files and checks both the leases it keeps and the
 * number of lines it skips, so that a line can't get lost unnoticed. An IPv4 lease is known by its
 * MAC, a DHCPv6 lease by its IAID with the MAC left empty. markStatic then works in place on the
 * parsed list and compares it with the configured static leases, which is why MACs need a single
 * spelling.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      "1765900000 12345678 2001:db8::5 host6 00:01:00:01\n"             // DHCPv6 lease, read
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
  // Fatal, because the checks below index up to leases[5].
  ASSERT_EQ(f.leases.size(), 6u);
  EXPECT_EQ(f.skipped, 9u);

  EXPECT_EQ(f.leases[0].expires, 1765900000);
  EXPECT_EQ(f.leases[0].mac, "52:54:00:ab:cd:01");
  EXPECT_EQ(f.leases[0].address, "192.168.1.100");
  EXPECT_EQ(f.leases[0].hostname, "laptop");
  EXPECT_EQ(f.leases[0].clientId, "01:52:54:00:ab:cd:01");

  // An expiry of 0 means that the lease never ends, so it becomes an empty optional and not a time
  // in 1970.
  EXPECT_EQ(f.leases[1].expires, std::nullopt);
  // The file has AB:CD:02 in capitals; the lower case form is the one static leases are kept in.
  EXPECT_EQ(f.leases[1].mac, "52:54:00:ab:cd:02");
  EXPECT_EQ(f.leases[1].hostname, "");
  EXPECT_EQ(f.leases[1].clientId, "");

  EXPECT_EQ(f.leases[2].hostname, "printer");
  // This line ends in "*\r\n". If the carriage return stayed, the field would be "*\r" and not
  // read as absent.
  EXPECT_EQ(f.leases[2].clientId, "");
  // Runs of spaces and tabs count as one separator, so the address is still the third field.
  EXPECT_EQ(f.leases[3].address, "192.168.1.103");
  EXPECT_EQ(f.leases[3].clientId, "ff:00:11");
  EXPECT_EQ(f.leases[4].address, "2001:db8::5");
  // The hardware type prefix stays part of the MAC. This is also the last line, read although no
  // newline ends it.
  EXPECT_EQ(f.leases[5].mac, "06-52:54:00:ab:cd:0d");
  // Index 4 is left out because it is the DHCPv6 lease, which has an IAID.
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u}) EXPECT_EQ(f.leases[i].iaid, std::nullopt) << i;
}

TEST(LeaseFile, ReadsDhcpv6Leases) {
  const std::string text =
      "1765900000 52:54:00:ab:cd:01 192.168.1.100 laptop *\n"
      "duid 00:01:00:01:2c:5f:aa:bb:52:54:00:ab:cd:01\n"
      "1765900000 1430032210 2001:db8:1::1a7 laptop 00:01:00:01:2c:5f:aa:cc:52:54:00:ab:cd:01\n"
      "0 T7 2001:DB8:1:0::1b2 * *\n"                                     // temporary, never expires
      "1765900000 4294967295 fd00::9 * 00:03:00:01:52:54:00:ab:cd:02\n"  // largest IAID
      "1765900000 4294967296 2001:db8:1::3 * *\n"                        // IAID beyond 32 bits
      "1765900000 12x 2001:db8:1::4 * *\n"                               // not a number
      "1765900000 T 2001:db8:1::5 * *\n"                                 // T alone
      "1765900000 52:54:00:ab:cd:06 2001:db8:1::6 * *\n"                 // a MAC where the IAID goes
      "1765900000 12 2001:db8:1::7 bad\x02name *\n"                      // control character
      "1765900000 12 2001:db8:1::zz * *\n";                              // not an address
  const LeaseFile f = parseLeases(text);
  ASSERT_EQ(f.leases.size(), 4u);
  EXPECT_EQ(f.skipped, 7u);  // the duid line too
  EXPECT_EQ(f.leases[0].iaid, std::nullopt);
  const Lease& a = f.leases[1];
  EXPECT_EQ(a.iaid, 1430032210u);
  // The second field was the IAID. The client's DUID happens to end in a MAC, but none is taken
  // from it.
  EXPECT_EQ(a.mac, "");
  EXPECT_EQ(a.address, "2001:db8:1::1a7");
  EXPECT_EQ(a.hostname, "laptop");
  EXPECT_EQ(a.clientId, "00:01:00:01:2c:5f:aa:cc:52:54:00:ab:cd:01");
  EXPECT_EQ(a.expires, 1765900000);
  const Lease& b = f.leases[2];
  // The T of "T7" marks a temporary address and is read past; only the number is kept.
  EXPECT_EQ(b.iaid, 7u);
  EXPECT_EQ(b.address, "2001:db8:1::1b2");  // written back in RFC 5952 form
  EXPECT_EQ(b.expires, std::nullopt);
  EXPECT_EQ(b.hostname, "");
  // 4294967295 is the largest 32-bit value. The next line's 4294967296 is skipped and doesn't wrap
  // round to 0.
  EXPECT_EQ(f.leases[3].iaid, 4294967295u);

  // A static lease's address or MAC never marks a DHCPv6 lease, which has no MAC.
  std::vector<Lease> leases = f.leases;
  leases[1].mac = "52:54:00:ab:cd:01";  // as if one were known
  // leases[1] now has the very MAC of this static lease, so it stays unmarked because it is a
  // DHCPv6 lease and not for want of a match.
  markStatic(leases, std::vector<StaticLease>{{"52:54:00:ab:cd:01", *parseV4("192.168.1.100"), ""}});
  EXPECT_TRUE(leases[0].isStatic);
  EXPECT_FALSE(leases[1].isStatic);
  EXPECT_FALSE(leases[2].isStatic);
}

TEST(LeaseFile, EmptyAndBinaryTextGiveNoLeases) {
  EXPECT_TRUE(parseLeases("").leases.empty());
  // The explicit length keeps the leading NUL, at which a C string would end. 14 bytes stop after
  // the "4", so the last line has no newline; the empty line between the two bad ones isn't
  // counted.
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
  // The first lease matches by MAC although it holds .100 and not the reserved .60. The second
  // matches by address although its MAC is another. The third matches neither.
  const std::vector<StaticLease> statics = {{"52:54:00:ab:cd:01", *parseV4("192.168.1.60"), ""},
                                            {"52:54:00:ab:cd:09", *parseV4("192.168.1.50"), ""}};
  markStatic(f.leases, statics);
  EXPECT_TRUE(f.leases[0].isStatic);
  EXPECT_TRUE(f.leases[1].isStatic);
  EXPECT_FALSE(f.leases[2].isStatic);
}

}  // namespace
}  // namespace corvane::services
