// Bonds in a backup, against hosts given as dumps (the bonding module is
// not everywhere a test runs): what a host's bonds encode to, how a
// document's bonds are read, renamed and refused, and what a restore
// would change on hosts that differ from the backup.
#include <gtest/gtest.h>

#include <linux/if_bonding.h>

#include "backup/parts.hpp"
#include "support/harness.hpp"
#include "network/manager.hpp"
#include "network/metadata.hpp"

namespace corvane::backup {
namespace {

using Json = nlohmann::json;

// The master is given by its index, as netlink reports it, and 0 means the link has none. Link(3,
// "eth1", 10) is therefore a member of whichever link carries index 10.
netlink::Link link(std::int32_t index, std::string name, std::int32_t master = 0) {
  netlink::Link l;
  l.index = index;
  l.name = std::move(name);
  l.masterIndex = master;
  return l;
}

// Sets the kind and the options together, because a link counts as a bond here by both. The bond's
// members are not named on it: they point to it through their own masterIndex.
netlink::Link bond(std::int32_t index, std::string name, netlink::BondOptions o) {
  netlink::Link l = link(index, std::move(name));
  l.kind = "bond";
  l.bond = o;
  return l;
}

// The values are positional: mode, miimon, LACP rate, hash policy, active member's index. So {…,
// 100, 1, 1, 0} encodes as miimon 100, fast and layer3+4, with no active member.
constexpr netlink::BondOptions kLacp{BOND_MODE_8023AD, 100, 1, 1, 0};
constexpr netlink::BondOptions kBackup{BOND_MODE_ACTIVEBACKUP, 200, 0, 0, 0};

// bond0 (802.3ad, fast, layer3+4) over eth1 and eth2; bond1
// (active-backup) over eth3.
network::HostSnapshot backupHost() {
  // The cases below edit this list by position, not by interface index: eth2 has index 4 but sits
  // at links[3], bond0 is links[5] and bond1 is links[6]. A link inserted in the middle would
  // shift the edits onto other links.
  network::HostSnapshot h;
  h.links = {link(1, "lo"),        link(2, "eth0"),          link(3, "eth1", 10), link(4, "eth2", 10),
             link(5, "eth3", 11), bond(10, "bond0", kLacp), bond(11, "bond1", kBackup)};
  return h;
}

// The bonds go in unchecked, so a test can pass a value of the wrong shape. A null rename leaves
// the member out of the document altogether instead of writing a null.
std::string document(const Json& bonds, const Json& rename = nullptr) {
  Json doc{{"format", 1}, {"product_version", "1"}, {"time", "2026-12-18T07:00:00Z"}, {"hostname", "gw"},
           {"bonds", bonds}};
  if (!rename.is_null()) doc["rename"] = rename;
  return doc.dump();
}

// The fields are initialised in the order they are declared, and each of meta, net and src is
// built from the ones before it, so they cannot be reordered.
class BackupBonds : public ::testing::Test {
 protected:
  test::TempDir dir;
  network::MetadataManager meta{dir.file("meta.json")};
  network::Manager net{meta};
  Sources src{{.net = net, .metadata = meta}};
  const std::set<std::string> present{"lo", "eth0", "eth1", "eth2", "eth3", "bond0", "bond1"};

