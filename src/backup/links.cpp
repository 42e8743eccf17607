// The parts of links and routes: bridges and bonds with their members and
// options, the managed links' saved configuration (state, MTU, static
// addresses, the mark), and the main table's static routes.
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "backup/parts.hpp"
#include "common/ip.hpp"
#include "network/boot_config.hpp"
#include "network/host.hpp"
#include "network/manager.hpp"
#include "network/masters.hpp"
#include "network/metadata.hpp"
#include "system/static_routes.hpp"

namespace corvane::backup::detail {
namespace {

using Json = nlohmann::json;
using network::MasterKind;

// A failed listing fails the whole read. With a partial snapshot, links or routes that exist would
// look absent, and the plans below would be built on that.
Result<network::HostSnapshot> readHost(Sources& src, unsigned parts) {
  network::HostSnapshot host = src.net.Host({parts});
  if (const auto* f = host.firstFailure())
    return fail("failed to list " + std::string(f->part) + ": " + f->error.message);
  return host;
}

// The pointer leads into host.links, so it holds only while the snapshot lives and its list is
// unchanged.
const netlink::Link* findLink(const network::HostSnapshot& host, std::string_view name) {
  auto it = std::ranges::find(host.links, name, &netlink::Link::name);
  return it == host.links.end() ? nullptr : &*it;
}

// The address the restore request came in on, for the manager calls that change or delete a
// master. The zone is cut before parsing: "fe80::1%eth0" is read as "fe80::1".
network::Origin originOf(const Sources& src) {
  std::string_view local = src.local;
  if (auto pct = local.find('%'); pct != std::string_view::npos) local = local.substr(0, pct);
  return network::Origin{parseIp(local)};
}

// A checker's message names the member at its start ("name: ..."): the
// failure is recorded on that member, so that its path leads to it.
void failMember(strict::Value& member, std::string_view key, std::string_view message) {
  // With the key "name", "name: too long" is recorded as "too long", since the member's path
  // already says name. A message without that prefix is kept whole.
  const std::string prefix = std::string(key) + ": ";
  member.fail(message.starts_with(prefix) ? message.substr(prefix.size()) : message);
}

std::string nameOrNone(const std::vector<std::string>& names) {
  return names.empty() ? std::string("none") : fmt::format("{}", fmt::join(names, ", "));
}

// "10.0.0.1/24" read strictly. The text the kernel would show, so that
// equal addresses compare equal.
std::string readAddress(strict::Value v) {
  // On a refusal the failure is recorded on v and the text comes back as it was read. Callers need
  // not test for it, because a recorded failure fails the whole document.
  std::string text = v.string();
  if (!v.ok()) return text;
  auto cidr = parseCidr(text);
  if (!cidr || !cidr->label.empty()) {
    v.fail("must be an address with its prefix length, as 10.0.0.1/24");
    return text;
  }
  // Only IPv6 link-local addresses are refused here; an IPv4 address passes this test whatever its
  // range.
  if (!cidr->addr.isV4() && network::isLinkLocal(cidr->addr)) {
    v.fail("a link-local address comes with its link and is not restored");
    return text;
  }
  // "2001:DB8::1/64" comes back as "2001:db8::1/64". The duplicate check and settingSteps compare
  // addresses as text and rely on this form.
  return formatPrefix(cidr->addr, cidr->prefixLen);
}

// ---- bridges and bonds

struct Master {
  // The name is the backup's until mapMasters turns it and the members into this host's names. Of
  // bridge and bond, only the one that kind selects is filled and read.
  std::string name;
  MasterKind kind = MasterKind::bridge;
  netlink::BridgeOptions bridge;
  netlink::BondOptions bond;
  std::vector<std::string> members;
};
using Masters = std::vector<Master>;

// Compares the options a backup carries, so a bridge that differs in some other setting is not
// made again. A link of the other kind gives false.
bool sameOptions(const Master& m, const netlink::Link& l) {
  if (m.kind == MasterKind::bridge)
    return l.bridge && l.bridge->stp == m.bridge.stp && l.bridge->vlanFiltering == m.bridge.vlanFiltering;
  return l.bond && network::sameBondOptions(*l.bond, m.bond);
}

bool isKind(const netlink::Link& l, MasterKind kind) {
  return kind == MasterKind::bridge ? l.bridge.has_value() : l.bond.has_value();
}

std::string describeOptions(const Master& m) {
  if (m.kind == MasterKind::bridge)
    return fmt::format("stp {}, vlan_filtering {}", m.bridge.stp ? "on" : "off", m.bridge.vlanFiltering ? "on" : "off");
  return fmt::format("mode {}, miimon {}, lacp_rate {}, xmit_hash_policy {}", network::bondModeName(m.bond.mode),
                     m.bond.miimon, network::lacpRateName(m.bond.lacpRate),
                     network::xmitHashPolicyName(m.bond.xmitHashPolicy));
}

// Membership is read from each link's masterIndex, so the snapshot must hold all the host's links.
std::vector<std::string> membersOf(const network::HostSnapshot& host, const netlink::Link& master) {
  std::vector<std::string> out;
  for (const auto& l : host.links)
    if (l.masterIndex == master.index) out.push_back(l.name);
  return out;
}

template <MasterKind kind>
Result<Json> encodeMasters(Sources& src) {
  auto host = readHost(src, network::kHostLinks);
  if (!host) return std::unexpected(host.error());
  return mastersOf(*host, kind);
}

// A bad value does not stop the reading: its failure is recorded and a filler such as 0 takes its
// place. The filler is never applied, since readRestore gives up the document when any failure was
// recorded.
template <MasterKind kind>
std::any decodeMasters(strict::Value v) {
  Masters out;
  for (strict::Value item : v.array()) {
    strict::Object o = item.object();
    Master m;
    m.kind = kind;
    strict::Value name = o.required("name");
    m.name = name.string();
    if (name.ok())
      if (auto r = network::checkLinkName(m.name); !r) failMember(name, "name", r.error().message);
    // Each member is checked as a link name too. The checker's message begins with "name" here as
    // well, so that is the key to strip, although the failure belongs to an element of the list.
    for (strict::Value member : o.required(network::memberListName(kind)).array()) {
      std::string text = member.string();
      if (member.ok())
        if (auto r = network::checkLinkName(text); !r) failMember(member, "name", r.error().message);
      m.members.push_back(std::move(text));
    }
    if constexpr (kind == MasterKind::bridge) {
      m.bridge.stp = o.required("stp").boolean();
      m.bridge.vlanFiltering = o.required("vlan_filtering").boolean();
    } else {
      // The driver's numbers are the tables' indexes.
      m.bond.mode = static_cast<std::uint8_t>(o.required("mode").oneOf(network::kBondModes).value_or(0));
      // The upper bound keeps the value within what the cast to 32 bits can hold.
      m.bond.miimon = static_cast<std::uint32_t>(o.required("miimon").integer(0, std::numeric_limits<std::int32_t>::max()));
      m.bond.lacpRate = static_cast<std::uint8_t>(o.required("lacp_rate").oneOf(network::kLacpRates).value_or(0));
      m.bond.xmitHashPolicy =
          static_cast<std::uint8_t>(o.required("xmit_hash_policy").oneOf(network::kXmitHashPolicies).value_or(0));
    }
    o.finish();
    out.push_back(std::move(m));
  }
  return out;
}

// Refuses a master listed twice, a master that is its own member, and a member listed twice, be it
// in one master or in two. The messages start with the index, as "[1].name: ...", which is the
// form underPart joins to the part's name.
template <MasterKind kind>
Result<void> checkMasters(const std::any& v) {
  const Masters& masters = as<Masters>(v);
  const std::string_view list = network::memberListName(kind);
  std::map<std::string, std::string> masterOf;
  std::set<std::string> names;
  for (std::size_t i = 0; i < masters.size(); ++i) {
    const Master& m = masters[i];
    if (!names.insert(m.name).second)
      return refuse(ErrorKind::invalid, fmt::format("[{}].name: {} is named twice", i, m.name));
    for (std::size_t j = 0; j < m.members.size(); ++j) {
      const std::string& member = m.members[j];
      if (member == m.name)
        return refuse(ErrorKind::invalid, fmt::format("[{}].{}[{}]: {} cannot be its own member", i, list, j, member));
      // masterOf maps a member to the first master that named it. If br0 and then br1 list eth1,
      // the second emplace finds the entry and the refusal points at br1's member and names br0.
      if (auto [it, fresh] = masterOf.emplace(member, m.name); !fresh)
        return refuse(ErrorKind::invalid,
                      fmt::format("[{}].{}[{}]: {} is a member of {} already", i, list, j, member, it->second));
    }
  }
  return {};
}

// Registers every master under the name it gets here, so that a part mapped earlier in the table
// can still name it. An operator's rename stands, because made() does not replace an existing
// entry.
void announceMasters(const std::any& v, Names& names) {
  for (const Master& m : as<Masters>(v)) names.made(m.name, names.renamed(m.name));
}

// Members this host lacks are dropped and recorded as missing. The master itself is kept, even
// when no member is left.
void mapMasters(std::any& v, Names& names) {
  for (Master& m : std::any_cast<Masters&>(v)) {
    std::vector<std::string> kept;
    for (const std::string& member : m.members)
      if (auto to = names.map(member)) kept.push_back(*to);
    m.members = std::move(kept);
    // The rename is looked up by the backup's name, so m.name may be replaced only after made()
    // has had it. Calling made() again after the announcement changes nothing.
    std::string name = names.renamed(m.name);
    names.made(m.name, name);
    m.name = std::move(name);
  }
}

// Members leave first, so that a link moving from one master to another
// is free when it joins. Masters the backup lacks are left alone: a host's
// other software (containers, virtual machines) makes bridges of its own.
// A member a later part makes (a VLAN) joins when the part is applied
// again; the text names it all the same.
Result<Steps> planMasters(Sources& src, const network::HostSnapshot* host, const std::any& v) {
  const Masters& want = as<Masters>(v);
  Steps leave, make;
  network::Manager& net = src.net;
  const network::Origin origin = originOf(src);
  // Keeps the names that are links in the snapshot. A VLAN still to be made is left out of the
  // call, and the second application of the bridges, planned on a new snapshot, includes it.
  const auto existing = [host](const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names)
      if (findLink(*host, n) != nullptr) out.push_back(n);
    return out;
  };
  for (const Master& m : want) {
    const MasterKind kind = m.kind;
    const std::string_view what = network::masterKindName(kind);
    const std::string_view list = network::memberListName(kind);
    const netlink::Link* have = findLink(*host, m.name);
    // A link of another kind under the wanted name is not deleted to make room; the plan is
    // refused as a conflict.
    if (have != nullptr && !isKind(*have, kind))
      return refuse(ErrorKind::conflict, fmt::format("{} exists and is no {}", m.name, what));
    // Gives a step to run later. It holds copies of the name and the list, so it does not depend
    // on want, but it refers to the manager, which must outlive the steps.
    const auto setMembers = [&net, kind, origin, name = m.name](std::vector<std::string> members) {
      return [&net, kind, origin, name, members = std::move(members)]() -> Result<void> {
        auto r = net.SetMembers(kind, name, network::MembersRequest{members, false}, origin);
        if (!r) return std::unexpected(r.error());
        return {};
      };
    };
    // With the options unchanged the master stays and only its members move. If it has eth1 and
    // eth2 and the backup wants eth2 and eth3, the first step leaves eth2 alone in it and the
    // later one sets eth2 and eth3.
    if (have != nullptr && sameOptions(m, *have)) {
      auto current = membersOf(*host, *have);
      std::vector<std::string> staying, leaving;
      for (const auto& c : current) (std::ranges::find(m.members, c) != m.members.end() ? staying : leaving).push_back(c);
      if (!leaving.empty())
        leave.push_back({fmt::format("release {} from {} {}", nameOrNone(leaving), what, m.name), setMembers(staying)});
      // staying is the part of the wanted list that is already there, so a smaller count means
      // that some member has yet to join.
      if (staying.size() != m.members.size())
        make.push_back({fmt::format("set the {} of {} {} to {}", list, what, m.name, nameOrNone(m.members)),
                        setMembers(existing(m.members))});
      continue;
    }
    // Other options mean deleting the master and making it again. The deletion goes with the
    // leaving steps, so its members are free before any master is made.
    if (have != nullptr)
      leave.push_back({fmt::format("delete {} {} to make it again with other options", what, m.name),
                       [&net, kind, origin, name = m.name]() -> Result<void> {
                         auto r = net.DeleteMaster(kind, name, origin);
                         if (!r) return std::unexpected(r.error());
                         return {};
                       }});
    make.push_back({fmt::format("make {} {} ({}) with {} {}", what, m.name, describeOptions(m), list, nameOrNone(m.members)),
                    [&src, m, members = setMembers(existing(m.members))]() -> Result<void> {
                      const bool bridge = m.kind == MasterKind::bridge;
                      // Just one of the two option sets is given, and that tells the manager which
                      // kind to make.
                      if (auto r = src.net.RecreateMaster(m.name, bridge ? std::optional(m.bridge) : std::nullopt,
                                                          bridge ? std::nullopt : std::optional(m.bond));
                          !r) {
                        Error e = r.error();
                        if (e.code == EOPNOTSUPP && !bridge)
                          e.message += " (bonds need the kernel module bonding: load it with modprobe bonding)";
                        return std::unexpected(e);
                      }
                      // Reported as soon as the link exists and before its members join, so that a
                      // rollback knows of it even when a later step fails.
                      if (src.masterCreated) src.masterCreated(m.name);
                      if (!m.members.empty())
                        if (auto r = members(); !r) return r;
                      // A master made anew is brought up here; the managed links part, applied
                      // later, sets the saved state if it lists this link.
                      return src.net.SetInterfaceState(m.name, true);
                    }});
  }
  // All leaving steps of all masters now come before the first making step.
  std::ranges::move(make, std::back_inserter(leave));
  return leave;
}

// Takes a new snapshot at each call, which is why applying the bridges a second time finds the
// VLANs made in between.
Result<Steps> planMastersNow(Sources& src, const std::any& v) {
  auto host = readHost(src, network::kHostLinks);
  if (!host) return std::unexpected(host.error());
  return planMasters(src, &*host, v);
}

// ---- managed links: state, MTU, static addresses, and the mark

struct Managed : LinkSettings {
  std::string name;
};
using ManagedLinks = std::vector<Managed>;

// What managedLinks (boot_config) saves of every link it would save.
Result<std::map<std::string, Managed>> hostLinks(Sources& src, const std::function<bool(std::string_view)>& which,
                                                 network::HostSnapshot* snapshot = nullptr) {
  // Gives the links that managedLinks returns for the filter, keyed by name. The caller may take
  // the snapshot as well, to tell a link the host lacks from one that managedLinks left out.
  auto host = readHost(src, network::kHostLinks | network::kHostAddresses);
  if (!host) return std::unexpected(host.error());
  std::map<std::string, Managed> out;
  for (auto& l : network::managedLinks(*host, which)) {
    // IPv4 addresses come first and IPv6 ones are added behind them, in one list.
    Managed m{{l.up, l.mtu, std::move(l.ipv4)}, l.name};
    std::ranges::move(l.ipv6, std::back_inserter(m.addresses));
    out.emplace(l.name, std::move(m));
  }
  if (snapshot != nullptr) *snapshot = std::move(*host);
  return out;
}

// Writes only links that carry the managed mark. They come out sorted by name, because hostLinks
// keeps them in a map.
Result<Json> encodeManaged(Sources& src) {
  auto links = hostLinks(src, [&src](std::string_view name) { return src.metadata.Get(name).Managed; });
  if (!links) return std::unexpected(links.error());
  Json out = Json::array();
  for (const auto& [name, m] : *links) {
    Json link{{"name", name}};
    putSettings(link, m);
    out.push_back(std::move(link));
  }
  return out;
}

std::any decodeManaged(strict::Value v) {
  ManagedLinks out;
  for (strict::Value item : v.array()) {
    strict::Object o = item.object();
    Managed m;
    strict::Value name = o.required("name");
    m.name = name.string();
    if (name.ok())
      if (auto r = network::checkLinkName(m.name); !r) failMember(name, "name", r.error().message);
    // Assigns only the inherited settings, so the name read above is kept.
    static_cast<LinkSettings&>(m) = readSettings(o);
    o.finish();
    out.push_back(std::move(m));
  }
  return out;
}

// A link may be listed once, and an address once within its link. Addresses are already in
// readAddress's form, so two spellings of the same one are caught as well.
Result<void> checkManaged(const std::any& v) {
  const ManagedLinks& links = as<ManagedLinks>(v);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (!seen.insert(links[i].name).second)
      return refuse(ErrorKind::invalid, fmt::format("[{}].name: {} is named twice", i, links[i].name));
    std::set<std::string> addresses;
    for (std::size_t j = 0; j < links[i].addresses.size(); ++j)
      if (!addresses.insert(links[i].addresses[j]).second)
        return refuse(ErrorKind::invalid,
                      fmt::format("[{}].addresses[{}]: {} is named twice", i, j, links[i].addresses[j]));
  }
  return {};
}

