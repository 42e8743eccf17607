// Checkpoints against real traffic: a client in a namespace of its own
// reaches the server over a veth pair; each change below cuts it off, and the
// rollback at the deadline must bring its path back.
//
//   client ns: lo 203.0.113.2   c0 10.9.0.2/24 ---- r0 10.9.0.1/24, fd00:9::1/64
//                               c1 10.9.1.2/24 ---- r1 10.9.1.1/24, default via 10.9.1.2
//
// The client asks 10.9.0.1 from 203.0.113.2, so the answers go back through
// the default route over r1: losing that route cuts the client off too.
#include <gtest/gtest.h>

#include "checkpoint_fixture.hpp"

namespace corvane::test {
namespace {

bool sh(const std::string& cmd) { return runCommand(cmd).status == 0; }

// SetUp() builds the two-link path before the server starts. The test then judges each rollback
// twice: hostState() compares the configuration, clientReaches() tries real traffic.
class CheckpointTraffic : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getenv("CORVANE_IN_NETNS"), nullptr) << "run under scripts/netns-run";
    const char* noRpFilter = "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0";
    ASSERT_TRUE(ip("netns add client"));
    ASSERT_TRUE(sh(noRpFilter));
    ASSERT_TRUE(ip("link add r0 type veth peer name c0 netns client"));
    ASSERT_TRUE(ip("link add r1 type veth peer name c1 netns client"));
    ASSERT_TRUE(
        sh("ip link set r0 up && ip link set r1 up && ip addr add 10.9.0.1/24 dev r0 && "
           "ip -6 addr add fd00:9::1/64 dev r0 nodad && ip addr add 10.9.1.1/24 dev r1 && "
           "ip route add default via 10.9.1.2 dev r1"));
    // c0 and c1 already exist here, so they need rp_filter cleared by name. The -e makes any
    // failing command fail the assertion.
    ASSERT_TRUE(sh(std::string("ip netns exec client sh -ec '") + noRpFilter +
                   " net.ipv4.conf.c0.rp_filter=0 net.ipv4.conf.c1.rp_filter=0; ip link set lo up; "
                   "ip addr add 203.0.113.2/32 dev lo; ip link set c0 up; ip link set c1 up; "
                   "ip addr add 10.9.0.2/24 dev c0; ip addr add 10.9.1.2/24 dev c1'"));
    server.start();
  }
  // Deleting one end of a veth pair removes its peer. Results are ignored because SetUp() may have
  // stopped halfway.
  void TearDown() override {
    (void)ip("link del r0");
    (void)ip("link del r1");
    (void)ip("netns del client");
  }

  // Tries at least once, even with a zero wait; each try lasts up to 2 s, so the call can overrun
  // the wait by about that much.
  bool clientReaches(std::chrono::seconds wait) const {
    const std::string cmd =
        "ip netns exec client curl -s -o /dev/null -w '%{http_code}' --interface 203.0.113.2 "
        "-m 2 http://10.9.0.1:" +
        std::to_string(server.port()) + "/api/checkpoint";
    const auto end = std::chrono::steady_clock::now() + wait;
    do {
      if (runCommand(cmd).out == "200") return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  static std::string hostState() {
    std::string routes;
    for (const auto& r : ipJson("route show default"))
      routes += " " + r.value("gateway", "") + " dev " + r.value("dev", "");
    return linkState("r0") + "\n" + linkState("r1") + "\ndefault" + routes;
  }

  CheckpointServer server{"0.0.0.0"};
};

TEST_F(CheckpointTraffic, DeadlineRestoresWhatCutTheClientOff) {
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    const char* body;
  } cases[] = {
      {"link down", "POST", "/api/interfaces/r0/state", R"({"state":"down"})"},
      {"its address deleted", "DELETE", "/api/interfaces/r0/ip", R"({"ip":"10.9.0.1/24"})"},
      {"the default route's link address deleted", "DELETE", "/api/interfaces/r1/ip",
       R"({"ip":"10.9.1.1/24"})"},
      {"MTU 68", "POST", "/api/interfaces/r0/mtu", R"({"mtu":68})"},
  };
  ASSERT_TRUE(clientReaches(std::chrono::seconds(5)));
  // Taken once, so anything a rollback leaves behind also fails the later cases.
  const std::string before = hostState();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer opened = server.call("POST", "/api/checkpoint", R"({"timeout":10})");
    ASSERT_EQ(opened.status, 201) << opened.body;
    const auto expires = timeOf(opened.body["expires"]);
    Answer changed = server.call(c.method, c.path, c.body);
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_NE(hostState(), before);
    // Zero wait means a single try of at most 2 s, which fits inside the 10 s before the deadline.
    EXPECT_FALSE(clientReaches(std::chrono::seconds(0)));

    json closed = server.waitClosed(std::chrono::seconds(20));
    ASSERT_FALSE(closed.is_discarded()) << server.log();
    const json& last = closed["last_rollback"];
    EXPECT_EQ(last["checkpoint"], opened.body["id"]);
    EXPECT_EQ(last["reason"], "timeout");
    EXPECT_EQ(last["failed"], json::array()) << last;
    EXPECT_GE(timeOf(last["at"]), expires);
    EXPECT_EQ(hostState(), before);
    EXPECT_TRUE(clientReaches(std::chrono::seconds(5))) << hostState();
  }
}

}  // namespace
}  // namespace corvane::test
