// Runs inside scripts/netns-run, which mounts an empty tmpfs over
// /etc/network: the fixed paths are safe to write here and nowhere else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "checkpoint_fixture.hpp"
#include "network/manager.hpp"
#include "network/metadata.hpp"
#include "network/persistence.hpp"
#include "support/harness.hpp"

namespace corvane::network {
namespace {

namespace fs = std::filesystem;
using test::ip;

// The text a save appends to a main file that lacks the include. The tests compare it byte for
// byte: after a file ending in a newline, the leading newline here yields one blank line before
// the comment.
constexpr std::string_view kAddition = "\n# Include extra interface configurations\nsource /etc/network/interfaces.d/*\n";

// The text without its "Generated" line, which changes with the clock.
std::string withoutTime(std::string text) {
  auto at = text.find("# Generated: ");
  // The count takes in the newline, so no blank line is left behind. For "A\n# Generated: now\nB",
  // at is 2 and the newline is at 18, so 17 characters go and "A\nB" remains.
  if (at != std::string::npos) text.erase(at, text.find('\n', at) - at + 1);
  return text;
}

// Exercises saving to the fixed system paths, with real veth links as the VLANs. The tests in this
// class share those paths, so each one starts by clearing them.
class PersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Neither call throws when its path is missing. An earlier test's backup has to go too: one
    // left in place would not hold this test's main file.
    fs::remove_all("/etc/network/interfaces.d");
    fs::remove("/etc/network/interfaces");
    fs::remove("/etc/network/interfaces.corvane-bak");
    // Name-based VLANs (veth links named PARENT.ID) stand in for the vlan
    // kind, which this kernel lacks in a namespace.
    ASSERT_TRUE(ip("link add x0 mtu 9000 type veth peer name x0.100 mtu 1500"));
    // Two addresses on one link, since the first goes into the stanza's address option and the
    // second has to be written as up and down commands.
    ASSERT_TRUE(ip("addr add 10.100.0.1/24 dev x0.100"));
    ASSERT_TRUE(ip("addr add 10.101.0.1/24 dev x0.100"));
    ASSERT_TRUE(ip("link add x1 type veth peer name x1.7"));
  }
  // Deleting one end of a veth pair removes its peer, so x0.100 and x1.7 go as well. The results
  // are ignored because googletest also runs this after a failed SetUp, when a link may not exist.
  void TearDown() override {
    (void)ip("link del x0");
    (void)ip("link del x1");
  }

  // Members are constructed in this order and each is handed to the next, so the order must stay:
  // directory, metadata, manager, persistence.
  test::TempDir metaDir_;
  MetadataManager meta_{metaDir_.file("metadata.json")};
  Manager mgr_{meta_};
  PersistenceManager pm_{mgr_};
};

TEST_F(PersistenceTest, SaveWritesTheFixedFileAndIncludesOnce) {
  // The newline in the description is deliberate. Written as is, it would end the comment line and
  // leave "floor 2" as a line of configuration; the save is expected to turn it into a space.
  ASSERT_TRUE(meta_.Set("x0.100", "LAN", "office\nfloor 2"));

  auto saved = pm_.SaveDebianConfig();
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(test::readFile(std::string(kDebianConfigPath)), saved->content);
  EXPECT_FALSE(saved->includeProblem);
  EXPECT_FALSE(fs::exists(kDebianInterfacesPath)) << "a missing main file is not created";

  // The ID and the raw device come out as 100 and x0, matching the link's name. The mtu line
  // appears here, where 1500 differs from the parent's 9000.
  EXPECT_NE(saved->content.find("# --- VLAN ID 100 (x0.100) ---\n# Description: office floor 2\n# Role: LAN\nauto x0.100\n"
                        "iface x0.100 inet static\n    address 10.100.0.1/24\n    vlan-raw-device x0\n"
                        "    up ip addr add 10.101.0.1/24 dev x0.100\n    down ip addr del 10.101.0.1/24 dev x0.100\n"
                        "    mtu 1500\n\n"),
            std::string::npos)
      << saved->content;
  // With no address the method is manual, and with no metadata the role falls back to VLAN. There
  // is no mtu line, as both ends have the same default.
  EXPECT_NE(saved->content.find("# --- VLAN ID 7 (x1.7) ---\n# Role: VLAN\nauto x1.7\niface x1.7 inet manual\n"
                        "    vlan-raw-device x1\n\n"),
            std::string::npos)
      << saved->content;

  auto preview = pm_.GenerateDebianConfig();
  ASSERT_TRUE(preview);
  EXPECT_EQ(withoutTime(*preview), withoutTime(saved->content));

  // Now the main file exists, so the first save adds the include and the second must recognise it
  // and add nothing.
  ASSERT_TRUE(test::writeFile(std::string(kDebianInterfacesPath), "auto lo\niface lo inet loopback\n"));
  ASSERT_TRUE(pm_.SaveDebianConfig());
  ASSERT_TRUE(pm_.SaveDebianConfig());
  EXPECT_EQ(test::readFile(std::string(kDebianInterfacesPath)),
            "auto lo\niface lo inet loopback\n" + std::string(kAddition));
}

