// The firewall proven with real traffic: the server runs in the test's own
// namespace (the router), joined by veth pairs to three more namespaces, a
// LAN client, a WAN host and a GUEST client. Every rule is shown by packets
// that pass or do not (curl, socat, ping), not by reading the ruleset back.
//
//   lan  l0 192.168.50.2 fd50::2  ---  r-lan   192.168.50.1 fd50::1   (role LAN)
//   wan  w0 10.99.0.2    fd99::2  ---  r-wan   10.99.0.1    fd99::1   (role WAN)
//   guest g0 192.168.60.2 fd60::2 ---  r-guest 192.168.60.1 fd60::1   (GUEST by configuration)
//
// The WAN host has no IPv4 route to the inside networks, so only masquerade
// lets inside hosts reach it; it has IPv6 routes to them, so IPv6 forwarding
// is decided by the forward matrix alone.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"

namespace corvane::firewall {
namespace {

using nlohmann::json;
using test::runCommand;

// Drops show as time-outs: kept short, since every refused probe waits one.
constexpr const char* kCurl = "curl -s --connect-timeout 1 -m 2";
constexpr const char* kPing = "busybox ping -c 1 -W 1";
constexpr int kForwardedPort = 8081;
constexpr int kClosedPort = 8082;

bool sh(const std::string& cmd) { return runCommand(cmd + " >/dev/null 2>&1").status == 0; }

std::string in(const std::string& ns, const std::string& cmd) { return "ip netns exec " + ns + " " + cmd; }

class FirewallTraffic : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("CORVANE_IN_NETNS") == nullptr) return;
    ready_ = false;
    const char* script = R"(set -e
      ip netns add lan; ip netns add wan; ip netns add guest
      ip link add r-lan type veth peer name l0 netns lan
      ip link add r-wan type veth peer name w0 netns wan
      ip link add r-guest type veth peer name g0 netns guest
      ip addr add 192.168.50.1/24 dev r-lan; ip addr add fd50::1/64 dev r-lan nodad
      ip addr add 10.99.0.1/24 dev r-wan; ip addr add fd99::1/64 dev r-wan nodad
      ip addr add 192.168.60.1/24 dev r-guest; ip addr add fd60::1/64 dev r-guest nodad
      for l in r-lan r-wan r-guest; do ip link set $l up; done
      ip -n lan addr add 192.168.50.2/24 dev l0; ip -n lan addr add fd50::2/64 dev l0 nodad
      ip -n wan addr add 10.99.0.2/24 dev w0; ip -n wan addr add fd99::2/64 dev w0 nodad
      ip -n guest addr add 192.168.60.2/24 dev g0; ip -n guest addr add fd60::2/64 dev g0 nodad
      for ns in lan wan guest; do ip -n $ns link set lo up; done
      ip -n lan link set l0 up; ip -n wan link set w0 up; ip -n guest link set g0 up
      ip -n lan route add default via 192.168.50.1; ip -n lan -6 route add default via fd50::1
      ip -n guest route add default via 192.168.60.1; ip -n guest -6 route add default via fd60::1
      ip -n wan -6 route add fd50::/64 via fd99::1; ip -n wan -6 route add fd60::/64 via fd99::1
    )";
    if (runCommand(script).status != 0) return;
    dir_ = new test::TempDir();
    const std::string d = dir_->path();
    test::writeFile(d + "/nftables.conf", "#!/usr/sbin/nft -f\n\nflush ruleset\n");
    runCommand("mkdir -p " + d + "/www && echo lan-server > " + d + "/www/index.html");
    port_ = test::freePort();
    server_ = new test::ServerProcess({"-addr", ":" + std::to_string(port_), "-meta", d + "/meta.json", "-firewall",
                                       d + "/fw/firewall.json", "-nftables-conf", d + "/nftables.conf",
                                       "-sysctl-conf", d + "/sysctl.d/forwarding.conf"});
    if (!server_->waitForPort(port_)) return;
    // A web server inside, on the forwarded port and on one that is not.
    lanWeb_ = new test::ServerProcess({"netns", "exec", "lan", "busybox", "httpd", "-f", "-p", "80", "-h", d + "/www"},
                                      "/usr/sbin/ip");
    lanOther_ = new test::ServerProcess(
        {"netns", "exec", "lan", "busybox", "httpd", "-f", "-p", std::to_string(kClosedPort), "-h", d + "/www"},
        "/usr/sbin/ip");
    // The WAN host answers each connection with the address it came from.
    wanEcho_ = new test::ServerProcess(
        {"netns", "exec", "wan", "socat", "TCP-LISTEN:9000,fork,reuseaddr", "SYSTEM:echo $SOCAT_PEERADDR"},
        "/usr/sbin/ip");
    // Roles make LAN and WAN zones; GUEST comes from the configuration.
    const std::string api = consoleURL("127.0.0.1") + "/api/";
    if (request("", "POST", api + "interfaces/r-lan/metadata", R"({"role":"LAN"})").first != 200 ||
        request("", "POST", api + "interfaces/r-wan/metadata", R"({"role":"WAN"})").first != 200)
      return;
    auto [status, body] = request("", "PUT", api + "firewall/forwarding", R"({"enabled":true})");
    if (status != 200 || json::parse(body, nullptr, false) != json::parse(R"({"success":true,"ipv4":true,"ipv6":true,"absent":[]})"))
      return;
    const json firewall = getJSON("/api/firewall");
    if (!firewall.is_object() || firewall["enabled"] != false) return;
    defaults_ = firewall["configuration"];
    ready_ = true;
  }
  static void TearDownTestSuite() {
    if (server_ && !server_->running()) std::fprintf(stderr, "server exited:\n%s\n", server_->stderrText().c_str());
    delete wanEcho_;
    delete lanOther_;
    delete lanWeb_;
    delete server_;
    delete dir_;
    (void)runCommand("ip netns del lan; ip netns del wan; ip netns del guest; nft delete table inet corvane_router");
  }
  void SetUp() override {
    if (std::getenv("CORVANE_IN_NETNS") == nullptr) GTEST_SKIP() << "needs scripts/netns-run";
    ASSERT_TRUE(ready_) << "topology or server did not start";
  }

  static std::string consoleURL(const std::string& host) {
    return "http://" + host + ":" + std::to_string(port_);
  }

  // A request from inside a namespace: the status and the body.
  static std::pair<int, std::string> request(const std::string& ns, const std::string& method, const std::string& url,
                                             const std::string& body = {}) {
    std::string cmd = std::string(kCurl) + " -X " + method + " -w '\\n%{http_code}' '" + url + "'";
    if (!body.empty()) {
      const std::string file = dir_->file("body.json");
      test::writeFile(file, body);
      cmd += " --data-binary @" + file;
    }
    auto r = runCommand(ns.empty() ? cmd : in(ns, cmd));
    const auto nl = r.out.rfind('\n');
    if (nl == std::string::npos) return {0, r.out};
    return {std::atoi(r.out.c_str() + nl + 1), r.out.substr(0, nl)};
  }

  static json getJSON(const std::string& path) {
    auto [status, body] = request("", "GET", consoleURL("127.0.0.1") + path);
    EXPECT_EQ(status, 200) << body;
    return json::parse(body, nullptr, false);
  }

  // The defaults with the GUEST interface and one port forward, applied
  // from the LAN client so that its zone is the apply's own.
  static json routerConfig() {
    json cfg = defaults_;
    cfg["interfaces"] = {{"r-guest", "GUEST"}};
    cfg["port_forwards"] = json::array({{{"name", "web"},
                                         {"protocol", "tcp"},
                                         {"port", kForwardedPort},
                                         {"to_address", "192.168.50.2"},
                                         {"to_port", 80}}});
    return cfg;
  }

  static void applyFromLAN(const json& cfg) {
    auto [status, body] = request("lan", "PUT", consoleURL("192.168.50.1") + "/api/firewall", cfg.dump());
    ASSERT_EQ(status, 200) << body;
  }

  static std::map<std::string, std::uint64_t> packetCounts() {
    std::map<std::string, std::uint64_t> out;
    const json counters = getJSON("/api/firewall/counters");
    for (const json& r : counters["rules"])
      out[r["chain"].get<std::string>() + "/" + r["comment"].get<std::string>()] += r["packets"].get<std::uint64_t>();
    return out;
  }

  static bool consoleFrom(const std::string& ns, const std::string& host) {
    return request(ns, "GET", consoleURL(host) + "/api/firewall/preview").first == 200;
  }

  static inline bool ready_ = false;
  static inline json defaults_;  // the proposal before the first apply
  static inline std::uint16_t port_ = 0;
  static inline test::TempDir* dir_ = nullptr;
  static inline test::ServerProcess* server_ = nullptr;
  static inline test::ServerProcess* lanWeb_ = nullptr;
  static inline test::ServerProcess* lanOther_ = nullptr;
  static inline test::ServerProcess* wanEcho_ = nullptr;
};

