#pragma once
// Bridges and bonds: the requests that make and change them, the bonding
// option names, and the pure check of a membership change against the host
// as dumped (which links join, which leave, whose addresses travel, and
// whether the change would cut off the request that asked for it).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/ip.hpp"
#include "netlink/address.hpp"
#include "netlink/link.hpp"
#include "network/types.hpp"

namespace corvane::network {

enum class MasterKind { bridge, bond };
std::string_view masterKindName(MasterKind k);  // "bridge", "bond"
// The member list's JSON name: "ports" for a bridge, "members" for a bond.
std::string_view memberListName(MasterKind k);

struct BridgeRequest {
  std::string Name;                // "name"
  std::vector<std::string> Ports;  // "ports"
  bool STP = false;                // "stp"
  bool VlanFiltering = false;      // "vlan_filtering"
  bool MoveAddresses = false;      // "move_addresses"
};

struct BondRequest {
  std::string Name;                  // "name"
  std::string Mode;                  // "mode"
  std::vector<std::string> Members;  // "members"
  std::int64_t MIIMon = 100;         // "miimon", ms
  std::string LACPRate;              // "lacp_rate", 802.3ad only
  std::string XmitHashPolicy;        // "xmit_hash_policy"
  bool MoveAddresses = false;        // "move_addresses"
};

// PUT of the member list: the whole list wanted.
struct MembersRequest {
  std::vector<std::string> Members;
  bool MoveAddresses = false;
};

// The bonding driver's names and numbers, in one table each.
inline constexpr std::array<std::string_view, 7> kBondModes = {
    "balance-rr", "active-backup", "balance-xor", "broadcast", "802.3ad", "balance-tlb", "balance-alb"};
// The modes a request may ask for.
inline constexpr std::array<std::string_view, 5> kBondModesOffered = {
    "active-backup", "802.3ad", "balance-xor", "balance-alb", "balance-tlb"};
inline constexpr std::array<std::string_view, 2> kLacpRates = {"slow", "fast"};
inline constexpr std::array<std::string_view, 6> kXmitHashPolicies = {"layer2",   "layer3+4", "layer2+3",
                                                                      "encap2+3", "encap3+4", "vlan+srcmac"};
// Text of a number, or the number in decimal for one we do not know.
std::string bondModeName(std::uint8_t mode);
std::string lacpRateName(std::uint8_t rate);
std::string xmitHashPolicyName(std::uint8_t policy);

// Whether two bonds act alike: the options the driver takes for the mode
// (see netlink::buildCreateBond), the active member aside.
bool sameBondOptions(const netlink::BondOptions& a, const netlink::BondOptions& b);

// The longest miimon a request may ask for (the driver takes any int; a
// minute between checks is no failover any more).
inline constexpr std::int64_t kMaxMIIMon = 60000;

// Strict bodies: 400 texts name the member ("members[1]: expected a string").
Result<BridgeRequest> decodeBridgeRequest(std::string_view body);
Result<BondRequest> decodeBondRequest(std::string_view body);
// key is "ports" or "members".
Result<MembersRequest> decodeMembersRequest(std::string_view body, std::string_view key);

// The options the kernel is asked for; an error names the member at fault.
Result<netlink::BondOptions> bondOptions(const BondRequest& req);

// A link name the kernel takes: 1 to 15 bytes, no "/", ":", white space,
// and not "." or "..".
Result<void> checkLinkName(std::string_view name);

// One link that joins and the addresses it holds now (IPv6 link-local ones
// left out: they belong to their link, and the master has its own).
struct Joining {
  netlink::Link link;
  std::vector<netlink::Address> addresses;
};

struct MembershipPlan {
  std::vector<Joining> join;
  std::vector<netlink::Link> leave;
};

// What a request came in on: the local address of its connection, when it
// is an IP address.
struct Origin {
  std::optional<IpAddress> local;
};

// Checks the wanted member list of master (absent while it is being made)
// against the host: every name a link, once; none the master itself; none
// with another master (conflict); and no change that takes away the link
// or the address the request arrived on. listName names the request's
// member in errors.
Result<MembershipPlan> planMembership(std::span<const netlink::Link> links,
                                      std::span<const netlink::Address> addresses,
                                      const netlink::Link* master, std::span<const std::string> wanted,
                                      std::string_view listName, const Origin& origin);

// Deleting master: refused when the request arrived on its address.
Result<void> checkDeletion(const netlink::Link& master, std::span<const netlink::Address> addresses,
                           const Origin& origin);

// A joining member's addresses as the answer names them, and whether they
// went to the master.
struct MemberAddresses {
  std::string member;
  std::vector<std::string> addresses;  // "10.0.0.2/24"
  bool moved = false;
};

struct MasterChange {
  InterfaceInfo record;                    // the master's, after the change
  std::vector<MemberAddresses> addresses;  // of the members that joined
  std::vector<std::string> released;       // members that left
};

// An address of a member as it should sit on its master: the same, with the
// label (member's name, or member's name and ":...") moved to the master.
netlink::Address movedAddress(const netlink::Address& a, std::string_view member, std::string_view master,
                              std::int32_t masterIndex);

}  // namespace corvane::network
