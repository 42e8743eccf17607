// The manager's order of work with a stand-in dnsmasq and fixed
// interfaces: checked, then tested by dnsmasq --test, then saved, then run;
// and the snapshot and restore of the whole configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "services/manager.hpp"
#include "support/harness.hpp"

namespace corvane::services {
namespace {

// Written exactly as Snapshot writes it, with no spaces, a fixed order of members, and enabled and
// lease_time spelled out, so that the tests can compare plain strings. Unset members such as
// router and local_domain are left out.
constexpr std::string_view kWhole =
    R"({"dhcp":{"interfaces":[{"interface":"lan0","enabled":true,"pool_first":"192.168.1.100",)"
    R"("pool_last":"192.168.1.200","lease_time":600}],"static_leases":[]},)"
    R"("dns":{"enabled":true,"upstream_servers":[],"host_records":[],"dhcp_client_names":true}})";

// gtest builds a new fixture for each test, so there is no saved configuration and no lease file
// at the start. The managers are locals of the test body and are gone before dir_ and log_ are
// destroyed.
class ManagerTest : public ::testing::Test {
 protected:
  // A dnsmasq that passes or fails --test as told and otherwise runs.
  Settings settings(bool testPasses = true) {
    const std::string program = dir_.file(testPasses ? "dnsmasq" : "dnsmasq-picky");
    // Called with --test the script exits at once, either with 0 or with a message on stderr and
    // 1. Otherwise it writes its pid and turns into sleep by exec, which keeps the pid, so the pid
    // file names the process that goes on running. The 30 seconds limit how long a leftover
    // process can stay.
    EXPECT_TRUE(test::writeFile(
        program,
        std::string("#!/bin/sh\n") +
            (testPasses ? "[ \"$1\" = --test ] && exit 0\n"
                        : "[ \"$1\" = --test ] && { echo 'dnsmasq: bad option at line 9' >&2; exit 1; }\n") +
            "echo $$ > " + dir_.file("run/dnsmasq.pid") + "\nexec sleep 30\n"));
    ::chmod(program.c_str(), 0755);
    Settings s;
    s.configPath = dir_.file("etc/dhcp.json");
    s.runDir = dir_.file("run");
    s.dnsmasq = program;
    return s;
  }

  // lan0 has one IPv4 subnet and no IPv6 address, so the pool of kWhole fits and a pool with IPv6
  // settings is refused.
  static Result<std::vector<Link>> links() {
    return std::vector<Link>{{"lan0", {{*parseV4("192.168.1.1"), 24}}}};
  }

  test::TempDir dir_;
  Logger log_{false};
};

TEST_F(ManagerTest, RestoreChecksSavesAndRuns) {
  Manager m(settings(), links, log_);
  ASSERT_TRUE(m.Start());
  EXPECT_FALSE(m.Status().running) << "nothing on";

  ASSERT_TRUE(m.Restore(kWhole));
  EXPECT_EQ(m.Snapshot(), kWhole);
  // The saved file is the snapshot with a newline at the end.
  EXPECT_EQ(test::readFile(dir_.file("etc/dhcp.json")), std::string(kWhole) + "\n");
  EXPECT_NE(test::readFile(dir_.file("run/dnsmasq.conf"))
                .find("dhcp-range=set:if0,192.168.1.100,192.168.1.200,600"),
            std::string::npos);
  EXPECT_TRUE(m.Status().running);

  // Refused whole: the form, and the fit to the interfaces.
  const std::string conf = test::readFile(dir_.file("run/dnsmasq.conf"));
  // The first body fails in decoding; the second decodes, but its pool lies outside lan0's only
  // subnet. Both are reported as invalid, with paths that start at the top of the whole document.
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"dhcp":{"interfaces":[],"static_leases":[]}})", "dns: required member is missing"},
      {R"({"dhcp":{"interfaces":[{"interface":"lan0","pool_first":"192.168.2.100","pool_last":"192.168.2.200"}],)"
       R"("static_leases":[]},"dns":{"enabled":false}})",
       "dhcp.interfaces[0].pool_first: 192.168.2.100 is outside the subnets of lan0 (192.168.1.0/24)"},
  };
  for (const Case& c : cases) {
    auto r = m.Restore(c.json);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().kind, ErrorKind::invalid);
    EXPECT_EQ(r.error().message, c.error);
  }
  // A refused restore changes neither the configuration in memory nor the generated file, whose
  // text was read before the loop.
  EXPECT_EQ(m.Snapshot(), kWhole);
  EXPECT_EQ(test::readFile(dir_.file("run/dnsmasq.conf")), conf);

  // The saved file comes back with the next start.
  m.Shutdown();
  Manager again(settings(), links, log_);
  // The constructor has already loaded the saved file: the error and the snapshot are read before
  // Start.
  EXPECT_FALSE(again.loadError().has_value());
  EXPECT_EQ(again.Snapshot(), kWhole);
  ASSERT_TRUE(again.Start());
  EXPECT_TRUE(again.Status().running);
}

