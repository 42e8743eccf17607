// Backup and restore against the real server in the test's own namespace: a
// backup taken, every part changed, the backup restored under a checkpoint
// and every part back (kernel, files, nft, dnsmasq's configuration); dry
// runs and refused documents that change nothing; a rollback of a restore;
// a backup moved to differently named links; no token in a backup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "checkpoint_fixture.hpp"

namespace corvane::test {
namespace {

// The table as nft prints it, or empty text when there is none, so that a missing table can be
// compared like any other state.
std::string ourTable() { return runCommand("nft -s list table inet corvane_router 2>/dev/null").out; }

// The assertion leaves only this helper. The caller goes on, with the test already marked as
// failed.
void sh(const std::string& cmd) { ASSERT_EQ(runCommand(cmd).status, 0) << cmd; }

// The helpers come in two sets: configure, changeEverything and state for roles, firewall,
// forwarding, DHCP and DNS, and configureNetwork, changeNetwork and networkState for links,
// bridges and routes. Each set sets things up, alters them and takes a snapshot as text, so a test
// can compare before, changed and restored.
class BackupRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests create links and change addresses, routes and forwarding, which must happen in a
    // namespace of their own and not on the host.
    ASSERT_NE(::getenv("CORVANE_IN_NETNS"), nullptr) << "run under scripts/netns-run";
    ASSERT_TRUE(writeFile(files.file("nftables.conf"), "#!/usr/sbin/nft -f\n\nflush ruleset\n"));
    // d2 and d3 for bridge ports; no DAD, so that IPv6 addresses serve
    // routes at once.
    for (const char* l : {"d0", "d1", "d2", "d3"}) {
      // Each link is one end of a veth pair, d0 with d0p and so on. Both ends are set up, since a
      // veth end has no carrier while its peer is down.
      sh(std::string("ip link add ") + l + " type veth peer name " + l + "p && ip link set " + l + " up && ip link set " + l + "p up");
      sh(std::string("sysctl -qw net.ipv6.conf.") + l + ".accept_dad=0");
    }
    sh("ip addr add 10.10.0.1/24 dev d0 && ip addr add 10.10.0.2/24 dev d1");
    server.start();
  }
  void TearDown() override {
    (void)runCommand("nft delete table inet corvane_router 2>/dev/null");
    // Failures are ignored, as br0 and br1 exist only in some tests and may be deleted already.
    // Deleting one end of a veth pair removes its peer too.
    for (const char* l : {"d0", "d1", "d2", "d3", "br0", "br1"}) (void)runCommand(std::string("ip link del ") + l + " 2>/dev/null");
  }

  // A null body stands for no body at all and is sent as empty text, not as the JSON word null.
  Answer call(std::string_view method, std::string_view path, const json& body = nullptr) {
    return server.call(method, path, body.is_null() ? std::string() : body.dump());
  }
  // For steps that must succeed. A failed assertion returns from here but not from the test, which
  // runs on with that step undone.
  void ok(std::string_view method, std::string_view path, const json& body = nullptr) {
    Answer a = call(method, path, body);
    ASSERT_LT(a.status, 300) << method << " " << path << ": " << a.body;
  }

  // A role, a firewall that zones the link, a DHCP pool on it, forwarding
  // on and a local domain. (VLANs need 802.1Q, which the namespace's kernel
  // may lack: their restore runs in the VM; here only their planning.)
  void configure(const std::string& link) {
    ok("POST", "/api/interfaces/" + link + "/metadata", {{"role", "LAN"}, {"description", "office"}});
    // The configuration is read, edited and put back whole, so the members not named here keep the
    // values the server gave them.
    json fw = call("GET", "/api/firewall").body["configuration"];
    fw["interfaces"] = {{link, "DMZ"}};
    fw["port_forwards"] = json::array(
        {{{"name", "web"}, {"protocol", "tcp"}, {"zone", "WAN"}, {"port", 8081}, {"to_address", "10.10.0.20"}}});
    ok("PUT", "/api/firewall", fw);
    ok("PUT", "/api/firewall/forwarding", {{"enabled", true}});
    ok("PUT", "/api/dhcp",
       {{"interfaces", {{{"interface", link}, {"pool_first", "10.10.0.100"}, {"pool_last", "10.10.0.150"}}}},
        {"static_leases", json::array()}});
    // DNS stays off, but its local domain is still stored and shows in the backup.
    ok("PUT", "/api/dns", {{"enabled", false}, {"local_domain", "home.arpa"}});
  }

  // Everything configure set, changed.
  void changeEverything(const std::string& link) {
    // The new pool does not overlap the one from configure, so the text of dnsmasq's configuration
    // is bound to differ.
    ok("PUT", "/api/dhcp",
       {{"interfaces", {{{"interface", link}, {"pool_first", "10.10.0.160"}, {"pool_last", "10.10.0.200"}}}},
        {"static_leases", json::array()}});
    ok("POST", "/api/interfaces/" + link + "/metadata", {{"role", "WAN"}, {"description", "uplink"}});
    json fw = call("GET", "/api/firewall").body["configuration"];
    fw["interfaces"] = json::object();
    fw["port_forwards"] = json::array();
    ok("PUT", "/api/firewall", fw);
    ok("PUT", "/api/firewall/forwarding", {{"enabled", false}});
    ok("PUT", "/api/dns", {{"enabled", false}, {"local_domain", "other.arpa"}});
  }