// A link this host lacks is dropped with all its settings, and names.map records it as missing.
void mapManaged(std::any& v, Names& names) {
  auto& links = std::any_cast<ManagedLinks&>(v);
  ManagedLinks kept;
  for (Managed& m : links)
    if (auto to = names.map(m.name)) {
      m.name = *to;
      kept.push_back(std::move(m));
    }
  links = std::move(kept);
}

Result<Steps> planManaged(Sources& src, const ManagedLinks& want) {
  network::HostSnapshot host;
  // The filter accepts every link, so one that is not marked yet is compared with its real
  // settings and not taken for a new link.
  auto have = hostLinks(src, [](std::string_view) { return true; }, &host);
  if (!have) return std::unexpected(have.error());
  network::Manager& net = src.net;
  network::MetadataManager& meta = src.metadata;
  Steps out;
  for (const Managed& w : want) {
    // Three cases follow: a link in have is compared with its settings, one found only in the
    // snapshot is skipped, and one found in neither is treated as newly made.
    auto it = have->find(w.name);
    // VLANs and loopback: the VLANs part keeps the one, nobody the other.
    if (it == have->end() && findLink(host, w.name) != nullptr) continue;
    // Else a link an earlier part makes: it starts down, with no address.
    settingSteps(out, net, w.name, it == have->end() ? LinkSettings{} : it->second, w);
    // The mark is set after the link's settings, and only where it is absent, so a link already as
    // the backup has it gives no step at all.
    if (!meta.Get(w.name).Managed)
      out.push_back({fmt::format("mark {} managed", w.name), [&meta, w] { return meta.SetManaged(w.name, true); }});
  }
  // The host's other marks stay: a rollback leaves marks as they are (see
  // the checkpoint's metadata), and a link that lost its mark would not be
  // saved for boot as it was put back.
  return out;
}