// Runs first: the firewall is off until the first apply, then filters.
TEST_F(FirewallTraffic, OffUntilAppliedThenZonesFilter) {
  EXPECT_NE(test::readFile(dir_->file("sysctl.d/forwarding.conf")).find("\nnet.ipv4.ip_forward = 1\n"),
            std::string::npos);

  const json before = getJSON("/api/firewall");
  EXPECT_FALSE(before["enabled"].get<bool>());
  EXPECT_TRUE(before["forwarding"]["ipv4"].get<bool>());
  // Off: nothing filters, so the WAN host reaches the console and the
  // guest reaches the LAN client.
  EXPECT_TRUE(consoleFrom("wan", "10.99.0.1"));
  EXPECT_TRUE(sh(in("guest", std::string(kPing) + " 192.168.50.2")));
  // The previews show what the defaults, or a configuration sent, would
  // give, and apply nothing.
  const json preview = getJSON("/api/firewall/preview");
  EXPECT_NE(preview["ruleset"].get<std::string>().find("comment \"WAN masquerade\""), std::string::npos);
  auto [status, posted] = request("lan", "POST", consoleURL("192.168.50.1") + "/api/firewall/preview",
                                  routerConfig().dump());
  ASSERT_EQ(status, 200) << posted;
  const json plan = json::parse(posted);
  EXPECT_EQ(plan["request_interface"], "r-lan");
  EXPECT_EQ(plan["request_zone"], "LAN");
  EXPECT_NE(plan["ruleset"].get<std::string>().find("dnat ip to 192.168.50.2:80"), std::string::npos);
  EXPECT_EQ(runCommand("nft list tables").out, "");
  EXPECT_TRUE(consoleFrom("wan", "10.99.0.1"));

  applyFromLAN(routerConfig());
  const json after = getJSON("/api/firewall");
  EXPECT_TRUE(after["enabled"].get<bool>());
  EXPECT_EQ(after["console_zone"], "LAN");

  // WAN input drop: the console is closed to the WAN host, open to LAN.
  EXPECT_FALSE(consoleFrom("wan", "10.99.0.1"));
  EXPECT_TRUE(consoleFrom("lan", "192.168.50.1"));
  EXPECT_TRUE(consoleFrom("lan", "10.99.0.1"));  // the router's WAN address, from inside
  // GUEST input: DHCP, DNS and ICMP only; GUEST to LAN dropped, to WAN allowed.
  EXPECT_FALSE(consoleFrom("guest", "192.168.60.1"));
  EXPECT_TRUE(sh(in("guest", std::string(kPing) + " 192.168.60.1")));
  EXPECT_FALSE(sh(in("guest", std::string(kPing) + " 192.168.50.2")));
  EXPECT_TRUE(sh(in("guest", std::string(kPing) + " 10.99.0.2")));
  // The LAN client still reaches its own router and the WAN.
  EXPECT_TRUE(sh(in("lan", std::string(kPing) + " 10.99.0.2")));
}