  // What a restore must bring back, part by part.
  std::map<std::string, std::string> state(const std::string& link = "d0") {
    // Most parts join several sources, so a restore that brought back only one of them fails:
    // metadata joins the file with what the API answers, and forwarding joins the kernel's value
    // with the file for the next boot.
    json iface = call("GET", "/api/interfaces/" + link).body;
    return {{"link", linkState(link)},
            {"metadata", readFile(files.file("meta.json")) + iface.value("role", "") + iface.value("description", "")},
            {"nft", ourTable()},
            {"firewall", call("GET", "/api/firewall").body["configuration"].dump()},
            {"forwarding", readFile("/proc/sys/net/ipv4/ip_forward") + readFile(files.file("sysctl.conf"))},
            {"dhcp", call("GET", "/api/dhcp").body.dump() + call("GET", "/api/dns").body.dump()},
            {"dnsmasq", readFile(files.file("dnsmasq/dnsmasq.conf"))}};
  }
  void expectState(const std::map<std::string, std::string>& want, const std::string& link = "d0") {
    auto now = state(link);
    // Goes on after a difference, so one run shows all the parts that did not come back.
    for (const auto& [part, text] : want) EXPECT_EQ(now[part], text) << part;
  }

  // A managed link (d0: MTU, an IPv6 address), two bridges, static routes
  // of both families through a managed link and through another.
  void configureNetwork() {
    ok("POST", "/api/interfaces/d0/mtu", {{"mtu", 1400}});
    // Comes before the routes, because the gateway 2001:db8:10::fe is reachable only once d0 has
    // an address in 2001:db8:10::/64.
    ok("POST", "/api/interfaces/d0/ip", {{"ip", "2001:db8:10::1/64"}});
    ok("POST", "/api/bridges", {{"name", "br0"}, {"ports", {"d2", "d3"}}, {"stp", false}, {"vlan_filtering", false}});
    ok("POST", "/api/bridges", {{"name", "br1"}, {"ports", json::array()}, {"stp", true}, {"vlan_filtering", false}});
    ok("POST", "/api/routes",
       {{"destination", "10.50.0.0/24"}, {"gateway", "10.10.0.254"}, {"interface", "d0"}, {"metric", 10}});
    ok("POST", "/api/routes", {{"destination", "2001:db8:50::/64"}, {"gateway", "2001:db8:10::fe"}, {"interface", "d0"}});
    // A route through d1 does not make d1 managed. It is in the backup's routes but not among its
    // managed links.
    ok("POST", "/api/routes", {{"destination", "10.60.0.0/24"}, {"interface", "d1"}});
  }

  // Everything configureNetwork set, changed; d0 down takes its routes
  // with it, d1 becomes managed.
  void changeNetwork() {
    ok("POST", "/api/interfaces/d0/mtu", {{"mtu", 1300}});
    ok("DELETE", "/api/interfaces/d0/ip", {{"ip", "2001:db8:10::1/64"}});
    // An address the backup does not know: a restore has to remove it, not just add the missing
    // one.
    ok("POST", "/api/interfaces/d0/ip", {{"ip", "10.10.9.1/24"}});
    ok("POST", "/api/interfaces/d0/state", {{"state", "down"}});
    ok("POST", "/api/interfaces/d1/mtu", {{"mtu", 1450}});
    ok("PUT", "/api/bridges/br0/ports", {{"ports", {"d2"}}});
    ok("DELETE", "/api/bridges/br1");
    // One route goes and another comes, so a restore has to both delete and add routes on d1.
    ok("DELETE", "/api/routes", {{"destination", "10.60.0.0/24"}, {"interface", "d1"}});
    ok("POST", "/api/routes", {{"destination", "10.70.0.0/24"}, {"interface", "d1"}});
  }

  // What the network parts bring back, read from the kernel.
  std::map<std::string, std::string> networkState(const std::string& managed = "d0") {
    std::string bridges;
    for (std::string b : {"br0", "br1"}) {
      json l = ipJson("-d link show dev " + b);
      // A missing bridge is written down as such, so that its absence compares as a state. With
      // both there the text reads like "br0 stp 0 ports d2 d3; br1 stp 1 ports; ".
      if (!l.is_array() || l.empty()) {
        bridges += b + " missing; ";
        continue;
      }
      // The STP state is part of the detailed output that -d asks for; -1 marks a link that does
      // not report it.
      bridges += b + " stp " + std::to_string(l[0]["linkinfo"]["info_data"].value("stp_state", -1)) + " ports";
      for (const auto& port : ipJson("link show master " + b)) bridges += " " + port["ifname"].get<std::string>();
      bridges += "; ";
    }
    // Only routes of protocol static are listed. Those the kernel adds for each address are left
    // out, and the address changes show under "link" instead.
    return {{"link", linkState(managed)},
            {"bridges", bridges},
            {"routes", runCommand("ip route show proto static; ip -6 route show proto static").out}};
  }
  // The names marked as managed in the metadata file. Text that does not parse gives a discarded
  // value, which is no object, and so an empty set, not an exception.
  std::set<std::string> managedMarks() {
    std::set<std::string> out;
    const json meta = json::parse(readFile(files.file("meta.json")), nullptr, false);
    if (!meta.is_object() || !meta.contains("interfaces")) return out;
    const json& interfaces = meta["interfaces"];
    for (auto it = interfaces.begin(); it != interfaces.end(); ++it)
      if (it->value("managed", false)) out.insert(it.key());
    return out;
  }
  void expectNetwork(const std::map<std::string, std::string>& want, const std::string& managed = "d0") {
    auto now = networkState(managed);
    for (const auto& [part, text] : want) EXPECT_EQ(now[part], text) << part;
  }

