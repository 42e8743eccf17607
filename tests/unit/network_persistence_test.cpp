#include "network/persistence.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/harness.hpp"

namespace corvane::network {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Sets TZ for one test and restores it after.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

constexpr std::time_t kNoon2024 = 1718452800;  // 2024-06-15 12:00:00 UTC, a Saturday

const std::string kHeaderUTC =
    "# ====================================================\n"
    "# Corvane Router Appliance - VLANs Configuration\n"
    "# Generated: Sat, 15 Jun 2024 12:00:00 UTC\n"
    "# DO NOT EDIT MANUALLY - Managed via Router Web UI\n"
    "# ====================================================\n"
    "\n";

InterfaceInfo vlan(std::string name, std::int64_t id, std::string parent, std::int64_t mtu,
                   std::optional<std::vector<std::string>> v4, std::string role = "LAN", std::string desc = "") {
  InterfaceInfo v;
  v.Name = std::move(name);
  v.VlanID = id;
  v.ParentName = std::move(parent);
  v.MTU = mtu;
  v.IPv4 = std::move(v4);
  v.IsVLAN = true;
  v.Role = std::move(role);
  v.Description = std::move(desc);
  return v;
}

TEST(DebianConfig, GenerationTime) {
  struct Case {
    const char* tz;
    std::time_t t;
    const char* want;
  } cases[] = {
      {"UTC", kNoon2024, "Sat, 15 Jun 2024 12:00:00 UTC"},
      {"UTC", 0, "Thu, 01 Jan 1970 00:00:00 UTC"},
      {"Europe/Berlin", kNoon2024, "Sat, 15 Jun 2024 14:00:00 CEST"},
      {"Europe/Berlin", 1704067200, "Mon, 01 Jan 2024 01:00:00 CET"},
      {"Asia/Kolkata", kNoon2024, "Sat, 15 Jun 2024 17:30:00 IST"},
      // a zone the database names only by its offset
      {"<+0530>-5:30", kNoon2024, "Sat, 15 Jun 2024 17:30:00 +0530"},
  };
  for (const auto& c : cases) {
    ZoneGuard tz(c.tz);
    EXPECT_EQ(formatGenerationTime(c.t), c.want) << c.tz;
  }
}

TEST(DebianConfig, NoVLAN) {
  ZoneGuard tz("UTC");
  EXPECT_EQ(generateDebianConfig({}, kNoon2024), kHeaderUTC + "# No VLAN sub-interfaces configured.\n");
}

TEST(DebianConfig, Blocks) {
  ZoneGuard tz("UTC");
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<InterfaceInfo> vlans;
    LinkMTUs mtus;
    std::string body;
  } cases[] = {
      {"one address, MTU 1500",
       {vlan("eth0.100", 100, "eth0", 1500, V{"10.0.100.1/24"})},
       {},
       "# --- VLAN ID 100 (eth0.100) ---\n# Role: LAN\nauto eth0.100\niface eth0.100 inet static\n"
       "    address 10.0.100.1/24\n    vlan-raw-device eth0\n\n"},
      {"second address and MTU 9000",
       {vlan("eth0.100", 100, "eth0", 9000, V{"10.0.100.1/24", "10.0.101.1/24"})},
       {},
       "# --- VLAN ID 100 (eth0.100) ---\n# Role: LAN\nauto eth0.100\niface eth0.100 inet static\n"
       "    address 10.0.100.1/24\n    vlan-raw-device eth0\n    mtu 9000\n"
       "    up ip addr add 10.0.101.1/24 dev eth0.100\n    down ip addr del 10.0.101.1/24 dev eth0.100\n\n"},
      {"no IPv4 address, any MTU",
       {vlan("eth0.100", 100, "eth0", 9000, std::nullopt)},
       {},
       "# --- VLAN ID 100 (eth0.100) ---\n# Role: LAN\nauto eth0.100\niface eth0.100 inet manual\n"
       "    vlan-raw-device eth0\n\n"},
      {"empty IPv4 list is manual too, MTU 0 gives no mtu line",
       {vlan("eth0.7", 7, "eth0", 0, V{})},
       {},
       "# --- VLAN ID 7 (eth0.7) ---\n# Role: LAN\nauto eth0.7\niface eth0.7 inet manual\n    vlan-raw-device eth0\n\n"},
      {"static with MTU 0",
       {vlan("eth0.7", 7, "eth0", 0, V{"192.0.2.1/24"})},
       {},
       "# --- VLAN ID 7 (eth0.7) ---\n# Role: LAN\nauto eth0.7\niface eth0.7 inet static\n"
       "    address 192.0.2.1/24\n    vlan-raw-device eth0\n\n"},
      {"three addresses keep their order",
       {vlan("eth1.5", 5, "eth1", 1500, V{"10.5.0.1/24", "10.6.0.1/16", "10.7.0.1/8"}, "")},
       {},
       "# --- VLAN ID 5 (eth1.5) ---\nauto eth1.5\niface eth1.5 inet static\n    address 10.5.0.1/24\n"
       "    vlan-raw-device eth1\n"
       "    up ip addr add 10.6.0.1/16 dev eth1.5\n    down ip addr del 10.6.0.1/16 dev eth1.5\n"
       "    up ip addr add 10.7.0.1/8 dev eth1.5\n    down ip addr del 10.7.0.1/8 dev eth1.5\n\n"},
      {"description and role on one line each, empty parent gives no raw device",
       {vlan("x.9", 9, "", 1500, std::nullopt, "GUEST\r\nNET", "line one\nline two\r")},
       {},
       "# --- VLAN ID 9 (x.9) ---\n# Description: line one line two \n# Role: GUEST  NET\nauto x.9\n"
       "iface x.9 inet manual\n\n"},
      {"two VLANs in list order",
       {vlan("eth0.20", 20, "eth0", 1500, std::nullopt, "DMZ"), vlan("eth0.10", 10, "eth0", 1500, std::nullopt, "")},
       {},
       "# --- VLAN ID 20 (eth0.20) ---\n# Role: DMZ\nauto eth0.20\niface eth0.20 inet manual\n"
       "    vlan-raw-device eth0\n\n"
       "# --- VLAN ID 10 (eth0.10) ---\nauto eth0.10\niface eth0.10 inet manual\n    vlan-raw-device eth0\n\n"},
      // Lines beyond the format's own, so that ifupdown recreates the VLAN.
      {"vlanNN named by its ID is made by the vlan package",
       {vlan("vlan30", 30, "eth0", 1500, V{"10.30.0.1/24"})},
       {{"eth0", 1500}},
       "# --- VLAN ID 30 (vlan30) ---\n# Role: LAN\nauto vlan30\niface vlan30 inet static\n"
       "    address 10.30.0.1/24\n    vlan-raw-device eth0\n\n"},
      {"a name of the operator's choosing is created explicitly",
       {vlan("guest", 40, "eth0", 1500, V{"10.40.0.1/24"})},
       {{"eth0", 1500}},
       "# --- VLAN ID 40 (guest) ---\n# Role: LAN\nauto guest\niface guest inet static\n"
       "    address 10.40.0.1/24\n    vlan-raw-device eth0\n"
       "    pre-up ip link delete dev guest 2>/dev/null; ip link add link eth0 name guest type vlan id 40\n\n"},
      {"vlanNN whose number is not its ID",
       {vlan("vlan300", 30, "eth0", 1500, std::nullopt)},
       {{"eth0", 1500}},
       "# --- VLAN ID 30 (vlan300) ---\n# Role: LAN\nauto vlan300\niface vlan300 inet manual\n"
       "    vlan-raw-device eth0\n"
       "    pre-up ip link delete dev vlan300 2>/dev/null; ip link add link eth0 name vlan300 type vlan id 30\n\n"},
      {"dotted name whose parts are not parent and ID",
       {vlan("eth0.200", 100, "eth1", 1500, std::nullopt)},
       {{"eth1", 1500}},
       "# --- VLAN ID 100 (eth0.200) ---\n# Role: LAN\nauto eth0.200\niface eth0.200 inet manual\n"
       "    vlan-raw-device eth1\n"
       "    pre-up ip link delete dev eth0.200 2>/dev/null; ip link add link eth1 name eth0.200 type vlan id 100\n\n"},
      {"shell characters in a name or parent leave the VLAN out",
       {vlan("g$(x);", 41, "eth0", 1500, std::nullopt, ""), vlan("eth0.42", 42, "e`0", 1500, std::nullopt, ""),
        vlan("eth0.43", 43, "eth0", 1500, std::nullopt, "")},
       {},
       "# --- VLAN ID 41 (g$(x);) ---\n"
       "# Left out: ifupdown would run characters of its name or parent as shell commands.\n\n"
       "# --- VLAN ID 42 (eth0.42) ---\n"
       "# Left out: ifupdown would run characters of its name or parent as shell commands.\n\n"
       "# --- VLAN ID 43 (eth0.43) ---\nauto eth0.43\niface eth0.43 inet manual\n    vlan-raw-device eth0\n\n"},
      {"MTU 1500 on a jumbo parent",
       {vlan("eth0.100", 100, "eth0", 1500, V{"10.0.100.1/24"})},
       {{"eth0", 9000}},
       "# --- VLAN ID 100 (eth0.100) ---\n# Role: LAN\nauto eth0.100\niface eth0.100 inet static\n"
       "    address 10.0.100.1/24\n    vlan-raw-device eth0\n    mtu 1500\n\n"},
      {"manual VLAN whose MTU differs from its parent's",
       {vlan("eth0.100", 100, "eth0", 1400, std::nullopt)},
       {{"eth0", 9000}},
       "# --- VLAN ID 100 (eth0.100) ---\n# Role: LAN\nauto eth0.100\niface eth0.100 inet manual\n"
       "    vlan-raw-device eth0\n    mtu 1400\n\n"},
      {"manual VLAN with its parent's MTU needs nothing",
       {vlan("eth0.100", 100, "eth0", 9000, std::nullopt)},
       {{"eth0", 9000}},
       "# --- VLAN ID 100 (eth0.100) ---\n# Role: LAN\nauto eth0.100\niface eth0.100 inet manual\n"
       "    vlan-raw-device eth0\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(generateDebianConfig(c.vlans, kNoon2024, c.mtus), kHeaderUTC + c.body) << c.what;
}

// IPv6 goes into an inet6 stanza after the IPv4 one (whose extra lines stay
// with it), first address on "address", the others as up/down pairs; the
// kernel's own link-local addresses are left out.
TEST(DebianConfig, IPv6Stanza) {
  ZoneGuard tz("UTC");
  auto v6 = [](InterfaceInfo v, std::vector<std::string> addrs) {
    v.IPv6 = std::move(addrs);
    return v;
  };
  struct Case {
    const char* what;
    InterfaceInfo vlan;
    std::string body;
  } cases[] = {
      {"one global address after a static stanza",
       v6(vlan("eth0.100", 100, "eth0", 9000, std::vector<std::string>{"10.0.100.1/24"}), {"2001:db8:100::1/64"}),
       "# --- VLAN ID 100 (eth0.100) ---\n# Role: LAN\nauto eth0.100\niface eth0.100 inet static\n"
       "    address 10.0.100.1/24\n    vlan-raw-device eth0\n    mtu 9000\n"
       "iface eth0.100 inet6 static\n    address 2001:db8:100::1/64\n    dad-attempts 0\n\n"},
      {"IPv6 only: a manual stanza makes the link, link-local skipped, further addresses in pairs",
       v6(vlan("eth0.100", 100, "eth0", 1500, std::nullopt),
          {"fe80::1/64", "2001:db8::1/64", "FE80::2/64", "fd00::1/48", "2001:db8::2/128"}),
       "# --- VLAN ID 100 (eth0.100) ---\n# Role: LAN\nauto eth0.100\niface eth0.100 inet manual\n"
       "    vlan-raw-device eth0\n"
       "iface eth0.100 inet6 static\n    address 2001:db8::1/64\n    dad-attempts 0\n"
       "    up ip -6 addr add fd00::1/48 dev eth0.100\n    down ip -6 addr del fd00::1/48 dev eth0.100\n"
       "    up ip -6 addr add 2001:db8::2/128 dev eth0.100\n    down ip -6 addr del 2001:db8::2/128 dev eth0.100\n\n"},
      {"only link-local: no inet6 stanza", v6(vlan("eth0.100", 100, "eth0", 1500, std::nullopt), {"fe80::1/64"}),
       "# --- VLAN ID 100 (eth0.100) ---\n# Role: LAN\nauto eth0.100\niface eth0.100 inet manual\n"
       "    vlan-raw-device eth0\n\n"},
      {"fe8::1 is 0fe8::1, a global address, though its text begins as a link-local one does",
       v6(vlan("eth0.100", 100, "eth0", 1500, std::nullopt), {"febf::1/64", "fe8::1/64"}),
       "# --- VLAN ID 100 (eth0.100) ---\n# Role: LAN\nauto eth0.100\niface eth0.100 inet manual\n"
       "    vlan-raw-device eth0\n"
       "iface eth0.100 inet6 static\n    address fe8::1/64\n    dad-attempts 0\n\n"},
      {"after the IPv4 stanza's own extra lines",
       v6(vlan("guest", 30, "eth0", 1500, std::vector<std::string>{"10.0.30.1/24"}), {"2001:db8:30::1/64"}),
       "# --- VLAN ID 30 (guest) ---\n# Role: LAN\nauto guest\niface guest inet static\n"
       "    address 10.0.30.1/24\n    vlan-raw-device eth0\n"
       "    pre-up ip link delete dev guest 2>/dev/null; ip link add link eth0 name guest type vlan id 30\n"
       "iface guest inet6 static\n    address 2001:db8:30::1/64\n    dad-attempts 0\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(generateDebianConfig({c.vlan}, kNoon2024), kHeaderUTC + c.body) << c.what;
}

// Static routes through a VLAN follow the lines that make the link and its
// addresses: IPv4 ones in the first stanza, IPv6 ones in the inet6 stanza
// (or the first when there is none, for a link-local gateway).
TEST(DebianConfig, RoutesThroughAVlan) {
  ZoneGuard tz("UTC");
  auto withV6 = [](InterfaceInfo v, std::vector<std::string> addrs) {
    v.IPv6 = std::move(addrs);
    return v;
  };
  LinkRoutes both;
  both.routes4 = {"10.60.0.0/16 via 10.0.100.2 dev eth0.100", "default via 10.0.100.254 dev eth0.100 metric 10"};
  both.routes6 = {"2001:db8:60::/48 via 2001:db8:100::2 dev eth0.100"};
  EXPECT_EQ(generateDebianConfig({withV6(vlan("eth0.100", 100, "eth0", 1500, std::vector<std::string>{"10.0.100.1/24"}),
                                         {"2001:db8:100::1/64"})},
                                 kNoon2024, {}, {{"eth0.100", both}}),
            kHeaderUTC +
                "# --- VLAN ID 100 (eth0.100) ---\n# Role: LAN\nauto eth0.100\niface eth0.100 inet static\n"
                "    address 10.0.100.1/24\n    vlan-raw-device eth0\n"
                "    up ip route add 10.60.0.0/16 via 10.0.100.2 dev eth0.100\n"
                "    down ip route del 10.60.0.0/16 via 10.0.100.2 dev eth0.100\n"
                "    up ip route add default via 10.0.100.254 dev eth0.100 metric 10\n"
                "    down ip route del default via 10.0.100.254 dev eth0.100 metric 10\n"
                "iface eth0.100 inet6 static\n    address 2001:db8:100::1/64\n    dad-attempts 0\n"
                "    up ip -6 route add 2001:db8:60::/48 via 2001:db8:100::2 dev eth0.100\n"
                "    down ip -6 route del 2001:db8:60::/48 via 2001:db8:100::2 dev eth0.100\n\n");

  LinkRoutes linkLocal;
  linkLocal.routes6 = {"2001:db8:70::/48 via fe80::2 dev eth0.7"};
  EXPECT_EQ(generateDebianConfig({vlan("eth0.7", 7, "eth0", 1500, std::nullopt)}, kNoon2024, {},
                                 {{"eth0.7", linkLocal}}),
            kHeaderUTC +
                "# --- VLAN ID 7 (eth0.7) ---\n# Role: LAN\nauto eth0.7\niface eth0.7 inet manual\n"
                "    vlan-raw-device eth0\n"
                "    up ip -6 route add 2001:db8:70::/48 via fe80::2 dev eth0.7\n"
                "    down ip -6 route del 2001:db8:70::/48 via fe80::2 dev eth0.7\n\n");
}

constexpr std::string_view kAddition = "\n# Include extra interface configurations\nsource /etc/network/interfaces.d/*\n";

TEST(SourceInclude, Cases) {
  ASSERT_EQ(kAddition.size(), 77u);
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      // source-directory reads only names of letters, digits, '_' and '-':
      // never vlans.cfg.
      {"source-directory present: it does not read the file", "auto lo\nsource-directory /etc/network/interfaces.d\n",
       "auto lo\nsource-directory /etc/network/interfaces.d\n" + std::string(kAddition)},
      {"source glob present", "source /etc/network/interfaces.d/*\n", "source /etc/network/interfaces.d/*\n"},
      {"only in a comment: ifupdown never reads it", "# source /etc/network/interfaces.d/*\n",
       "# source /etc/network/interfaces.d/*\n" + std::string(kAddition)},
      {"in an indented comment", "auto lo\n   #source /etc/network/interfaces.d/*\n",
       "auto lo\n   #source /etc/network/interfaces.d/*\n" + std::string(kAddition)},
      {"commented out, with the active line after it",
       "# source /etc/network/interfaces.d/*\nsource /etc/network/interfaces.d/*\n",
       "# source /etc/network/interfaces.d/*\nsource /etc/network/interfaces.d/*\n"},
      {"as the start of a longer path", "source-directory /etc/network/interfaces.d.old\n",
       "source-directory /etc/network/interfaces.d.old\n" + std::string(kAddition)},
      {"source of a longer directory", "source /etc/network/interfaces.d.old/*\n",
       "source /etc/network/interfaces.d.old/*\n" + std::string(kAddition)},
      {"the file named, or a glob that takes it", "source /etc/network/interfaces.d/vlans.cfg\n",
       "source /etc/network/interfaces.d/vlans.cfg\n"},
      {"a glob that passes it over", "source /etc/network/interfaces.d/*.conf\n",
       "source /etc/network/interfaces.d/*.conf\n" + std::string(kAddition)},
      {"text of an option continued onto the next line is no source line",
       "iface lo inet loopback\n    up true \\\nsource /etc/network/interfaces.d/*\n",
       "iface lo inet loopback\n    up true \\\nsource /etc/network/interfaces.d/*\n" + std::string(kAddition)},
      {"a last line ending in a backslash is ended before the addition", "iface lo inet loopback\n    up true \\",
       "iface lo inet loopback\n    up true \\\n" + std::string(kAddition)},
      {"neither: added after an empty line", "auto lo\niface lo inet loopback\n",
       "auto lo\niface lo inet loopback\n" + std::string(kAddition)},
      {"no final line feed", "auto lo", "auto lo" + std::string(kAddition)},
      {"empty file", "", std::string(kAddition)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.file("interfaces");
    ASSERT_TRUE(test::writeFile(path, c.before));
    ASSERT_TRUE(ensureSourceInclude(path)) << c.what;
    EXPECT_EQ(test::readFile(path), c.after) << c.what;
    // a second run finds the line and adds nothing
    ASSERT_TRUE(ensureSourceInclude(path)) << c.what;
    EXPECT_EQ(test::readFile(path), c.after) << c.what;
  }
}

TEST(SourceInclude, MissingMainFileIsNotCreated) {
  TempDir dir;
  EXPECT_TRUE(ensureSourceInclude(dir.file("interfaces")));
  EXPECT_FALSE(fs::exists(dir.file("interfaces")));
}

TEST(SourceInclude, KeepsPermissionBitsAndSymlink) {
  TempDir dir;
  ASSERT_TRUE(test::writeFile(dir.file("real"), "auto lo\n"));
  ASSERT_EQ(::chmod(dir.file("real").c_str(), 0640), 0);
  fs::create_symlink("real", dir.file("interfaces"));
  ASSERT_TRUE(ensureSourceInclude(dir.file("interfaces")));
  EXPECT_TRUE(fs::is_symlink(dir.file("interfaces")));
  EXPECT_EQ(test::readFile(dir.file("real")), "auto lo\n" + std::string(kAddition));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("real").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SourceInclude, UnreadableMainFileIsAnError) {
  TempDir dir;
  fs::create_directory(dir.file("interfaces"));
  auto r = ensureSourceInclude(dir.file("interfaces"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "read " + dir.file("interfaces") + ": is a directory");
}

TEST(DebianPaths, UnderADirectoryLaidOutAsEtcNetwork) {
  struct Case {
    std::string dir, interfaces, includes, file;
  } cases[] = {
      {"/etc/network", "/etc/network/interfaces", "/etc/network/interfaces.d", "/etc/network/interfaces.d/vlans.cfg"},
      {"/tmp/t/net//", "/tmp/t/net/interfaces", "/tmp/t/net/interfaces.d", "/tmp/t/net/interfaces.d/vlans.cfg"},
      {"rel", "rel/interfaces", "rel/interfaces.d", "rel/interfaces.d/vlans.cfg"},
  };
  for (const auto& c : cases) {
    const DebianPaths p = DebianPaths::under(c.dir);
    EXPECT_EQ(p.interfaces, c.interfaces) << c.dir;
    EXPECT_EQ(p.dir, c.includes) << c.dir;
    EXPECT_EQ(p.file, c.file) << c.dir;
  }
  const DebianPaths host = DebianPaths::under(kDefaultNetworkDir), fixed;
  EXPECT_EQ(host.dir, fixed.dir);
  EXPECT_EQ(host.file, fixed.file);
  EXPECT_EQ(host.interfaces, fixed.interfaces);
}

TEST(SourceInclude, OfAnotherDirectory) {
  TempDir dir;
  const std::string path = dir.file("interfaces");
  // The host's include does not count for another directory's files.
  ASSERT_TRUE(test::writeFile(path, "source /etc/network/interfaces.d/*\n"));
  ASSERT_TRUE(ensureSourceInclude(path, "/srv/net/interfaces.d"));
  const std::string added =
      "source /etc/network/interfaces.d/*\n\n# Include extra interface configurations\nsource /srv/net/interfaces.d/*\n";
  EXPECT_EQ(test::readFile(path), added);
  ASSERT_TRUE(ensureSourceInclude(path, "/srv/net/interfaces.d"));
  EXPECT_EQ(test::readFile(path), added);
  ASSERT_TRUE(test::writeFile(path, "source /srv/net/interfaces.d/*\n"));
  ASSERT_TRUE(ensureSourceInclude(path, "/srv/net/interfaces.d"));
  EXPECT_EQ(test::readFile(path), "source /srv/net/interfaces.d/*\n");
}

// Which lines make ifupdown read the file, relative paths taken from the
// main file's directory as ifupdown takes them.
TEST(SourceInclude, OnlyALineThatReadsTheFileCounts) {
  struct Case {
    const char* what;
    std::string line;  // "@" stands for the main file's directory
    bool reads;
    std::string fileName = "vlans.cfg";
  } cases[] = {
      {"absolute glob", "source @/interfaces.d/*", true},
      {"relative glob", "source interfaces.d/*", true},
      {"relative with ./ and .. steps", "source ./interfaces.d/../interfaces.d/v*.cfg", true},
      {"doubled slashes", "source @//interfaces.d//*", true},
      {"a bracket glob", "source interfaces.d/[uv]*", true},
      {"the second of two patterns", "source other/* interfaces.d/vlans.cfg", true},
      {"under an iface, where the keyword ends its options",
       "iface lo inet loopback\n    mtu 65536\nsource interfaces.d/*", true},
      {"a glob of other names", "source interfaces.d/*.conf", false},
      {"the directory itself", "source interfaces.d", false},
      {"a star does not cross a slash", "source @/*", false},
      {"another directory, relative", "source ../interfaces.d/*", false},
      {"source-directory of the directory", "source-directory interfaces.d", false},
      {"its short form", "source-dir @/interfaces.d", false},
      {"source-directory, a name it reads", "source-directory interfaces.d", true, "vlans"},
      {"source-directory with a trailing slash, a name it reads", "source-directory @/interfaces.d/", true, "vlans_2-a"},
      {"source-directory of another directory", "source-directory @/other", false, "vlans"},
      {"commented out", "#source interfaces.d/*", false},
      {"a quoted pattern is the shell's to read", "source '@/interfaces.d/*'", false},
      {"a pattern with a variable", "source $DIR/interfaces.d/*", false},
      {"source without a pattern", "source", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.file("interfaces");
    std::string line = c.line;
    for (std::size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, dir.path());
    const std::string before = "auto lo\n" + line + "\n";
    ASSERT_TRUE(test::writeFile(path, before));
    ASSERT_TRUE(ensureSourceInclude(path, dir.file("interfaces.d"), c.fileName)) << c.what;
    const std::string want =
        c.reads ? before
                : before + "\n# Include extra interface configurations\nsource " + dir.file("interfaces.d") + "/*\n";
    EXPECT_EQ(test::readFile(path), want) << c.what;
  }
}

DebianPaths pathsIn(const TempDir& dir) {
  return {dir.file("network/interfaces.d"), dir.file("network/interfaces.d/vlans.cfg"), dir.file("network/interfaces")};
}

TEST(WriteDebianConfig, CreatesDirectoryAndFileAndIncludesOnce) {
  TempDir dir;
  DebianPaths p = pathsIn(dir);
  fs::create_directory(dir.file("network"));
  ASSERT_TRUE(test::writeFile(p.interfaces, "auto lo\n"));
  ASSERT_TRUE(writeDebianConfig(p, "first\n"));
  ASSERT_TRUE(writeDebianConfig(p, "second\n"));
  EXPECT_EQ(test::readFile(p.file), "second\n");
  // The main file includes the directory beside it, not the host's.
  EXPECT_EQ(test::readFile(p.interfaces),
            "auto lo\n\n# Include extra interface configurations\nsource " + p.dir + "/*\n");
  struct stat st {};
  ASSERT_EQ(::stat(p.dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(WriteDebianConfig, MainFileProblemsDoNotFailTheApply) {
  TempDir dir;
  DebianPaths p = pathsIn(dir);
  auto missing = writeDebianConfig(p, "text\n");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing) << "a host without the main file has nothing to include into";
  EXPECT_FALSE(fs::exists(p.interfaces));
  fs::create_directory(p.interfaces);
  auto unreadable = writeDebianConfig(p, "text2\n");
  ASSERT_TRUE(unreadable);
  ASSERT_TRUE(*unreadable) << "the apply must say the VLANs will not come back at boot";
  EXPECT_EQ((*unreadable)->message, "read " + p.interfaces + ": is a directory");
  EXPECT_EQ(test::readFile(p.file), "text2\n");
}

TEST(WriteDebianConfig, Errors) {
  {
    TempDir dir;
    ASSERT_TRUE(test::writeFile(dir.file("network"), ""));
    DebianPaths p = pathsIn(dir);
    auto r = writeDebianConfig(p, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "failed to create directory " + p.dir + ": mkdir " + dir.file("network") + ": not a directory");
    EXPECT_EQ(r.error().code, ENOTDIR);
  }
  {
    TempDir dir;
    DebianPaths p = pathsIn(dir);
    fs::create_directories(p.file);  // a directory where the file should be
    ASSERT_TRUE(test::writeFile(dir.file("network/interfaces"), "auto lo\n"));
    auto r = writeDebianConfig(p, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "failed to write " + p.file + ": open " + p.file + ": is a directory");
    EXPECT_EQ(test::readFile(p.interfaces), "auto lo\n") << "nothing after a failed write";
  }
}

TEST(ReadSavedConfig, FileMissingOrPresentOrUnreadable) {
  TempDir dir;
  DebianPaths p = pathsIn(dir);
  auto missing = readSavedConfig(p.file);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing) << "never saved is not an error";
  ASSERT_TRUE(writeDebianConfig(p, "saved text\n"));
  auto present = readSavedConfig(p.file);
  ASSERT_TRUE(present);
  ASSERT_TRUE(*present);
  EXPECT_EQ(**present, "saved text\n");
  fs::remove(p.file);
  fs::create_directory(p.file);
  EXPECT_FALSE(readSavedConfig(p.file));
}

}  // namespace
}  // namespace corvane::network