TEST_F(FirewallTraffic, MasqueradeShowsTheRouterWANAddress) {
  applyFromLAN(routerConfig());
  auto r = runCommand(in("lan", "socat -T 2 - TCP:10.99.0.2:9000,connect-timeout=1 </dev/null"));
  EXPECT_EQ(r.out, "10.99.0.1\n");
  r = runCommand(in("guest", "socat -T 2 - TCP:10.99.0.2:9000,connect-timeout=1 </dev/null"));
  EXPECT_EQ(r.out, "10.99.0.1\n");
  // Masquerade off for WAN: the inside address leaves as it is and the
  // WAN host, with no route back, never answers.
  json cfg = routerConfig();
  cfg["zones"]["WAN"]["masquerade"] = false;
  applyFromLAN(cfg);
  r = runCommand(in("lan", "socat -T 2 - TCP:10.99.0.2:9000,connect-timeout=1 </dev/null"));
  EXPECT_EQ(r.out, "");
  applyFromLAN(routerConfig());
}

TEST_F(FirewallTraffic, PortForwardReachesTheLANServerOnlyOnItsPort) {
  applyFromLAN(routerConfig());
  auto r = runCommand(in("wan", std::string(kCurl) + " http://10.99.0.1:" + std::to_string(kForwardedPort) + "/"));
  EXPECT_EQ(r.out, "lan-server\n");
  // The LAN server listens on this one too, but it is not forwarded.
  EXPECT_TRUE(sh(in("lan", std::string(kCurl) + " http://192.168.50.2:" + std::to_string(kClosedPort) + "/")));
  EXPECT_FALSE(sh(in("wan", std::string(kCurl) + " http://10.99.0.1:" + std::to_string(kClosedPort) + "/")));
  // Nor is the LAN server reachable from WAN by its own address.
  ASSERT_TRUE(sh(in("wan", "ip route add 192.168.50.0/24 via 10.99.0.1")));
  EXPECT_FALSE(sh(in("wan", std::string(kCurl) + " http://192.168.50.2:" + std::to_string(kClosedPort) + "/")));
  (void)sh(in("wan", "ip route del 192.168.50.0/24"));
}