  // Returns a value, so it cannot use ASSERT. On a failure the test goes on with whatever the body
  // parses to, a discarded value if it is not JSON.
  json backup() {
    HttpResponse r = http(server.port(), "GET", "/api/backup");
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false);
  }
  // The query is appended as it stands and must bring its own question mark.
  Answer restore(const json& doc, std::string_view query = "") {
    return call("POST", "/api/restore" + std::string(query), doc);
  }

  // A restore of doc brings the host to `before` (what `expect` checks)
  // under the checkpoint it opens, whose rollback takes it back to
  // `changed`; applied again and kept, it brings `before` again, and once
  // more it changes nothing and opens no checkpoint. The first restore's
  // answer, for more checks.
  using Expect = std::function<void(const std::map<std::string, std::string>&)>;
  Answer restoreRollBackAndKeep(const json& doc, const Expect& expect, const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& changed) {
    Answer first = restore(doc);
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_TRUE(first.body["checkpoint"].is_object()) << first.body;
    // The checkpoint named in the answer must be the one the server reports as open.
    EXPECT_EQ(server.status()["checkpoint"]["id"], first.body["checkpoint"]["id"]);
    expect(before);
    Answer rolled = call("POST", "/api/checkpoint/rollback");
    EXPECT_EQ(rolled.status, 200) << rolled.body;
    // The rollback has to undo every step; an empty list means that none failed.
    EXPECT_EQ(rolled.body["failed"], json::array()) << rolled.body;
    expect(changed);

    Answer again = restore(doc);
    EXPECT_EQ(again.status, 200) << again.body;
    // Confirming closes the second checkpoint and keeps the restored state. Without it the next
    // restore would meet an open one, and the checks for no checkpoint below could not hold.
    EXPECT_EQ(call("POST", "/api/checkpoint/confirm").status, 200);
    expect(before);
    again = restore(doc);
    EXPECT_EQ(again.status, 200) << again.body;
    // The host already matches the document, so there is nothing to plan and nothing a checkpoint
    // would guard.
    EXPECT_EQ(again.body["changes"], json::array());
    EXPECT_TRUE(again.body["checkpoint"].is_null());
    EXPECT_TRUE(server.status()["checkpoint"].is_null());
    return first;
  }

  // Must stay before server: members are initialised in the order of their declaration, and the
  // server's arguments are built from this directory's path.
  TempDir files;
  CheckpointServer server{"127.0.0.1",
                          {"-meta", files.file("meta.json"), "-firewall", files.file("etc/firewall.json"),
                           "-nftables-conf", files.file("nftables.conf"), "-sysctl-conf", files.file("sysctl.conf"),
                           "-dhcp", files.file("etc/dhcp.json"), "-dnsmasq-dir", files.file("dnsmasq")}};
};

