// Bridges and bonds through the network manager: made, their members
// changed, deleted; the checks live in network/masters.
#include <fmt/format.h>
#include <linux/if.h>

#include <algorithm>
#include <cerrno>

#include "common/quote.hpp"
#include "network/host.hpp"
#include "network/manager.hpp"

namespace corvane::network {
namespace {

// The pointer aims into host.links, so it is good only while that snapshot lives and its list is
// unchanged; null means no link has the name.
const netlink::Link* findLink(const HostSnapshot& host, std::string_view name) {
  auto it = std::ranges::find_if(host.links, [&](const netlink::Link& l) { return l.name == name; });
  return it == host.links.end() ? nullptr : &*it;
}

// Either dump failing is an error here, whereas the inventory accepts a failed address dump:
// membership plans and deletion checks read the addresses, and an empty list would look like a
// host without any.
Result<HostSnapshot> readLinksAndAddresses(netlink::Client& nl) {
  HostSnapshot host = ReadHost(nl, {kHostLinks | kHostAddresses});
  if (const auto* f = host.firstFailure())
    return std::unexpected(wrap("failed to list " + std::string(f->part), f->error));
  return host;
}

// Compares the kind the kernel reported for the link, so a link's name never decides what it is
// taken for.
bool isKind(const netlink::Link& l, MasterKind kind) { return l.kind == masterKindName(kind); }

// The host, and where in its links the bridge or bond of that name is.
struct MasterOnHost {
  HostSnapshot host;
  // A position instead of a pointer, so the struct can be moved or copied along with its snapshot
  // and master() still finds the link in its own list.
  std::size_t at = 0;
  const netlink::Link& master() const { return host.links[at]; }
};

// Tells apart a name that no link has (notFound) from a link of another kind (invalid), so a
// caller that gets a result holds a master of the kind it asked for.
Result<MasterOnHost> readMaster(netlink::Client& nl, MasterKind kind, std::string_view name) {
  auto host = readLinksAndAddresses(nl);
  if (!host) return std::unexpected(host.error());
  const netlink::Link* master = findLink(*host, name);
  if (master == nullptr)
    return refuse(ErrorKind::notFound, fmt::format("interface {} not found", goQuote(name)));
  if (!isKind(*master, kind))
    return refuse(ErrorKind::invalid, fmt::format("interface {} is not a {}", goQuote(name), masterKindName(kind)));
  // Worked out before the snapshot is moved from in the return below; master points into that
  // list, so the difference is its index, 2 for the third link.
  const auto at = static_cast<std::size_t>(master - host->links.data());
  return MasterOnHost{std::move(*host), at};
}

// Puts the kernel's words first, then the step: a message "busy" while setting br0 up reads "busy
// (setting br0 up)". The code is kept for callers that test it, and only the two permission codes
// add the capability hint.
Error kernelRefused(std::string_view doing, const Error& e) {
  std::string text = e.message + " (" + std::string(doing) + ")";
  if (e.code == EPERM || e.code == EACCES) text += "; changing links needs the CAP_NET_ADMIN capability";
  return Error{std::move(text), e.code, ErrorKind::failed};
}

}  // namespace

Result<MasterChange> Manager::CreateBridge(const BridgeRequest& req, const Origin& origin) {
  const netlink::BridgeOptions o{req.STP, req.VlanFiltering};
  return createMaster(MasterKind::bridge, req.Name, &o, nullptr, req.Ports, req.MoveAddresses, origin);
}

Result<MasterChange> Manager::CreateBond(const BondRequest& req, const Origin& origin) {
  // Options that cannot be turned into a bond's end the request here, before the kernel is asked
  // for anything. The result stays alive for the whole call below, which takes a pointer into it.
  auto o = bondOptions(req);
  if (!o) return std::unexpected(o.error());
  return createMaster(MasterKind::bond, req.Name, nullptr, &*o, req.Members, req.MoveAddresses, origin);
}

// Exactly one of bridge and bond must be set and must agree with kind: a null bridge means bond is
// dereferenced. All checks and the membership plan come before the creation, so a refused request
// leaves nothing to undo.
Result<MasterChange> Manager::createMaster(MasterKind kind, std::string_view name,
                                           const netlink::BridgeOptions* bridge,
                                           const netlink::BondOptions* bond,
                                           std::span<const std::string> members, bool move,
                                           const Origin& origin) {
  // Counts a change on every way out, failures included, since a failed run may already have
  // altered links.
  const ChangeScope scope{*this};
  if (auto r = checkLinkName(name); !r) return std::unexpected(r.error());
  auto host = readLinksAndAddresses(nl_);
  if (!host) return std::unexpected(host.error());
  if (findLink(*host, name) != nullptr)
    return refuse(ErrorKind::conflict, fmt::format("interface {} already exists", goQuote(name)));
  // The null stands for the master, which does not exist yet, so the plan is made from the member
  // list and the host alone.
  auto plan = planMembership(host->links, host->addresses, nullptr, members, memberListName(kind), origin);
  if (!plan) return std::unexpected(plan.error());

  const std::string_view what = masterKindName(kind);
  auto index = bridge != nullptr ? nl_.createBridge(name, *bridge) : nl_.createBond(name, *bond);
  if (!index) {
    std::string text = fmt::format("failed to create {}: {}", what, index.error().message);
    if (index.error().code == EOPNOTSUPP && kind == MasterKind::bond)
      text += " (bonds need the kernel module bonding: load it with modprobe bonding)";
    return std::unexpected(Error{std::move(text), index.error().code, ErrorKind::failed});
  }
  // Creation gives back only an index, while the steps below need the whole link, its name
  // included.
  auto master = nl_.linkByName(name);
  if (!master) {
    (void)nl_.deleteLink(*index);
    return std::unexpected(master.error());
  }
  // join has already released its own members when it fails, so deleting the new link is all that
  // remains to undo.
  if (auto joined = join(kind, *master, *plan); !joined) {
    (void)nl_.deleteLink(*index);
    return std::unexpected(joined.error());
  }
  // From here on the bridge or bond stays: addresses moved to it would go
  // with it.
  auto moved = moveAddresses(*master, *plan, move);
  if (!moved) return std::unexpected(moved.error());
  if (auto r = nl_.setLinkUp(*index, true); !r)
    return std::unexpected(kernelRefused(fmt::format("setting {} up", name), r.error()));
  // The scope counts its change only after the return value is made, too late for the read below.
  // If a build began at count 7, this makes it 8, so GetInterface starts a new build instead of
  // sharing one that may lack the new link.
  changed();
  auto record = GetInterface(name);
  if (!record) return std::unexpected(record.error());
  return MasterChange{std::move(*record), std::move(*moved), {}};
}

Result<void> Manager::join(MasterKind kind, const netlink::Link& master, const MembershipPlan& plan) {
  // Points into plan.join, which outlives this call; holds the members that undo must put back.
  std::vector<const Joining*> done;
  // Best effort: results are dropped so that the first refusal is the one reported. Each member is
  // released first, then set up or down as its flags were in the dump the plan came from.
  auto undo = [&] {
    for (const Joining* j : done) {
      (void)nl_.setMaster(j->link.index, 0);
      (void)nl_.setLinkUp(j->link.index, (j->link.flags & IFF_UP) != 0);
    }
  };
  for (const Joining& j : plan.join) {
    // The bonding driver takes only members that are down; it sets them up
    // itself.
    if (kind == MasterKind::bond && (j.link.flags & IFF_UP) != 0) {
      // A refusal here leaves this member as it was, so it is not added to done; only the earlier
      // ones are undone.
      if (auto r = nl_.setLinkUp(j.link.index, false); !r) {
        undo();
        return std::unexpected(
            kernelRefused(fmt::format("setting {} down to join {}", j.link.name, master.name), r.error()));
      }
    }
    if (auto r = nl_.setMaster(j.link.index, master.index); !r) {
      // Counted as done although it was refused: a bond member may just have been set down, and
      // undo is what brings it up again.
      done.push_back(&j);
      undo();
      return std::unexpected(
          kernelRefused(fmt::format("adding {} to {}", j.link.name, master.name), r.error()));
    }
    done.push_back(&j);
    // A bridge, unlike a bond, does not set its ports up, so one that was down is raised here. It
    // is already in done, so a refusal releases it too.
    if (kind == MasterKind::bridge && (j.link.flags & IFF_UP) == 0) {
      if (auto r = nl_.setLinkUp(j.link.index, true); !r) {
        undo();
        return std::unexpected(kernelRefused(fmt::format("setting {} up", j.link.name), r.error()));
      }
    }
  }
  return {};
}

// Only once every member is in, so a refused member leaves every address
// where it was.
Result<std::vector<MemberAddresses>> Manager::moveAddresses(const netlink::Link& master,
                                                            const MembershipPlan& plan, bool move) {
  // Without move this only reports the addresses of the joining members. Members that have none
  // are left out of the answer.
  std::vector<MemberAddresses> out;
  for (const Joining& j : plan.join) {
    MemberAddresses m{j.link.name, {}, false};
    for (const auto& a : j.addresses) m.addresses.push_back(formatPrefix(a.local, shownPrefixLen(a)));
    if (move && !j.addresses.empty()) {
      for (const auto& a : j.addresses) {
        // Removed before it is added, so the address is not on both links at once.
        if (auto r = nl_.deleteAddressAsDumped(a); !r)
          return std::unexpected(kernelRefused(
              fmt::format("removing {} from {}", formatPrefix(a.local, shownPrefixLen(a)), j.link.name),
              r.error()));
        const netlink::Address moved = movedAddress(a, j.link.name, master.name, master.index);
        // EEXIST counts as success: the master already has the address, which is the state wanted.
        if (auto r = nl_.addAddressAsDumped(moved); !r && r.error().code != EEXIST) {
          // Not lost on the way: back on the member it came from.
          (void)nl_.addAddressAsDumped(a);
          // Only the address in hand is put back. Those moved earlier stay on the master, which is
          // why callers keep the master after an error here.
          return std::unexpected(kernelRefused(
              fmt::format("adding {} to {}", formatPrefix(a.local, shownPrefixLen(a)), master.name),
              r.error()));
        }
      }
      m.moved = true;
    }
    if (!m.addresses.empty()) out.push_back(std::move(m));
  }
  return out;
}

Result<MasterChange> Manager::SetMembers(MasterKind kind, std::string_view name, const MembersRequest& req,
                                         const Origin& origin) {
  const ChangeScope scope{*this};
  auto found = readMaster(nl_, kind, name);
  if (!found) return std::unexpected(found.error());
  const HostSnapshot* host = &found->host;
  // Points into found, which must therefore live until the last use of master below.
  const netlink::Link* master = &found->master();
  auto plan = planMembership(host->links, host->addresses, master, req.Members, memberListName(kind), origin);
  if (!plan) return std::unexpected(plan.error());

  std::vector<std::string> released;
  // Leaving members go before new ones join; master index 0 means no master.
  for (const auto& l : plan->leave) {
    if (auto r = nl_.setMaster(l.index, 0); !r)
      return std::unexpected(kernelRefused(fmt::format("releasing {} from {}", l.name, name), r.error()));
    released.push_back(l.name);
  }
  if (auto joined = join(kind, *master, *plan); !joined) return std::unexpected(joined.error());
  auto moved = moveAddresses(*master, *plan, req.MoveAddresses);
  if (!moved) return std::unexpected(moved.error());
  // Counted before the read, as in createMaster, so that the record shows the new members.
  changed();
  auto record = GetInterface(name);
  if (!record) return std::unexpected(record.error());
  return MasterChange{std::move(*record), std::move(*moved), std::move(released)};
}

Result<std::vector<std::string>> Manager::DeleteMaster(MasterKind kind, std::string_view name,
                                                       const Origin& origin) {
  const ChangeScope scope{*this};
  auto found = readMaster(nl_, kind, name);
  if (!found) return std::unexpected(found.error());
  const HostSnapshot* host = &found->host;
  const netlink::Link* master = &found->master();
  if (auto r = checkDeletion(*master, host->addresses, origin); !r) return std::unexpected(r.error());
  // Names are taken from the dump read before the deletion, the last one in which these links
  // still carry the master's index.
  std::vector<std::string> released;
  for (const auto& l : host->links)
    if (l.masterIndex == master->index) released.push_back(l.name);
  // The kernel releases the members as it deletes their master.
  if (auto r = nl_.deleteLink(master->index); !r)
    return std::unexpected(kernelRefused(fmt::format("deleting {}", name), r.error()));
  (void)metadata_.Delete(name);
  // Reached even if the metadata entry could not be removed, because the link itself is already
  // gone.
  return released;
}

// Changes one link without a membership plan, and undoes nothing when a step is refused.
Result<void> Manager::SetLinkMaster(std::string_view link, std::string_view master) {
  const ChangeScope scope{*this};
  auto l = nl_.linkByName(link);
  if (!l) return std::unexpected(wrap("link not found", l.error()));
  // Stays 0 for an empty master, which makes the request below a release.
  std::int32_t masterIndex = 0;
  if (!master.empty()) {
    auto m = nl_.linkByName(master);
    if (!m) return std::unexpected(wrap("link not found", m.error()));
    masterIndex = m->index;
    // The same rule as in join: a bond takes only members that are down.
    if (m->kind == "bond" && (l->flags & IFF_UP) != 0) {
      if (auto r = nl_.setLinkUp(l->index, false); !r)
        return std::unexpected(kernelRefused(fmt::format("setting {} down", link), r.error()));
    }
  }
  if (auto r = nl_.setMaster(l->index, masterIndex); !r)
    return std::unexpected(kernelRefused(
        master.empty() ? fmt::format("releasing {}", link) : fmt::format("adding {} to {}", link, master),
        r.error()));
  return {};
}

// If both options are given the bridge wins; with neither, the error comes back without a request
// to the kernel. The new link is not set up here.
Result<void> Manager::RecreateMaster(std::string_view name,
                                     const std::optional<netlink::BridgeOptions>& bridge,
                                     const std::optional<netlink::BondOptions>& bond) {
  const ChangeScope scope{*this};
  Result<std::int32_t> index = bridge ? nl_.createBridge(name, *bridge)
                               : bond ? nl_.createBond(name, *bond)
                                      : Result<std::int32_t>(fail("neither a bridge nor a bond"));
  if (!index) return std::unexpected(index.error());
  return {};
}

// Deletes a link of whatever kind, with no deletion check, and leaves its metadata entry in place,
// unlike DeleteMaster and DeleteVLAN.
Result<void> Manager::DeleteLinkByName(std::string_view name) {
  const ChangeScope scope{*this};
  auto l = nl_.linkByName(name);
  if (!l) return std::unexpected(wrap("link not found", l.error()));
  return nl_.deleteLink(l->index);
}

}  // namespace corvane::network
