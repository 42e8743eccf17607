// Bridges through the API over the real kernel, in the test's own network
// namespace: made, ports changed, deleted; addresses moved only on request;
// refusals with their statuses; the anti-lockout checks. (Bonds need the
// bonding module, which this namespace lacks: tests/vm covers them.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/server.hpp"
#include "network/manager.hpp"
#include "network/metadata.hpp"
#include "network/persistence.hpp"
#include "support/harness.hpp"
#include "web/static.hpp"

namespace corvane::api {
namespace {

using nlohmann::json;
using test::ip;
using test::ipJson;

// Gives each test three fresh veth links and an API server over them. Tests send requests through
// call() and then check the outcome twice: in the JSON answer, and in the kernel through the ip
// tool, so a wrong answer cannot vouch for itself.
class BridgesApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stands before the first link is added: a fatal failure here leaves SetUp, and gtest then
    // skips the test body.
    ASSERT_NE(::getenv("CORVANE_IN_NETNS"), nullptr) << "run under scripts/netns-run";
    for (const char* l : {"p1", "p2", "p3"}) {
      // The far end gets an "x" (p1 pairs with p1x). Deleting one end of a veth pair removes the
      // other, which is why TearDown names only the near ends.
      ASSERT_TRUE(ip(std::string("link add ") + l + " type veth peer name " + l + "x"));
    }
    // p2 and p3 stay down, so the tests work with ports in both states.
    ASSERT_TRUE(ip("link set p1 up"));
  }
  void TearDown() override {
    // Some of these links do not exist after a given test, so failures are ignored and their
    // messages dropped. Deleting a bridge only frees its ports; they need their own deletion.
    for (const char* l : {"br0", "br1", "p1", "p2", "p3"})
      (void)ip(std::string("link del ") + l + " 2>/dev/null");
  }

  // Runs one request straight through the server's handler, with no socket. So `local` has to
  // supply the address the request came in on, which the anti-lockout checks compare with link
  // addresses; left out, it is empty.
  http::Response call(std::string method, std::string target, std::string body = {}, std::string local = {}) {
    http::Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.body = std::move(body);
    r.localAddress = std::move(local);
    http::Response w;
    server.ServeHTTP(r, w);
    return w;
  }
  // With exceptions turned off, a body that is not JSON gives a discarded value instead of
  // throwing.
  static json body(const http::Response& w) { return json::parse(w.body, nullptr, false); }

  // Tells two cases apart: "" for a link that exists without a master, "?" when ip reports no
  // link. Expecting "" therefore also proves that the link is still there.
  static std::string masterOf(const std::string& link) {
    json j = ipJson("-d link show dev " + link);
    return j.is_array() && !j.empty() ? j[0].value("master", "") : "?";
  }
  static std::vector<std::string> addresses(const std::string& name) {
    std::vector<std::string> out;
    auto j = ipJson("-4 addr show dev " + name);
    if (!j.is_array() || j.empty()) return out;
    for (const auto& a : j[0].value("addr_info", json::array()))
      out.push_back(a.value("local", "") + "/" + std::to_string(a.value("prefixlen", 0)));
    return out;
  }
  json record(const std::string& name) { return body(call("GET", "/api/interfaces/" + name)); }

  // The order of these members matters: each is built from ones above it, and destruction runs in
  // reverse, so the server goes first and the directory last.
  test::TempDir dir;
  network::MetadataManager meta{dir.file("metadata.json")};
  network::Manager netMgr{meta};
  network::PersistenceManager persist{netMgr};
  Server server{netMgr, persist, meta, web::Handler()};
};

