// The API handlers over the real managers and the real kernel, inside the
// test's own network namespace (scripts/netns-run): requests go through the
// server's front door in process, results are read back with `ip -j`.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/server.hpp"
#include "common/version.hpp"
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

// Drives the API in process and checks its effect on the kernel. call() builds a request, hands it
// to ServeHTTP and returns the response, with no socket involved. The handlers act through the
// managers on real links, and linkJson() and addresses() then ask the ip tool what the kernel
// holds, independently of the API's own answers. The fixture's managers share one metadata store
// in a temporary directory. Links outlive the fixture, so tests create them with make(), which
// records them for removal.
class ApiTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Failures are ignored because a test may have deleted its link already. Removing one end of a
    // veth pair removes the peer as well, so only the first name has to be recorded.
    for (const auto& name : made_) (void)test::runCommand("ip link del dev '" + name + "' 2>/dev/null");
  }

  void make(const std::string& name, const std::string& spec) {
    // A fatal assertion in a helper ends the helper, not the calling test. A link that could not
    // be created is therefore never recorded for removal.
    ASSERT_TRUE(ip("link add '" + name + "' " + spec)) << name;
    made_.push_back(name);
  }

  http::Response call(std::string method, std::string target, std::string body = {}) {
    http::Request r;
    r.method = std::move(method);
    // The target is passed on undecoded, so percent escapes such as %2E reach the server's own
    // decoding.
    r.target = std::move(target);
    r.body = std::move(body);
    http::Response w;
    server.ServeHTTP(r, w);
    return w;
  }

  // A JSON answer: exactly one line feed after compact JSON, typed as such.
  static json body(const http::Response& w) {
    EXPECT_EQ(w.headers.get("Content-Type"), "application/json");
    EXPECT_TRUE(w.body.ends_with("}\n") || w.body.ends_with("]\n") || w.body == "null\n") << w.body;
    EXPECT_FALSE(w.body.ends_with("\n\n"));
    // Parsing without exceptions turns malformed text into a discarded value instead of throwing
    // out of the helper.
    return json::parse(w.body, nullptr, false);
  }

  static json linkJson(const std::string& name) {
    auto j = ipJson("-d link show dev '" + name + "'");
    // ip prints an array holding the one link. A missing link gives a null value, which tests use
    // to prove that a link is gone.
    return j.is_array() && !j.empty() ? j[0] : json();
  }

  static std::vector<std::string> addresses(const std::string& name) {
    std::vector<std::string> out;
    auto j = ipJson("addr show dev '" + name + "'");
    if (!j.is_array() || j.empty()) return out;
    for (const auto& a : j[0].value("addr_info", json::array()))
      out.push_back(a.value("local", "") + "/" + std::to_string(a.value("prefixlen", 0)));
    return out;
  }

  // The order of these members matters: each one is built from those above it. Destruction runs in
  // reverse, so the directory goes last, after everything that might use the metadata file.
  test::TempDir dir;
  network::MetadataManager meta{dir.file("metadata.json")};
  network::Manager netMgr{meta};
  network::PersistenceManager persist{netMgr};
  Server server{netMgr, persist, meta, web::Handler()};
  std::vector<std::string> made_;
};