// A checkpoint's snapshot carries a pool's IPv6 settings whole, and its
// restore checks them against the interfaces as a change would.
TEST_F(ManagerTest, Ipv6SettingsTravelWithTheSnapshot) {
  // The stateful pool below needs an address of lan0 with a /64 prefix, which links() doesn't
  // give.
  const auto withV6 = []() -> Result<std::vector<Link>> {
    return std::vector<Link>{{"lan0", {{*parseV4("192.168.1.1"), 24}}, {{*parseIp("2001:db8:1::1"), 64}}}};
  };
  const std::string whole =
      R"({"dhcp":{"interfaces":[{"interface":"lan0","enabled":true,"pool_first":"192.168.1.100",)"
      R"("pool_last":"192.168.1.200","lease_time":600,"ipv6":{"router_advertisements":true,"mode":"stateful",)"
      R"("pool_first":"2001:db8:1::100","pool_last":"2001:db8:1::1ff"}}],"static_leases":[]},)"
      R"("dns":{"enabled":true,"upstream_servers":[],"host_records":[],"dhcp_client_names":true}})";
  Manager m(settings(), withV6, log_);
  ASSERT_TRUE(m.Restore(whole));
  const std::string snapshot = m.Snapshot();
  EXPECT_EQ(snapshot, whole);
  const std::string conf = test::readFile(dir_.file("run/dnsmasq.conf"));
  // The newlines on both sides make this a match of a whole line.
  EXPECT_NE(conf.find("\ndhcp-range=set:if0,2001:db8:1::100,2001:db8:1::1ff,64,600\n"), std::string::npos)
      << conf;
  EXPECT_NE(conf.find("\nenable-ra\n"), std::string::npos) << conf;

  // Changed, then rolled back to the snapshot.
  ASSERT_TRUE(m.Restore(kWhole));
  // Restore replaces the whole configuration and doesn't merge: kWhole has no ipv6 member, so
  // nothing of the earlier pool may remain.
  EXPECT_EQ(test::readFile(dir_.file("run/dnsmasq.conf")).find("2001:db8"), std::string::npos);
  ASSERT_TRUE(m.Restore(snapshot));
  EXPECT_EQ(m.Snapshot(), whole);
  EXPECT_EQ(test::readFile(dir_.file("run/dnsmasq.conf")), conf);

  // On a host where lan0 has no IPv6 of its own, the same snapshot is refused.
  Manager bare(settings(), links, log_);
  // Start was not called on this manager; Restore checks the fit to the interfaces all the same.
  // The path stops at ipv6 because the interface lacks a prefix, whatever the pool's addresses
  // are.
  auto r = bare.Restore(whole);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::invalid);
  EXPECT_EQ(r.error().message, "dhcp.interfaces[0].ipv6: lan0 has no global IPv6 address with a /64 prefix");
}

TEST_F(ManagerTest, WhatDnsmasqTestRefusesIsNeitherSavedNorRun) {
  Manager m(settings(false), links, log_);
  auto r = m.Restore(kWhole);
  ASSERT_FALSE(r.has_value());
  // The same configuration passes the manager's own checks in the other tests, so the kind is
  // failed and not invalid: it was the program that refused it. The message carries what the
  // script wrote to stderr, without the final newline.
  EXPECT_EQ(r.error().kind, ErrorKind::failed);
  EXPECT_EQ(r.error().message, "dnsmasq --test refused the configuration: dnsmasq: bad option at line 9");
  // Nothing of the refused configuration may be on disk, or the next start would load it.
  EXPECT_EQ(test::readFile(dir_.file("etc/dhcp.json")), "");
  EXPECT_EQ(test::readFile(dir_.file("run/dnsmasq.conf")), "");
  EXPECT_FALSE(m.Status().running);
}

TEST_F(ManagerTest, LeasesAreReadFromTheRunDirectory) {
  Manager m(settings(), links, log_);
  // Reading leases doesn't need a started manager, and a missing file gives an empty list and not
  // an error.
  auto none = m.Leases();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty()) << "no lease file yet";
  ASSERT_TRUE(
      m.SetDhcp(*decodeDhcp(R"({"interfaces":[{"interface":"lan0","pool_first":"192.168.1.100",)"
                            R"("pool_last":"192.168.1.200"}],"static_leases":[{"mac":"52:54:00:00:00:05",)"
                            R"("address":"192.168.1.5"}]})")));
  ASSERT_TRUE(test::writeFile(
      dir_.file("run/dnsmasq.leases"),
      "1765900000 52:54:00:00:00:05 192.168.1.5 a *\n0 52:54:00:00:00:06 192.168.1.101 * *\n"));
  auto leases = m.Leases();
  ASSERT_TRUE(leases.has_value());
  ASSERT_EQ(leases->size(), 2u);
  // The first lease has the MAC and address of the configured static lease; the second is an
  // ordinary one from the pool.
  EXPECT_TRUE((*leases)[0].isStatic);
  EXPECT_FALSE((*leases)[1].isStatic);
}

}  // namespace
}  // namespace corvane::services