TEST_F(BackupRestore, DocumentHoldsEveryPartAndNamesTheFile) {
  configure("d0");
  HttpResponse r = http(server.port(), "GET", "/api/backup");
  ASSERT_EQ(r.status, 200) << r.body;
  char host[256] = {};
  // One byte less than the buffer, which starts zeroed, so even a name that fills it stays
  // terminated for strlen.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string disposition = r.header("Content-Disposition");
  EXPECT_TRUE(disposition.starts_with(std::string("attachment; filename=\"corvane-") + host + "-")) << disposition;
  EXPECT_TRUE(disposition.ends_with(".json\"")) << disposition;
  // Start and end are checked above; the length shows that just a ten-character date stands
  // between them. The placeholder supplies 17 characters: a dash, the date, .json and the closing
  // quote.
  EXPECT_EQ(disposition.size(), std::string("attachment; filename=\"corvane-").size() + std::strlen(host) +
                                    std::string("-YYYY-MM-DD.json\"").size());

  json doc = json::parse(r.body, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << r.body;
  EXPECT_EQ(doc["format"], 1);
  EXPECT_EQ(doc["hostname"], host);
  EXPECT_TRUE(checkpoint::parseTime(doc["time"].get<std::string>())) << doc["time"];
  EXPECT_TRUE(doc["product_version"].is_string());
  EXPECT_EQ(doc["vlans"], json::array());
  // Compared as a whole, so a further member in d0's metadata would fail the test.
  EXPECT_EQ(doc["metadata"]["d0"], json::parse(R"({"role":"LAN","description":"office"})"));
  EXPECT_EQ(doc["firewall"]["interfaces"], json::parse(R"({"d0":"DMZ"})"));
  EXPECT_EQ(doc["forwarding"]["ipv4"], true);
  EXPECT_EQ(doc["dhcp_dns"]["dhcp"]["interfaces"][0]["interface"], "d0");
  EXPECT_EQ(doc["dhcp_dns"]["dns"]["local_domain"], "home.arpa");
}

TEST_F(BackupRestore, RestoreBringsEveryPartBackUnderACheckpoint) {
  configure("d0");
  const auto before = state();
  // Makes sure that the snapshot holds the pool. Had dnsmasq's file been empty before and after,
  // comparing it would prove nothing.
  ASSERT_NE(before.at("dnsmasq").find("10.10.0.100"), std::string::npos) << before.at("dnsmasq");
  const json doc = backup();
  changeEverything("d0");
  const auto changed = state();
  for (const auto& [part, text] : before) {
    if (part == "link") continue;  // no part of a backup changes the link itself
    // A part that did not change would seem restored without any work, so each one must differ
    // before the restore begins.
    ASSERT_NE(changed.at(part), text) << part;
  }

  // A dry run lists the changes of every part and changes nothing; a VLAN
  // on a link the host has is planned, one on a link it lacks left out.
  json withVlans = doc;
  withVlans["vlans"] = json::parse(R"([
    {"name":"d0.10","parent":"d0","vlan_id":10,"mtu":1400,"state":"up","addresses":["10.20.0.1/24"]},
    {"name":"lan5","parent":"eth7","vlan_id":5,"mtu":1500,"state":"down","addresses":[]}])");
  Answer dry = restore(withVlans, "?dry_run=1");
  ASSERT_EQ(dry.status, 200) << dry.body;
  EXPECT_EQ(dry.body["dry_run"], true);
  EXPECT_TRUE(dry.body["checkpoint"].is_null());
  // The missing parent is named, but not lan5, which no other part of the document mentions.
  // Compare d7.3 in the rename test, which has metadata and is listed itself.
  EXPECT_EQ(dry.body["missing"], json::array({"eth7"}));
  std::set<std::string> parts;
  for (const auto& c : dry.body["changes"]) parts.insert(c["part"].get<std::string>());
  EXPECT_EQ(parts, (std::set<std::string>{"vlans", "metadata", "firewall", "forwarding", "dhcp_dns"})) << dry.body;
  const json vlanSteps = json::parse(R"([
    {"part":"vlans","item":"create VLAN d0.10 on d0 with id 10, MTU 1400"},
    {"part":"vlans","item":"add address 10.20.0.1/24 to d0.10"},
    {"part":"vlans","item":"set d0.10 up"}])");
  // VLAN steps come first in the plan, before the parts that may name a VLAN: creation, then the
  // address, then the link set up. The range needs at least three changes to be there.
  EXPECT_EQ(json(std::vector<json>(dry.body["changes"].begin(), dry.body["changes"].begin() + 3)), vlanSteps)
      << dry.body;
  expectState(changed);
  // Planned again without the invented VLANs, so that the list can be held against what the real
  // restore reports.
  dry = restore(doc, "?dry_run=1");
  ASSERT_EQ(dry.status, 200) << dry.body;
  EXPECT_EQ(dry.body["missing"], json::array());
  EXPECT_TRUE(server.status()["checkpoint"].is_null());

  // Applied: every part back, under a checkpoint opened for it, with dnsmasq
  // running the restored pool.
  Answer done = restoreRollBackAndKeep(
      doc, [&](const std::map<std::string, std::string>& want) { expectState(want); }, before, changed);
  // The real restore must report exactly the steps the dry run promised, in the same order.
  EXPECT_EQ(done.body["changes"], dry.body["changes"]);
  EXPECT_EQ(call("GET", "/api/services").body["dnsmasq"]["running"], true);
}