TEST_F(ApiTest, ListAndLookUpInterfaces) {
  make("a0", "type veth peer name b0");
  // A plain bridge stands in for a VLAN here, because the API also recognises VLANs by a name of
  // the form parent.id.
  make("x0.100", "type bridge");

  auto w = call("GET", "/api/interfaces");
  ASSERT_EQ(w.status, 200);
  json list = body(w);
  ASSERT_TRUE(list.is_array());
  json byName;
  for (const auto& i : list) byName[i["name"].get<std::string>()] = i;
  ASSERT_TRUE(byName.contains("lo") && byName.contains("a0") && byName.contains("x0.100")) << w.body;

  EXPECT_EQ(byName["lo"]["type"], "device");
  EXPECT_EQ(byName["lo"]["mac"], "");
  EXPECT_FALSE(byName["lo"].contains("vlan_id"));
  // An interface without IPv4 addresses reports null, not an empty array.
  EXPECT_TRUE(byName["a0"]["ipv4"].is_null());
  // Both values come from the name: x0.100 splits at the dot into parent x0 and id 100. No link
  // called x0 exists, so there is no parent_index to report.
  EXPECT_EQ(byName["x0.100"]["vlan_id"], 100);
  EXPECT_EQ(byName["x0.100"]["parent_name"], "x0");
  EXPECT_FALSE(byName["x0.100"].contains("parent_index"));
  // Keys in declaration order, straight from the wire text.
  EXPECT_EQ(w.body.find("{\"index\":"), 1u);
  // The order has to be checked on the text, since nlohmann::json sorts object keys when it
  // parses.
  EXPECT_LT(w.body.find("\"operstate\""), w.body.find("\"mac\""));
  EXPECT_LT(w.body.find("\"stats\""), w.body.find("\"rate\""));

  w = call("GET", "/api/interfaces/a0");
  ASSERT_EQ(w.status, 200);
  EXPECT_EQ(body(w)["name"], "a0");

  // %2E decodes to a dot, so this finds x0.100. ServeHTTP leaves the body in place for HEAD; it is
  // absent only from what goes over the wire.
  w = call("HEAD", "/api/interfaces/x0%2E100");
  ASSERT_EQ(w.status, 200);
  EXPECT_EQ(body(w)["name"], "x0.100");

  // Names the kernel could never hold get the same 404 as an unknown one: a%2Fb decodes to a name
  // with a slash, and the last has 17 characters where Linux allows 15.
  for (const std::string name : {"nosuchlink", "a%2Fb", "abcdefghijklmnopq"}) {
    w = call("GET", "/api/interfaces/" + name);
    EXPECT_EQ(w.status, 404) << name;
    json e = body(w);
    EXPECT_EQ(e["error"], true);
    EXPECT_TRUE(e["message"].get<std::string>().starts_with("interface ")) << w.body;
  }
  EXPECT_EQ(call("GET", "/api/interfaces/nosuchlink").body,
            "{\"error\":true,\"message\":\"interface nosuchlink not found\"}\n");
}