  // A refused document is recorded as a failure and yields an empty Restore, so the test goes on.
  // The following call to bonds() then reports the absent part as well.
  Restore read(const std::string& body, std::set<std::string> names) {
    auto r = readRestore(src, body, std::move(names));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : Restore{};
  }
  // Returns a reference into r.parts, so the Restore has to outlive its use. The fallback is
  // static for the same reason: a local one would dangle once the function returned.
  const std::any& bonds(const Restore& r) {
    for (const auto& [p, v] : r.parts)
      if (p->name == "bonds") return v;
    ADD_FAILURE() << "no bonds part";
    static const std::any none;
    return none;
  }
};

TEST_F(BackupBonds, EncodedWithTheirMembersAndOptionsByName) {
  // bond1 carries a rate and a hash policy although active-backup makes no use of them: its two
  // zeros come out as slow and layer2.
  const Json want = Json::parse(R"([
    {"name":"bond0","members":["eth1","eth2"],"mode":"802.3ad","miimon":100,"lacp_rate":"fast","xmit_hash_policy":"layer3+4"},
    {"name":"bond1","members":["eth3"],"mode":"active-backup","miimon":200,"lacp_rate":"slow","xmit_hash_policy":"layer2"}])");
  // The comparison is between JSON values, so the order of keys inside a bond does not matter,
  // while the order of the bonds and of their members does.
  EXPECT_EQ(detail::mastersOf(backupHost(), network::MasterKind::bond), want);
  // Bridges are the other part's.
  EXPECT_EQ(detail::mastersOf(backupHost(), network::MasterKind::bridge), Json::array());
}

TEST_F(BackupBonds, RestoreListsWhatDiffersFromTheHost) {
  // The backup stays the same for all cases and is taken from the unedited host. What a case lists
  // comes purely from its edit of the host.
  const Restore r = read(document(detail::mastersOf(backupHost(), network::MasterKind::bond)), present);
  const struct {
    std::string name;
    std::function<void(network::HostSnapshot&)> change;
    std::vector<std::string> want;
  } cases[] = {
      {"as backed up", [](network::HostSnapshot&) {}, {}},
      // The options the driver ignores in a mode are no difference.
      {"ignored option", [](network::HostSnapshot& h) { h.links[6].bond->lacpRate = 1; }, {}},
      {"member left and one joined",
       [](network::HostSnapshot& h) {
         // links[3] is eth2 leaving bond0 and links[1] is eth0 joining it under index 10. The
         // stranger's release comes first, then a single line with the whole wanted membership,
         // not one line for each member.
         h.links[3].masterIndex = 0;
         h.links[1].masterIndex = 10;
       },
       {"release eth0 from bond bond0", "set the members of bond bond0 to eth1, eth2"}},
      {"member missing", [](network::HostSnapshot& h) { h.links[3].masterIndex = 0; },
       {"set the members of bond bond0 to eth1, eth2"}},
      {"members all gone",
       [](network::HostSnapshot& h) {
         // Both bonds are still there with their options, so each needs its members set again but
         // neither is made anew.
         for (auto& l : h.links) l.masterIndex = 0;
       },
       {"set the members of bond bond0 to eth1, eth2", "set the members of bond bond1 to eth3"}},
      {"other mode", [](network::HostSnapshot& h) { h.links[5].bond->mode = BOND_MODE_ALB; },
       {"delete bond bond0 to make it again with other options",
        "make bond bond0 (mode 802.3ad, miimon 100, lacp_rate fast, xmit_hash_policy layer3+4) with members eth1, eth2"}},
      {"other hash", [](network::HostSnapshot& h) { h.links[5].bond->xmitHashPolicy = 0; },
       {"delete bond bond0 to make it again with other options",
        "make bond bond0 (mode 802.3ad, miimon 100, lacp_rate fast, xmit_hash_policy layer3+4) with members eth1, eth2"}},
      {"deleted",
       [](network::HostSnapshot& h) {
         // Erasing bond1 at position 6 leaves earlier positions alone, so links[4] is still eth3.
         // Its master is cleared too, since index 11 no longer belongs to a link.
         h.links.erase(h.links.begin() + 6);
         h.links[4].masterIndex = 0;
       },
       {"make bond bond1 (mode active-backup, miimon 200, lacp_rate slow, xmit_hash_policy layer2) with members eth3"}},
      // Bonds the backup lacks are left alone.
      {"another bond", [](network::HostSnapshot& h) { h.links.push_back(bond(12, "bond7", kBackup)); }, {}},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh host, so one edit cannot leak into the next.
    network::HostSnapshot host = backupHost();
    c.change(host);
    auto diff = detail::diffMastersOn(src, host, bonds(r));
    ASSERT_TRUE(diff) << c.name << ": " << diff.error().message;
    EXPECT_EQ(*diff, c.want) << c.name;
  }
  // A link of that name that is no bond cannot become one.
  network::HostSnapshot host = backupHost();
  // The options and the kind are changed together, so that the dump describes a consistent bridge.
  // The answer is a conflict, not a plan to delete somebody's bridge and put a bond in its place.
  host.links[5].bond.reset();
  host.links[5].kind = "bridge";
  host.links[5].bridge = netlink::BridgeOptions{};
  auto diff = detail::diffMastersOn(src, host, bonds(r));
  ASSERT_FALSE(diff);
  EXPECT_EQ(diff.error().message, "bond0 exists and is no bond");
  EXPECT_EQ(diff.error().kind, ErrorKind::conflict);
}

TEST_F(BackupBonds, RenamedAndMissingMembers) {
  const Json doc = detail::mastersOf(backupHost(), network::MasterKind::bond);
  // eth1 is enp1s0 here, eth2 is nowhere; bond0 becomes uplink.
  const Restore r = read(document(doc, {{"eth1", "enp1s0"}, {"bond0", "uplink"}}), {"enp1s0", "eth3", "bond1"});
  // The missing member is listed without stopping the restore: bond0 is still planned below, with
  // the one member that was found.
  EXPECT_EQ(r.missing, std::vector<std::string>{"eth2"});
  network::HostSnapshot host;
  // bond1 already holds eth3 through index 11, so it adds nothing to the plan. enp1s0 has no
  // master and can join without a release first.
  host.links = {link(2, "enp1s0"), link(5, "eth3", 11), bond(11, "bond1", kBackup)};
  auto diff = detail::diffMastersOn(src, host, bonds(r));
  ASSERT_TRUE(diff) << diff.error().message;
  EXPECT_EQ(*diff, std::vector<std::string>{"make bond uplink (mode 802.3ad, miimon 100, lacp_rate fast, "
                                            "xmit_hash_policy layer3+4) with members enp1s0"});
}

// A restore makes bonds and bridges before VLANs, so the parts find each
// other's links whatever their order in the table: a VLAN on a bridge of
// the backup, a bridge whose port is a VLAN of the backup.
TEST_F(BackupBonds, LinksTheRestoreMakesAreNotMissing) {
  // eth0.20 follows its renamed parent and becomes enp1s0.20, while br0.10 and bond0.5 sit on
  // links that the same document makes. gone has no source at all, so gone.7 cannot be made either
  // and both are missing.
  const Json vlans = Json::parse(R"([
    {"name":"eth0.20","parent":"eth0","vlan_id":20,"mtu":1500,"state":"up","addresses":[]},
    {"name":"br0.10","parent":"br0","vlan_id":10,"mtu":1500,"state":"up","addresses":[]},
    {"name":"bond0.5","parent":"bond0","vlan_id":5,"mtu":1500,"state":"up","addresses":[]},
    {"name":"gone.7","parent":"gone","vlan_id":7,"mtu":1500,"state":"up","addresses":[]}])");
  const Json bridges = Json::parse(R"([{"name":"br0","ports":["eth0.20","bond0.5","gone.7"],"stp":false,"vlan_filtering":false}])");
  Json doc = Json::parse(document(detail::mastersOf(backupHost(), network::MasterKind::bond), {{"eth0", "enp1s0"}}));
  doc["vlans"] = vlans;
  doc["bridges"] = bridges;
  // Neither br0 nor bond0 is among the host's names, so they can be found only as links the
  // restore itself makes.
  const Restore r = read(doc.dump(), {"enp1s0", "eth1", "eth2", "eth3"});
  EXPECT_EQ(r.missing, (std::vector<std::string>{"gone", "gone.7"}));
  const std::any* bridge = nullptr;
  for (const auto& [p, v] : r.parts)
    if (p->name == "bridges") bridge = &v;
  ASSERT_NE(bridge, nullptr);
  // The host is empty, yet the bridge keeps two ports: which ports are usable was settled when the
  // document was read, not by this dump.
  auto diff = detail::diffMastersOn(src, network::HostSnapshot{}, *bridge);
  ASSERT_TRUE(diff) << diff.error().message;
  EXPECT_EQ(*diff, std::vector<std::string>{"make bridge br0 (stp off, vlan_filtering off) with ports enp1s0.20, bond0.5"});
}

