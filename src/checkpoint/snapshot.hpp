#pragma once
// What a checkpoint keeps and how it is put back: the snapshot's records,
// their file form, and the restore plans computed from the snapshot and the
// kernel's present state. Pure: no socket, no file.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.hpp"
#include "firewall/saved.hpp"
#include "forwarding/state.hpp"
#include "netlink/address.hpp"
#include "netlink/link.hpp"
#include "netlink/route.hpp"
#include "network/host.hpp"
#include "network/metadata.hpp"

namespace corvane::checkpoint {

struct LinkRecord {
  std::string name;
  std::string kind;    // IFLA_INFO_KIND, empty for plain devices
  std::string parent;  // the parent link's name, VLANs only
  std::uint16_t vlanId = 0;
  std::uint32_t mtu = 0;
  bool up = false;  // administrative state (IFF_UP)
};

// A bridge or a bond as kept: made again with these options when it
// vanished.
struct MasterRecord {
  std::string name;
  std::string kind;  // "bridge" or "bond"
  netlink::BridgeOptions bridge;
  netlink::BondOptions bond;  // activeIndex unused
  bool up = false;
};

// Which link belonged to which bridge or bond.
struct MembershipRecord {
  std::string link;
  std::string master;
};

struct MastersRecord {
  std::vector<MasterRecord> masters;
  std::vector<MembershipRecord> members;
};

// Addresses and routes name their link: a recreated VLAN has a new index.
struct AddressRecord {
  std::string link;
  netlink::Address address;  // index unused
};

struct RouteRecord {
  std::string link;            // empty for a route without an output link
  netlink::Route route;  // oif and the next hops' oifs unused
  std::vector<std::string> hopLinks;  // each next hop's link, in route.nextHops' order
};

// The firewall as a checkpoint keeps it.
struct FirewallRecord {
  std::optional<firewall::Saved> applied;  // nullopt: none had been applied
};

// One file a save for boot may write, as it was: none when it did not exist.
struct KeptFile {
  std::string path;
  std::optional<std::string> text;
};

struct Snapshot {
  std::vector<LinkRecord> links;
  // Bridges, bonds and their members; absent in files of older versions: a
  // rollback then leaves them alone.
  std::optional<MastersRecord> masters;
  std::vector<AddressRecord> addresses;
  std::vector<RouteRecord> routes;
  network::MetadataStore metadata;
  // Absent when taken without a firewall (and in files of older versions):
  // a rollback then leaves the firewall alone.
  std::optional<FirewallRecord> firewall;
  // The forwarding switches; absent when taken without them (and in files
  // of older versions): a rollback then leaves them alone.
  std::optional<forwarding::Forwarding> forwarding;
  // The DHCP and DNS configuration in its own JSON form; absent when taken
  // without the service (and in older files): a rollback leaves it alone.
  std::optional<std::string> services;
  // The files a save for boot writes; absent when taken without them (and
  // in older files): a rollback leaves them alone.
  std::optional<std::vector<KeptFile>> bootFiles;
};

// The kernel's state as one reading of the host returns it.
using KernelState = network::HostSnapshot;

// Keeps what a rollback can and should put back: every link; addresses the
// kernel holds for good, IPv6 link-local ones too (not SLAAC's or other
// timed ones); main-table routes that the kernel does not make by itself
// for an address or a router advertisement, with next hops a request can
// express (one, or several each with a gateway and a weight).
Snapshot takeSnapshot(const KernelState& state, network::MetadataStore metadata);
// Its three kernel parts, each as takeSnapshot keeps it.
std::vector<LinkRecord> keptLinks(const KernelState& state);
std::vector<AddressRecord> keptAddresses(const KernelState& state);
std::vector<RouteRecord> keptRoutes(const KernelState& state);
MastersRecord keptMasters(const KernelState& state);

// What tells two addresses of a link apart: the same key is the same
// address, whatever its flags or lifetimes.
using Bytes = std::vector<std::uint8_t>;
using AddressKey = std::tuple<std::string, std::uint8_t, Bytes, std::uint8_t, Bytes, Bytes, std::string>;
AddressKey addressKey(const std::string& link, const netlink::Address& a);

// An open checkpoint as it is kept in the run directory.
struct OpenCheckpoint {
  std::string id;
  std::chrono::system_clock::time_point created, expires;
  int timeout = 0;  // seconds, as last asked for
  Snapshot snapshot;
  // VLANs made through the API since the snapshot: the only new links a
  // rollback deletes.
  std::set<std::string> createdVLANs;
  // Bridges and bonds made through the API since the snapshot: the only
  // masters a rollback deletes.
  std::set<std::string> createdMasters;
};

std::string serializeCheckpoint(const OpenCheckpoint& c);
Result<OpenCheckpoint> parseCheckpoint(std::string_view text);

// RFC 3339 in UTC with whole seconds: "2026-12-16T09:04:05Z".
std::string formatTime(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> parseTime(std::string_view text);

// One change of a rollback.
struct Step {
  // recreateLink: a vanished link of a kind that cannot be made again (only
  // VLANs can); planned so that the rollback names it as failed.
  enum class Kind {
    deleteVLAN,
    createVLAN,
    recreateLink,
    setMTU,
    setState,
    deleteAddress,
    addAddress,
    deleteRoute,
    addRoute
  };
  Kind kind;
  LinkRecord link;        // deleteVLAN (name), createVLAN, recreateLink, setMTU, setState
  AddressRecord address;  // deleteAddress, addAddress
  RouteRecord route;      // deleteRoute (oif as now), addRoute
};

// How a step reads in the rollback's report: "set r0 up", "add address
// 10.9.0.1/24 to r0", "add route default via 10.9.1.2 dev r1".
std::string describe(const Step& step);

// The plans run in this order, each over a fresh dump, since each phase
// changes what the next finds: links come and go and are set (parents'
// MTUs before VLANs are made again, VLANs after the links below them), addresses that went missing are added
// back after new ones are removed, and routes that went missing are added last,
// after new static routes (protocol static: what the API adds, never the
// kernel's, a DHCP client's or ifupdown's own) are deleted.
std::vector<Step> planLinks(const Snapshot& snap, const std::vector<netlink::Link>& now,
                            const std::set<std::string>& createdVLANs);
// Bridges and bonds: members that moved released, masters made since
// deleted, vanished ones made again, then members joined as kept.
struct MasterStep {
  enum class Kind { release, deleteMaster, createMaster, setUp, join };
  Kind kind;
  std::string link;    // release, join: the member; else the master
  std::string master;  // join
  const MasterRecord* record = nullptr;  // createMaster, setUp
};
std::string describe(const MasterStep& step);
std::vector<MasterStep> planMasters(const MastersRecord& kept, const std::vector<netlink::Link>& now,
                                    const std::set<std::string>& createdMasters);

std::vector<Step> planAddresses(const Snapshot& snap, const KernelState& now);
std::vector<Step> planRoutes(const Snapshot& snap, const KernelState& now);

}  // namespace corvane::checkpoint