TEST_F(ApiTest, SetState) {
  make("a0", "type veth peer name b0");
  struct Case {
    std::string body;
    int status;
    std::string answer;
    bool up;
  };
  // A refused state must change nothing: the link keeps whatever it had.
  const auto refused = [](std::string quoted) {
    // The offending state appears in quotes inside a JSON string, so callers pass it with its
    // quotes already escaped.
    return R"({"error":true,"message":"state must be \"up\" or \"down\", got )" + quoted + "\"}";
  };
  // The rows depend on their order, as each starts from the link state the previous one left.
  // Refusals are tried both while a0 is up and after "Down", so one that forced the link either
  // way would show. Case is ignored in keys and ASCII values, and the answer echoes the value as
  // sent. The accented capital U is not folded to a plain one, so that row is refused. A missing
  // or null state counts as empty text, whereas a number or an empty body fails to decode and gets
  // the other message.
  const Case cases[] = {
      {R"({"state":"UP","force":true})", 200, R"({"name":"a0","state":"UP","success":true})", true},
      {R"({"state":""})", 400, refused(R"(\"\")"), true},
      {R"({"state":"sideways"})", 400, refused(R"(\"sideways\")"), true},
      {R"({"state":" up"})", 400, refused(R"(\" up\")"), true},
      {R"({"state":"enable"})", 400, refused(R"(\"enable\")"), true},
      {"{}", 400, refused(R"(\"\")"), true},
      {R"({"state":null})", 400, refused(R"(\"\")"), true},
      {"null", 400, refused(R"(\"\")"), true},
      {"{\"STATE\":\"\xc3\x9a\x50\"}", 400, refused("\\\"\xc3\x9aP\\\""), true},
      {R"({"state":"Down"})", 200, R"({"name":"a0","state":"Down","success":true})", false},
      {R"({"state":"sideways"})", 400, refused(R"(\"sideways\")"), false},
      {"{}", 400, refused(R"(\"\")"), false},
      {R"({"state":"Up"})", 200, R"({"name":"a0","state":"Up","success":true})", true},
      {R"({"state":"down"})", 200, R"({"name":"a0","state":"down","success":true})", false},
      {R"({"state":"up"})", 200, R"({"name":"a0","state":"up","success":true})", true},
      {"", 400, R"({"error":true,"message":"invalid request body"})", true},
      {R"({"state":1})", 400, R"({"error":true,"message":"invalid request body"})", true},
  };
  for (const auto& c : cases) {
    auto w = call("POST", "/api/interfaces/a0/state", c.body);
    EXPECT_EQ(w.status, c.status) << c.body;
    EXPECT_EQ(w.body, c.answer + "\n") << c.body;
    json flags = linkJson("a0")["flags"];
    // UP is the administrative flag, which is what the request sets. The peer b0 stays down, so a0
    // has no carrier and its operational state would not do for this check.
    const bool up = std::find(flags.begin(), flags.end(), "UP") != flags.end();
    EXPECT_EQ(up, c.up) << c.body;
  }

  auto w = call("POST", "/api/interfaces/nosuch/state", R"({"state":"up"})");
  // Changing an unknown link gives 500 with the manager's error, unlike a lookup, which gives 404.
  EXPECT_EQ(w.status, 500);
  EXPECT_TRUE(body(w)["message"].get<std::string>().starts_with("link not found: ")) << w.body;
}

TEST_F(ApiTest, SetMTU) {
  make("a0", "type veth peer name b0");
  // The upper-case key is matched to mtu, while the answer uses the lower-case name.
  auto w = call("POST", "/api/interfaces/a0/mtu", R"({"MTU":1400})");
  EXPECT_EQ(w.body, "{\"mtu\":1400,\"name\":\"a0\",\"success\":true}\n");
  EXPECT_EQ(linkJson("a0")["mtu"], 1400);

  // Only a plain integer decodes. 1e3 is refused for its exponent although it equals 1000, and so
  // are a string, a fraction and an array.
  for (const std::string b : {R"({"mtu":"1500"})", R"({"mtu":1500.5})", R"({"mtu":1e3})", "[]"}) {
    w = call("POST", "/api/interfaces/a0/mtu", b);
    EXPECT_EQ(w.status, 400) << b;
    EXPECT_EQ(body(w)["message"], "invalid request body") << b;
  }
  // 20 decodes as an integer, so the refusal comes later, from the size check, and is a 500
  // instead of a 400.
  w = call("POST", "/api/interfaces/a0/mtu", R"({"mtu":20})");
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "{\"error\":true,\"message\":\"invalid MTU size: 20\"}\n");
  w = call("POST", "/api/interfaces/a0/mtu", R"({"mtu":4294968796})");  // 2^32 + 1500 must not wrap
  EXPECT_EQ(w.status, 500);
  // Still the value from the first request. Had the large number wrapped to 32 bits, the link
  // would now be at 1500.
  EXPECT_EQ(linkJson("a0")["mtu"], 1400);
}

