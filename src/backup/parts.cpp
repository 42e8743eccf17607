// The parts of a backup. Each reads what the router runs through the same
// managers a change goes through, and applies through them too, so that a
// restore is checked as any change is and an open checkpoint keeps it.
#include <algorithm>

#include <fmt/format.h>

#include "backup/parts.hpp"
#include "common/ip.hpp"
#include "firewall/manager.hpp"
#include "forwarding/forwarding.hpp"
#include "network/host.hpp"
#include "network/manager.hpp"
#include "network/metadata.hpp"
#include "services/manager.hpp"

namespace corvane::backup {
namespace {

using Json = nlohmann::json;
using namespace detail;

// ---- metadata: roles and descriptions by interface name (the managed
// marks are the managed links' part)

bool described(const network::InterfaceMetadata& m) { return !m.Role.empty() || !m.Description.empty(); }

// An interface with neither role nor description is left out, so one the store knows just for its
// managed mark does not appear in the backup.
Result<Json> encodeMetadata(Sources& src) {
  Json out = Json::object();
  for (const auto& [name, m] : src.metadata.All().Interfaces)
    if (described(m)) out[name] = Json{{"role", m.Role}, {"description", m.Description}};
  return out;
}

// The managed mark is not read here; applyMetadata takes it from the host. The strict reader makes
// both keys required, though either text may be empty.
std::any decodeMetadata(strict::Value v) {
  network::MetadataStore store;
  for (auto& [name, entry] : v.object().members()) {
    strict::Object o = entry.object();
    network::InterfaceMetadata m;
    m.Role = o.required("role").string();
    m.Description = o.required("description").string();
    o.finish();
    if (name.empty()) entry.fail("interface names must not be empty");
    store.Interfaces[name] = std::move(m);
  }
  return store;
}

// An entry whose name maps to nothing is dropped. The result is built in a second store because
// names may swap: with eth0 going to eth1 and eth1 to eth0, renaming in place would overwrite one
// entry before it was read.
void mapMetadata(std::any& v, Names& names) {
  auto& store = std::any_cast<network::MetadataStore&>(v);
  network::MetadataStore mapped;
  for (auto& [name, m] : store.Interfaces)
    if (auto to = names.map(name)) mapped.Interfaces[*to] = std::move(m);
  store = std::move(mapped);
}

std::string describeMetadata(const network::InterfaceMetadata& m) {
  return fmt::format("role \"{}\", description \"{}\"", m.Role, m.Description);
}

Result<std::vector<std::string>> diffMetadata(Sources& src, const std::any& v) {
  const auto& want = as<network::MetadataStore>(v).Interfaces;
  auto have = src.metadata.All().Interfaces;
  // Host entries that hold no more than a managed mark go first, or the last loop would report
  // "clear" for interfaces with nothing to clear.
  std::erase_if(have, [](const auto& entry) { return !described(entry.second); });
  std::vector<std::string> out;
  for (const auto& [name, m] : want) {
    auto it = have.find(name);
    // An empty entry in the backup and no described one on the host mean the same, so this is no
    // change. If the host does have a role or description, the empty entry is reported as a "set"
    // to empty texts.
    if (it == have.end() && !described(m)) continue;
    if (it == have.end() || it->second.Role != m.Role || it->second.Description != m.Description)
      out.push_back(fmt::format("set {}: {}", name, describeMetadata(m)));
  }
  for (const auto& [name, m] : have)
    if (!want.contains(name)) out.push_back(fmt::format("clear {}", name));
  return out;
}

// The host's managed marks stay as they are: a backup without the managed
// links' part leaves them alone, one with it has set them already.
Result<void> applyMetadata(Sources& src, const std::any& v) {
  const network::MetadataStore have = src.metadata.All();
  network::MetadataStore want = as<network::MetadataStore>(v);
  // Replace takes the whole store, so the host's marks must be merged into it first. The index
  // operator adds an entry for a managed interface the backup does not name, which keeps its mark
  // while its role and description are cleared.
  for (const auto& [name, m] : have.Interfaces)
    if (m.Managed) want.Interfaces[name].Managed = true;
  std::erase_if(want.Interfaces, [](const auto& entry) { return !described(entry.second) && !entry.second.Managed; });
  // Comparing the serialized forms spares a write when the restore would change nothing.
  if (network::serializeMetadata(want) == network::serializeMetadata(have)) return {};
  return src.metadata.Replace(std::move(want));
}

// ---- VLANs: name, parent, id, MTU, state and static addresses

struct Vlan : LinkSettings {
  // The name is what matches a wanted VLAN with one on the host. Parent and id are its identity
  // beyond that: planVlans deletes and makes anew a VLAN when either differs.
  std::string name, parent;
  std::int64_t id = 0;
};
using Vlans = std::vector<Vlan>;

// The addresses a VLAN keeps: the kernel makes the link-local ones itself.
std::vector<std::string> staticAddresses(const network::InterfaceInfo& i) {
  std::vector<std::string> out;
  for (const auto* family : {&i.IPv4, &i.IPv6}) {
    if (!*family) continue;
    for (const std::string& a : **family) {
      auto cidr = parseCidr(a);
      if (cidr && !cidr->addr.isV4() && network::isLinkLocal(cidr->addr)) continue;
      out.push_back(a);
    }
  }
  return out;
}

// The encoder and the planner both read the host through this function, so a backup and the later
// comparison see the same filtered addresses.
Result<Vlans> hostVlans(Sources& src) {
  auto list = src.net.ListVLANs();
  if (!list) return std::unexpected(list.error());
  Vlans out;
  // A missing list counts as no VLANs, not as an error.
  if (!*list) return out;
  // The inner braces fill the LinkSettings base, which comes first in the aggregate: up, MTU,
  // addresses. Any state other than "UP" is recorded as not up.
  for (const network::InterfaceInfo& i : **list)
    out.push_back({{i.State == "UP", i.MTU, staticAddresses(i)}, i.Name, i.ParentName, i.VlanID});
  return out;
}

Result<Json> encodeVlans(Sources& src) {
  auto vlans = hostVlans(src);
  if (!vlans) return std::unexpected(vlans.error());
  Json out = Json::array();
  for (const Vlan& v : *vlans) {
    Json vlan{{"name", v.name}, {"parent", v.parent}, {"vlan_id", v.id}};
    putSettings(vlan, v);
    out.push_back(std::move(vlan));
  }
  return out;
}

std::any decodeVlans(strict::Value v) {
  Vlans out;
  for (strict::Value item : v.array()) {
    strict::Object o = item.object();
    Vlan vlan;
    vlan.name = o.required("name").string();
    vlan.parent = o.required("parent").string();
    // 802.1Q reserves the ids 0 and 4095, hence the range 1 to 4094.
    vlan.id = o.required("vlan_id").integer(1, 4094);
    // The cast assigns the base part alone, leaving the name, parent and id read above as they
    // are.
    static_cast<LinkSettings&>(vlan) = readSettings(o);
    o.finish();
    if (item.ok() && (vlan.name.empty() || vlan.parent.empty())) item.fail("name and parent must not be empty");
    out.push_back(std::move(vlan));
  }
  return out;
}

// planVlans looks VLANs up by name, so a name used twice would match one host VLAN twice. The
// index in the message counts from zero: for two VLANs both called lan, the second is refused as
// [1].name.
Result<void> checkVlans(const std::any& v) {
  std::set<std::string> seen;
  const Vlans& vlans = as<Vlans>(v);
  for (std::size_t i = 0; i < vlans.size(); ++i)
    if (!seen.insert(vlans[i].name).second)
      return refuse(ErrorKind::invalid, fmt::format("[{}].name: {} is named twice", i, vlans[i].name));
  return {};
}

// A VLAN named after its parent follows the parent's new name, unless the
// operator named it too.
std::string vlanName(const Vlan& vlan, const Names& names) {
  std::string name = names.renamed(vlan.name);
  // With eth0 renamed to enp1s0, VLAN eth0.20 becomes enp1s0.20, while one called guest keeps its
  // name. A name the operator's renaming has already changed skips this rule.
  if (name == vlan.name && vlan.name == fmt::format("{}.{}", vlan.parent, vlan.id))
    name = fmt::format("{}.{}", names.renamed(vlan.parent), vlan.id);
  return name;
}

// Those on a parent the host has, or a bond or bridge the restore makes.
void announceVlans(const std::any& v, Names& names) {
  // This records the new names and leaves the VLANs themselves untouched; mapVlans rewrites them.
  for (const Vlan& vlan : as<Vlans>(v))
    if (names.present(names.renamed(vlan.parent))) names.made(vlan.name, vlanName(vlan, names));
}

// A VLAN whose parent maps to nothing is dropped, as there is nothing to create it on.
void mapVlans(std::any& v, Names& names) {
  auto& vlans = std::any_cast<Vlans&>(v);
  Vlans kept;
  for (Vlan& vlan : vlans) {
    auto parent = names.map(vlan.parent);
    if (!parent) continue;
    // The name has to be worked out before the parent is overwritten. vlanName compares it with
    // the old parent, and eth0.20 would no longer match once the parent read enp1s0.
    std::string name = vlanName(vlan, names);
    names.made(vlan.name, name);
    vlan.parent = *parent;
    vlan.name = name;
    kept.push_back(std::move(vlan));
  }
  vlans = std::move(kept);
}

// The steps are collected in three lists and joined at the end, so that the order in which VLANs
// are listed does not decide the order of the work.
Result<std::vector<Step>> planVlans(Sources& src, const Vlans& want) {
  auto have = hostVlans(src);
  if (!have) return std::unexpected(have.error());
  std::vector<Step> deletes, creates, sets;
  network::Manager& net = src.net;
  // The steps run after this function has returned, so they hold their own copy of the VLAN or
  // name. They refer to src and its network manager, which must outlive them.
  const auto create = [&src](Vlan v) {
    return [&src, v]() -> Result<void> {
      network::CreateVLANRequest req;
      req.ParentName = v.parent;
      req.VlanID = v.id;
      req.Name = v.name;
      req.MTU = v.mtu;
      auto made = src.net.CreateVLAN(std::move(req));
      if (!made) return std::unexpected(made.error());
      // The callback is optional and is told of a VLAN only once its creation has succeeded.
      if (src.vlanCreated) src.vlanCreated(v.name);
      return {};
    };
  };
  const auto del = [&net](std::string name) { return [&net, name] { return net.DeleteVLAN(name); }; };
  // A host VLAN the backup does not name is removed: the restore replaces the set of VLANs and
  // does not merge into it.
  for (const Vlan& h : *have)
    if (std::ranges::none_of(want, [&](const Vlan& w) { return w.name == h.name; }))
      deletes.push_back({fmt::format("delete VLAN {}", h.name), del(h.name)});
  for (const Vlan& w : want) {
    auto it = std::ranges::find_if(*have, [&](const Vlan& h) { return h.name == w.name; });
    // A change of parent or id cannot be expressed as a setting here. If the host has lan on eth0
    // with id 10 and the backup wants id 20, the plan is to delete lan, create it with id 20 and
    // then apply its settings.
    const bool make = it == have->end() || it->parent != w.parent || it->id != w.id;
    if (make) {
      if (it != have->end()) deletes.push_back({fmt::format("delete VLAN {}", w.name), del(w.name)});
      creates.push_back({fmt::format("create VLAN {} on {} with id {}, MTU {}", w.name, w.parent, w.id, w.mtu),
                         create(w)});
    }
    // A VLAN made anew has its MTU, no address, and starts down.
    settingSteps(sets, net, w.name, make ? LinkSettings{false, w.mtu, {}} : *it, w);
  }
  // All deletes come before any create, which frees names and ids. If two VLANs on one parent swap
  // ids 10 and 20, both are gone before either is made again. Settings come last because they need
  // the VLAN to exist.
  std::vector<Step> out = std::move(deletes);
  std::ranges::move(creates, std::back_inserter(out));
  std::ranges::move(sets, std::back_inserter(out));
  return out;
}

// ---- firewall: its configuration, or null when none is applied

bool hasFirewall(const Sources& src) { return src.firewall != nullptr; }

using FirewallValue = std::optional<firewall::Config>;

// This dereferences src.firewall, so it needs the part to have passed hasFirewall. The value is
// the firewall's own encoding parsed back into JSON, which lets diffFirewall and the backup share
// one format.
Result<Json> encodeFirewall(Sources& src) {
  auto applied = src.firewall->Applied();
  if (!applied) return Json(nullptr);
  return Json::parse(firewall::encodeConfig(applied->config));
}

// Null becomes an empty optional inside the std::any, not an empty std::any, so later casts to
// FirewallValue still work.
std::any decodeFirewall(strict::Value v) {
  if (v.isNull()) return FirewallValue();
  return FirewallValue(firewall::readConfig(v));
}

// With no configuration there is nothing to validate, and the check succeeds.
Result<void> checkFirewall(const std::any& v) {
  const auto& cfg = as<FirewallValue>(v);
  return cfg ? firewall::validateConfig(*cfg) : Result<void>();
}

void mapFirewall(std::any& v, Names& names) {
  auto& cfg = std::any_cast<FirewallValue&>(v);
  if (!cfg) return;
  decltype(cfg->interfaces) mapped;
  // Just the zone bindings carry over to new names here. A binding whose interface maps to nothing
  // is dropped, and the rest of the configuration stays.
  for (auto& [name, zone] : cfg->interfaces)
    if (auto to = names.map(name)) mapped[*to] = zone;
  cfg->interfaces = std::move(mapped);
}

Result<std::vector<std::string>> diffFirewall(Sources& src, const std::any& v) {
  const auto& want = as<FirewallValue>(v);
  auto have = src.firewall->Applied();
  // Wanting no firewall is a change only if one is applied now.
  if (!want) return have ? std::vector<std::string>{"turn the firewall off"} : std::vector<std::string>{};
  // A configuration that would cut the restoring peer off is refused now,
  // before anything changes.
  if (auto plan = src.firewall->MakePlan(*want, src.peer); !plan) return std::unexpected(plan.error());
  if (!have) return std::vector<std::string>{"turn the firewall on with the backup's configuration"};
  const Json a = Json::parse(firewall::encodeConfig(have->config));
  const Json b = Json::parse(firewall::encodeConfig(*want));
  std::vector<std::string> out;
  // The union of both sides' top-level keys is walked, so a key found on one side alone is seen
  // too. It is compared with null, which means that absent and null count as equal.
  std::set<std::string> keys;
  for (const auto& [k, _] : a.items()) keys.insert(k);
  for (const auto& [k, _] : b.items()) keys.insert(k);
  for (const std::string& k : keys)
    if (a.value(k, Json()) != b.value(k, Json())) out.push_back(fmt::format("change {}", k));
  return out;
}

Result<void> applyFirewall(Sources& src, const std::any& v) {
  // The diff serves as the test for work to do: an empty one ends here without touching the
  // firewall, and its error, including a refused plan, stops the restore of this part.
  auto changes = diffFirewall(src, v);
  if (!changes) return std::unexpected(changes.error());
  if (changes->empty()) return {};
  const auto& want = as<FirewallValue>(v);
  if (!want) return src.firewall->Restore(std::nullopt);
  // diffFirewall returns just text, so the plan is made again for Apply, with the same peer.
  auto plan = src.firewall->MakePlan(*want, src.peer);
  if (!plan) return std::unexpected(plan.error());
  return src.firewall->Apply(*plan);
}

// ---- IP forwarding: each family's switch; null leaves a family alone

bool hasForwarding(const Sources& src) { return src.forwarding != nullptr; }

Json switchJson(std::optional<bool> b) { return b ? Json(*b) : Json(nullptr); }

Result<Json> encodeForwarding(Sources& src) {
  const forwarding::Forwarding f = src.forwarding->Get();
  return Json{{"ipv4", switchJson(f.ipv4)}, {"ipv6", switchJson(f.ipv6)}};
}

std::any decodeForwarding(strict::Value v) {
  strict::Object o = v.object();
  forwarding::Forwarding f;
  // Each slot points at a field of f, so writing through it fills the result. Both keys must be
  // present, but null leaves the field unset.
  for (auto [key, slot] : {std::pair{"ipv4", &f.ipv4}, std::pair{"ipv6", &f.ipv6}}) {
    strict::Value s = o.required(key);
    if (!s.isNull()) *slot = s.boolean();
  }
  o.finish();
  return f;
}

// Only the families both the backup and this host know.
forwarding::Forwarding forwardingChange(Sources& src, const forwarding::Forwarding& want) {
  // If the backup has IPv4 on and IPv6 null, and the host has IPv4 off and IPv6 on, the change
  // holds IPv4 on and leaves IPv6 unset. A family that already agrees is left unset as well.
  const forwarding::Forwarding have = src.forwarding->Get();
  forwarding::Forwarding change;
  if (want.ipv4 && have.ipv4 && *want.ipv4 != *have.ipv4) change.ipv4 = want.ipv4;
  if (want.ipv6 && have.ipv6 && *want.ipv6 != *have.ipv6) change.ipv6 = want.ipv6;
  return change;
}

Result<std::vector<std::string>> diffForwarding(Sources& src, const std::any& v) {
  const forwarding::Forwarding c = forwardingChange(src, as<forwarding::Forwarding>(v));
  std::vector<std::string> out;
  // The outer test asks whether the family changes at all, the inner one which way: a set value of
  // false is a switch to off.
  if (c.ipv4) out.push_back(fmt::format("switch IPv4 forwarding {}", *c.ipv4 ? "on" : "off"));
  if (c.ipv6) out.push_back(fmt::format("switch IPv6 forwarding {}", *c.ipv6 ? "on" : "off"));
  return out;
}

Result<void> applyForwarding(Sources& src, const std::any& v) {
  const forwarding::Forwarding c = forwardingChange(src, as<forwarding::Forwarding>(v));
  // With neither family set there is nothing to send, so Set is not called.
  if (!c.ipv4 && !c.ipv6) return {};
  auto set = src.forwarding->Set(c);
  if (!set) return std::unexpected(set.error());
  return {};
}

// ---- DHCP and DNS

bool hasServices(const Sources& src) { return src.services != nullptr; }

Result<Json> encodeServices(Sources& src) { return Json::parse(services::encodeConfig(src.services->Current())); }

std::any decodeServices(strict::Value v) { return services::readConfig(v); }

Result<void> checkServices(const std::any& v) { return services::validate(as<services::Config>(v)); }

// Pools follow their interface to its new name, and one whose interface maps to nothing is
// dropped. Static leases and DNS settings are not touched.
void mapServices(std::any& v, Names& names) {
  auto& cfg = std::any_cast<services::Config&>(v);
  std::vector<services::DhcpInterface> kept;
  for (auto& pool : cfg.dhcp.interfaces) {
    auto to = names.map(pool.interface);
    if (!to) continue;
    pool.interface = *to;
    kept.push_back(std::move(pool));
  }
  cfg.dhcp.interfaces = std::move(kept);
}

Result<std::vector<std::string>> diffServices(Sources& src, const std::any& v) {
  const auto& want = as<services::Config>(v);
  const services::Config have = src.services->Current();
  std::vector<std::string> out;
  // Wrapping one pool in a configuration without leases lets the regular encoder compare pools by
  // everything it writes. The lease comparison below does the reverse and leaves the pools out.
  const auto poolJson = [](const services::DhcpInterface& p) {
    return services::encodeDhcp(services::DhcpConfig{{p}, {}});
  };
  // Pools are matched by interface. One that moved from br0 to br1 therefore shows as an addition
  // on br1 and a removal on br0.
  for (const auto& p : want.dhcp.interfaces) {
    auto it = std::ranges::find(have.dhcp.interfaces, p.interface, &services::DhcpInterface::interface);
    if (it == have.dhcp.interfaces.end())
      out.push_back(fmt::format("add the DHCP pool on {}", p.interface));
    else if (poolJson(*it) != poolJson(p))
      out.push_back(fmt::format("change the DHCP pool on {}", p.interface));
  }
  for (const auto& p : have.dhcp.interfaces)
    if (std::ranges::find(want.dhcp.interfaces, p.interface, &services::DhcpInterface::interface) ==
        want.dhcp.interfaces.end())
      out.push_back(fmt::format("remove the DHCP pool on {}", p.interface));
  if (services::encodeDhcp({{}, have.dhcp.staticLeases}) != services::encodeDhcp({{}, want.dhcp.staticLeases}))
    out.push_back("replace the static leases");
  if (services::encodeDns(have.dns) != services::encodeDns(want.dns)) out.push_back("change the DNS settings");
  return out;
}

Result<void> applyServices(Sources& src, const std::any& v) {
  // The whole configuration is compared in encoded form, and the same text is handed to Restore if
  // it differs from the current one.
  const std::string want = services::encodeConfig(as<services::Config>(v));
  if (want == services::encodeConfig(src.services->Current())) return {};
  return src.services->Restore(want);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<Part>& parts() {
  // The order of the rows matters. Bonds and bridges precede the VLANs that may sit on them, and
  // the managed links precede metadata, whose apply step keeps the marks it finds on the host. A
  // row holds the key, the test for whether the part applies, then encode, decode, check, map,
  // diff and apply; the VLANs add an announce step.
  static const std::vector<Part> table{
      bondsPart(),
      bridgesPart(),
      {"vlans", always, encodeVlans, decodeVlans, checkVlans, mapVlans, diffSteps<Vlans, planVlans>,
       applySteps<Vlans, planVlans>, announceVlans},
      managedPart(),
      routesPart(),
      {"metadata", always, encodeMetadata, decodeMetadata, ok, mapMetadata, diffMetadata, applyMetadata},
      {"firewall", hasFirewall, encodeFirewall, decodeFirewall, checkFirewall, mapFirewall, diffFirewall,
       applyFirewall},
      {"forwarding", hasForwarding, encodeForwarding, decodeForwarding, ok, noNames, diffForwarding,
       applyForwarding},
      {"dhcp_dns", hasServices, encodeServices, decodeServices, checkServices, mapServices, diffServices,
       applyServices},
  };
  return table;
}

}  // namespace corvane::backup
