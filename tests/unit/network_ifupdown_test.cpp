#include "network/ifupdown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::network::ifupdown {
namespace {

using Kind = Stanza::Kind;
using namespace std::string_literals;

std::string kindName(Kind k) {
  switch (k) {
    case Kind::Trivia:
      return "Trivia";
    case Kind::Auto:
      return "Auto";
    case Kind::Allow:
      return "Allow";
    case Kind::Iface:
      return "Iface";
    case Kind::Mapping:
      return "Mapping";
    case Kind::Source:
      return "Source";
    case Kind::SourceDirectory:
      return "SourceDirectory";
    case Kind::NoAutoDown:
      return "NoAutoDown";
    case Kind::NoScripts:
      return "NoScripts";
    case Kind::Unknown:
      return "Unknown";
    case Kind::Rename:
      return "Rename";
  }
  return "?";
}

// One line per stanza: its kind, then whatever it read, so a table names
// only what matters: "Iface eth0 inet static {address=10.0.0.1/24}".
std::string describe(const Stanza& s) {
  std::string out = kindName(s.kind);
  if (s.kind == Kind::Allow) out += "(" + s.allowClass + ")";
  for (const auto& n : s.names) out += " " + n;
  if (!s.family.empty()) out += " " + s.family + " " + s.method;
  if (!s.inherits.empty()) out += " inherits " + s.inherits;
  if (!s.options.empty()) {
    out += " {";
    for (std::size_t i = 0; i < s.options.size(); ++i)
      out += (i ? "|" : "") + s.options[i].first + "=" + s.options[i].second;
    out += "}";
  }
  return out;
}

std::vector<std::string> describe(const File& f) {
  std::vector<std::string> out;
  for (const auto& s : f.stanzas) out.push_back(describe(s));
  return out;
}

std::vector<std::string> texts(const File& f) {
  std::vector<std::string> out;
  for (const auto& s : f.stanzas) out.push_back(s.text);
  return out;
}

struct Shape {
  const char* what;
  std::string text;
  std::vector<std::string> stanzas;
};

// Files as hosts have them; each must read into these stanzas and come
// back byte for byte.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> cases = {
      {"Debian installer default",
       "# This file describes the network interfaces available on your system\n"
       "# and how to activate them. For more information, see interfaces(5).\n"
       "\n"
       "source /etc/network/interfaces.d/*\n"
       "\n"
       "# The loopback network interface\n"
       "auto lo\n"
       "iface lo inet loopback\n"
       "\n"
       "# The primary network interface\n"
       "allow-hotplug ens3\n"
       "iface ens3 inet dhcp\n"
       "# This is an autoconfigured IPv6 interface\n"
       "iface ens3 inet6 auto\n",
       {"Trivia", "Source /etc/network/interfaces.d/*", "Trivia", "Auto lo", "Iface lo inet loopback",
        "Trivia", "Allow(hotplug) ens3", "Iface ens3 inet dhcp", "Trivia", "Iface ens3 inet6 auto"}},
      {"cloud-init",
       "# This file is generated from information provided by the datasource.  Changes\n"
       "# to it will not persist across an instance reboot.  To disable cloud-init's\n"
       "# network configuration capabilities, write a file\n"
       "# /etc/cloud/cloud.cfg.d/99-disable-network-config.cfg with the following:\n"
       "# network: {config: disabled}\n"
       "auto lo\n"
       "iface lo inet loopback\n"
       "    dns-nameservers 10.0.0.2 10.0.0.3\n"
       "    dns-search example.internal\n"
       "\n"
       "auto eth0\n"
       "iface eth0 inet dhcp\n"
       "\n"
       "# control-alias eth0\n"
       "iface eth0 inet6 static\n"
       "    address 2001:db8::10/64\n"
       "    gateway 2001:db8::1\n"
       "\n"
       "auto eth0:1\n"
       "iface eth0:1 inet static\n"
       "    address 10.0.0.20/24\n",
       {"Trivia", "Auto lo",
        "Iface lo inet loopback {dns-nameservers=10.0.0.2 10.0.0.3|dns-search=example.internal}", "Trivia",
        "Auto eth0", "Iface eth0 inet dhcp", "Trivia",
        "Iface eth0 inet6 static {address=2001:db8::10/64|gateway=2001:db8::1}", "Trivia", "Auto eth0:1",
        "Iface eth0:1 inet static {address=10.0.0.20/24}"}},
      {"bridge with tabs and a continued port list",
       "auto br0\n"
       "iface br0 inet static\n"
       "\taddress 192.168.1.1/24\n"
       "\tbridge-ports eth1 \\\n"
       "\t\teth2\n"
       "\tbridge-stp off\n"
       "\tbridge_fd 0\n",
       {"Auto br0",
        "Iface br0 inet static {address=192.168.1.1/24|bridge-ports=eth1 \t\teth2|bridge-stp=off|"
        "bridge_fd=0}"}},
      {"Wi-Fi with wpa options, quotes and blanks kept inside values",
       "allow-hotplug wlan0\n"
       "iface wlan0 inet dhcp\n"
       "    wpa-ssid \"Home  Net\"\n"
       "    wpa-psk   s3cr3t   \n"
       "    wpa-conf /etc/wpa_supplicant/wpa_supplicant.conf\n",
       {"Allow(hotplug) wlan0",
        "Iface wlan0 inet dhcp {wpa-ssid=\"Home  Net\"|wpa-psk=s3cr3t|"
        "wpa-conf=/etc/wpa_supplicant/wpa_supplicant.conf}"}},
      {"mapping blocks",
       "mapping eth0 eth1\n"
       "    script /usr/local/sbin/map-scheme\n"
       "    map HOME eth0-home\n"
       "    map WORK eth0-work\n"
       "\n"
       "iface eth0-home inet static\n"
       "    address 192.168.1.1/24\n"
       "mapping hotplug\n"
       "    script grep\n"
       "    map eth0\n",
       {"Mapping eth0 eth1 {script=/usr/local/sbin/map-scheme|map=HOME eth0-home|map=WORK eth0-work}",
        "Trivia", "Iface eth0-home inet static {address=192.168.1.1/24}",
        "Mapping hotplug {script=grep|map=eth0}"}},
      {"source and source-directory, absolute, relative, several patterns, the short form",
       "source-directory /etc/network/interfaces.d\n"
       "source interfaces.d/*.cfg  extra/*\n"
       "source-directory interfaces.d\n"
       "source-dir /run/network/extra\n"
       "source\n",
       {"SourceDirectory /etc/network/interfaces.d", "Source interfaces.d/*.cfg extra/*",
        "SourceDirectory interfaces.d", "SourceDirectory /run/network/extra", "Source"}},
      {"allow classes, allow-auto, no-auto-down, no-scripts, rename",
       "allow-hotplug eth0 eth0.1\n"
       "allow-auto eth2\n"
       "allow-ovs br-int\n"
       "no-auto-down eth0\n"
       "no-scripts eth0 eth1\n"
       "rename foo=bar /eth*=lan\n"
       "auto\n",
       {"Allow(hotplug) eth0 eth0.1", "Allow(auto) eth2", "Allow(ovs) br-int", "NoAutoDown eth0",
        "NoScripts eth0 eth1", "Rename foo=bar /eth*=lan", "Auto"}},
      {"inet6 stanzas beside inet ones, templates",
       "iface eth1 inet static\n"
       "    address 192.0.2.1/24\n"
       "    gateway 192.0.2.254\n"
       "iface eth1 inet6 static\n"
       "    address 2001:db8:1::1/64\n"
       "    dad-attempts 0\n"
       "    accept_ra 2\n"
       "iface eth2 inet6 auto\n"
       "    privext 2\n"
       "iface ethernet inet static\n"
       "    mtu 9000\n"
       "iface eth3 inet static inherits ethernet\n"
       "    address 198.51.100.1/24\n"
       "iface eth4 inherits ethernet\n",
       {"Iface eth1 inet static {address=192.0.2.1/24|gateway=192.0.2.254}",
        "Iface eth1 inet6 static {address=2001:db8:1::1/64|dad-attempts=0|accept_ra=2}",
        "Iface eth2 inet6 auto {privext=2}", "Iface ethernet inet static {mtu=9000}",
        "Iface eth3 inet static inherits ethernet {address=198.51.100.1/24}",
        "Iface eth4 inherits ethernet"}},
      {"CRLF line ends and no final line feed",
       "# written on another system\r\n"
       "auto eth0\r\n"
       "iface eth0 inet static\r\n"
       "    address 10.1.0.1/24\r\n"
       "\r\n"
       "    mtu 1400",
       {"Trivia", "Auto eth0", "Iface eth0 inet static {address=10.1.0.1/24|mtu=1400}"}},
      {"continuations: into a '#' line, through several lines, a backslash ending the file",
       "iface eth0 inet manual\n"
       "    up echo a \\\n"
       "# not a comment here\n"
       "    pre-up ip link set dev eth0 \\\n"
       "      mtu 1400 \\\n"
       "      txqueuelen 100\n"
       "    post-up echo\\\n"
       "done\n"
       "    down echo last \\",
       {"Iface eth0 inet manual {up=echo a # not a comment here|"
        "pre-up=ip link set dev eth0       mtu 1400       txqueuelen 100|post-up=echodone|down=echo last}"}},
      {"what does not continue: a comment's backslash, one before a blank or a carriage return",
       "iface eth0 inet manual\n"
       "    # comment \\\n"
       "    mtu 1400\n"
       "    up echo a \\ \n"
       "    down echo b \\\r\n"
       "    hwaddress 02:00:00:00:00:01\n",
       {"Iface eth0 inet manual {mtu=1400|up=echo a \\|down=echo b \\|hwaddress=02:00:00:00:00:01}"}},
      {"keywords end a block wherever they come from, even a continuation",
       "iface eth0 inet manual\n"
       "    mtu 1400\n"
       "  \\\n"
       "auto eth1\n"
       "iface eth1 inet manual\n"
       "\\\n"
       "# now an option\n",
       {"Iface eth0 inet manual {mtu=1400}", "Auto eth1", "Iface eth1 inet manual {#=now an option}"}},
      {"option-like words that are options, stanza-like words that are not",
       "iface eth0 inet manual\n"
       "    template x\n"
       "    allow y\n"
       "    allow- z\n"
       "    auto-x q\n"
       "    sourcex r\n"
       "    source-directoryx /etc\n"
       "    mtu 1\n",
       {"Iface eth0 inet manual {template=x|allow=y|allow-=z|auto-x=q|sourcex=r}", "SourceDirectory /etc",
        "Unknown"}},
      {"what ifupdown refuses is Unknown, kept with its own options",
       "mtu 1500\n"
       "Auto eth0\n"
       "allow- eth0\n"
       "auto eth0\n"
       "    address 10.0.0.1/24\n"
       "iface eth1\n"
       "    mtu 1400\n"
       "iface eth2 inet\n"
       "iface eth3 inet static inherits\n"
       "mapping\n"
       "    script x\n"
       "iface\n"
       "iface eth4 inet static extra words\n"
       "    address 10.4.0.1/24\n",
       {"Unknown", "Unknown", "Unknown", "Auto eth0", "Unknown", "Unknown eth1 {mtu=1400}", "Unknown eth2",
        "Unknown eth3 inet static", "Unknown {script=x}", "Unknown",
        "Iface eth4 inet static {address=10.4.0.1/24}"}},
      {"blank or comment only, and nothing", "\n  \t\n# only a comment\n", {"Trivia"}},
      {"empty file", "", {}},
      {"odd bytes are kept: NUL, high bytes, a lone carriage return",
       "auto eth0\0x\n# caf\xc3\xa9\n\riface eth0 inet manual\n"s,
       {"Auto eth0\0x"s, "Trivia", "Iface eth0 inet manual"}},
  };
  return cases;
}