// ---- static routes of the main table

using Routes = std::vector<system::StaticRoute>;

// The main table's routes with protocol static that a route of ours can
// say: one next hop, no source.
std::optional<system::StaticRoute> asStatic(const network::HostSnapshot& host, const netlink::Route& r) {
  // A route refused here is left out of a backup and, since planRoutes asks the same question, is
  // not deleted by a restore either. That covers routes of other protocols, such as those of the
  // kernel or a routing daemon, and multipath routes.
  if (!network::inMainTable(r) || r.protocol != RTPROT_STATIC || r.type != RTN_UNICAST || !r.nextHops.empty() ||
      r.complexNextHop || r.srcLen != 0 || !r.via.empty())
    return std::nullopt;
  const int version = network::ipVersion(r);
  if (version == 0) return std::nullopt;
  system::StaticRoute s;
  s.prefixLen = r.dstLen;
  if (r.dstLen > 0) {
    auto dst = IpAddress::fromBytes(r.dst);
    if (!dst) return std::nullopt;
    s.destination = *dst;
  } else {
    // A default route has no destination bytes to take the family from, so the address length is
    // set by hand: 4 for IPv4 and 16 for IPv6.
    s.destination.size = version == 4 ? 4 : 16;
  }
  if (!r.gateway.empty()) {
    s.gateway = IpAddress::fromBytes(r.gateway);
    if (!s.gateway) return std::nullopt;
  }
  if (r.hasOif) s.interface = host.nameOf(r.oif);
  // The family's default metric unsaid, as the operator would add it.
  if (r.priority && *r.priority != (version == 4 ? 0U : 1024U)) s.metric = *r.priority;
  s.onlink = (r.flags & RTNH_F_ONLINK) != 0;
  return s;
}

