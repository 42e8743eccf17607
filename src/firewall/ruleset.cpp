/*
 * Places each network interface in a zone and writes the nft script that enforces the zones'
 * policies. assignZones merges the host's links with the configuration into one list;
 * generateRuleset turns that list into sets, maps and chains, and the warning and lookup functions
 * read the same list. For a single request, arrivalInterface yields an interface name, zoneOf its
 * zone, and consoleReachable judges that zone's policy. No state is kept between calls. The list
 * has to come from assignZones, because the unsafeName flag set there is what keeps names nft
 * cannot take out of the script.
 */
#include "firewall/ruleset.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/ip.hpp"

namespace corvane::firewall {
namespace {

// Zone values index the policy, forward and member arrays and are used alongside kZoneNames, so
// the enum's order and the order of those arrays must stay the same.
std::size_t idx(Zone z) { return static_cast<std::size_t>(z); }

// Whether addr lies in prefix/len (both of one family).
bool inPrefix(const IpAddress& addr, const IpAddress& prefix, int len) {
  // Addresses of different families never match, so callers pass both sides through unmapped()
  // first.
  if (addr.size != prefix.size) return false;
  for (int bit = 0; bit < len; ++bit) {
    // Bits count from the most significant one: bit 10 is in byte 1 under mask 0x20. A len of 0
    // skips the loop and matches any address of the family.
    const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
    if ((addr.bytes[bit / 8] & mask) != (prefix.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

// An IPv4-mapped IPv6 address (what a dual-stack socket reports for an
// IPv4 peer) as the 4-byte address it stands for.
IpAddress unmapped(const IpAddress& a) {
  // Without this step a mapped peer would have size 16 and fail the size comparison with the
  // host's 4-byte addresses and IPv4 routes.
  if (a.size != 16 || !a.isV4()) return a;
  IpAddress v4;
  v4.size = 4;
  const auto b = a.v4();
  std::copy(b.begin(), b.end(), v4.bytes.begin());
  return v4;
}

std::string protoMatch(Protocol p) {
  switch (p) {
    case Protocol::tcp: return "meta l4proto tcp";
    case Protocol::udp: return "meta l4proto udp";
    case Protocol::both: return "meta l4proto { tcp, udp }";
  }
  return {};
}

// A last of 0 means a single port, and so does any last not above first: (8080, 0) gives "8080",
// (5000, 5010) gives "5000-5010".
std::string portText(std::uint16_t first, std::uint16_t last) {
  if (last > first) return fmt::format("{}-{}", first, last);
  return std::to_string(first);
}

// Whether a zone's own rules let new connections reach the console port.
bool opensConsole(const ZonePolicy& p) {
  // Used both when writing the guard rule and in consoleReachable, so that the prediction and the
  // generated rules agree.
  return p.input == Verdict::accept || std::ranges::find(p.services, Service::console) != p.services.end();
}

// Collects the script text in order. Chains are opened and closed by separate line() calls, so
// each caller must write the closing brace itself.
class Writer {
 public:
  void raw(std::string_view text) { out_ += text; }
  void line(int indent, std::string_view text) {
    out_.append(static_cast<std::size_t>(indent), '\t');
    out_ += text;
    out_ += '\n';
  }
  // A counted rule with a verdict and the comment the counters report.
  void rule(std::string_view match, std::string_view verdict, std::string_view comment) {
    std::string text(match);
    if (!text.empty()) text += ' ';
    // nft evaluates a rule from left to right, so the counter has to stand before the verdict,
    // which ends the evaluation, and after the match, so that only matching packets count.
    text += "counter ";
    text += verdict;
    text += " comment \"";
    text += comment;
    text += '"';
    line(2, text);
  }
  // Moves the text out, so it is the last call on a writer.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Writes the accept rules of one service into the zone chain that is currently open. They only
// matter when they come before the chain's closing policy rule.
void serviceRules(Writer& w, std::string_view zone, Service s, std::uint16_t consolePort) {
  const std::string head = fmt::format("{} input: ", zone);
  switch (s) {
    case Service::console:
      w.rule(fmt::format("tcp dport {}", consolePort), "accept", head + "console");
      break;
    case Service::ssh: w.rule("tcp dport 22", "accept", head + "ssh"); break;
    // DNS uses both transports, and "th dport" reads the port from either header, so one rule
    // covers the two.
    case Service::dns: w.rule("meta l4proto { tcp, udp } th dport 53", "accept", head + "dns"); break;
    // 67 is the DHCP server port for IPv4 and 547 the one for IPv6.
    case Service::dhcp: w.rule("udp dport { 67, 547 }", "accept", head + "dhcp"); break;
    case Service::icmp:
      w.rule("icmp type echo-request", "accept", head + "icmp echo");
      w.rule("icmpv6 type echo-request", "accept", head + "icmpv6 echo");
      break;
  }
}

}  // namespace

std::string ourTable() { return fmt::format("{} {}", kTableFamily, kTableName); }

std::string removeOurTableScript() {
  const std::string table = ourTable();
  return "table " + table + "\ndelete table " + table + "\n";
}

// Works in two passes over a map keyed by name: links first, then the configuration on top, so
// that a configured choice overrides the role's zone. The map also gives the order by name and one
// entry per name, which the verdict maps in the ruleset rely on.
std::vector<InterfaceZone> assignZones(const Config& c, const std::vector<Link>& links) {
  std::map<std::string, InterfaceZone, std::less<>> byName;
  for (const Link& l : links) {
    InterfaceZone iz{l.name, l.role, zoneOfRole(l.role), ZoneSource::none, false};
    if (iz.zone) iz.source = ZoneSource::role;
    byName.insert_or_assign(l.name, std::move(iz));
  }
  for (const auto& [name, zone] : c.interfaces) {
    // Creates an entry when no link has this name; its role then stays empty. For a known link the
    // role is kept and only zone and source change.
    auto& iz = byName[name];
    iz.name = name;
    // The configured zone may be empty (NONE). With the source set to configuration, that differs
    // from an interface nobody chose a zone for.
    iz.zone = zone;
    iz.source = ZoneSource::configuration;
  }
  // Set for all entries here, because those made from links start as false and those made by the
  // configuration start as true.
  for (auto& [name, iz] : byName)
    iz.present = std::ranges::any_of(links, [&](const Link& l) { return l.name == name; });
  std::vector<InterfaceZone> out;
  out.reserve(byName.size());
  for (auto& [name, iz] : byName) {
    // Only a name that has a zone would be written to the script, so an odd name without a zone is
    // not flagged and keeps its ordinary reason.
    iz.unsafeName = iz.zone.has_value() && !safeInterfaceName(name);
    out.push_back(std::move(iz));
  }
  return out;
}

bool filtered(const InterfaceZone& iz) { return iz.zone.has_value() && !iz.unsafeName; }

// The order of the tests picks the reason: an unsafe name comes first because it does have a zone,
// and the configuration comes before "lo" so that a loopback explicitly set to NONE is reported as
// a choice.
std::string unfilteredReason(const InterfaceZone& iz) {
  if (filtered(iz)) return {};
  if (iz.unsafeName) return "its name holds characters nft cannot take";
  if (iz.source == ZoneSource::configuration) return "taken out of the firewall by the configuration (zone NONE)";
  if (iz.name == "lo") return "loopback: the router's own traffic";
  if (iz.role.empty()) return "no role, and no zone chosen for it";
  return fmt::format("role \"{}\" is not a zone, and no zone chosen for it", iz.role);
}

// Sorts the present interfaces into filtered ones, which only set a flag, and unfiltered ones,
// which are listed with their reasons. The flag and the list then select one of three messages or
// none.
std::optional<std::string> unfilteredWarning(const std::vector<InterfaceZone>& zones) {
  std::string list;
  bool any = false;
  for (const InterfaceZone& iz : zones) {
    if (!iz.present) continue;
    if (filtered(iz)) {
      any = true;
      continue;
    }
    // An unfiltered loopback is normal and not worth a warning, unless the configuration made it
    // so.
    if (iz.name == "lo" && iz.source != ZoneSource::configuration) continue;
    list += fmt::format("{}{} ({})", list.empty() ? "" : ", ", iz.name, unfilteredReason(iz));
  }
  const std::string_view hint =
      "Give them one of the zone roles WAN, LAN, DMZ, GUEST, IOT or MGMT, or choose their zones in the "
      "configuration.";
  if (!any) {
    if (list.empty()) return "No interface is filtered: the host has no interface but loopback.";
    return fmt::format("No interface is filtered: {}. {}", list, hint);
  }
  if (list.empty()) return std::nullopt;
  return fmt::format("Not filtered, every packet passes: {}. {}", list, hint);
}

std::optional<std::size_t> forwardOfConsolePort(const Config& c, Zone z, std::uint16_t consolePort) {
  for (std::size_t i = 0; i < c.portForwards.size(); ++i) {
    const PortForward& f = c.portForwards[i];
    // The console is reached over TCP, so a forward for UDP alone cannot take its connections.
    if (f.zone != z || f.protocol == Protocol::udp) continue;
    // A portEnd of 0 means one port. With port 8000 and portEnd 8100 a console on 8080 is covered;
    // with portEnd 0 only a console on 8000 is.
    const auto last = f.portEnd ? f.portEnd : f.port;
    if (f.port <= consolePort && consolePort <= last) return i;
  }
  return std::nullopt;
}

std::optional<Zone> zoneOf(const std::vector<InterfaceZone>& zones, std::string_view name) {
  // An unsafe name yields no zone even if one is assigned, since the ruleset leaves that interface
  // out and its packets pass. An unknown name gives the same answer.
  for (const InterfaceZone& iz : zones)
    if (iz.name == name) return iz.unsafeName ? std::nullopt : iz.zone;
  return std::nullopt;
}

// Tries the sources from most to least certain: a named scope, the host's own addresses, IPv4
// loopback, then the routes.
std::optional<std::string> arrivalInterface(std::string_view peer, const std::vector<Link>& links,
                                            const std::vector<Route>& routes) {
  if (auto pct = peer.find('%'); pct != std::string_view::npos) {
    const std::string_view scope = peer.substr(pct + 1);
    // A scope made of digits is an interface index, not a name, so it is dropped and the address
    // goes through the steps below.
    if (!scope.empty() && !std::ranges::all_of(scope, [](char c) { return c >= '0' && c <= '9'; }))
      return std::string(scope);
    peer = peer.substr(0, pct);
  }
  auto parsed = parseIp(peer);
  if (!parsed) return std::nullopt;
  const IpAddress addr = unmapped(*parsed);
  for (const Link& l : links) {
    for (const std::string& a : l.addresses) {
      auto cidr = parseCidr(a);
      if (!cidr) continue;
      const IpAddress own = unmapped(cidr->addr);
      // Linux delivers connections to one of the host's own addresses over loopback, whichever
      // interface holds the address.
      if (own.size == addr.size && own.bytes == addr.bytes) return std::string("lo");
    }
  }
  if (addr.size == 4 && addr.bytes[0] == 127) return std::string("lo");
  std::optional<std::string> best;
  // Starts below 0 so that a default route, whose length is 0, can still be chosen.
  int bestLen = -1;
  for (const Route& r : routes) {
    if (r.interface.empty()) continue;
    int len = 0;
    if (r.destination == "default") {
      // A default route of unknown family (0) is accepted for both IPv4 and IPv6 peers.
      if (r.family != 0 && r.family != (addr.size == 4 ? 4 : 6)) continue;
    } else {
      auto cidr = parseCidr(r.destination);
      if (!cidr || !inPrefix(addr, unmapped(cidr->addr), cidr->prefixLen)) continue;
      len = cidr->prefixLen;
    }
    // The longest prefix wins: among default, a /16 and a /24 that all match, the /24 is taken.
    // Between equal lengths the first route listed stays.
    if (len > bestLen) {
      best = r.interface;
      bestLen = len;
    }
  }
  return best;
}

bool consoleReachable(const Config& c, std::optional<Zone> z) {
  // An interface without a zone is not filtered, because the base chains accept what no zone chain
  // decides.
  if (!z) return true;
  return opensConsole(c.zones[idx(*z)]) || c.keepConsoleReachable;
}

// Writes the table from top to bottom: zone sets, verdict maps, the shared state chain, then the
// input, forward and NAT chains. Rule order inside a chain matters, as the first accept or drop
// ends that chain's evaluation.
std::string generateRuleset(const RulesetInput& in) {
  const Config& c = in.config;
  Writer w;
  // Interface names per zone, the single source for the header comments, the sets and the maps, so
  // the three cannot disagree.
  std::array<std::vector<std::string>, kZoneCount> members;
  std::size_t leftOut = 0;
  for (const InterfaceZone& iz : in.zones) {
    if (!iz.zone) continue;
    if (iz.unsafeName) {
      ++leftOut;
      continue;
    }
    members[idx(*iz.zone)].push_back(iz.name);
  }

  w.line(0, "# Firewall and NAT of corvane-router, generated from /api/firewall.");
  w.line(0, "# Replaced whole on every apply; edits here are lost.");
  for (std::size_t z = 0; z < kZoneCount; ++z) {
    std::string names;
    for (const auto& n : members[z]) names += " " + n;
    w.line(0, fmt::format("# {}:{}", kZoneNames[z], names.empty() ? " (no interface)" : names));
  }
  if (leftOut)
    w.line(0, fmt::format("# {} interface(s) left out, unfiltered: their names hold characters nft cannot take",
                          leftOut));
  // The whole script is one transaction: the old table goes as the new one comes.
  w.raw(removeOurTableScript());
  w.line(0, "table " + ourTable() + " {");

  // A zone without interfaces still gets its set, because the forward and NAT rules refer to zone
  // sets by name whether or not they have members. Only the elements line is left out.
  for (std::size_t z = 0; z < kZoneCount; ++z) {
    w.line(1, fmt::format("set zone_{} {{", asciiLower(kZoneNames[z])));
    w.line(2, "type ifname");
    if (!members[z].empty()) {
      std::string elems;
      for (const auto& n : members[z]) elems += (elems.empty() ? "\"" : ", \"") + n + "\"";
      w.line(2, "elements = { " + elems + " }");
    }
    w.line(1, "}");
  }
  // Each map leads from an interface name to its zone's chain, for example "eth0" : jump
  // input_lan. The target names must match those zoneChain writes below.
  for (std::string_view hook : {"input", "forward"}) {
    w.line(1, fmt::format("map {}_zones {{", hook));
    w.line(2, "type ifname : verdict");
    std::string elems;
    for (std::size_t z = 0; z < kZoneCount; ++z)
      for (const auto& n : members[z])
        elems += fmt::format("{}\"{}\" : jump {}_{}", elems.empty() ? "" : ", ", n, hook, asciiLower(kZoneNames[z]));
    if (!elems.empty()) w.line(2, "elements = { " + elems + " }");
    w.line(1, "}");
  }

  // Shared by every zone chain: replies and related errors pass, invalid
  // packets do not, and IPv6 keeps its neighbour discovery, MLD and path
  // MTU discovery whatever a zone's policy is.
  w.line(1, "chain state {");
  w.line(2, "ct state vmap { established : accept, related : accept, invalid : drop }");
  w.line(2,
         "icmpv6 type { destination-unreachable, packet-too-big, time-exceeded, parameter-problem, "
         "nd-router-solicit, nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, "
         "mld-listener-query, mld-listener-report, mld2-listener-report } accept");
  w.line(1, "}");

  // A hook's base chain sends each packet to the chain of the zone it came
  // in from; an interface in no zone passes.
  const auto hookChain = [&w](std::string_view hook) {
    w.line(1, fmt::format("chain {} {{", hook));
    w.line(2, fmt::format("type filter hook {} priority filter; policy accept;", hook));
    w.line(2, fmt::format("iifname vmap @{}_zones", hook));
    w.line(1, "}");
  };
  // Opens a zone's chain and leaves it open: the caller adds the rules and the closing brace. The
  // jump to state comes first so that replies pass before any zone rule can drop them.
  const auto zoneChain = [&w](std::string_view hook, std::string_view zone) {
    w.line(1, fmt::format("chain {}_{} {{", hook, asciiLower(zone)));
    w.line(2, "jump state");
  };

  hookChain("input");
  for (Zone z : kZones) {
    const ZonePolicy& p = c.zones[idx(z)];
    const std::string_view name = zoneName(z);
    zoneChain("input", name);
    for (Service s : p.services) serviceRules(w, name, s, in.consolePort);
    // The guard goes in only when the zone does not already open the console, and before the
    // policy rule, which would otherwise drop the connection first.
    if (in.consoleZone == z && !opensConsole(p))
      w.rule(fmt::format("tcp dport {}", in.consolePort), "accept",
             fmt::format("{} input: console kept reachable for the operator", name));
    const std::string_view policy = kVerdictNames[static_cast<std::size_t>(p.input)];
    // An empty match catches whatever is left. Without this rule the packet would return to the
    // base chain and be accepted there.
    w.rule("", policy, fmt::format("{} input: {}", name, policy));
    w.line(1, "}");
  }

  hookChain("forward");
  for (Zone from : kZones) {
    const std::string_view name = zoneName(from);
    zoneChain("forward", name);
    // Port forwards come before the zone pairs, so a forward still works where the pair's verdict
    // is to drop.
    for (const PortForward& f : c.portForwards) {
      if (f.zone != from) continue;
      // The forward hook sees packets after translation, so the rule matches the new address and
      // port. Port 8080 with toPort 80 matches 80; ports 5000 to 5010 without toPort match
      // 5000-5010; a range with toPort matches that one port.
      const auto inFirst = f.toPort ? f.toPort : f.port;
      const auto inLast = f.toPort ? f.toPort : (f.portEnd ? f.portEnd : f.port);
      // "ct status dnat" limits the accept to translated connections; a direct connection to the
      // same host and port is left to the zone pair's verdict.
      w.rule(fmt::format("ip daddr {} {} th dport {} ct status dnat", f.toAddress, protoMatch(f.protocol),
                         portText(inFirst, inLast)),
             "accept", fmt::format("port forward {}", f.name));
    }
    // Writes a rule for each destination zone, the source zone itself included. A packet leaving
    // by an interface in no zone matches none of them and falls back to the base chain's accept.
    for (Zone to : kZones) {
      const Verdict v = c.forward[idx(from)][idx(to)];
      w.rule(fmt::format("oifname @zone_{}", asciiLower(zoneName(to))), kVerdictNames[static_cast<std::size_t>(v)],
             fmt::format("{} to {}", name, zoneName(to)));
    }
    w.line(1, "}");
  }

  w.line(1, "chain prerouting {");
  w.line(2, "type nat hook prerouting priority dstnat; policy accept;");
  for (const PortForward& f : c.portForwards) {
    // Without a toPort the target is the address alone, and the translation keeps the destination
    // port the client used.
    const std::string to = f.toPort ? fmt::format("{}:{}", f.toAddress, f.toPort) : f.toAddress;
    // Only what is addressed to the router itself: a client's connection
    // to some other host on the same port is none of the forward's business.
    w.rule(fmt::format("iifname @zone_{} meta nfproto ipv4 fib daddr type local {} th dport {}",
                       asciiLower(zoneName(f.zone)), protoMatch(f.protocol), portText(f.port, f.portEnd)),
           "dnat ip to " + to, fmt::format("port forward {}", f.name));
  }
  w.line(1, "}");

  w.line(1, "chain postrouting {");
  w.line(2, "type nat hook postrouting priority srcnat; policy accept;");
  // Matches on the outgoing interface: IPv4 connections leaving through a masqueraded zone take
  // that interface's address as their source.
  for (Zone z : kZones) {
    if (!c.zones[idx(z)].masquerade) continue;
    w.rule(fmt::format("oifname @zone_{} meta nfproto ipv4", asciiLower(zoneName(z))), "masquerade",
           fmt::format("{} masquerade", zoneName(z)));
  }
  w.line(1, "}");
  w.line(0, "}");
  return w.take();
}

}  // namespace corvane::firewall
