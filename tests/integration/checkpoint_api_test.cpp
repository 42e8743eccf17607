// The checkpoint endpoints on the real binary: errors, confirm, rollback on
// request, extend, close when nothing changed, what a rollback reports, and a
// checkpoint that outlives a SIGKILLed server.
#include <gtest/gtest.h>
#include <algorithm>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "checkpoint_fixture.hpp"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh veth pair a0 and b0 and a running server. Changes go through the API or
// straight through ip, and results are read back from the kernel, so a rollback is judged by what
// the host looks like and not only by its report.
class CheckpointApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests change links, addresses and routes, so they stop here unless the variable says
    // they run in a namespace of their own.
    ASSERT_NE(::getenv("CORVANE_IN_NETNS"), nullptr) << "run under scripts/netns-run";
    ASSERT_TRUE(ip("link add a0 type veth peer name b0"));
    // Only a0 is raised. With b0 down it has no carrier, so no link-local address appears until a
    // test raises b0.
    ASSERT_TRUE(ip("link set a0 up"));
    server.start();
  }
  // Deleting a0 takes its peer and links stacked on it along. Results are ignored because a test
  // may have left either link already gone.
  void TearDown() override {
    (void)ip("link del a0");
    (void)ip("link del a0.100");
  }

  // Asks the kernel, not the server; 0 means the field was missing.
  static std::uint32_t mtu() { return ipJson("link show dev a0")[0].value("mtu", 0u); }

  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. The
  // body returned is the checkpoint object, with id, created, expires and timeout.
  json open(int timeout) {
    Answer a = server.call("POST", "/api/checkpoint", "{\"timeout\":" + std::to_string(timeout) + "}");
    EXPECT_EQ(a.status, 201) << a.body;
    return a.body;
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on with the failure
  // recorded.
  void setMTU(int value) {
    Answer a = server.call("POST", "/api/interfaces/a0/mtu", "{\"mtu\":" + std::to_string(value) + "}");
    ASSERT_EQ(a.status, 200) << a.body;
  }

  CheckpointServer server;
};

// The complete error body. Tests compare it whole, so an extra field would fail them as well as a
// wrong message.
json error(std::string_view message) { return json{{"error", true}, {"message", message}}; }

// Every IPv6 link-local address of a link ("fe80::1/64"), sorted.
std::vector<std::string> linkLocal(const std::string& name) {
  // The sorted result lets lists taken before and after a rollback be compared, whatever order the
  // addresses were put back in.
  std::vector<std::string> out;
  json addrs = ipJson("-6 addr show dev " + name);
  // A link that is missing or has no addresses gives an empty list, not an error.
  if (!addrs.is_array() || addrs.empty()) return out;
  for (const auto& a : addrs[0].value("addr_info", json::array()))
    if (a.value("scope", "") == "link") out.push_back(a.value("local", "") + "/" + std::to_string(a.value("prefixlen", 0)));
  std::sort(out.begin(), out.end());
  return out;
}