TEST_F(BackupRestore, RefusedDocumentsChangeNothing) {
  configure("d0");
  const json good = backup();
  changeEverything("d0");
  const auto changed = state();

  // Builds a document that differs from a valid one by a single edit. VLANs, managed links,
  // bridges and routes are filled with known entries first, so an edit can reach index 0 and the
  // expected message can name its path.
  const auto with = [&](const std::function<void(json&)>& edit) {
    json d = good;
    d["vlans"] = json::parse(
        R"([{"name":"d0.10","parent":"d0","vlan_id":10,"mtu":1400,"state":"up","addresses":["10.10.0.1/24"]}])");
    d["managed_links"] = json::parse(R"([{"name":"d0","state":"up","mtu":1500,"addresses":["10.10.0.1/24"]}])");
    d["bridges"] = json::parse(R"([{"name":"br0","ports":["d2"],"stp":false,"vlan_filtering":false}])");
    d["static_routes"] = json::parse(R"([{"destination":"10.50.0.0/24","gateway":"10.10.0.254","interface":"d0"}])");
    edit(d);
    return d;
  };
  // The message need only be contained in the answer, so a case may give just the start. "dhcp
  // order" puts pool_first at .200, behind pool_last at .150, and only expects the complaint to
  // lie within dhcp_dns.
  const struct {
    std::string name;
    json doc;
    std::string message;
  } cases[] = {
      {"later format", with([](json& d) { d["format"] = 2; }),
       "format: format 2 is newer than this router reads (up to 1)"},
      {"no format", with([](json& d) { d.erase("format"); }), "format: required member is missing"},
      {"format zero", with([](json& d) { d["format"] = 0; }), "format: must be between 1 and"},
      {"unknown member", with([](json& d) { d["tokens"] = json::array(); }), "tokens: unknown member"},
      {"unknown part member", with([](json& d) { d["vlans"][0]["bridge"] = true; }), "vlans[0].bridge: unknown member"},
      {"bad vlan id", with([](json& d) { d["vlans"][0]["vlan_id"] = 5000; }), "vlans[0].vlan_id: must be between 1 and 4094"},
      {"bad address", with([](json& d) { d["vlans"][0]["addresses"][0] = "10.10.0.1"; }),
       "vlans[0].addresses[0]: must be an address with its prefix length"},
      {"link-local address of a VLAN", with([](json& d) { d["vlans"][0]["addresses"][0] = "fe80::1/64"; }),
       "vlans[0].addresses[0]: a link-local address comes with its link and is not restored"},
      {"bad state", with([](json& d) { d["vlans"][0]["state"] = "sideways"; }), "vlans[0].state: must be one of up, down"},
      {"vlan twice", with([](json& d) { d["vlans"].push_back(d["vlans"][0]); }), "vlans[1].name: d0.10 is named twice"},
      {"metadata role", with([](json& d) { d["metadata"]["d0"]["role"] = 7; }), "metadata.d0.role: expected a string"},
      {"firewall zone", with([](json& d) { d["firewall"]["zones"]["WAN"]["input"] = "maybe"; }),
       "firewall.zones.WAN.input: must be one of accept, drop"},
      {"forwarding", with([](json& d) { d["forwarding"]["ipv4"] = "yes"; }), "forwarding.ipv4: expected a boolean"},
      {"dhcp pool", with([](json& d) { d["dhcp_dns"]["dhcp"]["interfaces"][0]["pool_first"] = "10.10.0.300"; }),
       "dhcp_dns.dhcp.interfaces[0].pool_first"},
      {"dhcp order", with([](json& d) { d["dhcp_dns"]["dhcp"]["interfaces"][0]["pool_first"] = "10.10.0.200"; }),
       "dhcp_dns."},
      {"route host bits", with([](json& d) { d["static_routes"][0]["destination"] = "10.50.0.1/24"; }),
       "static_routes[0].destination: host bits set, the network is 10.50.0.0/24"},
      {"route member", with([](json& d) { d["static_routes"][0]["via"] = "d1"; }), "static_routes[0].via: unknown member"},
      {"route family", with([](json& d) { d["static_routes"][0]["gateway"] = "2001:db8::1"; }),
       "static_routes[0].gateway: an IPv6 gateway for an IPv4 destination"},
      {"route nowhere", with([](json& d) { d["static_routes"][0] = {{"destination", "10.50.0.0/24"}}; }),
       "static_routes[0]: gateway: a gateway or an interface is required"},
      {"route twice", with([](json& d) { d["static_routes"].push_back(d["static_routes"][0]); }),
       "static_routes[1]: 10.50.0.0/24 via 10.10.0.254 dev d0 is named twice"},
      {"managed link-local", with([](json& d) { d["managed_links"][0]["addresses"][0] = "fe80::1/64"; }),
       "managed_links[0].addresses[0]: a link-local address comes with its link and is not restored"},
      {"managed label", with([](json& d) { d["managed_links"][0]["addresses"][0] = "10.10.0.1/24 d0:1"; }),
       "managed_links[0].addresses[0]: must be an address with its prefix length"},
      {"managed mtu", with([](json& d) { d["managed_links"][0]["mtu"] = 20; }),
       "managed_links[0].mtu: must be between 68 and 65535"},
      {"managed twice", with([](json& d) { d["managed_links"].push_back(d["managed_links"][0]); }),
       "managed_links[1].name: d0 is named twice"},
      {"bridge stp", with([](json& d) { d["bridges"][0]["stp"] = "yes"; }), "bridges[0].stp: expected a boolean"},
      {"bridge list", with([](json& d) { d["bridges"][0].erase("ports"); }),
       "bridges[0].ports: required member is missing"},
      {"bridge port twice", with([](json& d) { d["bridges"][0]["ports"].push_back("d2"); }),
       "bridges[0].ports[1]: d2 is a member of br0 already"},
      {"rename kind", with([](json& d) { d["rename"] = {{"d0", 1}}; }), "rename.d0: expected a string"},
      {"not an object", json::array(), "expected an object"},
  };
  for (const auto& c : cases) {
    // A dry run must refuse what a restore refuses, or its plan would promise something that
    // cannot be applied.
    for (std::string_view query : {"", "?dry_run=1"}) {
      Answer a = restore(c.doc, query);
      EXPECT_EQ(a.status, 400) << c.name << query << ": " << a.body;
      EXPECT_EQ(a.body["error"], true) << c.name;
      EXPECT_NE(a.body.value("message", "").find(c.message), std::string::npos) << c.name << ": " << a.body;
    }
  }
  // Cut after 200 characters, the text ends in the middle of the object and cannot be parsed, as
  // after an interrupted download.
  Answer corrupt = server.call("POST", "/api/restore", good.dump().substr(0, 200));
  EXPECT_EQ(corrupt.status, 400) << corrupt.body;
  EXPECT_EQ(corrupt.body["message"], "invalid JSON");
  Answer badQuery = restore(good, "?dry_run=maybe");
  EXPECT_EQ(badQuery.status, 400) << badQuery.body;

  // Checked once after all the refusals: had any of them applied a part before failing, it would
  // show here.
  expectState(changed);
  EXPECT_TRUE(server.status()["checkpoint"].is_null());
}

