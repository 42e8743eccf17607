#include "network/boot_config.hpp"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "network/ifupdown.hpp"
#include "network/masters.hpp"

namespace corvane::network {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;
using ifupdown::Stanza;

// ifupdown runs option values through the shell unquoted: a name with
// anything beyond these characters is not written.
bool safeName(std::string_view name) {
  return !name.empty() &&
         name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-+@") ==
             std::string_view::npos;
}

std::string addressText(const std::vector<std::uint8_t>& raw, int prefixLen = -1) {
  auto ip = IpAddress::fromBytes(raw);
  if (!ip) return {};
  return prefixLen < 0 ? ip->toString() : formatPrefix(*ip, prefixLen);
}

// ifupdown hands an option to its scripts as IF_KEY, upper case with '-'
// made '_': "bridge_ports" and "Bridge-Ports" are one option.
std::string optionName(std::string_view key) {
  std::string out(key);
  for (char& c : out) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The options of bridge-utils and ifenslave that make a bridge or a bond
// and its members: ours for every managed link, so that boot gives the
// membership the host has (an operator's bond-master left on a released
// member would take it back into its bond).
bool membershipOption(std::string_view name) {
  static constexpr std::string_view kKeys[] = {"bridge-ports",   "bridge-stp",     "bridge-vlan-aware",
                                              "bond-slaves",    "slaves",         "bond-mode",
                                              "bond-miimon",    "bond-lacp-rate", "bond-xmit-hash-policy",
                                              "bond-master"};
  return std::ranges::find(kKeys, name) != std::end(kKeys);
}

// Options that make the stanza's link a bridge or a bond at boot.
bool makesMaster(std::string_view name) {
  return name == "bridge-ports" || name == "bond-slaves" || name == "slaves" || name == "bond-mode";
}

// What we write into a stanza and so take out of the operator's before
// writing ours: addresses, the gateway, the MTU, and the commands that add
// addresses or routes or set the MTU (ours, or the operator's for the same
// things, which would fail at boot once ours have run).
bool ownedOption(const std::string& key, const std::string& value) {
  if (membershipOption(optionName(key))) return true;
  static constexpr std::string_view kOwned[] = {"address", "netmask", "broadcast", "network",
                                               "gateway", "mtu",     "dad-attempts"};
  if (std::ranges::find(kOwned, key) != std::end(kOwned)) return true;
  static constexpr std::string_view kHooks[] = {"up", "down", "post-up", "pre-down", "pre-up", "post-down"};
  if (std::ranges::find(kHooks, key) == std::end(kHooks)) return false;
  static constexpr std::string_view kCommands[] = {"ip addr ",     "ip address ",     "ip -4 addr ",
                                                  "ip -6 addr ",  "ip route ",       "ip -4 route ",
                                                  "ip -6 route ", "ip link set dev "};
  for (std::string_view c : kCommands) {
    if (!value.starts_with(c)) continue;
    // Of the link commands only the MTU is ours.
    return c != "ip link set dev " || value.find(" mtu ") != std::string::npos;
  }
  return false;
}

// Options of the DHCP method that mean nothing to a static stanza.
bool dhcpOnlyOption(const std::string& key) {
  static constexpr std::string_view kDhcp[] = {"hostname", "metric", "leasetime", "vendor", "client",
                                              "accept_ra", "autoconf", "request_prefix", "ll-attempts",
                                              "ll-interval"};
  return std::ranges::find(kDhcp, key) != std::end(kDhcp);
}

Options keptOptions(const Stanza* op, bool methodChanges) {
  Options out;
  if (op == nullptr) return out;
  for (const auto& [k, v] : op->options)
    if (!ownedOption(k, v) && !(methodChanges && dhcpOnlyOption(k))) out.emplace_back(k, v);
  return out;
}

void addMore(Options& o, const std::string& name, const std::vector<std::string>& addrs, std::string_view ip) {
  for (std::size_t i = 1; i < addrs.size(); ++i) {
    o.emplace_back("up", std::string(ip) + " addr add " + addrs[i] + " dev " + name);
    o.emplace_back("down", std::string(ip) + " addr del " + addrs[i] + " dev " + name);
  }
}

void addRoutes(Options& o, const std::vector<std::string>& routes, std::string_view ip) {
  for (const auto& r : routes) {
    o.emplace_back("up", std::string(ip) + " route add " + r);
    o.emplace_back("down", std::string(ip) + " route del " + r);
  }
}

std::string wordList(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out.empty() ? "none" : out;
}

// bridge-utils' and ifenslave's options for a master, in the order their
// scripts read them; only what differs from their defaults where a default
// would do.
Options masterOptions(const ManagedLink& l) {
  Options o;
  if (l.bridge) {
    o.emplace_back("bridge-ports", wordList(l.members));
    o.emplace_back("bridge-stp", l.bridge->stp ? "on" : "off");
    // bridge-utils turns filtering on for "yes" alone, and off otherwise.
    if (l.bridge->vlanFiltering) o.emplace_back("bridge-vlan-aware", "yes");
  } else if (l.bond) {
    const std::string mode = bondModeName(l.bond->mode);
    o.emplace_back("bond-slaves", wordList(l.members));
    o.emplace_back("bond-mode", mode);
    o.emplace_back("bond-miimon", std::to_string(l.bond->miimon));
    // The driver takes a LACP rate in 802.3ad only; the hash policy counts
    // in the modes that spread traffic by it.
    if (mode == "802.3ad") o.emplace_back("bond-lacp-rate", lacpRateName(l.bond->lacpRate));
    if (mode == "802.3ad" || (l.bond->xmitHashPolicy != 0 && mode != "active-backup" && mode != "broadcast"))
      o.emplace_back("bond-xmit-hash-policy", xmitHashPolicyName(l.bond->xmitHashPolicy));
  }
  return o;
}

// The operator's stanzas of one link, over all files.
struct Found {
  const Stanza* inet = nullptr;   // first "iface NAME inet"
  const Stanza* inet6 = nullptr;  // first "iface NAME inet6"
};

// Our stanzas for a link, taking over what the operator's had that we do
// not manage. An operator's DHCP (or other dynamic) stanza stays as it is
// unless we hold static addresses of its family. A member is only linked
// up, by its master; neither a DHCP client nor SLAAC may run on it.
std::string render(const ManagedLink& l, const Found& f, bool withAuto = true) {
  const std::string mtu = l.mtu > 0 ? std::to_string(l.mtu) : std::string();
  const Options master = masterOptions(l);
  std::string out;
  if (!l.master.empty()) {
    if (master.empty()) return ifupdown::renderIface(l.name, "inet", "manual", keptOptions(f.inet, true));
    // A bond in a bridge: bridge-utils takes only ports that exist, so the
    // bond's own stanza makes it, and comes up before the bridge's.
    if (l.up && withAuto) out += "auto " + l.name + "\n";
    Options o;
    if (!mtu.empty()) o.emplace_back("mtu", mtu);
    o.insert(o.end(), master.begin(), master.end());
    for (auto& kv : keptOptions(f.inet, true)) o.push_back(std::move(kv));
    return out + ifupdown::renderIface(l.name, "inet", "manual", o);
  }
  if (l.up && withAuto) out += "auto " + l.name + "\n";

  const bool keepV6 = l.ipv6.empty() && f.inet6 != nullptr && f.inet6->method != "static";
  if (!l.ipv4.empty()) {
    const bool changes = f.inet == nullptr || f.inet->method != "static";
    Options o{{"address", l.ipv4.front()}};
    if (!l.gateway4.empty()) o.emplace_back("gateway", l.gateway4);
    if (!mtu.empty()) o.emplace_back("mtu", mtu);
    o.insert(o.end(), master.begin(), master.end());
    for (auto& kv : keptOptions(f.inet, changes)) o.push_back(std::move(kv));
    addMore(o, l.name, l.ipv4, "ip");
    addRoutes(o, l.routes4, "ip");
    if (l.ipv6.empty()) addRoutes(o, l.routes6, "ip -6");
    out += ifupdown::renderIface(l.name, "inet", "static", o);
  } else {
    // No static IPv4: the operator's dynamic method stays; a static one
    // whose addresses were all removed, or none, becomes manual.
    std::string method = "manual";
    if (f.inet != nullptr && f.inet->method != "static" && !f.inet->method.empty()) method = f.inet->method;
    Options o;
    if (!mtu.empty()) {
      // Only the static and manual methods know an mtu option. A bridge
      // or bond is made by the scripts that run after the stanza's pre-up
      // commands, so its MTU is set once it is up.
      if (method == "manual")
        o.emplace_back("mtu", mtu);
      else
        o.emplace_back(master.empty() ? "pre-up" : "up", "ip link set dev " + l.name + " mtu " + mtu);
    }
    o.insert(o.end(), master.begin(), master.end());
    for (auto& kv : keptOptions(f.inet, false)) o.push_back(std::move(kv));
    addRoutes(o, l.routes4, "ip");
    if (l.ipv6.empty()) addRoutes(o, l.routes6, "ip -6");
    out += ifupdown::renderIface(l.name, "inet", method, o);
  }

  if (!l.ipv6.empty()) {
    // No wait for duplicate address detection: a link without carrier
    // would hold the boot until it timed out.
    Options o{{"address", l.ipv6.front()}};
    if (!l.gateway6.empty()) o.emplace_back("gateway", l.gateway6);
    o.emplace_back("dad-attempts", "0");
    for (auto& kv : keptOptions(f.inet6, f.inet6 == nullptr || f.inet6->method != "static"))
      o.push_back(std::move(kv));
    addMore(o, l.name, l.ipv6, "ip -6");
    addRoutes(o, l.routes6, "ip -6");
    out += ifupdown::renderIface(l.name, "inet6", "static", o);
  } else if (keepV6) {
    out += f.inet6->text;
  }
  return out;
}

std::string renderHead(const Stanza& s) {
  std::string out = s.kind == Stanza::Kind::Auto ? "auto" : "allow-" + s.allowClass;
  for (const auto& n : s.names) out += " " + n;
  return out + "\n";
}

bool names(const Stanza& s, std::string_view name) { return std::ranges::find(s.names, name) != s.names.end(); }

bool isMasterKind(const netlink::Link& link) { return link.kind == "bridge" || link.kind == "bond"; }

}  // namespace

LinkRoutes staticRoutesThrough(const HostSnapshot& host, int index, std::string_view name, bool static4,
                               bool static6, bool foldGateway) {
  LinkRoutes out;
  for (const auto& r : host.routes) {
    if (!inMainTable(r) || r.type != RTN_UNICAST || !r.hasOif || r.oif != index) continue;
    if (r.protocol != RTPROT_STATIC && r.protocol != RTPROT_BOOT) continue;
    if (!r.nextHops.empty() || r.complexNextHop || !r.src.empty() || !r.via.empty()) continue;
    const int version = ipVersion(r);
    if (version == 0) continue;
    const bool staticFamily = version == 4 ? static4 : static6;
    // Routes a DHCP client or an operator's hook of a dynamic stanza
    // added at boot (protocol boot) come back with that stanza; adding
    // them again would fail the link's start.
    if (r.protocol == RTPROT_BOOT && !staticFamily) continue;
    const bool isDefault = r.dstLen == 0;
    const std::string dst = isDefault ? "default" : addressText(r.dst, r.dstLen);
    if (dst.empty()) continue;
    const std::string gw = r.gateway.empty() ? std::string() : addressText(r.gateway);
    const std::uint32_t defaultMetric = version == 6 ? 1024 : 0;
    const bool plainMetric = !r.priority || *r.priority == defaultMetric;
    std::string& gateway = version == 4 ? out.gateway4 : out.gateway6;
    if (foldGateway && isDefault && !gw.empty() && plainMetric && staticFamily && gateway.empty()) {
      gateway = gw;
      continue;
    }
    std::string spec = dst;
    if (!gw.empty()) spec += " via " + gw;
    spec += " dev " + std::string(name);
    if (!plainMetric) spec += " metric " + std::to_string(*r.priority);
    (version == 4 ? out.routes4 : out.routes6).push_back(std::move(spec));
  }
  return out;
}

std::vector<ManagedLink> managedLinks(const HostSnapshot& host,
                                      const std::function<bool(std::string_view)>& isManaged) {
  const auto writable = [](const netlink::Link& link) {
    return (link.flags & IFF_LOOPBACK) == 0 && !isVlan(link) && safeName(link.name);
  };
  // Bridges and bonds by index: those written, and all, for their members.
  std::set<std::int32_t> saved, masters;
  for (const auto& link : host.links) {
    if (!isMasterKind(link)) continue;
    masters.insert(link.index);
    if (writable(link) && isManaged(link.name)) saved.insert(link.index);
  }
  std::vector<ManagedLink> out;
  for (const auto& link : host.links) {
    if (!writable(link)) continue;
    const bool member = link.masterIndex != 0 && masters.contains(link.masterIndex);
    if (!isManaged(link.name) && !(member && saved.contains(link.masterIndex))) continue;
    ManagedLink m;
    m.name = link.name;
    m.up = (link.flags & IFF_UP) != 0;
    m.mtu = link.mtu;
    if (isMasterKind(link)) {
      for (const auto& l : host.links)
        if (l.masterIndex == link.index && safeName(l.name)) m.members.push_back(l.name);
      if (link.kind == "bridge")
        m.bridge = link.bridge.value_or(netlink::BridgeOptions{});
      else
        m.bond = link.bond.value_or(netlink::BondOptions{});
    }
    if (member) {
      m.master = host.nameOf(link.masterIndex);
      out.push_back(std::move(m));
      continue;
    }
    for (const auto& a : host.addresses) {
      if (a.index != link.index) continue;
      // DHCP's and SLAAC's addresses have lifetimes; the kernel's own
      // link-local and loopback ones come back by themselves.
      if ((a.flags & IFA_F_PERMANENT) == 0) continue;
      if (a.proto == IFAPROT_KERNEL_RA || a.proto == IFAPROT_KERNEL_LL || a.proto == IFAPROT_KERNEL_LO) continue;
      const std::string text = formatPrefix(a.local, shownPrefixLen(a));
      if (a.family == AF_INET)
        m.ipv4.push_back(text);
      else if (a.family == AF_INET6 && !isLinkLocal(a.local))
        m.ipv6.push_back(text);
    }
    LinkRoutes routes = staticRoutesThrough(host, link.index, link.name, !m.ipv4.empty(), !m.ipv6.empty(), true);
    m.gateway4 = std::move(routes.gateway4);
    m.gateway6 = std::move(routes.gateway6);
    m.routes4 = std::move(routes.routes4);
    m.routes6 = std::move(routes.routes6);
    out.push_back(std::move(m));
  }
  return out;
}

std::string renderManaged(const ManagedLink& link) { return render(link, Found{}); }

std::vector<FileChange> planBootFiles(const std::vector<ManagedLink>& links, const std::vector<BootFile>& files,
                                      const std::vector<std::string>& gone) {
  std::vector<ifupdown::File> parsed;
  for (const auto& f : files) parsed.push_back(ifupdown::parse(f.text.value_or("")));
  std::string appended;  // stanzas of links the operator had none for

  // ifup -a brings links up in the order of their auto lines, wherever
  // their iface stanzas are, and a VLAN whose bridge or bond is not there
  // yet fails. The main file's first source line may read the VLAN file:
  // a master's auto line goes above it unless its stanza already is.
  std::optional<std::size_t> firstSource;
  if (!parsed.empty()) {
    const auto& st = parsed.front().stanzas;
    for (std::size_t i = 0; i < st.size() && !firstSource; ++i)
      if (st[i].kind == Stanza::Kind::Source || st[i].kind == Stanza::Kind::SourceDirectory) firstSource = i;
  }
  std::string earlyBonds, earlyBridges;  // a bond may be a bridge's port

  for (const auto& l : links) {
    Found found;
    Stanza* anchor = nullptr;
    bool anchorEarly = false;  // in the main file above its first source line
    std::vector<Stanza*> others;
    for (std::size_t fi = 0; fi < parsed.size(); ++fi) {
      auto& stanzas = parsed[fi].stanzas;
      for (std::size_t si = 0; si < stanzas.size(); ++si) {
        Stanza& s = stanzas[si];
        if (s.kind == Stanza::Kind::Iface && !s.names.empty() && s.names.front() == l.name) {
          if (s.family == "inet" && found.inet == nullptr) found.inet = &s;
          if (s.family == "inet6" && found.inet6 == nullptr) found.inet6 = &s;
          if (s.family != "inet" && s.family != "inet6") continue;  // ipx, can: not ours
          if (anchor == nullptr) {
            anchor = &s;
            anchorEarly = fi == 0 && (!firstSource || si < *firstSource);
          } else {
            others.push_back(&s);
          }
        } else if ((s.kind == Stanza::Kind::Auto || s.kind == Stanza::Kind::Allow) && names(s, l.name)) {
          others.push_back(&s);
        }
      }
    }
    // Appended stanzas come after the include only when the main file has
    // one already; one we add goes at its end.
    const bool early = l.up && (l.bridge || l.bond) && firstSource && !anchorEarly;
    if (early) (l.bond ? earlyBonds : earlyBridges) += "auto " + l.name + "\n";
    // Rendered before any stanza changes: it takes over the operator's.
    std::string ours = render(l, found, !early);
    for (Stanza* s : others) {
      if (s->kind == Stanza::Kind::Iface) {
        s->text.clear();
        continue;
      }
      std::erase(s->names, l.name);
      s->text = s->names.empty() ? std::string() : renderHead(*s);
    }
    if (anchor != nullptr) {
      anchor->text = std::move(ours);
    } else {
      appended += "\n" + ours;
    }
  }
  if (!earlyBonds.empty() || !earlyBridges.empty()) {
    Stanza& src = parsed.front().stanzas[*firstSource];
    src.text = earlyBonds + earlyBridges + src.text;
  }

  // A bridge or bond deleted through us: its stanzas would make it again.
  for (const auto& name : gone) {
    bool makes = false;
    for (const auto& file : parsed)
      for (const auto& s : file.stanzas)
        if (s.kind == Stanza::Kind::Iface && !s.names.empty() && s.names.front() == name)
          for (const auto& kv : s.options) makes = makes || makesMaster(optionName(kv.first));
    if (!makes) continue;
    for (auto& file : parsed) {
      for (auto& s : file.stanzas) {
        if (s.kind == Stanza::Kind::Iface && !s.names.empty() && s.names.front() == name) {
          s.text.clear();
        } else if ((s.kind == Stanza::Kind::Auto || s.kind == Stanza::Kind::Allow) && names(s, name)) {
          std::erase(s.names, name);
          s.text = s.names.empty() ? std::string() : renderHead(s);
        }
      }
    }
  }

  std::vector<FileChange> out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string after = ifupdown::emit(parsed[i]);
    if (i == 0 && !appended.empty()) {
      if (!after.empty() && after.back() != '\n') after += '\n';
      if (after.empty()) appended.erase(0, 1);
      after += appended;
    }
    if (files[i].text && *files[i].text == after) continue;
    if (!files[i].text && after.empty()) continue;
    out.push_back(FileChange{files[i].path, files[i].text, std::move(after)});
  }
  return out;
}

}  // namespace corvane::network