TEST_F(ApiTest, AddAndDeleteAddress) {
  make("a0", "type veth peer name b0");
  auto w = call("POST", "/api/interfaces/a0/ip", R"({"IP":"192.0.2.5/24"})");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, "{\"ip\":\"192.0.2.5/24\",\"name\":\"a0\",\"success\":true}\n");
  w = call("POST", "/api/interfaces/a0/ip", R"({"ip":"2001:db8::5/64"})");
  ASSERT_EQ(w.status, 200) << w.body;
  auto addrs = addresses("a0");
  EXPECT_NE(std::find(addrs.begin(), addrs.end(), "192.0.2.5/24"), addrs.end());
  EXPECT_NE(std::find(addrs.begin(), addrs.end(), "2001:db8::5/64"), addrs.end());

  // The IPv6 address added above must not appear in this list.
  w = call("GET", "/api/interfaces/a0");
  EXPECT_EQ(body(w)["ipv4"], json::array({"192.0.2.5/24"}));

  // Adding the same address twice is an error, not a silent success. The message puts the system's
  // error text first and then says what was being attempted.
  w = call("POST", "/api/interfaces/a0/ip", R"({"ip":"192.0.2.5/24"})");
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(body(w)["message"], "file exists (adding 192.0.2.5/24 to a0; the address is already on the link)");

  // Unreadable bodies, wrong types and empty or missing addresses share one message here, where
  // the state and MTU endpoints say "invalid request body" for the ones that do not decode.
  for (const std::string b : {"{}", R"({"ip":""})", "", R"({"ip":5})", "null"}) {
    w = call("DELETE", "/api/interfaces/a0/ip", b);
    EXPECT_EQ(w.status, 400) << b;
    EXPECT_EQ(w.body, "{\"error\":true,\"message\":\"missing or invalid 'ip' parameter\"}\n") << b;
  }
  w = call("POST", "/api/interfaces/a0/ip", R"({"ip":" "})");
  EXPECT_EQ(w.status, 500);  // only empty text is refused by the handler
  w = call("POST", "/api/interfaces/a0/ip", R"({"ip":"<bad>&"})");
  EXPECT_EQ(w.status, 500);
  // The escapes are matched as literal text in the raw body, because parsing would turn them back
  // into the original characters.
  EXPECT_NE(w.body.find("\\u003cbad\\u003e\\u0026"), std::string::npos) << w.body;

  w = call("DELETE", "/api/interfaces/a0/ip", R"({"ip":"192.0.2.5/24"})");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, "{\"ip\":\"192.0.2.5/24\",\"name\":\"a0\",\"success\":true}\n");
  // The kernel is asked again, since the success answer alone does not prove the address is gone.
  addrs = addresses("a0");
  EXPECT_EQ(std::find(addrs.begin(), addrs.end(), "192.0.2.5/24"), addrs.end());
}

TEST_F(ApiTest, MetadataIsStoredAndWritten) {
  // No link called ghost0 exists. Metadata is kept by name, so it can be stored for an interface
  // that is not there.
  auto w = call("POST", "/api/interfaces/ghost0/metadata", R"({"role":"WAN","Description":"up<link>"})");
  ASSERT_EQ(w.status, 200);
  EXPECT_EQ(w.body,
            "{\"description\":\"up\\u003clink\\u003e\",\"name\":\"ghost0\",\"role\":\"WAN\",\"success\":true}\n");
  json file = json::parse(test::readFile(dir.file("metadata.json")), nullptr, false);
  EXPECT_EQ(file["interfaces"]["ghost0"]["role"], "WAN");
  // The escaping is purely a matter of JSON text: once parsed, the file yields the original angle
  // brackets.
  EXPECT_EQ(file["interfaces"]["ghost0"]["description"], "up<link>");

  w = call("POST", "/api/interfaces/lo/metadata", R"({"role":5})");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(body(w)["message"], "invalid request body");

  w = call("POST", "/api/interfaces/lo/metadata", R"({"role":"Mgmt"})");
  ASSERT_EQ(w.status, 200);
  w = call("GET", "/api/interfaces/lo");
  // The stored role is merged into the interface's own answer, and a description that was never
  // given reads as empty text.
  EXPECT_EQ(body(w)["role"], "Mgmt");
  EXPECT_EQ(body(w)["description"], "");
}