bool sameAddress(const IpAddress& a, const IpAddress& b) {
  // Only the first size bytes count; what lies behind them in the array of an IPv4 address is not
  // compared.
  return a.size == b.size && std::equal(a.bytes.begin(), a.bytes.begin() + a.size, b.bytes.begin());
}

// want names its route; a route of the backup without an interface is the
// one through whichever link its gateway is on.
bool matches(const system::StaticRoute& want, const system::StaticRoute& have) {
  return want.family() == have.family() && want.prefixLen == have.prefixLen &&
         sameAddress(want.destination, have.destination) && want.gateway.has_value() == have.gateway.has_value() &&
         (!want.gateway || sameAddress(*want.gateway, *have.gateway)) &&
         (want.interface.empty() || want.interface == have.interface) &&
         want.metricOrDefault() == have.metricOrDefault() && want.onlink == have.onlink;
}

// "default" says IPv4 unless a gateway says otherwise.
std::string destinationJson(const system::StaticRoute& r) {
  if (r.prefixLen == 0 && r.family() == 6 && !r.gateway) return "::/0";
  return r.destinationText();
}

// Gateway, interface, metric and onlink are written only when the route has them, so a missing
// member means the default when the document is read back.
Result<Json> encodeRoutes(Sources& src) {
  auto host = readHost(src, network::kHostLinks | network::kHostRoutes);
  if (!host) return std::unexpected(host.error());
  Json out = Json::array();
  for (const auto& r : host->routes) {
    auto s = asStatic(*host, r);
    if (!s) continue;
    Json j{{"destination", destinationJson(*s)}};
    if (s->gateway) j["gateway"] = s->gateway->toString();
    if (!s->interface.empty()) j["interface"] = s->interface;
    if (s->metric) j["metric"] = *s->metric;
    if (s->onlink) j["onlink"] = true;
    out.push_back(std::move(j));
  }
  return out;
}

