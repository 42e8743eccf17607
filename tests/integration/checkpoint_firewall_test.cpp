// A checkpoint keeps the firewall: an apply made while one is open is undone
// by its rollback (on request, and at the start-up after a crash past the
// deadline), back to the table that ran before, or to no table at all when
// none had been applied. IP forwarding and the DHCP and DNS configuration
// are put back the same way.
#include <gtest/gtest.h>
#include <unistd.h>

#include "checkpoint_fixture.hpp"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

std::string ourTable() { return runCommand("nft -s list table inet corvane_router 2>/dev/null").out; }

class CheckpointFirewall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getenv("CORVANE_IN_NETNS"), nullptr) << "run under scripts/netns-run";
    ASSERT_TRUE(writeFile(files.file("nftables.conf"), "#!/usr/sbin/nft -f\n\nflush ruleset\n"));
    server.start();
  }
  void TearDown() override { (void)runCommand("nft delete table inet corvane_router 2>/dev/null"); }

  json open(int timeout) {
    Answer a = server.call("POST", "/api/checkpoint", "{\"timeout\":" + std::to_string(timeout) + "}");
    EXPECT_EQ(a.status, 201) << a.body;
    return a.body;
  }
  // The defaults with one port forward, so that each port gives its own table.
  json configWith(int port) {
    json c = server.call("GET", "/api/firewall").body["configuration"];
    c["port_forwards"] = json::array({{{"name", "web"},
                                       {"protocol", "tcp"},
                                       {"zone", "WAN"},
                                       {"port", port},
                                       {"to_address", "192.0.2.10"}}});
    return c;
  }
  void apply(const json& config) {
    Answer a = server.call("PUT", "/api/firewall", config.dump());
    ASSERT_EQ(a.status, 200) << a.body;
  }
  json firewall() { return server.call("GET", "/api/firewall").body; }

  TempDir files;
  CheckpointServer server{"127.0.0.1",
                          {"-firewall", files.file("etc/firewall.json"), "-nftables-conf",
                           files.file("nftables.conf"), "-sysctl-conf", files.file("sysctl.conf"), "-dhcp",
                           files.file("etc/dhcp.json"), "-dnsmasq-dir", files.file("dnsmasq")}};
};

TEST_F(CheckpointFirewall, RollbackOfAFirstApplyLeavesNoTable) {
  ASSERT_EQ(ourTable(), "");
  open(60);
  apply(configWith(8081));
  ASSERT_NE(ourTable().find("8081"), std::string::npos);

  Answer rolled = server.call("POST", "/api/checkpoint/rollback");
  ASSERT_EQ(rolled.status, 200) << rolled.body;
  EXPECT_EQ(rolled.body["failed"], json::array());
  EXPECT_EQ(rolled.body["steps"], 1);
  EXPECT_EQ(ourTable(), "");
  EXPECT_EQ(firewall()["enabled"], false);
  EXPECT_NE(::access(files.file("etc/firewall.json").c_str(), F_OK), 0);
  // nftables.conf still includes the ruleset file at boot: loading it now
  // must leave the firewall off, not bring the undone table back.
  const std::string nftablesConf = readFile(files.file("nftables.conf"));
  ASSERT_NE(nftablesConf.find(files.file("etc/firewall.nft")), std::string::npos) << nftablesConf;
  ASSERT_EQ(runCommand("nft -f " + files.file("nftables.conf")).status, 0);
  EXPECT_EQ(ourTable(), "");

  // Started again, the server applies nothing.
  server.kill();
  server.start();
  EXPECT_EQ(ourTable(), "");
  EXPECT_EQ(firewall()["enabled"], false);
}

TEST_F(CheckpointFirewall, RollbackPutsThePreviousTableBack) {
  const json before = configWith(8081);
  apply(before);
  const std::string table = ourTable();
  ASSERT_NE(table.find("8081"), std::string::npos);

  // On request; an untouched firewall is no step of a rollback.
  open(60);
  Answer rolled = server.call("POST", "/api/checkpoint/rollback");
  ASSERT_EQ(rolled.status, 200) << rolled.body;
  EXPECT_EQ(rolled.body["steps"], 0);

  open(60);
  apply(configWith(8082));
  ASSERT_NE(ourTable(), table);
  rolled = server.call("POST", "/api/checkpoint/rollback");
  ASSERT_EQ(rolled.status, 200) << rolled.body;
  EXPECT_EQ(rolled.body["failed"], json::array());
  EXPECT_EQ(rolled.body["steps"], 1);
  EXPECT_EQ(ourTable(), table);
  EXPECT_EQ(firewall()["configuration"], before);

  // At start-up, after a crash past the deadline: the apply in between is
  // undone before the saved configuration is applied again.
  json opened = open(10);
  apply(configWith(8083));
  server.kill();
  sleepUntil(timeOf(opened["expires"]) + 500ms);
  ASSERT_NE(ourTable().find("8083"), std::string::npos);
  server.start();
  json s = server.status();
  EXPECT_EQ(s["last_rollback"]["reason"], "start-up");
  EXPECT_EQ(s["last_rollback"]["failed"], json::array());
  EXPECT_EQ(ourTable(), table);
  EXPECT_EQ(firewall()["configuration"], before);
}

// Neither needs dnsmasq: DNS stays off, only its local domain changes.
TEST_F(CheckpointFirewall, RollbackPutsForwardingAndDnsBack) {
  const json forwardingBefore = firewall()["forwarding"];
  const json dnsBefore = server.call("GET", "/api/dns").body;
  const bool wasOn = forwardingBefore["ipv4"].get<bool>();

  json opened = open(60);
  Answer a = server.call("PUT", "/api/firewall/forwarding", wasOn ? R"({"enabled":false})" : R"({"enabled":true})");
  ASSERT_EQ(a.status, 200) << a.body;
  a = server.call("PUT", "/api/dns", R"({"enabled":false,"local_domain":"home.arpa"})");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_NE(firewall()["forwarding"], forwardingBefore);

  Answer rolled = server.call("POST", "/api/checkpoint/rollback");
  ASSERT_EQ(rolled.status, 200) << rolled.body;
  EXPECT_EQ(rolled.body["failed"], json::array());
  EXPECT_EQ(rolled.body["steps"], 2);
  EXPECT_EQ(firewall()["forwarding"], forwardingBefore);
  EXPECT_EQ(server.call("GET", "/api/dns").body, dnsBefore);
  // The boot-time setting follows too, not only the running kernel.
  const std::string flag = wasOn ? "1" : "0";
  EXPECT_NE(readFile(files.file("sysctl.conf")).find("net.ipv4.ip_forward = " + flag), std::string::npos);

  // Through the checkpoint file, after a crash past the deadline.
  opened = open(10);
  ASSERT_EQ(server.call("PUT", "/api/dns", R"({"enabled":false,"local_domain":"home.arpa"})").status, 200);
  server.kill();
  sleepUntil(timeOf(opened["expires"]) + 500ms);
  server.start();
  json s = server.status();
  EXPECT_EQ(s["last_rollback"]["reason"], "start-up");
  EXPECT_EQ(s["last_rollback"]["failed"], json::array());
  EXPECT_EQ(s["last_rollback"]["steps"], 1);
  EXPECT_EQ(server.call("GET", "/api/dns").body, dnsBefore);
}

}  // namespace
}  // namespace corvane::test
