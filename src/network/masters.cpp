/*
 * Turns JSON bodies for bridges and bonds into requests, and checks those requests against a dump
 * of the host's links and addresses. A decoded BondRequest still holds names, which bondOptions
 * turns into the numbers of netlink::BondOptions. planMembership compares the wanted member list
 * with the dump and returns the links that join and leave, and movedAddress rewrites one address
 * for its new master. Nothing here changes a link or keeps state between calls: results are values
 * or refusals, and they are only as fresh as the dump passed in.
 */
#include "network/masters.hpp"

#include <fmt/format.h>
#include <linux/if.h>
#include <linux/if_bonding.h>

#include <algorithm>
#include <set>

#include "common/quote.hpp"
#include "common/strict_json.hpp"
#include "network/host.hpp"

namespace corvane::network {
namespace {

// IFNAMSIZ less its zero byte.
constexpr std::size_t kMaxLinkName = 15;

// The position in the table is the number: with kLacpRates, 1 gives "fast", while 7 lies past the
// end and gives "7".
std::string nameOrNumber(std::span<const std::string_view> table, std::uint8_t v) {
  return v < table.size() ? std::string(table[v]) : std::to_string(v);
}

// Order and duplicates are kept, so that planMembership can name the entry at fault by its
// position.
std::vector<std::string> nameList(strict::Value v) {
  std::vector<std::string> out;
  for (const strict::Value& item : v.array()) out.push_back(item.string());
  return out;
}

// Compares an address the way the kernel would find it again: family and
// bytes, IPv4-mapped taken as IPv4.
bool sameIp(const IpAddress& a, const IpAddress& b) {
  if (a.isV4() && b.isV4()) return a.v4() == b.v4();
  return a.size == b.size && a.bytes == b.bytes;
}

// The result points into addresses, so it lasts only as long as that storage. The same IP on
// another link does not count, since the index must match too.
const netlink::Address* holding(std::span<const netlink::Address> addresses, std::int32_t index,
                                const IpAddress& ip) {
  for (const auto& a : addresses)
    if (a.index == index && sameIp(a.local, ip)) return &a;
  return nullptr;
}

}  // namespace

std::string_view masterKindName(MasterKind k) { return k == MasterKind::bridge ? "bridge" : "bond"; }
std::string_view memberListName(MasterKind k) { return k == MasterKind::bridge ? "ports" : "members"; }

std::string bondModeName(std::uint8_t mode) { return nameOrNumber(kBondModes, mode); }
std::string lacpRateName(std::uint8_t rate) { return nameOrNumber(kLacpRates, rate); }
std::string xmitHashPolicyName(std::uint8_t policy) { return nameOrNumber(kXmitHashPolicies, policy); }

// Options the mode makes no use of are ignored: two active-backup bonds that differ only in
// lacpRate count as the same. Once the first test has passed, a's mode stands for both.
bool sameBondOptions(const netlink::BondOptions& a, const netlink::BondOptions& b) {
  if (a.mode != b.mode || a.miimon != b.miimon) return false;
  const bool lacp = a.mode == BOND_MODE_8023AD;
  const bool hashes = lacp || a.mode == BOND_MODE_XOR || a.mode == BOND_MODE_TLB || a.mode == BOND_MODE_ALB;
  return (!lacp || a.lacpRate == b.lacpRate) && (!hashes || a.xmitHashPolicy == b.xmitHashPolicy);
}

Result<BridgeRequest> decodeBridgeRequest(std::string_view body) {
  return strict::decode<BridgeRequest>(body, [](strict::Value root) {
    BridgeRequest req;
    strict::Object o = root.object();
    req.Name = o.required("name").string();
    if (auto v = o.optional("ports")) req.Ports = nameList(*v);
    if (auto v = o.optional("stp")) req.STP = v->boolean();
    if (auto v = o.optional("vlan_filtering")) req.VlanFiltering = v->boolean();
    if (auto v = o.optional("move_addresses")) req.MoveAddresses = v->boolean();
    o.finish();
    return req;
  });
}

Result<BondRequest> decodeBondRequest(std::string_view body) {
  return strict::decode<BondRequest>(body, [](strict::Value root) {
    BondRequest req;
    strict::Object o = root.object();
    req.Name = o.required("name").string();
    strict::Value mode = o.required("mode");
    // The index counts within kBondModesOffered and is not the driver's number: "802.3ad" is 1
    // here but 4 in kBondModes. That is why the request keeps the text.
    if (auto i = mode.oneOf(kBondModesOffered)) req.Mode = kBondModesOffered[*i];
    if (auto v = o.optional("members")) req.Members = nameList(*v);
    if (auto v = o.optional("miimon")) req.MIIMon = v->integer(0, kMaxMIIMon);
    if (auto v = o.optional("lacp_rate")) {
      if (auto i = v->oneOf(kLacpRates)) req.LACPRate = kLacpRates[*i];
      // Relies on the mode having been decoded above. bondOptions does not test this pairing
      // again, nor the one for xmit_hash_policy below.
      if (req.Mode != "802.3ad") v->fail("only for mode 802.3ad");
    }
    if (auto v = o.optional("xmit_hash_policy")) {
      if (auto i = v->oneOf(kXmitHashPolicies)) req.XmitHashPolicy = kXmitHashPolicies[*i];
      if (req.Mode == "active-backup") v->fail("not for mode active-backup, which sends on one member");
    }
    if (auto v = o.optional("move_addresses")) req.MoveAddresses = v->boolean();
    o.finish();
    return req;
  });
}

// The list is required here, though optional when a bridge or bond is made, because it replaces
// the whole membership: an empty array asks for every member to leave.
Result<MembersRequest> decodeMembersRequest(std::string_view body, std::string_view key) {
  return strict::decode<MembersRequest>(body, [key](strict::Value root) {
    MembersRequest req;
    strict::Object o = root.object();
    req.Members = nameList(o.required(key));
    if (auto v = o.optional("move_addresses")) req.MoveAddresses = v->boolean();
    o.finish();
    return req;
  });
}

// Looks names up in the full kBondModes, whose order is the driver's numbering, so "802.3ad"
// becomes 4, the value of BOND_MODE_8023AD.
Result<netlink::BondOptions> bondOptions(const BondRequest& req) {
  netlink::BondOptions o;
  auto mode = std::ranges::find(kBondModes, req.Mode);
  if (mode == kBondModes.end())
    return refuse(ErrorKind::invalid, "mode: unknown bonding mode " + goQuote(req.Mode));
  o.mode = static_cast<std::uint8_t>(mode - kBondModes.begin());
  // Must come before the cast to unsigned, which would turn -1 into 4294967295.
  if (req.MIIMon < 0 || req.MIIMon > kMaxMIIMon)
    return refuse(ErrorKind::invalid, fmt::format("miimon: must be between 0 and {}", kMaxMIIMon));
  o.miimon = static_cast<std::uint32_t>(req.MIIMon);
  // Empty means the request did not give it, and the field keeps the value netlink::BondOptions
  // starts with.
  if (!req.LACPRate.empty()) {
    auto rate = std::ranges::find(kLacpRates, req.LACPRate);
    if (rate == kLacpRates.end()) return refuse(ErrorKind::invalid, "lacp_rate: must be one of slow, fast");
    o.lacpRate = static_cast<std::uint8_t>(rate - kLacpRates.begin());
  }
  if (!req.XmitHashPolicy.empty()) {
    auto policy = std::ranges::find(kXmitHashPolicies, req.XmitHashPolicy);
    if (policy == kXmitHashPolicies.end())
      return refuse(ErrorKind::invalid, "xmit_hash_policy: unknown policy " + goQuote(req.XmitHashPolicy));
    o.xmitHashPolicy = static_cast<std::uint8_t>(policy - kXmitHashPolicies.begin());
  }
  return o;
}

Result<void> checkLinkName(std::string_view name) {
  if (name.empty()) return refuse(ErrorKind::invalid, "name: must not be empty");
  if (name.size() > kMaxLinkName)
    return refuse(ErrorKind::invalid, fmt::format("name: a link name is at most {} bytes long, {} has {}",
                                                  kMaxLinkName, goQuote(name), name.size()));
  if (name == "." || name == "..") return refuse(ErrorKind::invalid, "name: must not be . or ..");
  // The kernel's dev_valid_name(): no "/", ":" or white space.
  for (unsigned char c : name) {
    // The unsigned type matters: bytes from 0x80 up, as in UTF-8 names, stay above the space and
    // pass, where a signed char would make them negative and refuse them.
    if (c == '/' || c == ':' || c <= ' ' || c == 0x7f)
      return refuse(ErrorKind::invalid,
                    "name: must not hold \"/\", \":\", white space or control characters");
  }
  return {};
}

// Stops at the first entry refused, in list order. With eth0 and eth1 as members and [eth1, eth2]
// wanted, eth1 stays and is in neither list, eth2 joins and eth0 leaves.
Result<MembershipPlan> planMembership(std::span<const netlink::Link> links,
                                      std::span<const netlink::Address> addresses,
                                      const netlink::Link* master, std::span<const std::string> wanted,
                                      std::string_view listName, const Origin& origin) {
  auto byName = [&](std::string_view name) -> const netlink::Link* {
    auto it = std::ranges::find_if(links, [&](const netlink::Link& l) { return l.name == name; });
    return it == links.end() ? nullptr : &*it;
  };
  MembershipPlan plan;
  // Holds views into wanted's strings. It fills before any entry is skipped, because the search
  // for leaving links below needs the staying members in it as well.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const std::string& name = wanted[i];
    const std::string at = fmt::format("{}[{}]", listName, i);
    if (!seen.insert(name).second)
      return refuse(ErrorKind::invalid, at + ": " + goQuote(name) + " is listed twice");
    const netlink::Link* l = byName(name);
    if (l == nullptr) return refuse(ErrorKind::invalid, at + ": no link named " + goQuote(name));
    if (master != nullptr && l->index == master->index)
      return refuse(ErrorKind::invalid, at + ": " + goQuote(name) + " cannot be a member of itself");
    if ((l->flags & IFF_LOOPBACK) != 0)
      return refuse(ErrorKind::invalid, at + ": the loopback link cannot be a member");
    // Must precede the test for another master, or a member that simply stays would be refused as
    // a conflict.
    if (master != nullptr && l->masterIndex == master->index) continue;
    // Index 0 means no master. While the master is still being made, any master at all is a
    // conflict.
    if (l->masterIndex != 0) {
      std::string other;
      for (const auto& m : links)
        if (m.index == l->masterIndex) other = m.name;
      return refuse(ErrorKind::conflict, at + ": " + goQuote(name) + " already has a master (" +
                                             (other.empty() ? "?" : other) + ")");
    }
    // Link and addresses are copied, so the plan does not depend on the dump's lifetime.
    Joining j{*l, {}};
    for (const auto& a : addresses)
      if (a.index == l->index && !isLinkLocal(a.local)) j.addresses.push_back(a);
    if (origin.local) {
      // Searches the whole dump rather than j.addresses, so a request that came in on a link-local
      // address is caught too. The refusal holds whether or not addresses are to be moved.
      if (const auto* a = holding(addresses, l->index, *origin.local))
        return refuse(
            ErrorKind::invalid,
            fmt::format("{}: {} carries {}, the address this request came in on; making it a member "
                        "would cut this connection off",
                        at, goQuote(name), formatPrefix(a->local, a->prefixLen)));
    }
    plan.join.push_back(std::move(j));
  }
  // A master still being made has no members that could leave.
  if (master != nullptr) {
    for (const auto& l : links) {
      if (l.masterIndex != master->index || seen.contains(l.name)) continue;
      plan.leave.push_back(l);
    }
    // Which port the request came through cannot be told from here: only a
    // master left with no port at all is sure to cut it off.
    if (origin.local && wanted.empty() && !plan.leave.empty() &&
        holding(addresses, master->index, *origin.local))
      return refuse(ErrorKind::invalid,
                    fmt::format("{}: {} carries {}, the address this request came in on; taking away all its "
                                "members would cut this connection off",
                                listName, goQuote(master->name), origin.local->toString()));
  }
  return plan;
}