// Read as the route API reads a body, the failure on the member it names.
std::any decodeRoutes(strict::Value v) {
  Routes out;
  for (strict::Value item : v.array()) {
    const std::string text = item.text();
    // Reading stops at the first bad route. The shortened list is not used, because the recorded
    // failure refuses the document.
    if (!item.ok()) break;
    auto route = system::decodeStaticRoute(text);
    if (route) {
      out.push_back(std::move(*route));
      continue;
    }
    const std::string& message = route.error().message;
    bool named = false;
    // The decoder gives one message for the whole route, so the member it starts with is searched
    // for by name. The test comes first because an item that is no object has no members to go
    // through.
    if (message != "expected an object")
      for (auto& [key, member] : item.object().members())
        if (message.starts_with(key + ": ")) {
          failMember(member, key, message);
          named = true;
          break;
        }
    // A message that starts with no member present in the item, as for one that is absent, is
    // recorded on the route itself.
    if (!named) item.fail(message);
    break;
  }
  return out;
}

// matches() is tried both ways because only its first argument may leave the interface out. A
// route without an interface and the same one on eth1 are therefore refused in either order.
Result<void> checkRoutes(const std::any& v) {
  const Routes& routes = as<Routes>(v);
  for (std::size_t i = 0; i < routes.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (matches(routes[j], routes[i]) || matches(routes[i], routes[j]))
        return refuse(ErrorKind::invalid, fmt::format("[{}]: {} is named twice", i, routes[i].describe()));
  return {};
}

void mapRoutes(std::any& v, Names& names) {
  auto& routes = std::any_cast<Routes&>(v);
  Routes kept;
  for (auto& r : routes) {
    // A route without an interface names nothing to map and is kept. One whose interface this host
    // lacks is dropped, and the name is recorded as missing.
    if (!r.interface.empty()) {
      auto to = names.map(r.interface);
      if (!to) continue;
      r.interface = *to;
    }
    kept.push_back(std::move(r));
  }
  routes = std::move(kept);
}

// Unlike bridges and bonds, static routes the backup lacks are deleted, as far as asStatic can
// express them. Those on both sides give no step.
Result<Steps> planRoutes(Sources& src, const Routes& want) {
  auto host = readHost(src, network::kHostLinks | network::kHostRoutes);
  if (!host) return std::unexpected(host.error());
  Routes have;
  Steps deletes, adds;
  network::Manager& net = src.net;
  for (const auto& r : host->routes) {
    auto s = asStatic(*host, r);
    if (!s) continue;
    if (std::ranges::any_of(want, [&](const system::StaticRoute& w) { return matches(w, *s); }))
      have.push_back(std::move(*s));
    else
      deletes.push_back({"delete route " + s->describe(), [&net, r] { return net.DeleteRoute(r); }});
  }
  for (const auto& w : want)
    if (std::ranges::none_of(have, [&](const system::StaticRoute& h) { return matches(w, h); }))
      adds.push_back({"add route " + w.describe(), [w] { return system::AddStaticRoute(w); }});
  // Deletions run first, because a route that differs only in its gateway would otherwise meet the
  // old one with the same destination and metric when it is added.
  std::ranges::move(adds, std::back_inserter(deletes));
  return deletes;
}

}  // namespace