TEST_F(BridgesApi, MadeChangedAndDeleted) {
  auto made = call("POST", "/api/bridges", R"({"name":"br0","ports":["p1","p2"],"stp":true})");
  ASSERT_EQ(made.status, 201) << made.body;
  json m = body(made);
  EXPECT_EQ(m["success"], true);
  EXPECT_EQ(m["interface"]["name"], "br0");
  EXPECT_EQ(m["interface"]["type"], "bridge");
  EXPECT_EQ(m["interface"]["ports"], json({"p1", "p2"}));
  EXPECT_EQ(m["interface"]["stp"], true);
  EXPECT_EQ(m["interface"]["vlan_filtering"], false);
  EXPECT_EQ(m["interface"]["master"], nullptr);
  // Neither port has an address, and the answer then holds an empty list rather than leaving the
  // member out.
  EXPECT_EQ(m["member_addresses"], json::array());
  EXPECT_EQ(masterOf("p1"), "br0");
  EXPECT_EQ(masterOf("p2"), "br0");
  json d = ipJson("-d link show dev br0")[0];
  // Read from the kernel, where STP shows as the number 1, not as the API's true.
  EXPECT_EQ(d["linkinfo"]["info_data"]["stp_state"], 1);
  // Ports and the bridge come up.
  EXPECT_NE(d["flags"].dump().find("\"UP\""), std::string::npos) << d["flags"];
  // A port's own record names its bridge. A free link has a null master, and a link that is not a
  // bridge has no "ports" member at all.
  EXPECT_EQ(record("p2")["master"], "br0");
  EXPECT_EQ(record("p3")["master"], nullptr);
  EXPECT_FALSE(record("p3").contains("ports"));

  // The list sent replaces the old one as a whole. From p1, p2 to p2, p3: p1 is released, p2 stays
  // and p3 joins.
  auto changed = call("PUT", "/api/bridges/br0/ports", R"({"ports":["p2","p3"]})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  json c = body(changed);
  EXPECT_EQ(c["released"], json({"p1"}));
  EXPECT_EQ(c["interface"]["ports"], json({"p2", "p3"}));
  EXPECT_EQ(masterOf("p1"), "");
  EXPECT_EQ(masterOf("p3"), "br0");

  auto deleted = call("DELETE", "/api/bridges/br0");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  // Compares the whole body, so an extra member would fail too; the order of keys does not count.
  EXPECT_EQ(body(deleted), json::parse(R"({"name":"br0","released":["p2","p3"],"success":true})"));
  EXPECT_FALSE(ip("link show dev br0"));
  // Ports are released, not deleted.
  EXPECT_EQ(masterOf("p2"), "");
  EXPECT_EQ(masterOf("p3"), "");
}

// What the API made is saved for boot with its ports, and what it deleted
// leaves the saved files, in an operator's file holding a port's stanza.
TEST_F(BridgesApi, SavedForBootAndTakenOutWhenDeleted) {
  // A separate manager saves into this directory, while the server keeps its own; both work on the
  // same netMgr.
  test::TempDir etc;
  ASSERT_TRUE(test::writeFile(etc.file("interfaces"),
                              "source interfaces.d/*\n\n# port\nauto p2\niface p2 inet static\n  address 10.9.0.1/24\n"));
  network::PersistenceManager save{netMgr, network::DebianPaths::under(etc.path()), &meta};

  auto made = call("POST", "/api/bridges", R"({"name":"br0","ports":["p1","p2"],"stp":true})");
  ASSERT_EQ(made.status, 201) << made.body;
  // Gives br0 an address, so that its stanza is saved as static with an address line.
  ASSERT_EQ(call("POST", "/api/interfaces/br0/ip", R"({"ip":"10.8.0.1/24"})").status, 200);
  ASSERT_TRUE(save.SaveDebianConfig());
  // The whole file is compared. The source line and the comment survive, p2's stanza stays in its
  // place but turns manual and loses its address and its auto line, and p1 gets a new stanza. Only
  // br0 is marked auto.
  EXPECT_EQ(test::readFile(etc.file("interfaces")),
            "auto br0\nsource interfaces.d/*\n\n# port\niface p2 inet manual\n\n"
            "iface p1 inet manual\n\n"
            "iface br0 inet static\n    address 10.8.0.1/24\n    mtu 1500\n    bridge-ports p1 p2\n"
            "    bridge-stp on\n");

  // The ports leave in two ways before the next save: p2 through the shorter list, p1 through the
  // deletion of the bridge.
  ASSERT_EQ(call("PUT", "/api/bridges/br0/ports", R"({"ports":["p1"]})").status, 200);
  ASSERT_EQ(call("DELETE", "/api/bridges/br0").status, 200);
  ASSERT_TRUE(save.SaveDebianConfig());
  // The released ports are saved as the links they now are.
  const std::string after = test::readFile(etc.file("interfaces"));
  // Searching for the bare name covers the auto line and the iface stanza alike.
  EXPECT_EQ(after.find("br0"), std::string::npos) << after;
  // As a free link p2 has its mtu line, which it lacked as a port. The leading newline ties the
  // match to the start of a line.
  EXPECT_NE(after.find("\niface p2 inet manual\n    mtu 1500\n"), std::string::npos) << after;
}

TEST_F(BridgesApi, AddressesMoveOnlyWhenAsked) {
  ASSERT_TRUE(ip("addr add 10.41.0.1/24 dev p1"));
  ASSERT_TRUE(ip("addr add 10.42.0.1/24 dev p2"));
  // Without move_addresses the port still joins, keeps its address, and is reported with "moved"
  // false.
  auto kept = call("POST", "/api/bridges", R"({"name":"br0","ports":["p1"]})");
  ASSERT_EQ(kept.status, 201) << kept.body;
  EXPECT_EQ(body(kept)["member_addresses"],
            json::parse(R"([{"name":"p1","addresses":["10.41.0.1/24"],"moved":false}])"));
  EXPECT_EQ(addresses("p1"), std::vector<std::string>{"10.41.0.1/24"});
  EXPECT_EQ(addresses("br0"), std::vector<std::string>{});

  auto moved = call("PUT", "/api/bridges/br0/ports", R"({"ports":["p1","p2"],"move_addresses":true})");
  ASSERT_EQ(moved.status, 200) << moved.body;
  // Only the member that joins now takes part; p1 was already in.
  EXPECT_EQ(body(moved)["member_addresses"],
            json::parse(R"([{"name":"p2","addresses":["10.42.0.1/24"],"moved":true}])"));
  EXPECT_EQ(addresses("p2"), std::vector<std::string>{});
  EXPECT_EQ(addresses("br0"), std::vector<std::string>{"10.42.0.1/24"});
  EXPECT_EQ(body(moved)["interface"]["ipv4"], json({"10.42.0.1/24"}));
}

TEST_F(BridgesApi, RefusalsNameTheMember) {
  // br1 is made outside the API and takes p3, which sets up the "already has a master" refusals
  // and a real bridge for the PUT cases.
  ASSERT_TRUE(ip("link add br1 type bridge"));
  ASSERT_TRUE(ip("link set p3 master br1"));
  struct Case {
    std::string method, target, body;
    int status;
    std::string message;
  };
  // A bad body is 400, a clash with existing links 409, and an unknown link in the path 404,
  // whereas an unknown link in the body is 400. Indexes count from zero: in ["p1","p3"] the taken
  // p3 is ports[1]. Bond cases can run here because each is refused before a bond is needed.
  const std::vector<Case> cases = {
      {"POST", "/api/bridges", R"({"ports":["p1"]})", 400, "name: required member is missing"},
      {"POST", "/api/bridges", R"({"name":"br0","ports":"p1"})", 400,
       "ports: expected an array, got a string"},
      {"POST", "/api/bridges", R"({"name":"br0","ports":["p1",2]})", 400,
       "ports[1]: expected a string, got an integer"},
      {"POST", "/api/bridges", R"({"name":"br0","stp":"on"})", 400, "stp: expected a boolean, got a string"},
      {"POST", "/api/bridges", R"({"name":"br0","colour":"red"})", 400, "colour: unknown member"},
      {"POST", "/api/bridges", R"({"name":"br0","ports":["nope"]})", 400, "ports[0]: no link named \"nope\""},
      {"POST", "/api/bridges", R"({"name":"br0","ports":["p1","p1"]})", 400,
       "ports[1]: \"p1\" is listed twice"},
      {"POST", "/api/bridges", R"({"name":"br0","ports":["lo"]})", 400,
       "ports[0]: the loopback link cannot be a member"},
      {"POST", "/api/bridges", R"({"name":"a/b"})", 400,
       "name: must not hold \"/\", \":\", white space or control characters"},
      {"POST", "/api/bridges", R"({"name":"a-very-long-bridge"})", 400,
       "name: a link name is at most 15 bytes long, \"a-very-long-bridge\" has 18"},
      {"POST", "/api/bridges", R"({"name":"p1"})", 409, "interface \"p1\" already exists"},
      {"POST", "/api/bridges", R"({"name":"br0","ports":["p1","p3"]})", 409,
       "ports[1]: \"p3\" already has a master (br1)"},
      {"PUT", "/api/bridges/br1/ports", R"({"ports":["br1"]})", 400,
       "ports[0]: \"br1\" cannot be a member of itself"},
      {"PUT", "/api/bridges/br1/ports", R"({})", 400, "ports: required member is missing"},
      {"PUT", "/api/bridges/nope/ports", R"({"ports":[]})", 404, "interface \"nope\" not found"},
      {"PUT", "/api/bridges/p1/ports", R"({"ports":[]})", 400, "interface \"p1\" is not a bridge"},
      {"DELETE", "/api/bridges/p1", "", 400, "interface \"p1\" is not a bridge"},
      {"DELETE", "/api/bonds/br1", "", 400, "interface \"br1\" is not a bond"},
      {"POST", "/api/bonds", R"({"name":"bond0"})", 400, "mode: required member is missing"},
      {"POST", "/api/bonds", R"({"name":"bond0","mode":"balance-rr"})", 400,
       "mode: must be one of active-backup, 802.3ad, balance-xor, balance-alb, balance-tlb"},
      {"POST", "/api/bonds", R"({"name":"bond0","mode":"active-backup","miimon":-1})", 400,
       "miimon: must be between 0 and 60000"},
      {"POST", "/api/bonds", R"({"name":"bond0","mode":"active-backup","lacp_rate":"fast"})", 400,
       "lacp_rate: only for mode 802.3ad"},
      {"POST", "/api/bonds", R"({"name":"bond0","mode":"802.3ad","lacp_rate":"quick"})", 400,
       "lacp_rate: must be one of slow, fast"},
      {"POST", "/api/bonds", R"({"name":"bond0","mode":"active-backup","xmit_hash_policy":"layer2"})", 400,
       "xmit_hash_policy: not for mode active-backup, which sends on one member"},
      {"POST", "/api/bonds", R"({"name":"bond0","mode":"802.3ad","members":["p3"]})", 409,
       "members[0]: \"p3\" already has a master (br1)"},
  };
  // The cases share one set of links, so each relies on those before it having changed nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    auto w = call(c.method, c.target, c.body);
    EXPECT_EQ(w.status, c.status) << w.body;
    EXPECT_EQ(body(w)["message"], c.message);
  }
  // Nothing was made or moved by any of them.
  EXPECT_FALSE(ip("link show dev br0"));
  // p1 was a valid port in the request refused because of p3, so this shows that ports are checked
  // before the first one is attached.
  EXPECT_EQ(masterOf("p1"), "");
  EXPECT_EQ(masterOf("p3"), "br1");
}