TEST(Ifupdown, ShapesOfRealFiles) {
  for (const auto& c : shapes()) {
    const File f = parse(c.text);
    EXPECT_EQ(describe(f), c.stanzas) << c.what;
    EXPECT_EQ(emit(f), c.text) << c.what;
  }
}

// Every shape again with other line ends and without its last line feed:
// the bytes come back whatever they were.
TEST(Ifupdown, ReEmitsEveryVariantByteForByte) {
  auto replaceAll = [](std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
      s.replace(at, from.size(), to);
    return s;
  };
  for (const auto& c : shapes()) {
    std::string base = c.text;
    const std::string variants[] = {
        replaceAll(base, "\n", "\r\n"),
        base.empty() || base.back() != '\n' ? base + "\n" : base.substr(0, base.size() - 1),
        replaceAll(base, "    ", "\t"),
        replaceAll(base, "\n", "\n\n"),
        "\n" + base,
    };
    for (const auto& v : variants) EXPECT_EQ(emit(parse(v)), v) << c.what;
  }
}

// Where the comments and blank lines around an iface go: inside only
// between two of its options; after the last option, to the Trivia that
// introduces whatever follows.
TEST(Ifupdown, CommentsBetweenAndAfterOptions) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> stanzas;
  } cases[] = {
      {"between options: inside",
       "iface eth0 inet static\n    address 10.0.0.1/24\n    # the gateway is the firewall\n\n    gateway "
       "10.0.0.254\n",
       {"iface eth0 inet static\n    address 10.0.0.1/24\n    # the gateway is the firewall\n\n    gateway "
        "10.0.0.254\n"}},
      {"before the first option: inside",
       "iface eth0 inet static\n# set by hand\n    address 10.0.0.1/24\n",
       {"iface eth0 inet static\n# set by hand\n    address 10.0.0.1/24\n"}},
      {"after the last option: the next stanza's introduction",
       "iface eth0 inet dhcp\n    hostname r1\n    # indented, but after the last option\n\n# The WAN "
       "port\nauto eth1\n",
       {"iface eth0 inet dhcp\n    hostname r1\n",
        "    # indented, but after the last option\n\n# The WAN port\n", "auto eth1\n"}},
      {"at the end of the file",
       "iface eth0 inet manual\n# end\n\n",
       {"iface eth0 inet manual\n", "# end\n\n"}},
      {"a continued option keeps its lines",
       "iface eth0 inet manual\n    up a \\\n      b\n# next\n",
       {"iface eth0 inet manual\n    up a \\\n      b\n", "# next\n"}},
      {"a comment line ending in a backslash does not swallow the next stanza",
       "iface eth0 inet manual\n# old line \\\nauto eth0\n",
       {"iface eth0 inet manual\n", "# old line \\\n", "auto eth0\n"}},
  };
  for (const auto& c : cases) {
    const File f = parse(c.text);
    EXPECT_EQ(texts(f), c.stanzas) << c.what;
    EXPECT_EQ(emit(f), c.text) << c.what;
  }
}