// Walks one checkpoint from refused openings through to confirm, checking the status and the file
// on disk along the way.
TEST_F(CheckpointApi, OpenAndErrors) {
  EXPECT_EQ(server.status(), json::parse(R"({"checkpoint":null,"last_rollback":null})"));
  for (const char* path : {"/api/checkpoint/confirm", "/api/checkpoint/rollback", "/api/checkpoint/extend"}) {
    // The body is one that extend would accept, so the 404 comes from there being no checkpoint
    // and not from the request.
    Answer a = server.call("POST", path, R"({"timeout":30})");
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.body, error("no checkpoint is open")) << path;
  }
  // The limits are 10 and 600, and 9 and 601 sit just outside them. A number out of range is told
  // what it was; a wrong type, a fraction or a body that is no object gets the general message.
  struct Bad {
    const char* body;
    const char* message;
  } bad[] = {
      {R"({"timeout":9})", "timeout must be between 10 and 600 seconds, got 9"},
      {R"({"timeout":601})", "timeout must be between 10 and 600 seconds, got 601"},
      {R"({"timeout":0})", "timeout must be between 10 and 600 seconds, got 0"},
      {R"({"timeout":-60})", "timeout must be between 10 and 600 seconds, got -60"},
      {R"({"timeout":"60"})", "invalid request body"},
      {R"({"timeout":60.5})", "invalid request body"},
      {"[60]", "invalid request body"},
  };
  for (const auto& b : bad) {
    Answer a = server.call("POST", "/api/checkpoint", b.body);
    EXPECT_EQ(a.status, 400) << b.body;
    EXPECT_EQ(a.body, error(b.message)) << b.body;
  }
  // None of the refused requests may have left a checkpoint file behind.
  EXPECT_FALSE(::access(server.checkpointFile().c_str(), F_OK) == 0);

  // No body: the default of 60 s.
  Answer opened = server.call("POST", "/api/checkpoint");
  ASSERT_EQ(opened.status, 201) << opened.body;
  EXPECT_EQ(opened.body["timeout"], 60);
  // The deadline is rounded up to a whole second.
  const auto span = timeOf(opened.body["expires"]) - timeOf(opened.body["created"]);
  // The span is 60 s, or 61 s when rounding moved the deadline into the next second.
  EXPECT_TRUE(span == 60s || span == 61s) << opened.body;
  // Exactly id, created, expires and timeout.
  EXPECT_EQ(opened.body.size(), 4u) << opened.body;
  EXPECT_EQ(server.status()["checkpoint"], opened.body);
  EXPECT_TRUE(::access(server.checkpointFile().c_str(), F_OK) == 0);

  const std::string id = opened.body["id"];
  Answer second = server.call("POST", "/api/checkpoint", R"({"timeout":30})");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, error("a checkpoint is already open: " + id));

  // A refused extend must leave the deadline alone, so the status still equals the first answer.
  Answer badExtend = server.call("POST", "/api/checkpoint/extend", R"({"timeout":700})");
  EXPECT_EQ(badExtend.status, 400);
  EXPECT_EQ(server.status()["checkpoint"], opened.body);

  Answer confirmed = server.call("POST", "/api/checkpoint/confirm");
  EXPECT_EQ(confirmed.status, 200);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(confirmed.body, (json{{"id", id}, {"success", true}}));
  EXPECT_EQ(server.call("POST", "/api/checkpoint/confirm").status, 404);
  // Confirming is no rollback, so last_rollback stays null while the checkpoint and its file go.
  EXPECT_EQ(server.status(), json::parse(R"({"checkpoint":null,"last_rollback":null})"));
  EXPECT_FALSE(::access(server.checkpointFile().c_str(), F_OK) == 0);
}

// Changes a0 in every way the API offers here, and once behind the server's back, then expects a
// single request to restore all of it.
TEST_F(CheckpointApi, RollbackOnRequestRestoresAtOnce) {
  // Three shapes of address, so that the broadcast, the peer and label, and the IPv6 form must
  // each survive the rollback. The nodad option skips duplicate address detection, which would
  // otherwise leave the address tentative for a while.
  ASSERT_TRUE(ip("addr add 10.20.0.1/24 brd 10.20.0.255 dev a0"));
  ASSERT_TRUE(ip("addr add 10.20.5.1 peer 10.20.5.2/32 label a0:p dev a0"));
  ASSERT_TRUE(ip("-6 addr add fd00:20::1/64 dev a0 nodad"));
  ASSERT_EQ(
      server.call("POST", "/api/interfaces/a0/metadata", R"({"role":"LAN","description":"office"})").status,
      200);
  const std::string before = linkState("a0");

  const json opened = open(600);
  setMTU(1400);
  ASSERT_EQ(server.call("POST", "/api/interfaces/a0/state", R"({"state":"down"})").status, 200);
  ASSERT_EQ(server.call("POST", "/api/interfaces/a0/ip", R"({"ip":"10.30.0.1/24"})").status, 200);
  ASSERT_EQ(server.call("DELETE", "/api/interfaces/a0/ip", R"({"ip":"10.20.0.1/24"})").status, 200);
  // A change from elsewhere is rolled back as well.
  ASSERT_TRUE(ip("addr del 10.20.5.1 peer 10.20.5.2/32 dev a0"));
  ASSERT_EQ(server.call("POST", "/api/interfaces/a0/metadata", R"({"role":"WAN","description":""})").status,
            200);
  // Without this check the comparison after the rollback could pass because nothing had changed.
  ASSERT_NE(linkState("a0"), before);

  Answer rolled = server.call("POST", "/api/checkpoint/rollback");
  ASSERT_EQ(rolled.status, 200) << rolled.body;
  EXPECT_EQ(rolled.body["checkpoint"], opened["id"]);
  EXPECT_EQ(rolled.body["reason"], "request");
  EXPECT_EQ(rolled.body["failed"], json::array());
  // MTU, state, one address removed, three added (the IPv6 one went with
  // the link), metadata.
  EXPECT_EQ(rolled.body["steps"], 7) << rolled.body;
  // Steps that report success are not enough: the link must read the same as before, address
  // details included.
  EXPECT_EQ(linkState("a0"), before);
  json iface = server.call("GET", "/api/interfaces/a0").body;
  // Role and description are the server's own data and are asked for through the API.
  EXPECT_EQ(iface["role"], "LAN");
  EXPECT_EQ(iface["description"], "office");

  json s = server.status();
  EXPECT_TRUE(s["checkpoint"].is_null());
  // The status keeps the same report that the request returned.
  EXPECT_EQ(s["last_rollback"], rolled.body);
  EXPECT_EQ(server.call("POST", "/api/checkpoint/rollback").status, 404);
}