TEST_F(ApiTest, MetadataWriteFailureIs500) {
  test::TempDir other;
  // The manager is built while the path is merely absent. The next line puts a plain file where
  // the directory should be, so creating the path fails even for root, whom file permissions would
  // not stop.
  network::MetadataManager badMeta(other.file("missing-dir/sub/metadata.json"));
  ASSERT_TRUE(test::writeFile(other.file("missing-dir"), "a file, not a directory"));
  network::Manager mgr(badMeta);
  network::PersistenceManager pm(mgr);
  Server s(mgr, pm, badMeta, {});
  http::Request r;
  r.method = "POST";
  r.target = "/api/interfaces/lo/metadata";
  r.body = R"({"role":"x"})";
  http::Response w;
  s.ServeHTTP(r, w);
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(body(w)["error"], true);
  EXPECT_FALSE(body(w)["message"].get<std::string>().empty());
  EXPECT_EQ(badMeta.Get("lo").Role, "x");  // kept in memory
}

TEST_F(ApiTest, VLANEndpoints) {
  auto w = call("GET", "/api/vlans");
  ASSERT_EQ(w.status, 200);
  // With no VLANs the answer is null, not an empty array, so clients have to accept both null and
  // a list.
  EXPECT_EQ(w.body, "null\n");

  make("br0.100", "type bridge");
  w = call("GET", "/api/vlans");
  json list = body(w);
  ASSERT_TRUE(list.is_array()) << w.body;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "br0.100");

  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // Two kinds of 400: bodies that do not decode, such as an id given as a string, and bodies that
  // decode but lack a usable field. A missing vlan_id is treated like 0.
  const Case refused[] = {
      {R"({"parent_name":"lo","vlan_id":"5"})", 400, "invalid request body"},
      {"", 400, "invalid request body"},
      {R"({"parent_name":"lo","vlan_id":0})", 400, "parent_name and valid vlan_id (1-4094) are required"},
      {R"({"parent_name":"lo"})", 400, "parent_name and valid vlan_id (1-4094) are required"},
      {R"({"vlan_id":5})", 400, "parent_name and valid vlan_id (1-4094) are required"},
      {R"({"parent_name":"lo","vlan_id":-1})", 400, "parent_name and valid vlan_id (1-4094) are required"},
  };
  for (const auto& c : refused) {
    w = call("POST", "/api/vlans", c.body);
    EXPECT_EQ(w.status, c.status) << c.body;
    EXPECT_EQ(body(w)["message"], c.message) << c.body;
  }
  // 4095 is one above the highest usable id. It is refused with a 500, not the 400 used for ids
  // below 1, and the message has to name the limit.
  w = call("POST", "/api/vlans", R"({"parent_name":"lo","vlan_id":4095})");
  EXPECT_EQ(w.status, 500);
  EXPECT_NE(body(w)["message"].get<std::string>().find("4094"), std::string::npos) << w.body;

  // This kernel has no 802.1Q: the manager's refusal is passed on verbatim.
  make("p0", "type veth peer name q0");
  w = call("POST", "/api/vlans", R"({"parent_name":"p0","vlan_id":7})");
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(body(w)["error"], true);
  // A VLAN link is named parent.id, so p0.7 is the name a failed creation would have left behind.
  EXPECT_TRUE(linkJson("p0.7").is_null());

  // The body is cut-off JSON on purpose: deleting takes the name from the path and must not be
  // stopped by what the body holds.
  w = call("DELETE", "/api/vlans/br0.100", R"({"ignored":)");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, "{\"name\":\"br0.100\",\"success\":true}\n");
  EXPECT_TRUE(linkJson("br0.100").is_null());

  w = call("DELETE", "/api/vlans/nosuch.5");
  EXPECT_EQ(w.status, 500);
  EXPECT_TRUE(body(w)["message"].get<std::string>().starts_with("interface nosuch.5 not found")) << w.body;
}