// Writes the members decodeMasters requires, so a backup reads back without loss of these options.
// The snapshot needs only the links.
nlohmann::json mastersOf(const network::HostSnapshot& host, network::MasterKind kind) {
  Json out = Json::array();
  for (const auto& l : host.links) {
    if (!isKind(l, kind)) continue;
    Json m{{"name", l.name}, {std::string(network::memberListName(kind)), membersOf(host, l)}};
    if (kind == MasterKind::bridge) {
      m["stp"] = l.bridge->stp;
      m["vlan_filtering"] = l.bridge->vlanFiltering;
    } else {
      m["mode"] = network::bondModeName(l.bond->mode);
      m["miimon"] = l.bond->miimon;
      m["lacp_rate"] = network::lacpRateName(l.bond->lacpRate);
      m["xmit_hash_policy"] = network::xmitHashPolicyName(l.bond->xmitHashPolicy);
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Plans against a snapshot the caller gives instead of the host as it is now. The steps are turned
// into their texts and none is run.
Result<std::vector<std::string>> diffMastersOn(Sources& src, const network::HostSnapshot& host, const std::any& want) {
  auto steps = planMasters(src, &host, want);
  if (!steps) return std::unexpected(steps.error());
  return texts(std::move(*steps));
}

void putSettings(Json& out, const LinkSettings& s) {
  out["state"] = s.up ? "up" : "down";
  out["mtu"] = s.mtu;
  out["addresses"] = s.addresses;
}

LinkSettings readSettings(strict::Object& o) {
  static constexpr std::array<std::string_view, 2> kStates{"up", "down"};
  LinkSettings s;
  // oneOf gives the index in kStates, so 0 means up. After a refused value there is no index, the
  // comparison is false and the failure stands recorded.
  s.up = o.required("state").oneOf(kStates) == 0;
  s.mtu = o.required("mtu").integer(68, 65535);
  for (strict::Value a : o.required("addresses").array()) s.addresses.push_back(readAddress(a));
  return s;
}

void settingSteps(Steps& out, network::Manager& net, const std::string& name, const LinkSettings& now,
                  const LinkSettings& want) {
  if (now.mtu != want.mtu)
    out.push_back({fmt::format("set MTU of {} to {}", name, want.mtu),
                   [&net, name, mtu = want.mtu] { return net.SetInterfaceMTU(name, mtu); }});
  for (const std::string& a : now.addresses)
    if (std::ranges::find(want.addresses, a) == want.addresses.end())
      out.push_back({fmt::format("remove address {} from {}", a, name),
                     [&net, name, a] { return net.DeleteInterfaceIP(name, a); }});
  for (const std::string& a : want.addresses)
    if (std::ranges::find(now.addresses, a) == now.addresses.end())
      out.push_back({fmt::format("add address {} to {}", a, name),
                     [&net, name, a] { return net.AddInterfaceIP(name, a); }});
  if (now.up != want.up)
    out.push_back({fmt::format("set {} {}", name, want.up ? "up" : "down"),
                   [&net, name, up = want.up] { return net.SetInterfaceState(name, up); }});
}

std::vector<std::string> texts(Steps steps) {
  std::vector<std::string> out;
  for (auto& s : steps) out.push_back(std::move(s.text));
  return out;
}

Result<void> run(const Steps& steps) {
  for (const auto& s : steps)
    if (auto r = s.run(); !r) {
      Error e = r.error();
      e.message = s.text + ": " + e.message;
      return std::unexpected(e);
    }
  return {};
}

// Bridges are applied once more at the end, for their ports that are VLANs.
template <MasterKind Kind>
Part mastersPart() {
  // One template serves both kinds, and this flag picks the member's name and, as the last field,
  // applyAgain. Bonds are applied once.
  constexpr bool bridges = Kind == MasterKind::bridge;
  return {bridges ? "bridges" : "bonds",
          always,
          encodeMasters<Kind>,
          decodeMasters<Kind>,
          checkMasters<Kind>,
          mapMasters,
          diffSteps<std::any, planMastersNow>,
          applySteps<std::any, planMastersNow>,
          announceMasters,
          bridges};
}

Part bondsPart() { return mastersPart<MasterKind::bond>(); }
Part bridgesPart() { return mastersPart<MasterKind::bridge>(); }

// Has no announce function and is not applied again, since it makes no links. It counts on the
// parts before it to have made the links it sets up.
Part managedPart() {
  return {"managed_links",
          always,
          encodeManaged,
          decodeManaged,
          checkManaged,
          mapManaged,
          diffSteps<ManagedLinks, planManaged>,
          applySteps<ManagedLinks, planManaged>};
}

// Must come after the managed links in the table, because the kernel refuses a route whose gateway
// no address or link yet reaches.
Part routesPart() {
  return {"static_routes",
          always,
          encodeRoutes,
          decodeRoutes,
          checkRoutes,
          mapRoutes,
          diffSteps<Routes, planRoutes>,
          applySteps<Routes, planRoutes>};
}

}  // namespace corvane::backup::detail
