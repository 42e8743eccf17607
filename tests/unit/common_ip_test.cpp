/*
 * Pins down the text forms of IP addresses and CIDR strings, and the quoting of arbitrary bytes.
 * The address tests feed accepted text through the parser and compare the canonical form it
 * prints, and list refused text separately. The CIDR table covers success and failure together,
 * with a null address marking a row that must fail. Quoting matters for malformed UTF-8 as much as
 * for valid text, so its table holds both.
 */
#include "common/ip.hpp"
#include "common/quote.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ParseIp, AcceptsStrictFormsAndWritesCanonicalText) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"192.168.10.1", "192.168.10.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      // RFC 5952: lower case, no leading zeros, longest zero run compressed,
      // the first of two equal runs, a single zero group kept.
      {"2001:0DB8:0:0:0:0:2:1", "2001:db8::2:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"fe80::0001", "fe80::1"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"::192.0.2.1", "::c000:201"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
  };
  for (const auto& c : cases) {
    auto ip = parseIp(c.in);
    // Stops before the dereference below, which an empty result would make undefined.
    ASSERT_TRUE(ip) << c.in;
    EXPECT_EQ(ip->toString(), c.out) << c.in;
  }
}

TEST(ParseIp, RefusesLooseForms) {
  // Leading zeros are refused because some parsers read them as octal. "1:2:3:4:5:6:7::8" already
  // has eight groups, leaving none for "::" to stand for. A dotted tail counts as two groups, so
  // seven groups before it make nine.
  for (const char* in : {"", "01.2.3.4", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", " 1.2.3.4", "1..2.3",
                         "fe80::1%eth0", "1:2:3:4:5:6:7:8:9", "1::2::3", "12345::", ":1::1", "1:2:3:4:5:6:7::8",
                         "1.2.3.4::", "::1.2.3", "::ffff:01.2.3.4", "1:2:3:4:5:6:7:1.2.3.4", "g::1", "1:", "abc"}) {
    EXPECT_FALSE(parseIp(in)) << '"' << in << '"';
  }
}

TEST(IpAddress, FromBytesAndMappedForm) {
  // Ten zero bytes, two 0xff bytes and then the four IPv4 bytes make up the mapped form, which
  // must be recognised as IPv4.
  const std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3};
  auto ip = IpAddress::fromBytes(mapped);
  ASSERT_TRUE(ip);
  EXPECT_TRUE(ip->isV4());
  EXPECT_EQ(ip->toString(), "10.1.2.3");
  EXPECT_EQ(formatPrefix(*ip, 24), "10.1.2.3/24");
  // Five bytes fit neither address family, so the length alone is reason to refuse.
  const std::uint8_t five[5] = {};
  EXPECT_FALSE(IpAddress::fromBytes(five));
}

TEST(ParseCidr, AddressLabelAndErrors) {
  struct Case {
    const char* in;
    const char* addr;  // nullptr: refused
    int len;
    const char* label;
    const char* error;
  };
  const Case cases[] = {
      {"10.0.0.1/24", "10.0.0.1", 24, "", nullptr},
      {"10.0.0.5/24 lan0:x", "10.0.0.5", 24, "lan0:x", nullptr},
      {"10.0.0.5/24 a b", "10.0.0.5", 24, "a", nullptr},
      {"10.0.0.5/24  b", "10.0.0.5", 24, "", nullptr},
      {"10.0.0.1/24 ", "10.0.0.1", 24, "", nullptr},
      {"10.0.0.1/08", "10.0.0.1", 8, "", nullptr},
      {"10.0.0.1/0", "10.0.0.1", 0, "", nullptr},
      {"10.0.0.1/32", "10.0.0.1", 32, "", nullptr},
      {"2001:db8::1/64", "2001:db8::1", 64, "", nullptr},
      {"::1/128", "::1", 128, "", nullptr},
      {"::ffff:10.0.0.1/120", "10.0.0.1", 120, "", nullptr},
      {"10.0.0.1", nullptr, 0, "", "invalid CIDR address: 10.0.0.1"},
      {" 10.0.0.1/24", nullptr, 0, "", "invalid CIDR address: "},
      {"010.0.0.1/24", nullptr, 0, "", "invalid CIDR address: 010.0.0.1/24"},
      {"fe80::1%eth0/64", nullptr, 0, "", "invalid CIDR address: fe80::1%eth0/64"},
      {"10.0.0.1/33", nullptr, 0, "", "invalid CIDR address: 10.0.0.1/33"},
      {"::1/129", nullptr, 0, "", "invalid CIDR address: ::1/129"},
      {"10.0.0.1/+8", nullptr, 0, "", "invalid CIDR address: 10.0.0.1/+8"},
      {"10.0.0.1/", nullptr, 0, "", "invalid CIDR address: 10.0.0.1/"},
      {"10.0.0.1/8x lbl", nullptr, 0, "", "invalid CIDR address: 10.0.0.1/8x"},
      {"10.0.0.1/99999999999", nullptr, 0, "", "invalid CIDR address: 10.0.0.1/99999999999"},
      {"", nullptr, 0, "", "invalid CIDR address: "},
  };
  for (const auto& c : cases) {
    auto r = parseCidr(c.in);
    // A refused row ends here, because r holds no value for the later checks to read.
    if (c.addr == nullptr) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message, c.error) << c.in;
      continue;
    }
    ASSERT_TRUE(r) << c.in << ": " << r.error().message;
    EXPECT_EQ(r->addr.toString(), c.addr) << c.in;
    EXPECT_EQ(r->prefixLen, c.len) << c.in;
    EXPECT_EQ(r->label, c.label) << c.in;
  }
  // The host address stays as written, not reduced to its network.
  EXPECT_EQ(parseCidr("192.168.1.77/16")->addr.toString(), "192.168.1.77");
}

TEST(GoQuote, MatchesGoStrconvQuote) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"", R"("")"},
      {"10.0.0.1", R"("10.0.0.1")"},
      {"\xc3\x28", R"("\xc3(")"},  // a broken sequence resumes at the next byte
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"a\0b"s, R"("a\x00b")"},
      {"\x1b\x7f", R"("\x1b\x7f")"},
      {"\xff", R"("\xff")"},
      {"x\xc3", R"("x\xc3")"},
      {"\xc0\x80", R"("\xc0\x80")"},        // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // a surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\u00e9t\u00e9 \u65e5\u672c \U0001F600", "\"\u00e9t\u00e9 \u65e5\u672c \U0001F600\""},
      {"\ufffd", "\"\ufffd\""},
      {"\u0085", R"("\u0085")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u200b", R"("\u200b")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\ufeff", R"("\ufeff")"},
      {"\ue000", R"("\ue000")"},
      {"\ufdd0\uffff", R"("\ufdd0\uffff")"},
      {"\U000F0000", R"("\U000f0000")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U000E0100", "\"\U000E0100\""},  // a variation selector prints
  };
  for (const auto& c : cases) EXPECT_EQ(goQuote(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace corvane
