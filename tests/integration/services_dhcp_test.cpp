// DHCP and DNS end to end: the real server runs dnsmasq in the test's
// namespace (the router); a client namespace joined by a veth takes leases
// with busybox udhcpc and asks names with busybox nslookup; a second
// dnsmasq in a third namespace is the upstream server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "support/harness.hpp"

namespace corvane::test {
namespace {

using nlohmann::json;

constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";
constexpr const char* kRouterIp = "192.168.50.1";
constexpr const char* kUpstreamIp = "10.77.0.2";

// Each run of udhcpc appends what it was given; on "bound" it also puts the
// address on the link so that the client can ask the router for names.
constexpr const char* kClientScript = R"(#!/bin/sh
if [ "$1" = bound ]; then
  ip addr flush dev "$interface"
  ip addr add "$ip/$mask" dev "$interface"
  echo "ip=$ip router=$router dns=$dns domain=$domain" > "$(dirname "$0")/lease"
fi
exit 0
)";

json getJson(std::uint16_t port, std::string_view path) {
  auto r = http(port, "GET", path);
  EXPECT_EQ(r.status, 200) << path << ": " << r.body;
  return json::parse(r.body, nullptr, false);
}

// Polls until pred holds or the time passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class DhcpDnsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::access(kDnsmasq, X_OK) != 0 || ::access("/usr/bin/busybox", X_OK) != 0) return;
    shared_ = new Shared;
    ASSERT_TRUE(writeFile(shared_->dir.file("udhcpc.sh"), kClientScript));
    ::chmod(shared_->dir.file("udhcpc.sh").c_str(), 0755);
    for (const char* cmd :
         {"netns add cli", "netns add up", "link add r0 type veth peer name c0", "link set c0 netns cli",
          "addr add 192.168.50.1/24 dev r0", "link set r0 up", "-n cli link set lo up",
          "-n cli link set c0 up", "link add r1 type veth peer name u0", "link set u0 netns up",
          "addr add 10.77.0.1/24 dev r1", "link set r1 up", "-n up link set lo up",
          "-n up addr add 10.77.0.2/24 dev u0", "-n up link set u0 up"})
      ASSERT_TRUE(ip(cmd)) << cmd;
    // The upstream knows one name of the outside world.
    shared_->upstream = std::make_unique<ServerProcess>(
        std::vector<std::string>{"netns", "exec", "up", kDnsmasq, "--keep-in-foreground",
                                 "--conf-file=/dev/null", "--user=", "--group=", "--no-resolv", "--no-hosts",
                                 "--bind-interfaces", "--listen-address=10.77.0.2", "--log-facility=-",
                                 "--pid-file=" + shared_->dir.file("up.pid"),
                                 "--host-record=outside.example.org,198.51.100.7"},
        "/usr/sbin/ip");
    ASSERT_TRUE(eventually([] { return !readFile(shared_->dir.file("up.pid")).empty(); }))
        << shared_->upstream->stderrText();
  }

  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
    (void)runCommand("{ ip netns del cli; ip netns del up; ip link del r0; ip link del r1; } 2>/dev/null");
  }

  void SetUp() override {
    if (!shared_) GTEST_SKIP() << "dnsmasq or busybox is not installed";
  }

  std::vector<std::string> flags(const std::string& dnsmasq = kDnsmasq) const {
    return {"-dhcp", dir_.file("dhcp.json"), "-dnsmasq-dir", dir_.file("run"), "-dnsmasq", dnsmasq};
  }

  // Runs udhcpc on c0 with the given MAC; the lease's variables, or empty.
  static std::string lease(std::string_view mac, std::string_view hostname = "laptop") {
    (void)runCommand("rm -f " + shared_->dir.file("lease"));
    EXPECT_TRUE(ip("-n cli link set c0 down") && ip("-n cli link set c0 address " + std::string(mac)) &&
                ip("-n cli link set c0 up"));
    // dnsmasq checks with a ping that a new address is free, which delays
    // the first offer by about three seconds.
    auto r = runCommand("ip netns exec cli busybox udhcpc -i c0 -n -q -t 3 -T 4 -s " +
                        shared_->dir.file("udhcpc.sh") + " -x hostname:" + std::string(hostname) +
                        " >/dev/null 2>&1");
    if (r.status != 0) return {};
    return readFile(shared_->dir.file("lease"));
  }

  // One query of one type: nslookup's default A and AAAA pair may end at
  // the first answer, and a name with no AAAA record is asked upstream.
  static std::string lookup(std::string_view name, std::string_view type = "a") {
    return runCommand("ip netns exec cli busybox nslookup -type=" + std::string(type) + " " +
                      std::string(name) + " " + kRouterIp + " 2>&1")
        .out;
  }

  static json service(std::uint16_t port) { return getJson(port, "/api/services")["dnsmasq"]; }

  struct Shared {
    TempDir dir;
    std::unique_ptr<ServerProcess> upstream;
  };
  static inline Shared* shared_ = nullptr;
  TempDir dir_;
};