TEST_F(FirewallTraffic, IPv6ForwardsOutAndDropsIn) {
  applyFromLAN(routerConfig());
  EXPECT_TRUE(sh(in("lan", std::string(kPing) + " fd99::2")));     // LAN to WAN, no NAT
  EXPECT_FALSE(sh(in("wan", std::string(kPing) + " fd50::2")));    // WAN to LAN
  EXPECT_FALSE(sh(in("guest", std::string(kPing) + " fd50::2")));  // GUEST to LAN
  EXPECT_TRUE(sh(in("guest", std::string(kPing) + " fd99::2")));   // GUEST to WAN
  // Opening WAN to LAN in the matrix lets it through.
  json cfg = routerConfig();
  cfg["forward"]["WAN"]["LAN"] = "accept";
  applyFromLAN(cfg);
  EXPECT_TRUE(sh(in("wan", std::string(kPing) + " fd50::2")));
  applyFromLAN(routerConfig());
}

TEST_F(FirewallTraffic, CountersGrowWithTheTraffic) {
  applyFromLAN(routerConfig());
  const auto before = packetCounts();
  ASSERT_TRUE(before.contains("prerouting/port forward web"));
  (void)runCommand(in("wan", std::string(kCurl) + " http://10.99.0.1:" + std::to_string(kForwardedPort) + "/"));
  (void)runCommand(in("lan", "socat -T 2 - TCP:10.99.0.2:9000,connect-timeout=1 </dev/null"));
  (void)sh(in("guest", std::string(kPing) + " 192.168.50.2"));
  (void)sh(in("wan", std::string(kCurl) + " " + consoleURL("10.99.0.1")));
  const auto after = packetCounts();
  for (const char* rule : {"prerouting/port forward web", "forward_wan/port forward web",
                           "postrouting/WAN masquerade", "forward_lan/LAN to WAN", "forward_guest/GUEST to LAN",
                           "input_wan/WAN input: drop"}) {
    ASSERT_TRUE(after.contains(rule)) << rule << " of " << after.size();
    EXPECT_GT(after.at(rule), before.at(rule)) << rule;
  }
}

// A forward from LAN on a port LAN clients also use towards the outside
// (HTTPS here) takes only what is addressed to the router: a connection to
// an outside host on that port reaches that host.
TEST_F(FirewallTraffic, PortForwardTakesOnlyWhatIsAddressedToTheRouter) {
  test::ServerProcess wanHttps({"netns", "exec", "wan", "socat", "TCP-LISTEN:443,fork,reuseaddr", "SYSTEM:echo outside"},
                               "/usr/sbin/ip");
  test::ServerProcess insideHttps(
      {"netns", "exec", "guest", "socat", "TCP-LISTEN:443,fork,reuseaddr", "SYSTEM:echo inside"}, "/usr/sbin/ip");
  json cfg = routerConfig();
  cfg["port_forwards"].push_back(
      {{"name", "https"}, {"protocol", "tcp"}, {"zone", "LAN"}, {"port", 443}, {"to_address", "192.168.60.2"}});
  applyFromLAN(cfg);
  const auto fetch = [](const std::string& address) {
    std::string out;
    for (int i = 0; i < 20 && out.empty(); ++i) {  // the listeners may still be starting
      out = runCommand(in("lan", "socat -T 2 - TCP:" + address + ":443,connect-timeout=1 </dev/null")).out;
      if (out.empty()) (void)runCommand("sleep 0.1");
    }
    return out;
  };
  const auto before = packetCounts();
  ASSERT_TRUE(before.contains("prerouting/port forward https"));
  EXPECT_EQ(fetch("10.99.0.2"), "outside\n");
  EXPECT_EQ(packetCounts().at("prerouting/port forward https"), before.at("prerouting/port forward https"));
  // To the router's own addresses, the inside host answers.
  EXPECT_EQ(fetch("192.168.50.1"), "inside\n");
  EXPECT_EQ(fetch("10.99.0.1"), "inside\n");
  EXPECT_GT(packetCounts().at("prerouting/port forward https"), before.at("prerouting/port forward https"));
  applyFromLAN(routerConfig());
}