TEST_F(BackupRestore, RenameMovesABackupToOtherLinks) {
  configure("d0");
  json doc = backup();
  // Metadata for a link that is neither on the host nor renamed. It must be reported as missing
  // and never reach the metadata file.
  doc["metadata"]["ghost0"] = {{"role", "IOT"}, {"description", "gone"}};
  changeEverything("d0");

  // Without a rename the backup's links are there; ghost0 is not.
  Answer dry = restore(doc, "?dry_run=1");
  ASSERT_EQ(dry.status, 200) << dry.body;
  EXPECT_EQ(dry.body["missing"], json::array({"ghost0"}));

  // Maps the name in the backup to the name on this host, here old d0 to new d1.
  doc["rename"] = {{"d0", "d1"}};
  Answer done = restore(doc);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body["missing"], json::array({"ghost0"}));
  ASSERT_EQ(call("POST", "/api/checkpoint/confirm").status, 200);
  json iface = call("GET", "/api/interfaces/d1").body;
  EXPECT_EQ(iface["role"], "LAN");
  EXPECT_EQ(iface["description"], "office");
  // The role is moved, not copied: d0 had the role WAN from changeEverything, and the restore
  // clears it because the document no longer has an entry for d0.
  EXPECT_EQ(call("GET", "/api/interfaces/d0").body["role"], "");
  EXPECT_EQ(call("GET", "/api/firewall").body["configuration"]["interfaces"], json::parse(R"({"d1":"DMZ"})"));
  EXPECT_EQ(call("GET", "/api/dhcp").body["interfaces"][0]["interface"], "d1");
  EXPECT_NE(readFile(files.file("dnsmasq/dnsmasq.conf")).find("interface=d1"), std::string::npos)
      << readFile(files.file("dnsmasq/dnsmasq.conf"));
  EXPECT_EQ(readFile(files.file("meta.json")).find("ghost0"), std::string::npos);

  // A VLAN follows its parent's new name; one whose parent is neither there
  // nor renamed is left out with everything that names it.
  doc["vlans"] = json::parse(R"([
    {"name":"d0.10","parent":"d0","vlan_id":10,"mtu":1400,"state":"down","addresses":[]},
    {"name":"d7.3","parent":"d7","vlan_id":3,"mtu":1400,"state":"down","addresses":[]}])");
  // Because of this entry the VLAN is listed as missing beside its parent d7.
  doc["metadata"]["d7.3"] = {{"role", "IOT"}, {"description", ""}};
  // The other parts find a VLAN that follows its parent by its old name.
  doc["metadata"]["d0.10"] = {{"role", "GUEST"}, {"description", "guests"}};
  dry = restore(doc, "?dry_run=1");
  ASSERT_EQ(dry.status, 200) << dry.body;
  EXPECT_EQ(dry.body["missing"], json::array({"d7", "d7.3", "ghost0"})) << dry.body;
  // The plan uses the new name d1.10 for metadata stored under d0.10. The quotes carry backslashes
  // because the text searched is dumped JSON.
  EXPECT_NE(dry.body["changes"].dump().find(R"(set d1.10: role \"GUEST\", description \"guests\")"), std::string::npos)
      << dry.body;
  EXPECT_EQ(dry.body["changes"][0], json::parse(R"({"part":"vlans","item":"create VLAN d1.10 on d1 with id 10, MTU 1400"})"))
      << dry.body;
}