TEST_F(ApiTest, StatusCounts) {
  make("a0", "type veth peer name b0");     // two links, down
  make("x0.100", "type bridge");            // a name-recognised VLAN, up below
  // A bridge without ports has no carrier, yet it counts as up once it is set up.
  ASSERT_TRUE(ip("link set x0.100 up"));
  auto w = call("GET", "/api/system/status");
  ASSERT_EQ(w.status, 200);
  json s = body(w);
  // lo (up), a0, b0 (down), x0.100 (up, VLAN)
  EXPECT_EQ(s["total_ifaces"], 4);
  // Up and down have to add up to the total: lo and x0.100 make two, the veth ends a0 and b0 the
  // other two.
  EXPECT_EQ(s["up_ifaces"], 2);
  EXPECT_EQ(s["down_ifaces"], 2);
  EXPECT_EQ(s["vlan_ifaces"], 1);
  EXPECT_EQ(w.body.find("{\"hostname\":"), 0u);
  EXPECT_LT(w.body.find("\"vlan_ifaces\""), w.body.find("\"default_gateway\""));
  EXPECT_TRUE(s["cpu_load"].is_array());
  EXPECT_EQ(s["version"], std::string(version()));
}

TEST_F(ApiTest, RoutesNullThenList) {
  ASSERT_TRUE(ip("link set lo down"));  // takes ::1 out of the main table
  auto w = call("GET", "/api/routes");
  ASSERT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "null\n");
  // lo is not recreated by the fixture, so it has to come back up for tests run later in the same
  // namespace; StatusCounts, for one, counts it as up.
  ASSERT_TRUE(ip("link set lo up"));

  make("a0", "type veth peer name b0");
  ASSERT_TRUE(ip("addr add 192.0.2.1/24 dev a0") && ip("link set a0 up") && ip("link set b0 up"));
  ASSERT_TRUE(ip("route add default via 192.0.2.254 dev a0 proto static"));
  w = call("GET", "/api/routes");
  ASSERT_EQ(w.status, 200);
  json routes = body(w);
  ASSERT_TRUE(routes.is_array()) << w.body;
  bool sawDefault = false;
  // The table also holds routes the kernel adds for the address, so the default route is searched
  // for, not expected at a fixed position.
  for (const auto& r : routes) {
    if (r["destination"] == "default" && r["gateway"] == "192.0.2.254") {
      sawDefault = true;
      EXPECT_EQ(r["interface"], "a0");
      // 4 is the kernel's number for static routes (RTPROT_STATIC), matching "proto static" above.
      EXPECT_EQ(r["protocol"], 4);
    }
  }
  EXPECT_TRUE(sawDefault) << w.body;
  EXPECT_NE(w.body.find(R"({"destination":)"), std::string::npos);

  w = call("GET", "/api/system/status");
  EXPECT_EQ(body(w)["default_gateway"], "192.0.2.254");
}