TEST_F(BridgesApi, RefusesToCutOffTheRequest) {
  ASSERT_TRUE(ip("addr add 10.43.0.1/24 dev p1"));
  ASSERT_TRUE(ip("link add br1 type bridge"));
  ASSERT_TRUE(ip("addr add 10.44.0.1/24 dev br1"));
  ASSERT_TRUE(ip("link set p2 master br1"));
  // Has no status, since every case expects 400, but adds the local address of the request.
  struct Case {
    std::string method, target, body, local, message;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/bridges", R"({"name":"br0","ports":["p1"],"move_addresses":true})", "10.43.0.1",
       "ports[0]: \"p1\" carries 10.43.0.1/24, the address this request came in on; making it a member would "
       "cut "
       "this connection off"},
      // Mapped IPv4, as a dual-stack listener reports it.
      {"POST", "/api/bridges", R"({"name":"br0","ports":["p1"]})", "::ffff:10.43.0.1",
       "ports[0]: \"p1\" carries 10.43.0.1/24, the address this request came in on; making it a member would "
       "cut "
       "this connection off"},
      {"PUT", "/api/bridges/br1/ports", R"({"ports":[]})", "10.44.0.1",
       "ports: \"br1\" carries 10.44.0.1, the address this request came in on; taking away all its members "
       "would "
       "cut this connection off"},
      {"DELETE", "/api/bridges/br1", "", "10.44.0.1",
       "\"br1\" carries 10.44.0.1/24, the address this request came in on; deleting it would cut this "
       "connection "
       "off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " from " + c.local);
    auto w = call(c.method, c.target, c.body, c.local);
    EXPECT_EQ(w.status, 400) << w.body;
    EXPECT_EQ(body(w)["message"], c.message);
  }
  EXPECT_EQ(masterOf("p1"), "");
  EXPECT_EQ(masterOf("p2"), "br1");
  // Still on p1, though the first case asked for it to be moved.
  EXPECT_EQ(addresses("p1"), std::vector<std::string>{"10.43.0.1/24"});
  // From another address the same changes go through.
  EXPECT_EQ(call("PUT", "/api/bridges/br1/ports", R"({"ports":["p3"]})", "10.44.0.1").status, 200);
  EXPECT_EQ(call("POST", "/api/bridges", R"({"name":"br0","ports":["p1"]})", "127.0.0.1").status, 201);
  EXPECT_EQ(call("DELETE", "/api/bridges/br1", "", "10.43.0.1").status, 200);
}

}  // namespace
}  // namespace corvane::api