TEST_F(BackupRestore, NetworkPartsComeBack) {
  configureNetwork();
  const auto before = networkState();
  // Confirms that the kernel took the IPv6 route; if it were absent before and after, the
  // comparison would pass without testing it.
  ASSERT_NE(before.at("routes").find("2001:db8:50::/64 via 2001:db8:10::fe"), std::string::npos) << before.at("routes");
  const json doc = backup();
  // Bridges made through the API are managed, with their ports.
  EXPECT_EQ(doc["managed_links"], json::parse(R"([
    {"name":"br0","state":"up","mtu":1500,"addresses":[]},
    {"name":"br1","state":"up","mtu":1500,"addresses":[]},
    {"name":"d0","state":"up","mtu":1400,"addresses":["10.10.0.1/24","2001:db8:10::1/64"]},
    {"name":"d2","state":"up","mtu":1500,"addresses":[]},
    {"name":"d3","state":"up","mtu":1500,"addresses":[]}])"));
  EXPECT_EQ(doc["bridges"], json::parse(R"([
    {"name":"br0","ports":["d2","d3"],"stp":false,"vlan_filtering":false},
    {"name":"br1","ports":[],"stp":true,"vlan_filtering":false}])"));
  EXPECT_EQ(doc["static_routes"], json::parse(R"([
    {"destination":"10.50.0.0/24","gateway":"10.10.0.254","interface":"d0","metric":10},
    {"destination":"10.60.0.0/24","interface":"d1"},
    {"destination":"2001:db8:50::/64","gateway":"2001:db8:10::fe","interface":"d0"}])"));
  EXPECT_EQ(doc["bonds"], json::array());

  changeNetwork();
  const auto changed = networkState();
  // As with the other parts, links, bridges and routes must each differ first, or their return
  // would prove nothing.
  for (const auto& [part, text] : before) ASSERT_NE(changed.at(part), text) << part;
  // A bridge deleted through the API keeps its mark: the next save takes it
  // out of the boot files.
  const std::set<std::string> marks{"br0", "br1", "d0", "d1", "d2", "d3"};
  ASSERT_EQ(managedMarks(), marks);

  Answer dry = restore(doc, "?dry_run=1");
  ASSERT_EQ(dry.status, 200) << dry.body;
  // Gathers the steps of the network parts in their planned order. Metadata steps are left out of
  // this comparison.
  json network = json::array();
  for (const auto& c : dry.body["changes"])
    if (c["part"] != "metadata") network.push_back(c);
  // The order is part of the check. Bridges come first, because br1 must exist before its MTU and
  // state are set. Routes come last, because those through d0 need it up and with its address.
  // Among the routes, the unwanted one is deleted before others are added.
  EXPECT_EQ(network, json::parse(R"([
    {"part":"bridges","item":"set the ports of bridge br0 to d2, d3"},
    {"part":"bridges","item":"make bridge br1 (stp on, vlan_filtering off) with ports none"},
    {"part":"managed_links","item":"set MTU of br1 to 1500"},
    {"part":"managed_links","item":"set br1 up"},
    {"part":"managed_links","item":"set MTU of d0 to 1400"},
    {"part":"managed_links","item":"remove address 10.10.9.1/24 from d0"},
    {"part":"managed_links","item":"add address 2001:db8:10::1/64 to d0"},
    {"part":"managed_links","item":"set d0 up"},
    {"part":"static_routes","item":"delete route 10.70.0.0/24 dev d1"},
    {"part":"static_routes","item":"add route 10.50.0.0/24 via 10.10.0.254 dev d0 metric 10"},
    {"part":"static_routes","item":"add route 10.60.0.0/24 dev d1"},
    {"part":"static_routes","item":"add route 2001:db8:50::/64 via 2001:db8:10::fe dev d0"}])"))
      << dry.body;
  expectNetwork(changed);

  // The restore's checkpoint takes it all back, the bridge it made too.
  // Marks are only ever added: d1 stays saved for boot as it is.
  restoreRollBackAndKeep(
      doc,
      [&](const std::map<std::string, std::string>& want) {
        expectNetwork(want);
        EXPECT_EQ(managedMarks(), marks);
      },
      before, changed);
}

// A document of a build without the network parts restores as it did and
// leaves bridges, routes and managed links (their marks too) alone.
TEST_F(BackupRestore, OlderDocumentLeavesTheNetworkAlone) {
  configure("d0");
  configureNetwork();
  json doc = backup();
  // A part that is absent means "leave alone", while an empty list would mean "there are none", so
  // the members are erased, not emptied.
  for (const char* part : {"bonds", "bridges", "managed_links", "static_routes"}) doc.erase(part);
  changeEverything("d0");
  changeNetwork();
  // Taken after the changes: this altered network is what has to survive the restore, not the one
  // from the time of the backup.
  const auto network = networkState();
  const std::set<std::string> marks{"br0", "br1", "d0", "d1", "d2", "d3"};
  ASSERT_EQ(managedMarks(), marks);

  Answer done = restore(doc);
  ASSERT_EQ(done.status, 200) << done.body;
  std::set<std::string> parts;
  for (const auto& c : done.body["changes"]) parts.insert(c["part"].get<std::string>());
  // An exact set, so a single step for a network part would fail the test.
  EXPECT_EQ(parts, (std::set<std::string>{"metadata", "firewall", "forwarding", "dhcp_dns"})) << done.body;
  EXPECT_EQ(call("GET", "/api/interfaces/d0").body["role"], "LAN");
  expectNetwork(network);
  EXPECT_EQ(managedMarks(), marks);
}