TEST_F(ApiTest, DebianPreviewAndSave) {
  make("br0.100", "type bridge");
  auto w = call("GET", "/api/debian/config");
  ASSERT_EQ(w.status, 200) << w.body;
  json preview = body(w);
  EXPECT_EQ(w.body.find("{\"content\":"), 0u);
  EXPECT_EQ(preview["path"], "/etc/network/interfaces.d/vlans.cfg");
  EXPECT_NE(preview["content"].get<std::string>().find("br0.100"), std::string::npos);
  EXPECT_EQ(test::readFile("/etc/network/interfaces.d/vlans.cfg"), "");  // nothing written

  // Saving takes no parameters, so a body that is not even JSON must not matter.
  w = call("POST", "/api/debian/apply", "ignored body");
  ASSERT_EQ(w.status, 200) << w.body;
  json saved = body(w);
  EXPECT_EQ(saved["success"], true);
  EXPECT_EQ(saved["message"], "Configuration saved to /etc/network/interfaces.d/vlans.cfg");
  EXPECT_EQ(saved["path"], "/etc/network/interfaces.d/vlans.cfg");
  EXPECT_LT(w.body.find("\"content\""), w.body.find("\"message\""));
  EXPECT_LT(w.body.find("\"message\""), w.body.find("\"path\""));
  EXPECT_LT(w.body.find("\"path\""), w.body.find("\"success\""));
  // The answer must carry exactly the text that reached the disk.
  EXPECT_EQ(test::readFile("/etc/network/interfaces.d/vlans.cfg"), saved["content"].get<std::string>());
  // The preview carries what is on disk beside it: null before the first save.
  EXPECT_TRUE(preview["saved"].is_null());
  w = call("GET", "/api/debian/config");
  ASSERT_EQ(w.status, 200) << w.body;
  // After the save, the preview's saved field has moved from null to the file's content.
  EXPECT_EQ(body(w)["saved"], saved["content"]);

  // The VLAN file is written, but without the include line nothing reads it
  // at boot: the answer must say so.
  ASSERT_TRUE(std::filesystem::create_directory("/etc/network/interfaces"));
  // A directory in place of the interfaces file makes reading it fail. The save still answers 200,
  // because the VLAN file itself was written, and the message carries the warning.
  w = call("POST", "/api/debian/apply");
  // Removed before the assertions, so a failing one cannot leave the directory behind for later
  // tests.
  std::filesystem::remove("/etc/network/interfaces");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(body(w)["message"],
            "Configuration saved to /etc/network/interfaces.d/vlans.cfg; but the include line could not be added "
            "to /etc/network/interfaces (read /etc/network/interfaces: is a directory), so the VLANs will not "
            "come back at boot");
}

TEST_F(ApiTest, FrontDoorFallsToConsole) {
  struct Case {
    std::string method;
    std::string target;
    int status;
  };
  // A known path with the wrong method, such as POST on /api/debian/config, is a 404 like an
  // unknown path, not a 405. The preflight row succeeds on a path that does not exist.
  const Case cases[] = {
      {"PUT", "/api/vlans", 404},         {"GET", "/api/vlans/", 404},   {"GET", "/api/nothing", 404},
      {"GET", "/static/app.js", 404},     {"options", "/api/vlans", 404}, {"POST", "/api/debian/config", 404},
      {"GET", "/app.js", 200},            {"GET", "/", 200},             {"GET", "/index.html", 301},
      {"OPTIONS", "/nowhere", 200},       {"GET", "/api//vlans", 301},
  };
  for (const auto& c : cases) {
    auto w = call(c.method, c.target);
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(w.headers.get("Access-Control-Allow-Origin"), "*") << c.target;
    if (c.status == 404) {
      EXPECT_EQ(w.body, "404 page not found\n") << c.target;
    }
  }
}

// Only the API handlers go to the HTTP server's worker pool.
TEST_F(ApiTest, OnlyApiHandlersMayBlock) {
  struct Case {
    const char* method;
    const char* target;
    bool mayBlock;
  };
  // An /api/ prefix is not enough to count as blocking: /api/nothing matches no handler and falls
  // to the console, as does the lower-case "options". A preflight is answered without a handler,
  // even on a real endpoint.
  const Case cases[] = {
      {"GET", "/api/interfaces", true},   {"POST", "/api/vlans", true},   {"GET", "/api/system/status", true},
      {"GET", "/style.css", false},       {"GET", "/", false},            {"GET", "/api/nothing", false},
      {"OPTIONS", "/api/vlans", false},   {"options", "/api/vlans", false},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.method = c.method;
    r.target = c.target;
    // The request has no body at this point, so the decision has to come from method and target
    // alone.
    EXPECT_EQ(server.Resolve(r).mayBlock, c.mayBlock) << c.method << " " << c.target;
  }
}

}  // namespace
}  // namespace corvane::api