// Twelve saves from four threads race on one main file. Adding the include means reading the file,
// then rewriting it, so two overlapping saves could each find it absent and add it twice.
TEST_F(PersistenceTest, ConcurrentAppliesLeaveOneIncludeAndNoTemporaryFiles) {
  ASSERT_TRUE(test::writeFile(std::string(kDebianInterfacesPath), "auto lo\n"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([this] {
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(pm_.SaveDebianConfig());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(test::readFile(std::string(kDebianInterfacesPath)), "auto lo\n" + std::string(kAddition));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("/etc/network")) names.push_back(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(kDebianConfigDir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, hence the sort. Comparing the whole list makes any
  // leftover temporary file fail the test.
  std::sort(names.begin(), names.end());
  // The main file's copy from before the first save, once.
  EXPECT_EQ(names, (std::vector<std::string>{"interfaces", "interfaces.corvane-bak", "interfaces.d", "vlans.cfg"}));
  // Had a later save refreshed the copy, it would contain the include text as well.
  EXPECT_EQ(test::readFile("/etc/network/interfaces.corvane-bak"), "auto lo\n");
}

// Managed links saved into an operator's files in a directory of their own.
class ManagedSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ip("link add m0 type veth peer name m0p"));
    ASSERT_TRUE(ip("link add m1 type veth peer name m1p"));
    ASSERT_TRUE(ip("link set m0p up"));
    ASSERT_TRUE(ip("link set m1p up"));
    fs::create_directories(net_.file("interfaces.d"));
  }
  void TearDown() override {
    (void)ip("link del m0");
    (void)ip("link del m1");
  }
  std::string file(std::string_view name) const { return net_.file(name); }

  test::TempDir net_;
  test::TempDir metaDir_;
  MetadataManager meta_{metaDir_.file("metadata.json")};
  Manager mgr_{meta_};
  // Takes its paths from the temporary directory instead of /etc/network, and the same metadata
  // object the tests mark links in, so SetManaged affects the next preview or save.
  PersistenceManager pm_{mgr_, DebianPaths::under(net_.path()), &meta_};
};

// Mixes what a save must rewrite (m1's stanza) with what it must carry through untouched:
// comments, the loopback, the hostname option and a stanza for a link that does not exist.
const std::string kOperatorMain =
    "# my router\n"
    "source interfaces.d/*\n\n"
    "auto lo\niface lo inet loopback\n\n"
    "# uplink, by hand\n"
    "allow-hotplug m1\n"
    "iface m1 inet dhcp\n"
    "    hostname box\n\n"
    "iface unrelated0 inet static\n"
    "    address 192.0.2.1/24\n";

TEST_F(ManagedSaveTest, OnlyManagedLinksAreWrittenWithTheirStaticState) {
  ASSERT_TRUE(test::writeFile(file("interfaces"), kOperatorMain));
  // The address is stale on purpose and must be replaced by the live one, while bridge_fd, which
  // the test sets nowhere on the link, must survive.
  ASSERT_TRUE(test::writeFile(file("interfaces.d/m0"), "# lan\nauto m0\niface m0 inet static\n  address 10.9.9.9/24\n"
                                                        "  bridge_fd 0\n"));
  ASSERT_TRUE(ip("link set m0 up mtu 1400"));
  ASSERT_TRUE(ip("addr add 10.30.0.1/24 dev m0"));
  ASSERT_TRUE(ip("addr add 10.31.0.1/24 dev m0"));
  ASSERT_TRUE(ip("addr add 10.32.0.1/24 dev m0 valid_lft 300 preferred_lft 300"));  // timed: a lease
  ASSERT_TRUE(ip("-6 addr add 2001:db8:30::1/64 dev m0 nodad"));
  ASSERT_TRUE(ip("route add 10.60.0.0/16 via 10.30.0.2 dev m0 proto static"));
  ASSERT_TRUE(ip("route add 10.61.0.0/16 via 10.30.0.2 dev m0"));  // protocol boot, as by an ifupdown hook
  ASSERT_TRUE(ip("route add 10.62.0.0/16 via 10.30.0.2 dev m0 proto dhcp"));  // a client's: not ours
  // m1 stays DHCP: no static address of ours, only its MTU.
  ASSERT_TRUE(ip("link set m1 up mtu 1450"));

  // Nothing marked: only the VLAN file, as before; the operator's relative
  // "source interfaces.d/*" reads it already, so no include is added.
  auto before = pm_.Preview();
  ASSERT_TRUE(before) << before.error().message;
  ASSERT_EQ(before->size(), 1u) << before->back().path << "\n" << before->back().diff;
  EXPECT_EQ(before->front().path, file("interfaces.d/vlans.cfg"));

  ASSERT_TRUE(meta_.SetManaged("m0", true));
  ASSERT_TRUE(meta_.SetManaged("m1", true));
  auto preview = pm_.Preview();
  ASSERT_TRUE(preview) << preview.error().message;
  // The VLAN file, m0's own file and the main file, which holds m1's stanza: each managed link is
  // updated where its stanza already is.
  ASSERT_EQ(preview->size(), 3u);
  EXPECT_EQ((*preview)[1].path, file("interfaces.d/m0"));
  EXPECT_NE((*preview)[1].diff.find("-  address 10.9.9.9/24\n"), std::string::npos) << (*preview)[1].diff;
  EXPECT_NE((*preview)[1].diff.find("+    address 10.30.0.1/24\n"), std::string::npos) << (*preview)[1].diff;
  EXPECT_EQ(test::readFile(file("interfaces")), kOperatorMain) << "a preview writes nothing";

  auto saved = pm_.SaveDebianConfig();
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->written, (std::vector<std::string>{file("interfaces.d/vlans.cfg"), file("interfaces.d/m0"),
                                                      file("interfaces")}));
  EXPECT_EQ(test::readFile(file("interfaces.d/m0")),
            "# lan\nauto m0\niface m0 inet static\n    address 10.30.0.1/24\n    mtu 1400\n    bridge_fd 0\n"
            "    up ip addr add 10.31.0.1/24 dev m0\n    down ip addr del 10.31.0.1/24 dev m0\n"
            "    up ip route add 10.60.0.0/16 via 10.30.0.2 dev m0\n"
            "    down ip route del 10.60.0.0/16 via 10.30.0.2 dev m0\n"
            "    up ip route add 10.61.0.0/16 via 10.30.0.2 dev m0\n"
            "    down ip route del 10.61.0.0/16 via 10.30.0.2 dev m0\n"
            "iface m0 inet6 static\n    address 2001:db8:30::1/64\n    dad-attempts 0\n");
  // As m1 is up, allow-hotplug becomes auto. Its dhcp method and hostname stay, and the MTU is set
  // by a pre-up command.
  EXPECT_EQ(test::readFile(file("interfaces")),
            "# my router\nsource interfaces.d/*\n\nauto lo\niface lo inet loopback\n\n# uplink, by hand\n"
            "auto m1\niface m1 inet dhcp\n    pre-up ip link set dev m1 mtu 1450\n    hostname box\n\n"
            "iface unrelated0 inet static\n    address 192.0.2.1/24\n");
  // Copies of the operator's versions: the sourced file's outside the
  // directory that "source interfaces.d/*" reads.
  EXPECT_EQ(test::readFile(file("interfaces.corvane-bak")), kOperatorMain);
  EXPECT_EQ(test::readFile(file("corvane-bak/m0.corvane-bak")),
            "# lan\nauto m0\niface m0 inet static\n  address 10.9.9.9/24\n  bridge_fd 0\n");
  // A copy here would match the source pattern and be read as a second definition of m0.
  EXPECT_FALSE(fs::exists(file("interfaces.d/m0.corvane-bak")));

  // A later save changes what changed and never the copies.
  ASSERT_TRUE(ip("link set m0 down"));
  ASSERT_TRUE(pm_.SaveDebianConfig());
  // The auto line is gone because the link is down. The comparison stops after 30 characters,
  // since taking a link down also drops its routes and, by default, its IPv6 addresses, which
  // changes the rest.
  EXPECT_EQ(test::readFile(file("interfaces.d/m0")).substr(0, 30), "# lan\niface m0 inet static\n   ");
  EXPECT_EQ(test::readFile(file("interfaces.corvane-bak")), kOperatorMain);
  auto again = pm_.Preview();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty()) << again->front().diff;

  // Unmarked: its stanza stays as last saved, and nothing more is written.
  ASSERT_TRUE(meta_.SetManaged("m0", false));
  ASSERT_TRUE(ip("addr del 10.31.0.1/24 dev m0"));
  auto unmarked = pm_.Preview();
  ASSERT_TRUE(unmarked);
  EXPECT_TRUE(unmarked->empty());
}