// The writer swaps one iface stanza for a rendered one; the rest stays.
TEST(Ifupdown, ReplacingOneStanzaKeepsTheRest) {
  const std::string before =
      "# LAN\nauto eth1\niface eth1 inet dhcp\n    pre-up /usr/local/bin/lan-check\n\n# WAN\nauto eth0\n"
      "iface eth0 inet dhcp\n";
  File f = parse(before);
  ASSERT_EQ(describe(f.stanzas[2]), "Iface eth1 inet dhcp {pre-up=/usr/local/bin/lan-check}");
  f.stanzas[2].text = renderIface("eth1", "inet", "static", {{"address", "192.168.1.1/24"}, {"mtu", "1400"}});
  EXPECT_EQ(emit(f),
            "# LAN\nauto eth1\niface eth1 inet static\n    address 192.168.1.1/24\n    mtu 1400\n\n# "
            "WAN\nauto eth0\n"
            "iface eth0 inet dhcp\n");
}

TEST(Ifupdown, RenderIfaceReadsBackAsWritten) {
  using Options = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Options options;
    std::string text;
    Options readBack;
  } cases[] = {
      {"no options", {}, "iface eth0 inet manual\n", {}},
      {"in order, repeated keys kept",
       {{"address", "10.0.0.1/24"}, {"up", "ip addr add 10.0.1.1/24 dev eth0"}, {"up", "true"}},
       "iface eth0 inet manual\n    address 10.0.0.1/24\n    up ip addr add 10.0.1.1/24 dev eth0\n    up "
       "true\n",
       {{"address", "10.0.0.1/24"}, {"up", "ip addr add 10.0.1.1/24 dev eth0"}, {"up", "true"}}},
      {"a line break in a value cannot start a stanza",
       {{"description", "lan\nauto eth9\r\niface eth9 inet dhcp"}},
       "iface eth0 inet manual\n    description lan auto eth9  iface eth9 inet dhcp\n",
       {{"description", "lan auto eth9  iface eth9 inet dhcp"}}},
      {"a trailing backslash does not join the next option",
       {{"up", "echo \\"}, {"mtu", "1400"}},
       "iface eth0 inet manual\n    up echo \\ \n    mtu 1400\n",
       {{"up", "echo \\"}, {"mtu", "1400"}}},
  };
  for (const auto& c : cases) {
    const std::string text = renderIface("eth0", "inet", "manual", c.options);
    EXPECT_EQ(text, c.text) << c.what;
    const File f = parse(text);
    ASSERT_EQ(f.stanzas.size(), 1u) << c.what;
    EXPECT_EQ(f.stanzas[0].kind, Kind::Iface) << c.what;
    EXPECT_EQ(f.stanzas[0].options, c.readBack) << c.what;
  }
  // Nor does a method ending in one (a finding of the fuzz target).
  const File odd = parse(renderIface("eth0", "inet", "tu\\", {{"mtu", "1400"}}));
  ASSERT_EQ(odd.stanzas.size(), 1u);
  EXPECT_EQ(describe(odd.stanzas[0]), "Iface eth0 inet tu\\ {mtu=1400}");
}

}  // namespace
}  // namespace corvane::network::ifupdown