constexpr std::string_view kDns =
    R"({"enabled":true,"upstream_servers":["10.77.0.2"],"local_domain":"lan",)"
    R"("host_records":[{"name":"nas","address":"192.168.50.5"},{"name":"nas","address":"fd00::5"}]})";

std::string dhcpBody(std::string_view first, std::string_view last, std::string_view leases = "") {
  return R"({"interfaces":[{"interface":"r0","pool_first":")" + std::string(first) + R"(","pool_last":")" +
         std::string(last) + R"(","lease_time":600}],"static_leases":[)" + std::string(leases) + "]}";
}

TEST_F(DhcpDnsTest, LeasesStaticLeasesNamesAndUpstreamAnswers) {
  LocalServer server({}, flags());
  ASSERT_TRUE(server.ready()) << server.why();
  ASSERT_EQ(http(server.port, "PUT", "/api/dns", kDns).status, 200);
  EXPECT_FALSE(service(server.port)["running"].get<bool>()) << "DNS with no interface to serve on";
  auto put = http(server.port, "PUT", "/api/dhcp",
                  dhcpBody("192.168.50.100", "192.168.50.150",
                           R"({"mac":"52:54:00:00:00:99","address":"192.168.50.60","hostname":"fixed"})"));
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_TRUE(json::parse(put.body)["service"]["running"].get<bool>()) << put.body;

  // A dynamic lease from the pool, with the router and DNS options.
  const std::string got = lease("52:54:00:00:00:01");
  ASSERT_FALSE(got.empty()) << server.why();
  const auto ipAt = got.find("ip=") + 3;
  const std::string address = got.substr(ipAt, got.find(' ', ipAt) - ipAt);
  EXPECT_TRUE(address.starts_with("192.168.50.1") && address.size() == 14 && address <= "192.168.50.150")
      << got;
  EXPECT_NE(got.find("router=192.168.50.1 dns=192.168.50.1 domain=lan"), std::string::npos) << got;

  // The static lease gives its MAC the fixed address.
  const std::string fixed = lease("52:54:00:00:00:99");
  EXPECT_NE(fixed.find("ip=192.168.50.60 "), std::string::npos) << fixed;

  const json leases = getJson(server.port, "/api/dhcp/leases");
  ASSERT_TRUE(leases.is_array()) << leases;
  bool sawDynamic = false, sawStatic = false;
  for (const json& l : leases) {
    if (l["mac"] == "52:54:00:00:00:01") {
      sawDynamic = true;
      EXPECT_EQ(l["address"], address);
      EXPECT_EQ(l["hostname"], "laptop");
      EXPECT_EQ(l["static"], false);
      EXPECT_TRUE(l["expires"].is_string()) << l;
      EXPECT_TRUE(l["client_id"].is_string()) << l;
    }
    if (l["mac"] == "52:54:00:00:00:99") {
      sawStatic = true;
      EXPECT_EQ(l["address"], "192.168.50.60");
      EXPECT_EQ(l["static"], true);
    }
  }
  EXPECT_TRUE(sawDynamic && sawStatic) << leases;

  // Names: a host record (short and under the local domain), a DHCP
  // client's name, a static lease's name, and the upstream's answer.
  EXPECT_NE(lookup("nas.lan").find("192.168.50.5"), std::string::npos) << lookup("nas.lan");
  EXPECT_NE(lookup("nas", "aaaa").find("fd00::5"), std::string::npos) << lookup("nas", "aaaa");
  EXPECT_NE(lookup("laptop.lan").find(address), std::string::npos) << lookup("laptop.lan");
  EXPECT_NE(lookup("fixed.lan").find("192.168.50.60"), std::string::npos) << lookup("fixed.lan");
  EXPECT_NE(lookup("outside.example.org").find("198.51.100.7"), std::string::npos)
      << lookup("outside.example.org");
}