// The API marks what it changes, and a rollback puts the saved files back.
TEST(ManagedSaveApi, MarkedThroughTheApiAndRolledBackWithACheckpoint) {
  ASSERT_TRUE(ip("link add a0 type veth peer name a0p"));
  // Declared before the server so that the directory outlives it.
  test::TempDir net;
  fs::create_directories(net.file("interfaces.d"));
  const std::string main = "auto lo\niface lo inet loopback\n";
  ASSERT_TRUE(test::writeFile(net.file("interfaces"), main));
  test::CheckpointServer server("127.0.0.1", {"-network-dir", net.path()});
  server.start();

  EXPECT_EQ(server.call("PUT", "/api/interfaces/nope0/managed", R"({"managed":true})").status, 404);
  // The number 1 is not taken as true; the field must be a JSON boolean.
  EXPECT_EQ(server.call("PUT", "/api/interfaces/a0/managed", R"({"managed":1})").status, 400);
  EXPECT_EQ(server.call("PUT", "/api/interfaces/a0/managed", R"({})").status, 400);

  // No call has marked a0 so far: adding the address does it, as the preview below shows.
  ASSERT_EQ(server.call("POST", "/api/interfaces/a0/ip", R"({"ip":"10.40.0.1/24"})").status, 200);
  // Loopback is changed but never marked.
  ASSERT_EQ(server.call("POST", "/api/interfaces/lo/mtu", R"({"mtu":1500})").status, 200);
  auto preview = server.call("GET", "/api/debian/preview");
  ASSERT_EQ(preview.status, 200);
  EXPECT_EQ(preview.body["managed"], test::json::array({"a0"}));
  ASSERT_TRUE(server.call("POST", "/api/debian/apply").status == 200);
  const std::string firstSave = test::readFile(net.file("interfaces"));
  const std::string firstVlans = test::readFile(net.file("interfaces.d/vlans.cfg"));
  // Down: no auto line.
  EXPECT_NE(firstSave.find("\niface a0 inet static\n    address 10.40.0.1/24\n    mtu 1500\n"), std::string::npos)
      << firstSave;
  EXPECT_EQ(firstSave.find("auto a0"), std::string::npos) << firstSave;

  // Under a checkpoint: another address, its save, then the rollback.
  ASSERT_EQ(server.call("POST", "/api/checkpoint", R"({"timeout":60})").status, 201);
  ASSERT_EQ(server.call("POST", "/api/interfaces/a0/ip", R"({"ip":"10.41.0.1/24"})").status, 200);
  ASSERT_EQ(server.call("POST", "/api/interfaces/a0/state", R"({"state":"up"})").status, 200);
  ASSERT_EQ(server.call("POST", "/api/debian/apply").status, 200);
  EXPECT_NE(test::readFile(net.file("interfaces")).find("up ip addr add 10.41.0.1/24 dev a0"), std::string::npos);
  auto rolled = server.call("POST", "/api/checkpoint/rollback");
  ASSERT_EQ(rolled.status, 200) << rolled.body;
  EXPECT_EQ(rolled.body["failed"].size(), 0u) << rolled.body;
  EXPECT_EQ(test::readFile(net.file("interfaces")), firstSave);
  // Equal to the byte, including any line that carries the time, so the file is put back as it was
  // and not generated afresh.
  EXPECT_EQ(test::readFile(net.file("interfaces.d/vlans.cfg")), firstVlans);
  EXPECT_EQ(test::readFile(net.file("interfaces.corvane-bak")), main) << "the first save's copy stays";
  (void)ip("link del a0");
}

}  // namespace
}  // namespace corvane::network
