// The apply against the real kernel, in the test's own namespace
// (scripts/netns-run): one transaction that either replaces our table whole
// or leaves the old one running, other tables never touched, the persisted
// ruleset loading into a fresh namespace as the same table, and start-up
// applying the saved configuration again.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firewall/manager.hpp"
#include "firewall/nft.hpp"
#include "support/harness.hpp"

namespace corvane::firewall {
namespace {

using test::runCommand;

std::string listOurs() { return runCommand("nft -s list table inet corvane_router 2>/dev/null").out; }
std::string listOther() { return runCommand("nft list table inet other 2>/dev/null").out; }

class FirewallApply : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("CORVANE_IN_NETNS") == nullptr) GTEST_SKIP() << "needs scripts/netns-run";
    inNetns_ = true;
    // Someone else's table, with a counter that traffic would change.
    ASSERT_EQ(runCommand("nft -f - <<'EOF'\n"
                         "table inet other {\n"
                         "  chain input { type filter hook input priority 10; policy accept; tcp dport 9 counter drop; }\n"
                         "}\nEOF")
                  .status,
              0);
    test::writeFile(dir_.file("nftables.conf"), "#!/usr/sbin/nft -f\n\nflush ruleset\n");
    paths_.config = dir_.file("etc/firewall.json");
    paths_.nftablesConf = dir_.file("nftables.conf");
    paths_.sysctlFile = dir_.file("sysctl.d/forwarding.conf");
  }
  void TearDown() override {
    if (!inNetns_) return;
    (void)runCommand("nft delete table inet other; nft delete table inet corvane_router 2>/dev/null");
  }

  Host host() const {
    Host h;
    h.links = [this]() -> Result<std::vector<Link>> { return links_; };
    h.routes = []() -> Result<std::vector<Route>> { return std::vector<Route>{}; };
    return h;
  }

  // A plan from loopback (no zone): the apply's own guard stays out of it.
  static Plan plan(Manager& m, Config c) {
    auto p = m.MakePlan(std::move(c), "127.0.0.1");
    EXPECT_TRUE(p.has_value()) << p.error().message;
    return p.value_or(Plan{});
  }

  bool inNetns_ = false;
  test::TempDir dir_;
  Paths paths_;
  std::vector<Link> links_{{"lo", "LOOPBACK", {"127.0.0.1/8"}}, {"eth0", "WAN", {}}, {"eth1", "LAN", {}}};
};

TEST_F(FirewallApply, AFailedApplyLeavesTheOldRulesetWhole) {
  Manager m(paths_, 8080, host());
  const std::string other = listOther();
  ASSERT_TRUE(m.Apply(plan(m, defaultConfig())).has_value());
  const std::string old = listOurs();
  ASSERT_NE(old.find("WAN masquerade"), std::string::npos) << old;
  const std::string savedJSON = test::readFile(paths_.config);

  // The next configuration, with a rule that only the kernel refuses
  // forced in at its end: the transaction has already deleted the old
  // table and added most of the new one when the kernel says no.
  Config next = defaultConfig();
  next.portForwards.push_back({"web", Protocol::tcp, Zone::WAN, 8080, 0, "192.168.1.10", 80});
  Plan p = plan(m, next);
  p.ruleset += "add rule inet corvane_router input jump no_such_chain\n";
  auto r = m.Apply(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "failed to apply the ruleset: Could not process rule: No such file or directory");
  EXPECT_EQ(listOurs(), old);
  EXPECT_EQ(test::readFile(paths_.config), savedJSON);
  EXPECT_EQ(listOther(), other);

  // A save that fails after the kernel took the new table puts the old
  // one back: the ruleset never runs unsaved. (A directory where the
  // ruleset file goes makes the rename fail, even for root.)
  const std::string nft = dir_.file("etc/firewall.nft");
  std::filesystem::remove(nft);
  std::filesystem::create_directory(nft);
  r = m.Apply(plan(m, next));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("failed to write " + nft), std::string::npos) << r.error().message;
  EXPECT_EQ(listOurs(), old);
  EXPECT_EQ(listOther(), other);

  // Before any apply there is nothing to put back: the table goes.
  std::filesystem::remove(paths_.config);
  Manager first(paths_, 8080, host());
  ASSERT_FALSE(first.Apply(plan(first, next)).has_value());
  EXPECT_EQ(listOurs(), "");
  EXPECT_EQ(listOther(), other);
}

TEST_F(FirewallApply, PersistedRulesetLoadsAsTheSameTableAndIsIncludedOnce) {
  Config c = defaultConfig();
  c.portForwards.push_back({"games", Protocol::both, Zone::WAN, 27000, 27015, "192.168.1.20", 0});
  c.interfaces["eth2"] = Zone::GUEST;
  {
    Manager m(paths_, 8080, host());
    ASSERT_TRUE(m.Apply(plan(m, c)).has_value());
    ASSERT_TRUE(m.Apply(plan(m, c)).has_value());
  }
  const std::string running = listOurs();
  ASSERT_FALSE(running.empty());
  const std::string file = dir_.file("etc/firewall.nft");
  auto fresh = runCommand("unshare --net sh -c 'nft -f " + file + " && nft -s list table inet corvane_router'");
  ASSERT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.out, running);

  const std::string conf = test::readFile(paths_.nftablesConf);
  const std::string include = "include \"" + file + "\"";
  EXPECT_EQ(conf.find(include), conf.rfind(include));
  EXPECT_GT(conf.find(include), conf.find("flush ruleset"));
  // Debian's service loads nftables.conf whole: our table comes with it.
  fresh = runCommand("unshare --net sh -c 'nft -f " + paths_.nftablesConf +
                     " && nft -s list table inet corvane_router'");
  ASSERT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.out, running);

  // Start-up: a new manager finds the saved configuration and applies it.
  ASSERT_EQ(runCommand("nft delete table inet corvane_router").status, 0);
  Manager restarted(paths_, 8080, host());
  ASSERT_FALSE(restarted.loadError().has_value());
  auto applied = restarted.ApplySaved();
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  EXPECT_TRUE(*applied);
  EXPECT_EQ(listOurs(), running);
}

TEST_F(FirewallApply, NothingRunsBeforeTheFirstApply) {
  Manager m(paths_, 8080, host());
  auto applied = m.ApplySaved();
  ASSERT_TRUE(applied.has_value());
  EXPECT_FALSE(*applied);
  EXPECT_EQ(listOurs(), "");
  auto counters = m.Counters();
  ASSERT_TRUE(counters.has_value()) << counters.error().message;
  EXPECT_TRUE(counters->empty());
  EXPECT_FALSE(std::filesystem::exists(paths_.config));
  // The preview of the defaults is a ruleset the kernel would take.
  auto p = m.MakePlan(std::nullopt, "127.0.0.1");
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(checkNft(p->ruleset).has_value());
  EXPECT_EQ(listOurs(), "");
}

}  // namespace
}  // namespace corvane::firewall