// Mixes a change that can be undone, the MTU of a0, with a link that cannot be made again, to show
// that failures do not stop the steps after them.
TEST_F(CheckpointApi, FailedStepsAreRecordedAndTheRestGoesOn) {
  ASSERT_TRUE(ip("link add x0 type veth peer name y0"));
  ASSERT_TRUE(ip("link set x0 up"));
  ASSERT_TRUE(ip("addr add 10.50.0.1/24 dev x0"));
  // The route and the address depend on x0, so both vanish with it and both are missed by the
  // rollback.
  ASSERT_TRUE(ip("route add 10.60.0.0/16 via 10.50.0.2"));
  open(600);
  setMTU(1400);
  // A link that vanishes (with its peer) cannot be made again: it fails, and
  // so does what was on it.
  ASSERT_TRUE(ip("link del x0"));
  Answer rolled = server.call("POST", "/api/checkpoint/rollback");
  ASSERT_EQ(rolled.status, 200) << rolled.body;
  // The order is part of the check: links first, then addresses, then routes, each needing what
  // comes before it.
  EXPECT_EQ(rolled.body["failed"], json::parse(R"([
      {"step":"recreate veth y0","error":"only VLANs, bridges and bonds can be made again"},
      {"step":"recreate veth x0","error":"only VLANs, bridges and bonds can be made again"},
      {"step":"add address 10.50.0.1/24 to x0","error":"link not found"},
      {"step":"add route 10.60.0.0/16 via 10.50.0.2 dev x0","error":"link not found"}])"));
  // The four failures above and the MTU of a0, which succeeds.
  EXPECT_EQ(rolled.body["steps"], 5);
  EXPECT_EQ(mtu(), 1500u);
  EXPECT_EQ(server.status()["last_rollback"], rolled.body);
}

// A route over several next hops is kept like any other, hop by hop.
TEST_F(CheckpointApi, RollbackPutsAMultipathRouteBack) {
  ASSERT_TRUE(ip("link add x0 type veth peer name y0"));
  ASSERT_TRUE(ip("link set x0 up"));
  ASSERT_TRUE(ip("addr add 10.9.0.1/24 dev a0"));
  // Each next hop must lie on a network the host already has, so both addresses come before the
  // route.
  ASSERT_TRUE(ip("addr add 10.9.1.1/24 dev x0"));
  ASSERT_TRUE(ip("route add 10.55.0.0/24 nexthop via 10.9.0.2 dev a0 weight 2 nexthop via 10.9.1.2 dev x0"));
  // Gives the list of next hops as text, or an empty string when the route is not there.
  const auto shown = [] {
    json r = ipJson("route show 10.55.0.0/24");
    return r.is_array() && !r.empty() ? r[0].value("nexthops", json::array()).dump() : std::string();
  };
  const std::string before = shown();
  // An empty list would mean a route shown without several hops, and the test would then prove
  // nothing about them.
  ASSERT_NE(before, "[]");
  open(600);
  ASSERT_TRUE(ip("route del 10.55.0.0/24"));
  Answer rolled = server.call("POST", "/api/checkpoint/rollback");
  ASSERT_EQ(rolled.status, 200) << rolled.body;
  EXPECT_EQ(rolled.body["failed"], json::array()) << rolled.body;
  // The route counts as one step, not one for each hop.
  EXPECT_EQ(rolled.body["steps"], 1) << rolled.body;
  EXPECT_EQ(shown(), before);
  (void)ip("link del x0");
}