TEST_F(FirewallTraffic, AnApplyThatWouldCutItselfOffIsRefused) {
  applyFromLAN(routerConfig());
  const auto ruleset = runCommand("nft -s list table inet corvane_router").out;
  const std::string saved = test::readFile(dir_->file("fw/firewall.json"));

  json cfg = routerConfig();
  cfg["zones"]["LAN"] = {{"input", "drop"}, {"services", json::array({"dns"})}, {"masquerade", false}};
  cfg["keep_console_reachable"] = false;
  auto [status, body] = request("lan", "PUT", consoleURL("192.168.50.1") + "/api/firewall", cfg.dump());
  EXPECT_EQ(status, 400);
  EXPECT_NE(body.find("cut this request off"), std::string::npos) << body;
  EXPECT_NE(body.find("r-lan"), std::string::npos) << body;
  EXPECT_EQ(runCommand("nft -s list table inet corvane_router").out, ruleset);
  EXPECT_EQ(test::readFile(dir_->file("fw/firewall.json")), saved);
  // A forward of the console's own port from the zone the request came
  // from would hand the console's connections to the inside host.
  json forward = routerConfig();
  forward["port_forwards"].push_back({{"name", "console"},
                                      {"protocol", "both"},
                                      {"zone", "LAN"},
                                      {"port", port_ - 1},
                                      {"port_end", port_ + 1},
                                      {"to_address", "192.168.60.2"}});
  std::tie(status, body) = request("lan", "PUT", consoleURL("192.168.50.1") + "/api/firewall", forward.dump());
  EXPECT_EQ(status, 400);
  EXPECT_EQ(json::parse(body, nullptr, false)["message"],
            "configuration would cut this request off: port_forwards[1] (console) forwards the console port " +
                std::to_string(port_) + " of zone LAN (interface r-lan), which this request came from, to 192.168.60.2")
      << body;
  EXPECT_EQ(runCommand("nft -s list table inet corvane_router").out, ruleset);
  EXPECT_EQ(test::readFile(dir_->file("fw/firewall.json")), saved);
  EXPECT_TRUE(consoleFrom("lan", "192.168.50.1"));
  // From WAN's zone the same port is the operator's to forward.
  forward["port_forwards"][1]["zone"] = "WAN";
  applyFromLAN(forward);
  EXPECT_TRUE(consoleFrom("lan", "192.168.50.1"));

  // With the guard left on, LAN keeps its console although its input
  // drops everything else (ping here).
  cfg["keep_console_reachable"] = true;
  applyFromLAN(cfg);
  EXPECT_TRUE(consoleFrom("lan", "192.168.50.1"));
  EXPECT_FALSE(sh(in("lan", std::string(kPing) + " 192.168.50.1")));
  applyFromLAN(routerConfig());
}

TEST_F(FirewallTraffic, InvalidInputIsRefusedAndTheRulesetStays) {
  applyFromLAN(routerConfig());
  const auto ruleset = runCommand("nft -s list table inet corvane_router").out;
  struct Case {
    std::string body;
    std::string message;
  };
  json typo = routerConfig();
  typo["zones"]["WAN"]["masquerde"] = true;
  json badAddress = routerConfig();
  badAddress["port_forwards"][0]["to_address"] = "192.168.50.300";
  const Case cases[] = {
      {typo.dump(), "zones.WAN.masquerde: unknown member"},
      {badAddress.dump(), "port_forwards[0].to_address: must be an IPv4 address"},
      {R"({"zones":{}})", "forward: required member is missing"},
      {"{", "invalid JSON"},
  };
  for (const Case& c : cases) {
    auto [status, body] = request("", "PUT", consoleURL("127.0.0.1") + "/api/firewall", c.body);
    EXPECT_EQ(status, 400) << c.body;
    EXPECT_EQ(json::parse(body, nullptr, false)["message"], c.message) << body;
  }
  auto [status, body] = request("", "PUT", consoleURL("127.0.0.1") + "/api/firewall/forwarding", R"({"enabled":1})");
  EXPECT_EQ(status, 400);
  EXPECT_NE(body.find("enabled: expected a boolean"), std::string::npos) << body;
  EXPECT_EQ(runCommand("nft -s list table inet corvane_router").out, ruleset);
}

}  // namespace
}  // namespace corvane::firewall