// Looks only at addresses on the master itself. Without a known local address nothing is refused.
Result<void> checkDeletion(const netlink::Link& master, std::span<const netlink::Address> addresses,
                           const Origin& origin) {
  if (!origin.local) return {};
  if (const auto* a = holding(addresses, master.index, *origin.local))
    return refuse(
        ErrorKind::invalid,
        fmt::format("{} carries {}, the address this request came in on; deleting it would cut this "
                    "connection off",
                    goQuote(master.name), formatPrefix(a->local, a->prefixLen)));
  return {};
}

// Moving from eth0 to br0, the label "eth0" becomes "br0" and "eth0:1" becomes "br0:1". The colon
// in the prefix test keeps "eth01" from being taken for an alias of eth0; such a label, or an
// empty one, stays as it is.
netlink::Address movedAddress(const netlink::Address& a, std::string_view member, std::string_view master,
                              std::int32_t masterIndex) {
  netlink::Address out = a;
  out.index = masterIndex;
  if (out.label == member) {
    out.label = std::string(master);
  } else if (out.label.starts_with(std::string(member) + ":")) {
    // The rest keeps its colon. With a 15-byte master name even ":1" makes 17 bytes, so the alias
    // part is dropped.
    std::string rest = out.label.substr(member.size());
    out.label = std::string(master) + rest;
    // An alias label must stay within the kernel's 15 bytes.
    if (out.label.size() > kMaxLinkName) out.label = std::string(master);
  }
  return out;
}

}  // namespace corvane::network
