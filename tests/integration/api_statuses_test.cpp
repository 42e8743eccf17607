// Every endpoint's status for each kind of failure it can meet, through the
// real binary: the older endpoints answer by the step that failed (a body
// 400, the lookup of one interface 404, every operation 500), the newer ones
// by their error's kind (invalid 400, not found 404, conflict 409,
// unavailable 503, failed 500).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/harness.hpp"

namespace corvane::test {
namespace {

using nlohmann::json;

struct Case {
  const char* kind;
  std::string method, path, body;
  int status;
};

void expectStatuses(std::uint16_t port, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body + " (" + c.kind + ")");
    const HttpResponse r = http(port, c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    const json body = json::parse(r.body, nullptr, false);
    if (c.status >= 400) {
      EXPECT_TRUE(body.is_object() && body.value("error", false)) << r.body;
    }
  }
}

class ApiStatuses : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getenv("CORVANE_IN_NETNS"), nullptr) << "run under scripts/netns-run";
    // Both tests run in one namespace: the first makes the link.
    if (!ip("link show s0 >/dev/null 2>&1")) {
      ASSERT_TRUE(ip("link add s0 type veth peer name s1"));
    }
    ASSERT_TRUE(ip("link set s0 up"));
    ASSERT_TRUE(ip("addr replace 192.168.60.1/24 dev s0"));
  }
};

constexpr std::string_view kDhcpOn =
    R"({"interfaces":[{"interface":"s0","pool_first":"192.168.60.100","pool_last":"192.168.60.150"}],)"
    R"("static_leases":[]})";
constexpr std::string_view kDhcpOff = R"({"interfaces":[],"static_leases":[]})";
constexpr std::string_view kDnsOn = R"({"enabled":true,"upstream_servers":[],"host_records":[]})";
constexpr std::string_view kDnsOff = R"({"enabled":false,"upstream_servers":[],"host_records":[]})";

// The kinds a sound host gives: the request's fault, what is not there,
// clashes with the open checkpoint, and dnsmasq missing.
TEST_F(ApiStatuses, RefusalsOnASoundHost) {
  LocalServer server({}, {"-dnsmasq", "/nonexistent/dnsmasq"});
  ASSERT_TRUE(server.ready()) << server.why();
  expectStatuses(
      server.port,
      {
          // Older endpoints.
          {"invalid", "POST", "/api/interfaces/s0/state", "[", 400},
          {"invalid", "POST", "/api/interfaces/s0/state", R"({"state":"sideways"})", 400},
          {"failed", "POST", "/api/interfaces/nosuch/state", R"({"state":"up"})", 500},
          {"invalid", "POST", "/api/interfaces/s0/mtu", R"({"mtu":"big"})", 400},
          {"failed", "POST", "/api/interfaces/nosuch/mtu", R"({"mtu":1400})", 500},
          {"failed", "POST", "/api/interfaces/s0/mtu", R"({"mtu":20})", 500},
          {"invalid", "POST", "/api/interfaces/s0/ip", "{}", 400},
          {"failed", "POST", "/api/interfaces/nosuch/ip", R"({"ip":"10.9.9.1/24"})", 500},
          {"failed", "POST", "/api/interfaces/s0/ip", R"({"ip":"not-an-address"})", 500},
          {"invalid", "DELETE", "/api/interfaces/s0/ip", "{}", 400},
          {"failed", "DELETE", "/api/interfaces/s0/ip", R"({"ip":"10.9.9.1/24"})", 500},
          {"invalid", "POST", "/api/interfaces/s0/metadata", R"({"role":1})", 400},
          {"notFound", "GET", "/api/interfaces/nosuch", "", 404},
          {"invalid", "POST", "/api/vlans", "{}", 400},
          {"failed", "POST", "/api/vlans", R"({"parent_name":"nosuch","vlan_id":5})", 500},
          {"failed", "DELETE", "/api/vlans/nosuch", "", 500},
          // Checkpoints, none open.
          {"invalid", "POST", "/api/checkpoint", R"({"timeout":5})", 400},
          {"invalid", "POST", "/api/checkpoint", R"({"timeout":"60"})", 400},
          {"notFound", "POST", "/api/checkpoint/confirm", "", 404},
          {"notFound", "POST", "/api/checkpoint/rollback", "", 404},
          {"notFound", "POST", "/api/checkpoint/extend", R"({"timeout":30})", 404},
          {"notFound", "POST", "/api/checkpoint/close", "", 404},
          // Checkpoints, one open.
          {"created", "POST", "/api/checkpoint", R"({"timeout":60})", 201},
          {"conflict", "POST", "/api/checkpoint", R"({"timeout":60})", 409},
          {"conflict", "POST", "/api/checkpoint/close", R"({"id":"another"})", 409},
          {"invalid", "POST", "/api/checkpoint/extend", R"({"timeout":700})", 400},
          {"invalid", "POST", "/api/checkpoint/close", R"({"id":1})", 400},
          {"done", "POST", "/api/checkpoint/rollback", "", 200},
          // Firewall.
          {"invalid", "PUT", "/api/firewall", R"({"zones":{}})", 400},
          {"invalid", "POST", "/api/firewall/preview", "[]", 400},
          {"invalid", "PUT", "/api/firewall/forwarding", R"({"enabled":"yes"})", 400},
          // DHCP and DNS: a refused form, a pool that fits no interface, and
          // no dnsmasq to serve a sound one.
          {"invalid", "PUT", "/api/dhcp", R"({"interfaces":[],"static_leases":[],"x":1})", 400},
          {"invalid", "PUT", "/api/dhcp",
           R"({"interfaces":[{"interface":"s0","pool_first":"10.1.1.10","pool_last":"10.1.1.20"}],)"
           R"("static_leases":[]})",
           400},
          {"unavailable", "PUT", "/api/dhcp", std::string(kDhcpOn), 503},
          {"invalid", "PUT", "/api/dns", R"({"enabled":1})", 400},
          // DNS alone serves no interface yet, so it needs no dnsmasq.
          {"done", "PUT", "/api/dns", std::string(kDnsOn), 200},
      });
}

// The kinds a host that fails us gives: every file the server would write
// lies under a regular file, so each write fails.
TEST_F(ApiStatuses, FailuresOfTheHost) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("blocker"), ""));
  const std::string under = dir.file("blocker");
  LocalServer server(under + "/meta.json",
                     {"-run-dir", under + "/run", "-firewall", under + "/firewall.json", "-dhcp",
                      under + "/dhcp.json", "-dnsmasq-dir", under + "/dnsmasq"});
  ASSERT_TRUE(server.ready()) << server.why();
  const json current = json::parse(http(server.port, "GET", "/api/firewall").body, nullptr, false);
  ASSERT_TRUE(current.is_object());
  expectStatuses(server.port, {
                                  {"failed", "POST", "/api/interfaces/s0/metadata",
                                   R"({"role":"LAN","description":""})", 500},
                                  {"failed", "POST", "/api/checkpoint", R"({"timeout":60})", 500},
                                  {"failed", "PUT", "/api/firewall", current["configuration"].dump(), 500},
                                  {"failed", "PUT", "/api/dhcp", std::string(kDhcpOff), 500},
                                  {"failed", "PUT", "/api/dns", std::string(kDnsOff), 500},
                              });
}

}  // namespace
}  // namespace corvane::test
