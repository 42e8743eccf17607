// Runs inside scripts/netns-run, which mounts an empty tmpfs over
// /etc/network: the fixed paths are safe to write here and nowhere else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "network/manager.hpp"
#include "network/metadata.hpp"
#include "network/persistence.hpp"
#include "support/harness.hpp"

namespace corvane::network {
namespace {

namespace fs = std::filesystem;
using test::ip;

constexpr std::string_view kAddition = "\n# Include extra interface configurations\nsource /etc/network/interfaces.d/*\n";

// The text without its "Generated" line, which changes with the clock.
std::string withoutTime(std::string text) {
  auto at = text.find("# Generated: ");
  if (at != std::string::npos) text.erase(at, text.find('\n', at) - at + 1);
  return text;
}

class PersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all("/etc/network/interfaces.d");
    fs::remove("/etc/network/interfaces");
    // Name-based VLANs (veth links named PARENT.ID) stand in for the vlan
    // kind, which this kernel lacks in a namespace.
    ASSERT_TRUE(ip("link add x0 mtu 9000 type veth peer name x0.100 mtu 1500"));
    ASSERT_TRUE(ip("addr add 10.100.0.1/24 dev x0.100"));
    ASSERT_TRUE(ip("addr add 10.101.0.1/24 dev x0.100"));
    ASSERT_TRUE(ip("link add x1 type veth peer name x1.7"));
  }
  void TearDown() override {
    (void)ip("link del x0");
    (void)ip("link del x1");
  }

  test::TempDir metaDir_;
  MetadataManager meta_{metaDir_.file("metadata.json")};
  Manager mgr_{meta_};
  PersistenceManager pm_{mgr_};
};

TEST_F(PersistenceTest, SaveWritesTheFixedFileAndIncludesOnce) {
  ASSERT_TRUE(meta_.Set("x0.100", "LAN", "office\nfloor 2"));

  auto saved = pm_.SaveDebianConfig();
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(test::readFile(std::string(kDebianConfigPath)), saved->content);
  EXPECT_FALSE(saved->includeProblem);
  EXPECT_FALSE(fs::exists(kDebianInterfacesPath)) << "a missing main file is not created";

  EXPECT_NE(saved->content.find("# --- VLAN ID 100 (x0.100) ---\n# Description: office floor 2\n# Role: LAN\nauto x0.100\n"
                        "iface x0.100 inet static\n    address 10.100.0.1/24\n    vlan-raw-device x0\n"
                        "    up ip addr add 10.101.0.1/24 dev x0.100\n    down ip addr del 10.101.0.1/24 dev x0.100\n"
                        "    mtu 1500\n\n"),
            std::string::npos)
      << saved->content;
  EXPECT_NE(saved->content.find("# --- VLAN ID 7 (x1.7) ---\n# Role: VLAN\nauto x1.7\niface x1.7 inet manual\n"
                        "    vlan-raw-device x1\n\n"),
            std::string::npos)
      << saved->content;

  auto preview = pm_.GenerateDebianConfig();
  ASSERT_TRUE(preview);
  EXPECT_EQ(withoutTime(*preview), withoutTime(saved->content));

  ASSERT_TRUE(test::writeFile(std::string(kDebianInterfacesPath), "auto lo\niface lo inet loopback\n"));
  ASSERT_TRUE(pm_.SaveDebianConfig());
  ASSERT_TRUE(pm_.SaveDebianConfig());
  EXPECT_EQ(test::readFile(std::string(kDebianInterfacesPath)),
            "auto lo\niface lo inet loopback\n" + std::string(kAddition));
}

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
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"interfaces", "interfaces.d", "vlans.cfg"}));
}

}  // namespace
}  // namespace corvane::network