TEST_F(CheckpointApi, RollbackPutsLinkLocalAddressesBack) {
  // With a carrier the kernel gives a0 its own link-local address.
  ASSERT_TRUE(ip("link set b0 up"));
  // The kernel adds the address some time after the carrier comes up, so this waits up to 5 s for
  // it.
  for (int i = 0; i < 50 && linkLocal("a0").empty(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(linkLocal("a0").size(), 1u);
  // A second address, set by hand, so that both the kernel's own and an added one have to come
  // back.
  ASSERT_TRUE(ip("-6 addr add fe80::20/64 dev a0 nodad"));
  const auto before = linkLocal("a0");
  ASSERT_EQ(before.size(), 2u);

  open(600);
  for (const auto& a : before)
    ASSERT_EQ(server.call("DELETE", "/api/interfaces/a0/ip", json{{"ip", a}}.dump()).status, 200) << a;
  ASSERT_EQ(server.call("POST", "/api/interfaces/a0/ip", R"({"ip":"fe80::99/64"})").status, 200);
  ASSERT_EQ(linkLocal("a0"), std::vector<std::string>{"fe80::99/64"});

  Answer rolled = server.call("POST", "/api/checkpoint/rollback");
  ASSERT_EQ(rolled.status, 200) << rolled.body;
  EXPECT_EQ(rolled.body["failed"], json::array());
  // One address to remove, fe80::99, and two to add.
  EXPECT_EQ(rolled.body["steps"], 3) << rolled.body;
  EXPECT_EQ(linkLocal("a0"), before);
}

TEST_F(CheckpointApi, ALinkThatCannotBeMadeAgainIsReportedFailed) {
  // Named like a VLAN, so the VLAN endpoint deletes it; a macvlan, unlike a
  // VLAN, bridge or bond, cannot be made again.
  ASSERT_TRUE(ip("link add a0.100 link a0 type macvlan"));
  ASSERT_TRUE(ip("link set a0.100 up"));
  ASSERT_TRUE(ip("addr add 10.70.0.1/24 dev a0.100"));
  // Built while the link still exists, as its link-local addresses can no longer be read once it
  // is deleted.
  json failed = json::parse(R"([
      {"step":"recreate macvlan a0.100","error":"only VLANs, bridges and bonds can be made again"},
      {"step":"add address 10.70.0.1/24 to a0.100","error":"link not found"}])");
  // Its link-local address, when the kernel gave it one, cannot come back either.
  for (const auto& a : linkLocal("a0.100"))
    failed.push_back({{"step", "add address " + a + " to a0.100"}, {"error", "link not found"}});
  open(600);
  ASSERT_EQ(server.call("DELETE", "/api/vlans/a0.100").status, 200);

  Answer rolled = server.call("POST", "/api/checkpoint/rollback");
  ASSERT_EQ(rolled.status, 200) << rolled.body;
  EXPECT_EQ(rolled.body["failed"], failed);
  // Every step fails: none of the addresses has a link to go to.
  EXPECT_EQ(rolled.body["steps"], failed.size());
  EXPECT_FALSE(ip("link show dev a0.100"));
  EXPECT_EQ(server.status()["last_rollback"], rolled.body);
  // The argument is used twice because all changes failed; with two of them the line reads "rolled
  // back (request): 2 changes, 2 failed".
  const std::string line = fmt::format("rolled back (request): {0} changes, {0} failed", failed.size());
  EXPECT_NE(server.log().find(line), std::string::npos) << server.log();
}

// Close ends a checkpoint only when there is nothing to decide about. The test covers a request
// that was refused, a change that took effect and was undone, and a deadline reached with nothing
// changed.
TEST_F(CheckpointApi, ARefusedChangeLeavesNothingToKeep) {
  EXPECT_EQ(server.call("POST", "/api/checkpoint/close").status, 404);
  json opened = open(600);
  const std::string id = opened["id"];
  ASSERT_EQ(server.call("POST", "/api/interfaces/a0/state", R"({"state":"sideways"})").status, 400);
  // The id in the body is a guard: close acts only if it names the open checkpoint, and the answer
  // gives both ids.
  Answer other = server.call("POST", "/api/checkpoint/close", R"({"id":"0123"})");
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.body, error("checkpoint " + id + " is open, not 0123"));
  Answer closed = server.call("POST", "/api/checkpoint/close", json{{"id", id}}.dump());
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(closed.body, (json{{"id", id}, {"success", true}}));
  // Close is recorded neither as a rollback nor as an open checkpoint; the status is as it was on
  // a fresh server.
  EXPECT_EQ(server.status(), json::parse(R"({"checkpoint":null,"last_rollback":null})"));
  EXPECT_FALSE(::access(server.checkpointFile().c_str(), F_OK) == 0);

  // A change that took effect keeps it open, until it is undone.
  opened = open(600);
  setMTU(1400);
  // The refusal lists what a rollback would do, here set the MTU back from 1400 to 1500.
  Answer held = server.call("POST", "/api/checkpoint/close");
  EXPECT_EQ(held.status, 409);
  EXPECT_EQ(held.body, error("checkpoint " + opened["id"].get<std::string>() +
                             " holds changes to keep or revert: a rollback would set a0 MTU 1500"));
  EXPECT_EQ(server.status()["checkpoint"], opened);
  // Setting the old value by hand is enough for close to succeed, so what counts is the present
  // state against the checkpoint and not whether requests were made.
  setMTU(1500);
  EXPECT_EQ(server.call("POST", "/api/checkpoint/close").status, 200);

  // Left to its deadline, it reverts nothing and says so.
  opened = open(10);
  ASSERT_EQ(server.call("POST", "/api/interfaces/a0/mtu", R"({"mtu":"big"})").status, 400);
  // The wait allows 10 s for the deadline and some more for rounding and the work itself. A
  // discarded value means that the checkpoint never closed in that time.
  json ended = server.waitClosed(15s);
  ASSERT_FALSE(ended.is_discarded()) << server.log();
  EXPECT_EQ(ended["last_rollback"]["checkpoint"], opened["id"]);
  EXPECT_EQ(ended["last_rollback"]["reason"], "timeout");
  // The timeout is still reported as the last rollback, with no steps.
  EXPECT_EQ(ended["last_rollback"]["steps"], 0);
  EXPECT_EQ(ended["last_rollback"]["failed"], json::array());
  const std::string log = server.log();
  EXPECT_NE(log.find("checkpoint " + opened["id"].get<std::string>() +
                     " ended (timeout): nothing had changed since it opened, nothing was reverted"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("rolled back (timeout)"), std::string::npos) << log;
}

// A bridge made with a member and its address moved, a member moved from
// a bridge that was there before, that bridge deleted: all come back.
TEST_F(CheckpointApi, RollbackPutsBridgesAndMembersBack) {
  ASSERT_TRUE(ip("link add c0 type veth peer name c0x"));
  // Spanning tree is turned on so that the rebuilt bridge can be told from one made with default
  // settings.
  ASSERT_TRUE(ip("link add brk type bridge stp_state 1"));
  ASSERT_TRUE(ip("link set c0 master brk"));
  ASSERT_TRUE(ip("link set brk up"));
  ASSERT_TRUE(ip("addr add 10.80.0.1/24 dev a0"));
  ASSERT_TRUE(ip("addr add 10.81.0.1/24 dev brk"));
  // An empty string means that the link has no master, "missing" that there is no such link.
  const auto master = [](const std::string& link) {
    json j = ipJson("-d link show dev " + link);
    return j.is_array() && !j.empty() ? j[0].value("master", "") : std::string("missing");
  };
  // Taken before the checkpoint opens, as the states that the three links must return to.
  const std::string a0Before = linkState("a0"), brkBefore = linkState("brk"), c0Before = linkState("c0");

  open(600);
  Answer made = server.call("POST", "/api/bridges", R"({"name":"br5","ports":["a0"],"move_addresses":true})");
  ASSERT_EQ(made.status, 201) << made.body;
  // c0 leaves brk first and then joins br5, so brk has no members when it is deleted.
  ASSERT_EQ(server.call("PUT", "/api/bridges/brk/ports", R"({"ports":[]})").status, 200);
  ASSERT_EQ(server.call("PUT", "/api/bridges/br5/ports", R"({"ports":["a0","c0"]})").status, 200);
  ASSERT_EQ(server.call("DELETE", "/api/bridges/brk").status, 200);
  ASSERT_EQ(master("c0"), "br5");
  ASSERT_NE(linkState("a0"), a0Before);

  Answer rolled = server.call("POST", "/api/checkpoint/rollback");
  ASSERT_EQ(rolled.status, 200) << rolled.body;
  EXPECT_EQ(rolled.body["failed"], json::array()) << rolled.body;
  // br5 did not exist when the checkpoint opened, so undoing it means deleting it, which also
  // frees a0 and c0.
  EXPECT_FALSE(ip("link show dev br5"));
  EXPECT_EQ(master("a0"), "");
  EXPECT_EQ(master("c0"), "brk");
  // The bridge came back with its own option and not merely under its old name.
  EXPECT_EQ(ipJson("-d link show dev brk")[0]["linkinfo"]["info_data"]["stp_state"], 1);
  EXPECT_EQ(linkState("a0"), a0Before);
  EXPECT_EQ(linkState("brk"), brkBefore);
  EXPECT_EQ(linkState("c0"), c0Before);
  (void)ip("link del c0");
  (void)ip("link del brk");
}

// Two checkpoints in turn: the first is confirmed and must not fire later, the second is extended
// and must fire at the new deadline only.
TEST_F(CheckpointApi, ConfirmKeepsAndExtendMovesTheDeadline) {
  json opened = open(10);
  setMTU(1400);
  ASSERT_EQ(server.call("POST", "/api/checkpoint/confirm").status, 200);
  // Waiting past the first deadline shows that confirm really called off the rollback.
  sleepUntil(timeOf(opened["expires"]) + 1500ms);
  EXPECT_EQ(mtu(), 1400u);
  EXPECT_TRUE(server.status()["last_rollback"].is_null());

  opened = open(10);
  // The second checkpoint opened at MTU 1400, so that is the value it goes back to, not the 1500
  // the link started with.
  setMTU(1300);
  Answer extended = server.call("POST", "/api/checkpoint/extend", R"({"timeout":13})");
  ASSERT_EQ(extended.status, 200) << extended.body;
  EXPECT_EQ(extended.body["id"], opened["id"]);
  EXPECT_EQ(extended.body["created"], opened["created"]);
  EXPECT_EQ(extended.body["timeout"], 13);
  const auto expires = timeOf(extended.body["expires"]);
  // The new timeout replaces the old one and is not added to it: 13 s against 10 s moves the
  // deadline by about 3 s, and asking for 2 leaves room.
  EXPECT_GE(expires - timeOf(opened["expires"]), 2s);

  // 1.5 s past the old deadline and still short of the new one, so the checkpoint must be open and
  // the MTU unchanged.
  sleepUntil(timeOf(opened["expires"]) + 1500ms);
  EXPECT_EQ(server.status()["checkpoint"], extended.body);
  EXPECT_EQ(mtu(), 1300u);

  json closed = server.waitClosed(10s);
  ASSERT_FALSE(closed.is_discarded()) << server.log();
  EXPECT_EQ(closed["last_rollback"]["reason"], "timeout");
  // The rollback may come late but not before the extended deadline.
  EXPECT_GE(timeOf(closed["last_rollback"]["at"]), expires);
  EXPECT_EQ(mtu(), 1400u);
}

// The checkpoint has to be found again from its file, as a killed process gets no chance to save
// or undo anything.
TEST_F(CheckpointApi, SurvivesSigkill) {
  // Killed, then started after the deadline: rolled back at start-up,
  // before the first request is answered.
  json opened = open(10);
  setMTU(1200);
  ASSERT_EQ(server.call("POST", "/api/interfaces/a0/state", R"({"state":"down"})").status, 200);
  server.kill();
  sleepUntil(timeOf(opened["expires"]) + 500ms);
  // With no server running nothing acts on the deadline, so the change is still there.
  EXPECT_EQ(mtu(), 1200u);
  server.start();
  // Read from the kernel before the test sends any request, so the rollback cannot have been set
  // off by one.
  EXPECT_EQ(linkState("a0"), "a0 up mtu 1500");
  json s = server.status();
  EXPECT_TRUE(s["checkpoint"].is_null());
  EXPECT_EQ(s["last_rollback"]["checkpoint"], opened["id"]);
  EXPECT_EQ(s["last_rollback"]["reason"], "start-up");
  EXPECT_EQ(s["last_rollback"]["failed"], json::array());
  EXPECT_FALSE(::access(server.checkpointFile().c_str(), F_OK) == 0);

  // Killed and started before the deadline: still open, expiring on time.
  opened = open(10);
  setMTU(1200);
  server.kill();
  server.start();
  // The whole object matches, expires included: a restart does not start the timeout again.
  EXPECT_EQ(server.status()["checkpoint"], opened);
  EXPECT_EQ(mtu(), 1200u);
  json closed = server.waitClosed(15s);
  ASSERT_FALSE(closed.is_discarded()) << server.log();
  EXPECT_EQ(closed["last_rollback"]["reason"], "timeout");
  const auto at = timeOf(closed["last_rollback"]["at"]);
  EXPECT_GE(at, timeOf(opened["expires"]));
  // Two seconds after the deadline is the most that the restarted server may take.
  EXPECT_LE(at, timeOf(opened["expires"]) + 2s);
  EXPECT_EQ(mtu(), 1500u);
}

}  // namespace
}  // namespace corvane::test