TEST_F(BackupBonds, StrictlyRead) {
  const Json good = detail::mastersOf(backupHost(), network::MasterKind::bond);
  // Edits a copy of the valid list, so each case holds one fault. b[0] is bond0 with eth1 and
  // eth2, b[1] is bond1 with eth3.
  const auto with = [&](const std::function<void(Json&)>& edit) {
    Json b = good;
    edit(b);
    return b;
  };
  const struct {
    std::string name;
    Json bonds;
    // Compared as a prefix, which lets a case fix the path alone and leave the wording open. The
    // paths follow the edits: a copy of bond0 appended to two bonds is bonds[2], and eth2 appended
    // after eth3 is members[1].
    std::string message;
  } cases[] = {
      {"not a list", Json::object(), "bonds: expected an array"},
      {"unknown mode", with([](Json& b) { b[0]["mode"] = "fast-rr"; }),
       "bonds[0].mode: must be one of balance-rr, active-backup, balance-xor, broadcast, 802.3ad, balance-tlb, "
       "balance-alb"},
      {"bridge's list", with([](Json& b) { b[0]["ports"] = b[0]["members"]; }), "bonds[0].ports: unknown member"},
      {"no members", with([](Json& b) { b[1].erase("members"); }), "bonds[1].members: required member is missing"},
      {"bad miimon", with([](Json& b) { b[0]["miimon"] = -1; }), "bonds[0].miimon: must be between 0 and 2147483647"},
      {"bad lacp rate", with([](Json& b) { b[0]["lacp_rate"] = "quick"; }), "bonds[0].lacp_rate: must be one of slow, fast"},
      {"long name", with([](Json& b) { b[0]["name"] = "bond-of-the-uplinks"; }),
       "bonds[0].name: a link name is at most 15 bytes long, \"bond-of-the-uplinks\" has 19"},
      {"member not a name", with([](Json& b) { b[0]["members"][1] = "a/b"; }), "bonds[0].members[1]"},
      {"named twice", with([](Json& b) { b.push_back(b[0]); }), "bonds[2].name: bond0 is named twice"},
      {"member of two", with([](Json& b) { b[1]["members"].push_back("eth2"); }),
       "bonds[1].members[1]: eth2 is a member of bond0 already"},
      {"its own member", with([](Json& b) { b[1]["members"].push_back("bond1"); }),
       "bonds[1].members[1]: bond1 cannot be its own member"},
  };
  for (const auto& c : cases) {
    auto r = readRestore(src, document(c.bonds), present);
    ASSERT_FALSE(r) << c.name;
    // A document at fault is invalid, as distinct from the conflict reported when a good document
    // meets an unsuitable host.
    EXPECT_EQ(r.error().kind, ErrorKind::invalid) << c.name;
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << c.name << ": " << r.error().message;
  }
}

}  // namespace
}  // namespace corvane::backup
