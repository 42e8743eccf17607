/*
 * Reduces a reading of the kernel's links, addresses and routes to records worth keeping, and
 * compares such records with a later reading to plan the steps that lead back. Interface indexes
 * can change between the two readings, so the kept functions store link names and zero the
 * indexes, and the planners look the names up again. Nothing here changes the host: a plan is a
 * list whose order matters, and the callers carry it out step by step. The describe functions put
 * each step into the words used both for previews and for reports.
 */
#include "checkpoint/snapshot.hpp"

#include <fmt/format.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "network/masters.hpp"

namespace corvane::checkpoint {
namespace {

// The result serves one reading only, since an index may belong to another link later.
std::map<std::int32_t, std::string> namesByIndex(const std::vector<netlink::Link>& links) {
  std::map<std::int32_t, std::string> names;
  for (const auto& l : links) names.emplace(l.index, l.name);
  return names;
}

std::map<std::string, std::int32_t, std::less<>> indexByName(const std::vector<netlink::Link>& links) {
  std::map<std::string, std::int32_t, std::less<>> out;
  for (const auto& l : links) out.emplace(l.name, l.index);
  return out;
}

// An index that is not listed gives an empty name, and so does 0, which the kernel gives to no
// link. Callers take the empty name as "no such link here".
std::string nameOf(const std::map<std::int32_t, std::string>& names, std::int32_t index) {
  auto it = names.find(index);
  return it == names.end() ? std::string() : it->second;
}

// Leaves out the local, broadcast and multicast types, which the kernel sets up by itself as
// addresses come and go.
bool keptRouteType(std::uint8_t type) {
  return type == RTN_UNICAST || type == RTN_BLACKHOLE || type == RTN_UNREACHABLE || type == RTN_PROHIBIT ||
         type == RTN_THROW;
}

// Copies just the first ip.size bytes, so the unused rest of the array cannot make two equal
// addresses differ.
Bytes ipBytes(const IpAddress& ip) { return Bytes(ip.bytes.begin(), ip.bytes.begin() + ip.size); }

// An absent address becomes an empty byte string, which lets it take part in the ordering of a set
// key.
Bytes optBytes(const std::optional<IpAddress>& ip) { return ip ? ipBytes(*ip) : Bytes{}; }

// A next hop by its link's name, gateway and weight.
using HopKey = std::tuple<std::string, Bytes, std::uint8_t>;

using RouteKey = std::tuple<std::uint8_t, Bytes, std::uint8_t, Bytes, std::uint8_t, std::uint8_t, std::uint32_t,
                            std::uint32_t, Bytes, std::string, std::uint8_t, std::vector<HopKey>>;

// Identifies a route by link names instead of indexes, so it still matches after its link was made
// again under a new index. The protocol is not part of the key: the same route put in by another
// daemon counts as present. A route without a metric equals one with metric 0.
RouteKey routeKey(const std::string& link, const netlink::Route& r, const std::vector<std::string>& hopLinks) {
  std::vector<HopKey> hops;
  for (std::size_t i = 0; i < r.nextHops.size(); ++i)
    hops.emplace_back(i < hopLinks.size() ? hopLinks[i] : std::string(), r.nextHops[i].gateway, r.nextHops[i].weight);
  return {r.family,  r.dst, r.dstLen, r.src,  r.srcLen, r.tos,          r.table, r.priority.value_or(0),
          r.gateway, link,  r.type, std::move(hops)};
}

std::string ipText(const Bytes& b) {
  auto ip = IpAddress::fromBytes(b);
  if (ip) return ip->toString();
  std::string out;  // bytes of no address family, as hexadecimal
  for (std::uint8_t c : b) out += fmt::format("{:02x}", c);
  return out;
}

bool isVLAN(const LinkRecord& l) { return network::isVlanKind(l.kind); }

}  // namespace

// Leaves out the index and the flags, which may change while the address stays the same. A
// different label or broadcast address does make a different key, so planAddresses then removes
// the present address and adds the kept one.
AddressKey addressKey(const std::string& link, const netlink::Address& a) {
  return {link, a.family, ipBytes(a.local), a.prefixLen, optBytes(a.peer), optBytes(a.broadcast), a.label};
}

std::vector<LinkRecord> keptLinks(const KernelState& state) {
  std::vector<LinkRecord> out;
  const auto names = namesByIndex(state.links);
  for (const auto& l : state.links) {
    // The parent stays empty and the VLAN ID 0 for links that are not VLANs.
    LinkRecord r{l.name, l.kind, {}, 0, l.mtu, (l.flags & IFF_UP) != 0};
    if (network::isVlanKind(l.kind)) {
      // With parentElsewhere set the index is not looked up, because a link here could bear the
      // same number without being the parent.
      r.parent = l.parentElsewhere ? std::string() : nameOf(names, l.parentIndex);
      r.vlanId = l.vlanId.value_or(0);
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<AddressRecord> keptAddresses(const KernelState& state) {
  std::vector<AddressRecord> out;
  const auto names = namesByIndex(state.links);
  for (const auto& a : state.addresses) {
    std::string link = nameOf(names, a.index);
    // Timed addresses are not kept: whoever assigned them renews them, and putting one back would
    // revive a lease that may have ended.
    if (link.empty() || (a.flags & IFA_F_PERMANENT) == 0) continue;
    AddressRecord r{std::move(link), a};
    // The link's name now stands for the index; planAddresses fills in the present one.
    r.address.index = 0;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<RouteRecord> keptRoutes(const KernelState& state) {
  std::vector<RouteRecord> out;
  const auto names = namesByIndex(state.links);
  for (const auto& r : state.routes) {
    if (!network::inMainTable(r) || r.complexNextHop) continue;
    // RTPROT_BOOT is 3, so the kernel's own routes (2) and redirects (1) fall below it, while
    // static ones (4) are kept. Routes from router advertisements are left out as well, since the
    // advertisements bring them back.
    if (r.protocol < RTPROT_BOOT || r.protocol == RTPROT_RA || !keptRouteType(r.type)) continue;
    std::string link = nameOf(names, r.oif);
    // No interface at all is valid, as for a blackhole or a route with several next hops. An index
    // without a name is not: such a route could not be put back on its link.
    if (r.oif != 0 && link.empty()) continue;
    RouteRecord rr{std::move(link), r, {}};
    rr.route.oif = 0;
    // hopLinks runs parallel to nextHops, entry for entry. A single hop without a name drops the
    // whole route, since adding back the remaining hops would make a different one; a route
    // without a hop list passes.
    bool hopsNamed = true;
    for (auto& hop : rr.route.nextHops) {
      rr.hopLinks.push_back(nameOf(names, hop.oif));
      hopsNamed = hopsNamed && !rr.hopLinks.back().empty();
      hop.oif = 0;
    }
    if (hopsNamed) out.push_back(std::move(rr));
  }
  return out;
}

// Leaves the firewall, forwarding, services and boot files unset, and their participants then
// change nothing in a rollback.
Snapshot takeSnapshot(const KernelState& state, network::MetadataStore metadata) {
  Snapshot s;
  s.links = keptLinks(state);
  s.addresses = keptAddresses(state);
  s.routes = keptRoutes(state);
  s.masters = keptMasters(state);
  s.metadata = std::move(metadata);
  return s;
}

MastersRecord keptMasters(const KernelState& state) {
  MastersRecord out;
  const auto names = namesByIndex(state.links);
  for (const auto& l : state.links) {
    // The option sets mark a link as a master: it has one of them if it is a bridge or a bond.
    if (l.bridge || l.bond) {
      MasterRecord m{l.name, l.kind, l.bridge.value_or(netlink::BridgeOptions{}), l.bond.value_or(netlink::BondOptions{}),
                     (l.flags & IFF_UP) != 0};
      // The active member is held as an index, which may mean another link by the time of a
      // rollback.
      m.bond.activeIndex = 0;
      out.masters.push_back(std::move(m));
    }
    // Membership is noted for each link whose master is listed, whatever kind that master is; a
    // master that cannot be named is passed over.
    if (l.masterIndex != 0) {
      std::string master = nameOf(names, l.masterIndex);
      if (!master.empty()) out.members.push_back({l.name, std::move(master)});
    }
  }
  return out;
}

std::string describe(const MasterStep& step) {
  switch (step.kind) {
    case MasterStep::Kind::release:
      return fmt::format("release {} from its master", step.link);
    case MasterStep::Kind::deleteMaster:
      return fmt::format("delete {}", step.link);
    case MasterStep::Kind::createMaster:
      return fmt::format("create {} {}", step.record ? step.record->kind : "master", step.link);
    case MasterStep::Kind::setUp:
      return fmt::format("set {} up", step.link);
    case MasterStep::Kind::join:
      return fmt::format("add {} to {}", step.link, step.master);
  }
  return {};
}

// Matches links by name in four passes: masters to delete, members to release, masters to make,
// members to join. The create and up steps point at records inside kept, which must therefore
// outlive the plan.
std::vector<MasterStep> planMasters(const MastersRecord& kept, const std::vector<netlink::Link>& now,
                                    const std::set<std::string>& createdMasters) {
  const auto names = namesByIndex(now);
  std::map<std::string, std::string, std::less<>> keptMaster;  // member -> master
  for (const auto& m : kept.members) keptMaster.emplace(m.link, m.master);
  std::map<std::string, const MasterRecord*, std::less<>> keptByName;
  for (const auto& m : kept.masters) keptByName.emplace(m.name, &m);
  std::map<std::string, const netlink::Link*, std::less<>> current;
  for (const auto& l : now) current.emplace(l.name, &l);

  std::vector<MasterStep> releases, deletes, creates, joins;
  std::set<std::string> gone;  // masters deleted or vanished: their members are free
  for (const auto& l : now) {
    if (!(l.bridge || l.bond)) continue;
    auto it = keptByName.find(l.name);
    // A bond that now bears the name of a kept bridge is not known: it is deleted if made through
    // the API and otherwise left in place.
    const bool known = it != keptByName.end() && it->second->kind == l.kind;
    // One whose options changed is made again with those it was kept with
    // (a bond's mode cannot change while it has members).
    const bool sameOptions = known && (l.bridge ? l.bridge->stp == it->second->bridge.stp &&
                                                     l.bridge->vlanFiltering == it->second->bridge.vlanFiltering
                                               : network::sameBondOptions(*l.bond, it->second->bond));
    // A known master stays if its options match. An unknown one stays unless it was made through
    // the API, so masters set up by other means are not deleted.
    if (known ? sameOptions : !createdMasters.contains(l.name)) continue;
    deletes.push_back({MasterStep::Kind::deleteMaster, l.name, {}, nullptr});
    gone.insert(l.name);
  }
  for (const auto& l : now) {
    if (l.masterIndex == 0) continue;
    const std::string master = nameOf(names, l.masterIndex);
    // Deleting a master frees its members, so they need no release of their own.
    if (gone.contains(master)) continue;
    auto it = keptMaster.find(l.name);
    if (it != keptMaster.end() && it->second == master) continue;
    // Only links we keep, under masters we know of.
    if (!keptByName.contains(master) && !createdMasters.contains(master)) continue;
    releases.push_back({MasterStep::Kind::release, l.name, {}, nullptr});
  }
  std::vector<MasterStep> ups;
  for (const auto& m : kept.masters) {
    // Covers both vanished masters and those deleted above. If br0 was kept with STP on and now
    // has it off, the plan deletes br0, creates it, sets it up if it was up, and joins its kept
    // members again.
    if (current.contains(m.name) && !gone.contains(m.name)) continue;
    creates.push_back({MasterStep::Kind::createMaster, m.name, {}, &m});
    if (m.up) ups.push_back({MasterStep::Kind::setUp, m.name, {}, &m});
  }
  for (const auto& m : kept.members) {
    auto it = current.find(m.link);
    // A member that is gone cannot join; reporting its loss is left to the link plan.
    if (it == current.end()) continue;
    const std::string master = nameOf(names, it->second->masterIndex);
    const bool released = std::ranges::any_of(releases, [&](const MasterStep& s) { return s.link == m.link; });
    // A member already in place still has to join again if its master is in gone, because the
    // master made anew starts without members.
    if (master == m.master && !released && !gone.contains(master)) continue;
    joins.push_back({MasterStep::Kind::join, m.link, m.master, nullptr});
  }
  std::vector<MasterStep> plan;
  // Releases come before joins so that a link is free for its new master, and creates before joins
  // so that the master exists.
  for (auto* part : {&releases, &deletes, &creates, &ups, &joins}) plan.insert(plan.end(), part->begin(), part->end());
  return plan;
}

std::string describe(const Step& step) {
  const LinkRecord& l = step.link;
  switch (step.kind) {
    case Step::Kind::deleteVLAN:
      return fmt::format("delete VLAN {}", l.name);
    case Step::Kind::createVLAN:
      return fmt::format("create VLAN {} (ID {} on {}, MTU {})", l.name, l.vlanId, l.parent, l.mtu);
    case Step::Kind::recreateLink:
      return fmt::format("recreate {} {}", l.kind.empty() ? "link" : l.kind, l.name);
    case Step::Kind::setMTU:
      return fmt::format("set {} MTU {}", l.name, l.mtu);
    case Step::Kind::setState:
      return fmt::format("set {} {}", l.name, l.up ? "up" : "down");
    case Step::Kind::deleteAddress:
    case Step::Kind::addAddress: {
      const auto& a = step.address.address;
      std::string text = formatPrefix(a.local, a.prefixLen);
      if (a.peer) text += " peer " + a.peer->toString();
      return step.kind == Step::Kind::addAddress
                 ? fmt::format("add address {} to {}", text, step.address.link)
                 : fmt::format("remove address {} from {}", text, step.address.link);
    }
    case Step::Kind::deleteRoute:
    case Step::Kind::addRoute: {
      const auto& r = step.route.route;
      // A prefix length of 0 matches every destination, which is written as "default" whatever the
      // address bytes.
      std::string text = r.dstLen == 0 ? "default" : ipText(r.dst) + "/" + std::to_string(r.dstLen);
      if (!r.gateway.empty()) text += " via " + ipText(r.gateway);
      if (!step.route.link.empty()) text += " dev " + step.route.link;
      for (std::size_t i = 0; i < r.nextHops.size(); ++i) {
        const auto& hop = r.nextHops[i];
        text += " nexthop";
        if (!hop.gateway.empty()) text += " via " + ipText(hop.gateway);
        if (i < step.route.hopLinks.size()) text += " dev " + step.route.hopLinks[i];
        // The kernel holds a hop's weight less one, so a stored 0 is written as "weight 1".
        text += " weight " + std::to_string(hop.weight + 1);
      }
      if (r.priority) text += " metric " + std::to_string(*r.priority);
      return (step.kind == Step::Kind::addRoute ? "add route " : "delete route ") + text;
    }
  }
  return {};
}

// Compares by name and collects steps in separate lists, so that the final order does not depend
// on the order in which links are listed. A VLAN counts as unchanged if its ID and its parent's
// name are as kept.
std::vector<Step> planLinks(const Snapshot& snap, const std::vector<netlink::Link>& now,
                            const std::set<std::string>& createdVLANs) {
  const auto names = namesByIndex(now);
  std::map<std::string, const netlink::Link*, std::less<>> current;
  for (const auto& l : now) current.emplace(l.name, &l);
  std::map<std::string, const LinkRecord*, std::less<>> kept;
  for (const auto& l : snap.links) kept.emplace(l.name, &l);

  std::vector<Step> deletes, creates, mtus, vlanMtus, states, vlanStates;
  std::set<std::string> recreated;
  for (const auto& l : now) {
    // VLANs made by other means are left alone, even if the snapshot does not know them.
    if (!network::isVlanKind(l.kind) || !createdVLANs.contains(l.name)) continue;
    auto it = kept.find(l.name);
    const bool same = it != kept.end() && isVLAN(*it->second) && it->second->vlanId == l.vlanId.value_or(0) &&
                      it->second->parent == nameOf(names, l.parentIndex);
    if (same) continue;
    deletes.push_back({Step::Kind::deleteVLAN, LinkRecord{l.name, l.kind, {}, 0, 0, false}, {}, {}});
    // The name was kept but now stands for a different VLAN. It is noted so that the pass below
    // plans a creation and does not compare MTU and state with the link about to be deleted.
    if (it != kept.end()) recreated.insert(l.name);
  }
  for (const auto& s : snap.links) {
    auto it = current.find(s.name);
    if (it == current.end() || recreated.contains(s.name)) {
      // Only VLANs can be made again; any other link that vanished stays
      // gone, and the rollback says so.
      if (isVLAN(s)) {
        creates.push_back({Step::Kind::createVLAN, s, {}, {}});
        // A separate state step is planned just for a VLAN kept up; the creation itself carries no
        // state.
        if (s.up) vlanStates.push_back({Step::Kind::setState, s, {}, {}});
      } else if (snap.masters && (s.kind == "bridge" || s.kind == "bond")) {
        // Made again, with their members, by the masters' own plan.
      } else {
        creates.push_back({Step::Kind::recreateLink, s, {}, {}});
      }
      continue;
    }
    const netlink::Link& l = *it->second;
    // For a parent eth0 kept at 9000 and now at 1500 with a VLAN in the same state, eth0 goes to
    // mtus and the VLAN to vlanMtus, so the parent is raised first.
    if (l.mtu != s.mtu) (isVLAN(s) ? vlanMtus : mtus).push_back({Step::Kind::setMTU, s, {}, {}});
    if (((l.flags & IFF_UP) != 0) != s.up)
      (isVLAN(s) ? vlanStates : states).push_back({Step::Kind::setState, s, {}, {}});
  }
  std::vector<Step> plan;
  // A VLAN's MTU may not exceed its parent's: parents get theirs back
  // before VLANs are made again or set.
  for (auto* part : {&deletes, &mtus, &creates, &vlanMtus, &states, &vlanStates})
    plan.insert(plan.end(), part->begin(), part->end());
  return plan;
}

std::vector<Step> planAddresses(const Snapshot& snap, const KernelState& now) {
  const auto names = namesByIndex(now.links);
  const auto indexes = indexByName(now.links);
  // Addresses on a link the snapshot does not know are never removed, as nothing tells what that
  // link should hold.
  std::set<std::string> links;
  for (const auto& l : snap.links) links.insert(l.name);
  std::set<AddressKey> wanted, present;
  for (const auto& a : snap.addresses) wanted.insert(addressKey(a.link, a.address));

  std::vector<Step> removes, adds;
  for (const auto& a : now.addresses) {
    std::string link = nameOf(names, a.index);
    AddressKey key = addressKey(link, a);
    // Noted before the filters below, so a kept address that is there now as a timed one is not
    // added a second time.
    present.insert(key);
    if (!links.contains(link) || wanted.contains(key)) continue;
    // Timed addresses (SLAAC, DHCP) and the kernel's own link-local ones are
    // not ours to take away; timed ones were never kept either.
    if ((a.flags & IFA_F_PERMANENT) == 0 || network::isKernelLinkLocal(a)) continue;
    removes.push_back({Step::Kind::deleteAddress, {}, AddressRecord{link, a}, {}});
  }
  for (const auto& a : snap.addresses) {
    if (present.contains(addressKey(a.link, a.address))) continue;
    AddressRecord r = a;
    auto it = indexes.find(a.link);
    // Index 0 tells the caller that the link is gone; the step is planned all the same so that the
    // report shows the address as not restored.
    r.address.index = it == indexes.end() ? 0 : it->second;
    adds.push_back({Step::Kind::addAddress, {}, std::move(r), {}});
  }
  // Removals come first, so an address whose label alone changed is taken away before it is added
  // in its kept form.
  removes.insert(removes.end(), adds.begin(), adds.end());
  return removes;
}

// Deletes static routes of the main table that the snapshot does not hold, and adds the kept ones
// that are missing. Routes of other protocols added since, such as a routing daemon's, stay.
std::vector<Step> planRoutes(const Snapshot& snap, const KernelState& now) {
  const auto names = namesByIndex(now.links);
  const auto indexes = indexByName(now.links);
  std::set<RouteKey> present, kept;
  for (const auto& r : snap.routes) kept.insert(routeKey(r.link, r.route, r.hopLinks));
  std::vector<Step> deletes;
  for (const auto& r : now.routes) {
    std::vector<std::string> hopLinks;
    for (const auto& hop : r.nextHops) hopLinks.push_back(nameOf(names, hop.oif));
    RouteKey key = routeKey(nameOf(names, r.oif), r, hopLinks);
    // Only a route the snapshot could have kept can be told new.
    if (r.protocol == RTPROT_STATIC && network::inMainTable(r) && !r.complexNextHop && keptRouteType(r.type) &&
        !kept.contains(key))
      deletes.push_back({Step::Kind::deleteRoute, {}, {}, RouteRecord{nameOf(names, r.oif), r, hopLinks}});
    else
      present.insert(std::move(key));
  }
  const auto indexOf = [&](const std::string& link) {
    auto it = indexes.find(link);
    // Gives 0 for a name without a link, which the caller takes as a failed step.
    return it == indexes.end() ? 0 : it->second;
  };
  std::vector<Step> adds;
  for (const auto& r : snap.routes) {
    if (present.contains(routeKey(r.link, r.route, r.hopLinks))) continue;
    RouteRecord rr = r;
    // A route kept without a link is left at 0, which here means that it needs none.
    if (!r.link.empty()) rr.route.oif = indexOf(r.link);
    for (std::size_t i = 0; i < rr.route.nextHops.size() && i < r.hopLinks.size(); ++i)
      rr.route.nextHops[i].oif = indexOf(r.hopLinks[i]);
    adds.push_back({Step::Kind::addRoute, {}, {}, std::move(rr)});
  }
  // Deleting first clears the way for a kept route with the same destination and metric, which the
  // kernel could otherwise refuse as already existing.
  deletes.insert(deletes.end(), adds.begin(), adds.end());
  return deletes;
}

}  // namespace corvane::checkpoint