TEST_F(DhcpDnsTest, ChangesInvalidConfigurationsAndDeathsOfDnsmasq) {
  LocalServer server({}, flags());
  ASSERT_TRUE(server.ready()) << server.why();
  ASSERT_EQ(http(server.port, "PUT", "/api/dhcp", dhcpBody("192.168.50.100", "192.168.50.110")).status, 200);
  // A new pool takes effect.
  ASSERT_EQ(http(server.port, "PUT", "/api/dhcp", dhcpBody("192.168.50.200", "192.168.50.210")).status, 200);
  std::string got = lease("52:54:00:00:00:02");
  EXPECT_NE(got.find("ip=192.168.50.2"), std::string::npos) << got << server.why();

  // An invalid one is refused, and the old one keeps serving, untouched.
  const json before = service(server.port);
  const std::string conf = readFile(dir_.file("run/dnsmasq.conf"));
  auto bad = http(server.port, "PUT", "/api/dhcp", dhcpBody("192.168.50.1", "192.168.50.20"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(
      bad.body.find("interfaces[0].pool_first: the pool 192.168.50.1-192.168.50.20 holds r0's own address"),
      std::string::npos)
      << bad.body;
  EXPECT_EQ(http(server.port, "PUT", "/api/dhcp", R"({"interfaces":[],"static_leases":[],"x":1})").status,
            400);
  EXPECT_EQ(getJson(server.port, "/api/dhcp")["interfaces"][0]["pool_first"], "192.168.50.200");
  EXPECT_EQ(readFile(dir_.file("run/dnsmasq.conf")), conf);
  EXPECT_EQ(service(server.port)["pid"], before["pid"]);
  // The same configuration again leaves dnsmasq running as it is.
  ASSERT_EQ(http(server.port, "PUT", "/api/dhcp", dhcpBody("192.168.50.200", "192.168.50.210")).status, 200);
  EXPECT_EQ(service(server.port)["pid"], before["pid"]);
  got = lease("52:54:00:00:00:02");
  EXPECT_NE(got.find("ip=192.168.50.2"), std::string::npos) << got;

  // Killed, it comes back and serves again, and says why it went.
  const pid_t first = before["pid"].get<pid_t>();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  json now;
  ASSERT_TRUE(eventually([&] {
    now = service(server.port);
    return now["running"] == true && now["pid"].is_number() && now["pid"].get<pid_t>() != first;
  })) << now
      << server.why();
  EXPECT_EQ(now["restarts"], 1);
  EXPECT_NE(now["last_error"].get<std::string>().find("killed by signal 9"), std::string::npos) << now;
  EXPECT_NE(server.why().find("dnsmasq killed by signal 9; restarting in"), std::string::npos)
      << server.why();
  got = lease("52:54:00:00:00:03");
  EXPECT_NE(got.find("ip=192.168.50.2"), std::string::npos) << got;

  // Everything off stops it; the server's stop stops it too.
  ASSERT_EQ(http(server.port, "PUT", "/api/dhcp", R"({"interfaces":[],"static_leases":[]})").status, 200);
  const pid_t second = now["pid"].get<pid_t>();
  EXPECT_TRUE(eventually([&] { return processGone(second); }));
  EXPECT_EQ(service(server.port)["running"], false);
  ASSERT_EQ(http(server.port, "PUT", "/api/dhcp", dhcpBody("192.168.50.200", "192.168.50.210")).status, 200);
  const pid_t third = service(server.port)["pid"].get<pid_t>();
  ASSERT_TRUE(server.process.signal(SIGTERM));
  EXPECT_EQ(server.process.wait(), 0);
  EXPECT_TRUE(eventually([&] { return processGone(third); }));
}

TEST_F(DhcpDnsTest, SavedConfigurationStartsWithTheServer) {
  // No upstream servers: those of /etc/resolv.conf, here the upstream. The
  // bind mount stays inside the test's mount namespace.
  ASSERT_TRUE(writeFile(dir_.file("resolv.conf"), "nameserver 10.77.0.2\n"));
  ASSERT_EQ(::mount(dir_.file("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  ASSERT_TRUE(writeFile(
      dir_.file("dhcp.json"),
      R"({"dhcp":{"interfaces":[{"interface":"r0","enabled":false,"pool_first":"192.168.50.100",)"
      R"("pool_last":"192.168.50.150"}],"static_leases":[]},)"
      R"("dns":{"enabled":true,"host_records":[{"name":"printer.lan","address":"192.168.50.9"}]}})"));
  {
    LocalServer server({}, flags());
    ASSERT_TRUE(server.ready()) << server.why();
    ASSERT_TRUE(eventually([&] { return service(server.port)["running"] == true; })) << server.why();
    EXPECT_TRUE(ip("-n cli addr replace 192.168.50.77/24 dev c0"));
    EXPECT_NE(lookup("printer.lan").find("192.168.50.9"), std::string::npos) << lookup("printer.lan");
    EXPECT_NE(lookup("outside.example.org").find("198.51.100.7"), std::string::npos) << server.why();
    // DHCP is off on r0: DNS only, with no lease file needed.
    EXPECT_EQ(readFile(dir_.file("run/dnsmasq.conf")).find("dhcp-range"), std::string::npos);
    EXPECT_EQ(getJson(server.port, "/api/dhcp/leases"), json::array());
  }
  ::umount("/etc/resolv.conf");

  // A saved file that does not read leaves everything off and says why.
  ASSERT_TRUE(writeFile(dir_.file("dhcp.json"), R"({"dhcp":{"interfaces":[],"static_leases":[]},"dns":{}})"));
  LocalServer server({}, flags());
  ASSERT_TRUE(server.ready()) << server.why();
  const json s = service(server.port);
  EXPECT_EQ(s["running"], false);
  EXPECT_NE(s["config_error"].get<std::string>().find("dns.enabled: required member is missing"),
            std::string::npos)
      << s;
}

TEST_F(DhcpDnsTest, MissingDnsmasqIsAClearError) {
  LocalServer server({}, flags(dir_.file("no-dnsmasq")));
  ASSERT_TRUE(server.ready()) << server.why();
  auto r = http(server.port, "PUT", "/api/dhcp", dhcpBody("192.168.50.100", "192.168.50.150"));
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body.find("dnsmasq is not installed (no program " + dir_.file("no-dnsmasq") +
                        "): install the dnsmasq-base package"),
            std::string::npos)
      << r.body;
  EXPECT_EQ(service(server.port)["installed"], false);
  EXPECT_EQ(getJson(server.port, "/api/dhcp")["interfaces"], json::array()) << "nothing saved";
  // Turning everything off needs no dnsmasq.
  EXPECT_EQ(http(server.port, "PUT", "/api/dns", R"({"enabled":false})").status, 200);
}

}  // namespace
}  // namespace corvane::test