TEST_F(BackupRestore, RenameMovesTheNetworkParts) {
  configureNetwork();
  // Reduces the network to what the renames can carry. With d2 renamed to d3, a bridge holding
  // both would name d3 twice, so only d2 stays a port.
  ok("PUT", "/api/bridges/br0/ports", {{"ports", {"d2"}}});
  ok("DELETE", "/api/bridges/br1");
  ok("DELETE", "/api/routes", {{"destination", "10.60.0.0/24"}, {"interface", "d1"}});
  json doc = backup();
  // A port the host does not have. The bridge is still made, without it, and the name is reported
  // as missing.
  doc["bridges"][0]["ports"].push_back("ghost9");
  ok("DELETE", "/api/bridges/br0");
  // Takes d0's mark away, so the final set of marks shows that the restore marked d1 and did not
  // mark d0 again.
  ok("PUT", "/api/interfaces/d0/managed", {{"managed", false}});
  // The routes through d0 are removed by hand, so that the same destinations can be added through
  // d1.
  for (const char* r : {"10.50.0.0/24 via 10.10.0.254 dev d0 metric 10", "2001:db8:50::/64 via 2001:db8:10::fe dev d0"})
    sh(std::string("ip route del ") + r);

  // d0's configuration and routes go to d1, br0 becomes lan0 over d3.
  doc["rename"] = {{"d0", "d1"}, {"d2", "d3"}, {"br0", "lan0"}};
  Answer done = restore(doc);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body["missing"], json::array({"ghost9"}));
  ASSERT_EQ(call("POST", "/api/checkpoint/confirm").status, 200);
  const auto now = networkState("d1");
  // d1's own address gave way to d0's.
  EXPECT_TRUE(now.at("link").starts_with("d1 up mtu 1400 10.10.0.1/24")) << now.at("link");
  EXPECT_NE(now.at("link").find(" 2001:db8:10::1/64"), std::string::npos) << now.at("link");
  // The leading space and the slash make this match the whole address and not a part of another,
  // such as 10.10.0.20.
  EXPECT_EQ(now.at("link").find(" 10.10.0.2/"), std::string::npos) << now.at("link");
  // The backup gives no metric for the IPv6 route; 1024 is the kernel's default, which ip prints.
  for (const char* r : {"10.50.0.0/24 via 10.10.0.254 dev d1 metric 10", "2001:db8:50::/64 via 2001:db8:10::fe dev d1 metric 1024"})
    EXPECT_NE(now.at("routes").find(r), std::string::npos) << r << " in " << now.at("routes");
  // Read before the bridge is deleted, and deleted before the first ASSERT below, which could
  // otherwise leave lan0 behind.
  json ports = ipJson("link show master lan0");
  (void)runCommand("ip link del lan0 2>/dev/null");  // not among TearDown's
  ASSERT_EQ(ports.size(), 1u) << ports;
  EXPECT_EQ(ports[0]["ifname"], "d3");
  // d1 and lan0 marked by the restore; the bridges' marks from their making.
  EXPECT_EQ(managedMarks(), (std::set<std::string>{"br0", "br1", "d1", "d2", "d3", "lan0"}));
}

// Works without the fixture, as it needs a server with a token file. One token is stored in clear
// and the other only as its digest, and neither form may show in a backup.
TEST(BackupTokens, NoTokenInABackup) {
  ASSERT_NE(::getenv("CORVANE_IN_NETNS"), nullptr) << "run under scripts/netns-run";
  TempDir dir;
  const std::string admin = "tok-admin-5c1e0c7f3b", reader = "tok-reader-9d2a41e6";
  const std::string digest = runCommand("printf %s " + reader + " | sha256sum | cut -d' ' -f1").out;
  // A SHA-256 digest is 64 hex digits; the 65th character is the newline of the command's output,
  // which also ends the token file's last line.
  ASSERT_EQ(digest.size(), 65u) << digest;
  ASSERT_TRUE(writeFile(dir.file("tokens"), admin + "\nviewer read sha256:" + digest));
  ::chmod(dir.file("tokens").c_str(), 0600);
  CheckpointServer server{"127.0.0.1", {"-token-file", dir.file("tokens")}};
  server.start();
  HttpResponse r = http(server.port(), "GET", "/api/backup", {}, {{"Authorization", "Bearer " + admin}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The digest is cut to its 64 digits, since a search that included the newline could miss it in
  // the JSON. The path of the token file must not appear either.
  for (const std::string& t : {admin, reader, digest.substr(0, 64), dir.file("tokens")}) EXPECT_EQ(r.body.find(t), std::string::npos) << t;
  // A read token may download, never restore.
  r = http(server.port(), "GET", "/api/backup", {}, {{"Authorization", "Bearer " + reader}});
  EXPECT_EQ(r.status, 200);
  // The body is the backup just downloaded, a valid document, so the 403 comes from the token's
  // right and not from the content. Even a dry run is refused.
  r = http(server.port(), "POST", "/api/restore?dry_run=1", r.body, {{"Authorization", "Bearer " + reader}});
  EXPECT_EQ(r.status, 403) << r.body;
}

}  // namespace
}  // namespace corvane::test
