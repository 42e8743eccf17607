// The real binary's metrics page and audit trail, in the test's own network
// namespace: the page parses as the exposition format and its counters are
// the kernel's for a link that carried known traffic; every changing request
// leaves one audit line, reads leave none, and no secret reaches the log.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/harness.hpp"

namespace corvane::test {
namespace {

// Flags that keep every file the server may write in its own directory.
std::vector<std::string> ownFiles(const TempDir& dir) {
  return {"-run-dir",       dir.file("run"),           "-firewall",    dir.file("firewall.json"),
          "-nftables-conf", dir.file("nftables.conf"), "-sysctl-conf", dir.file("sysctl.conf")};
}

// "name{labels}" to value, for every sample line.
std::map<std::string, double> samples(const std::string& page) {
  std::map<std::string, double> out;
  std::size_t pos = 0;
  while (pos < page.size()) {
    auto end = page.find('\n', pos);
    if (end == std::string::npos) end = page.size();
    const std::string line = page.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.rfind(' ');
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

class ObserveTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ready()) << server.why(); }
  TempDir files;
  LocalServer server{{}, ownFiles(files)};
};

TEST_F(ObserveTest, MetricsAreTheKernelsCountersInTheExpositionFormat) {
  // A veth pair with its peer in another namespace, so only our pings cross
  // m0; IPv6 off, so no neighbour discovery adds packets of its own.
  ASSERT_TRUE(ip("netns add peer"));
  ASSERT_TRUE(ip("link add m0 type veth peer name m1"));
  ASSERT_TRUE(ip("link set m1 netns peer"));
  ASSERT_EQ(runCommand("sysctl -qw net.ipv6.conf.m0.disable_ipv6=1").status, 0);
  ASSERT_TRUE(ip("addr add 10.77.0.1/24 dev m0"));
  ASSERT_TRUE(ip("link set m0 mtu 1400 up"));
  ASSERT_TRUE(ip("-n peer addr add 10.77.0.2/24 dev m1"));
  ASSERT_TRUE(ip("-n peer link set m1 up"));
  ASSERT_EQ(runCommand("busybox ping -q -A -c 5 -s 1000 -W 2 10.77.0.2 >/dev/null").status, 0);
  ASSERT_TRUE(http(server.port, "POST", "/api/interfaces/m0/metadata", R"({"role":"LAN"})").status == 200);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(http(server.port, "GET", "/api/interfaces").status, 200);

  // Counters taken before and after the scrape must agree, or a stray packet
  // crossed in between: try again.
  HttpResponse page;
  nlohmann::json before, after;
  for (int attempt = 0; attempt < 5; ++attempt) {
    before = ipJson("-s link show dev m0");
    page = http(server.port, "GET", "/metrics");
    after = ipJson("-s link show dev m0");
    if (before == after) break;
  }
  ASSERT_EQ(before, after) << "m0 kept carrying traffic";
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");

  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("page.txt"), page.body));
  const CommandResult check = runCommand("promtool check metrics <" + dir.file("page.txt") + " 2>&1");
  EXPECT_EQ(check.status, 0) << check.out;

  const auto m = samples(page.body);
  const auto& st = after[0]["stats64"];
  const std::string link = R"({interface="m0",role="LAN"})";
  const std::vector<std::pair<std::string, double>> want{
      {"receive_bytes_total", st["rx"]["bytes"]},
      {"transmit_bytes_total", st["tx"]["bytes"]},
      {"receive_packets_total", st["rx"]["packets"]},
      {"transmit_packets_total", st["tx"]["packets"]},
      {"receive_errors_total", st["rx"]["errors"]},
      {"transmit_errors_total", st["tx"]["errors"]},
      {"receive_drops_total", st["rx"]["dropped"]},
      {"transmit_drops_total", st["tx"]["dropped"]},
      {"admin_up", 1},
      {"oper_up", 1},
      {"mtu_bytes", 1400},
  };
  for (const auto& [name, value] : want) {
    const std::string series = "corvane_router_interface_" + name + link;
    ASSERT_TRUE(m.contains(series)) << series << "\n" << page.body;
    EXPECT_EQ(m.at(series), value) << series;
  }
  // The five echo requests and their answers, at least.
  EXPECT_GE(m.at("corvane_router_interface_transmit_packets_total" + link), 5);
  EXPECT_GE(m.at("corvane_router_interface_receive_bytes_total" + link), 5 * 1000);

  const auto links = ipJson("link show");
  EXPECT_EQ(m.at("corvane_router_interfaces"), static_cast<double>(links.size()));
  EXPECT_EQ(m.at("corvane_router_vlans"), 0);
  EXPECT_TRUE(std::regex_search(
      page.body, std::regex(R"(\ncorvane_router_interface_admin_up\{interface="lo",role="[^"]*"\} 1\n)")))
      << page.body;
  EXPECT_EQ(m.at(R"(corvane_router_http_requests_total{route="GET /api/interfaces",code="200"})"), 3);
  EXPECT_EQ(m.at(R"(corvane_router_http_request_duration_seconds_count{route="GET /api/interfaces"})"), 3);
  EXPECT_EQ(
      m.at(R"(corvane_router_http_requests_total{route="POST /api/interfaces/{name}/metadata",code="200"})"),
      1);
  EXPECT_GE(m.at("process_open_fds"), 3);
  EXPECT_GT(m.at("process_resident_memory_bytes"), 1 << 20);
  EXPECT_GT(m.at("process_start_time_seconds"), 1.7e9);
  EXPECT_TRUE(
      std::regex_search(page.body, std::regex(R"(\ncorvane_router_build_info\{version="[^"]+"\} 1\n)")));
  (void)ip("netns del peer");
}

TEST_F(ObserveTest, AuditTrailNamesEveryChangeAndNoSecret) {
  ASSERT_TRUE(ip("link add a0 type veth peer name a1"));
  struct Case {
    std::string method, path, body;
    int status;
    std::string logged;  // what the line shows after the peer; empty: no line
  };
  const std::vector<Case> cases{
      {"GET", "/api/interfaces", "", 200, ""},
      {"HEAD", "/api/interfaces/a0", "", 200, ""},
      {"GET", "/api/checkpoint", "", 200, ""},
      {"GET", "/metrics", "", 200, ""},
      {"OPTIONS", "/api/vlans", "", 200, ""},
      {"PUT", "/api/vlans", "{}", 404, ""},  // no route: the console's 404
      {"POST", "/api/interfaces/a0/mtu", R"({"mtu":1400,"token":"tok-in-body"})", 200,
       R"(POST /api/interfaces/a0/mtu {"mtu":1400,"token":"***"} -> 200)"},
      {"POST", "/api/interfaces/a0/state", R"({"state":"up"})", 200,
       R"(POST /api/interfaces/a0/state {"state":"up"} -> 200)"},
      {"POST", "/api/interfaces/a0/state", R"({"state":"sideways"})", 400,
       R"(POST /api/interfaces/a0/state {"state":"sideways"} -> 400: "state must be \"up\" or \"down\", got \"sideways\"")"},
      {"POST", "/api/interfaces/zz9/mtu", R"({"mtu":1400})", 500,
       R"(POST /api/interfaces/zz9/mtu {"mtu":1400} -> 500: ")"},
      {"POST", "/api/interfaces/a0/ip", R"({"ip":"10.8.0.1/24"})", 200,
       R"(POST /api/interfaces/a0/ip {"ip":"10.8.0.1/24"} -> 200)"},
      {"DELETE", "/api/interfaces/a0/ip", R"({"ip":"10.8.0.1/24"})", 200,
       R"(DELETE /api/interfaces/a0/ip {"ip":"10.8.0.1/24"} -> 200)"},
      {"POST", "/api/interfaces/a0/metadata",
       R"({"role":"LAN","description":")" + std::string(100, 'x') + "\"}", 200,
       R"(POST /api/interfaces/a0/metadata {"description":")" + std::string(64, 'x') +
           R"(…","role":"LAN"} -> 200)"},
      {"POST", "/api/vlans", R"({"parent_name":"a0","vlan_id":0})", 400,
       R"(POST /api/vlans {"parent_name":"a0","vlan_id":0} -> 400: )"},
      {"DELETE", "/api/vlans/nope0.5", "", 500, "DELETE /api/vlans/nope0.5 - -> 500: "},
      {"POST", "/api/debian/apply", "", 200, "POST /api/debian/apply - -> 200"},
      {"POST", "/api/checkpoint", R"({"timeout":30})", 201, R"(POST /api/checkpoint {"timeout":30} -> 201)"},
      {"POST", "/api/checkpoint/extend", R"({"timeout":60})", 200,
       R"(POST /api/checkpoint/extend {"timeout":60} -> 200)"},
      {"POST", "/api/checkpoint/confirm", "", 200, "POST /api/checkpoint/confirm - -> 200"},
      {"POST", "/api/checkpoint/rollback", "", 404,
       R"(POST /api/checkpoint/rollback - -> 404: "no checkpoint is open")"},
      {"PUT", "/api/firewall/forwarding", R"({"enabled":true,"password":"pw-in-body"})", 400,
       R"(PUT /api/firewall/forwarding {"enabled":true,"password":"***"} -> 400: )"},
      {"PUT", "/api/firewall/forwarding", "enabled=yes&secret=form-secret", 400,
       "PUT /api/firewall/forwarding (30 bytes, not JSON) -> 400: "},
  };
  const std::vector<std::pair<std::string, std::string>> credentials{
      {"Authorization", "Bearer header-secret"}};
  for (const auto& c : cases) {
    const auto res = http(server.port, c.method, c.path + "?token=query-secret", c.body, credentials);
    ASSERT_EQ(res.status, c.status) << c.method << " " << c.path << ": " << res.body;
  }

  // Lines are written before the answer, so all are there by now.
  const std::string log = server.process.stderrText();
  std::vector<std::string> lines;
  const std::regex auditLine(R"((?:^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d audit: 127\.0\.0\.1 ([^\n]*))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), auditLine); it != std::sregex_iterator(); ++it)
    lines.push_back((*it)[1]);
  std::vector<std::string> want;
  for (const auto& c : cases)
    if (!c.logged.empty()) want.push_back(c.logged);
  ASSERT_EQ(lines.size(), want.size()) << log;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(lines[i].starts_with(want[i])) << lines[i] << "\nwant " << want[i];
  for (const char* secret :
       {"tok-in-body", "pw-in-body", "form-secret", "header-secret", "query-secret", "Bearer"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
}

}  // namespace
}  // namespace corvane::test
