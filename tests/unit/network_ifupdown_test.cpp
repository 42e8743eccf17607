/*
 * Checks that reading an interfaces file loses nothing, and that its stanzas can still be worked
 * with. Whole texts go through parse and then emit and must come back unchanged, because the
 * stanzas keep their source text beside the decoded fields. A second test looks at those fields on
 * one mixed file: kind, names, class, family, method and options. The last goes the other way and
 * checks the text renderIface builds from values alone.
 */
#include "network/ifupdown.hpp"

#include <gtest/gtest.h>

namespace corvane::network::ifupdown {
namespace {

using K = Stanza::Kind;

// Files of the shapes real hosts have: each must come back byte for byte.
TEST(IfupdownParse, ReEmitsEveryShapeByteForByte) {
  // Beside ordinary files the list holds the awkward endings and beginnings: empty input, CRLF
  // line ends, an indented line before any stanza, a last line without a feed, and a backslash
  // with nothing after it to continue onto.
  const char* files[] = {
      "",
      "\n",
      "# only a comment",
      "auto lo\niface lo inet loopback\n",
      "source /etc/network/interfaces.d/*\n\n# The loopback network interface\nauto lo\niface lo inet loopback\n\n"
      "# The primary network interface\nallow-hotplug eth0\niface eth0 inet dhcp\n",
      "auto br0\niface br0 inet static\n\taddress 192.168.1.1/24\n\tbridge-ports eth1 eth2\n\tbridge_stp off\n",
      "iface wlan0 inet dhcp\n    wpa-ssid \"home net\"\n    wpa-psk secret # not a comment\n",
      "iface eth0 inet static\n    address 10.0.0.1\n    netmask 255.255.255.0\n    up ip route add 10.1.0.0/16 \\\n"
      "       via 10.0.0.2\n",
      "mapping eth0\n  script /usr/local/sbin/map-scheme\n  map HOME eth0-home\n  map WORK eth0-work\n",
      "source-directory interfaces.d\nno-auto-down eth0\nno-scripts eth1 eth2\n",
      "iface eth0 inet6 auto\n  # keep RA\n  privext 2\n\n\n",
      "auto eth0\r\niface eth0 inet manual\r\n  mtu 9000\r\n",
      "  leading option without stanza\niface x inet manual\n",
      "auto eth0 \\\n eth1\niface eth0 inet manual\n",
      "iface eth0 inet static\n  address 10.0.0.1/24\n  trailing backslash \\",
      "auto eth0\n# last line without feed",
  };
  for (const char* text : files) EXPECT_EQ(emit(parse(text)), text) << text;
}

TEST(IfupdownParse, Stanzas) {
  const File f = parse(
      "# head\n\nauto lo eth0\nallow-hotplug eth1\niface eth0 inet static\n    address 10.0.0.1/24\n"
      "    # between options\n    pre-up /bin/true \\\n  --flag\n\nsource interfaces.d/*\nmapping eth2\n  script x\n"
      "no-auto-down eth0\nno-scripts eth1\nsource-directory /etc/net.d\nbogus line\n");
  struct Want {
    K kind;
    std::vector<std::string> names;
  };
  // Blank lines and comments outside a stanza become Trivia, and neighbours share one entry: "#
  // head" and the empty line after it are a single stanza. The blank line after "--flag" is also
  // Trivia, so it is not part of the iface text checked below.
  const std::vector<Want> want = {
      {K::Trivia, {}},
      {K::Auto, {"lo", "eth0"}},
      {K::Allow, {"eth1"}},
      {K::Iface, {"eth0"}},
      {K::Trivia, {}},
      {K::Source, {"interfaces.d/*"}},
      {K::Mapping, {"eth2"}},
      {K::NoAutoDown, {"eth0"}},
      {K::NoScripts, {"eth1"}},
      {K::SourceDirectory, {"/etc/net.d"}},
      {K::Unknown, {}},
  };
  // Fatal on a mismatch, because the loop and the fixed indices after it would read past a shorter
  // list.
  ASSERT_EQ(f.stanzas.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(f.stanzas[i].kind, want[i].kind) << i;
    EXPECT_EQ(f.stanzas[i].names, want[i].names) << i;
  }
  EXPECT_EQ(f.stanzas[2].allowClass, "hotplug");
  const Stanza& iface = f.stanzas[3];
  EXPECT_EQ(iface.family, "inet");
  EXPECT_EQ(iface.method, "static");
  // The comment between options belongs to the stanza; the continued line is one option.
  EXPECT_EQ(iface.text,
            "iface eth0 inet static\n    address 10.0.0.1/24\n    # between options\n    pre-up /bin/true \\\n  --flag\n");
  // Joining a continued line drops only the backslash and the line feed. One space before the
  // backslash and two of indent after it leave three spaces in the value. The comment inside the
  // stanza gives no option.
  const std::vector<std::pair<std::string, std::string>> options = {{"address", "10.0.0.1/24"},
                                                                    {"pre-up", "/bin/true   --flag"}};
  EXPECT_EQ(iface.options, options);
}

TEST(IfupdownRender, Iface) {
  EXPECT_EQ(renderIface("eth1", "inet", "static", {{"address", "10.0.0.1/24"}, {"mtu", "9000"}}),
            "iface eth1 inet static\n    address 10.0.0.1/24\n    mtu 9000\n");
  EXPECT_EQ(renderIface("eth1", "inet", "manual", {}), "iface eth1 inet manual\n");
}

}  // namespace
}  // namespace corvane::network::ifupdown
