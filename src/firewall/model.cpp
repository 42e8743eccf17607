/*
 * Reads the firewall configuration from JSON, checks it, and writes it back in the same form.
 * decodeConfig hands readConfig and validateConfig to the strict decoder: the first fills a Config
 * through one small reader per part, the second checks what spans several members or needs more
 * than a JSON type. The enum values serve as indexes into the name tables and the zone arrays, so
 * reading, defaults and encoding all rest on one order. A configuration nested in another document
 * goes through readConfig alone, and its caller has to run validateConfig afterwards.
 */
#include "firewall/model.hpp"

#include <algorithm>

#include "common/ip.hpp"
#include "common/json.hpp"
#include "common/strict_json.hpp"

namespace corvane::firewall {
namespace {

// Linux's IFNAMSIZ less the terminating zero.
constexpr std::size_t kInterfaceNameMax = 15;
// Port forward names go into rule comments, which nft caps at 128 bytes.
constexpr std::size_t kForwardNameMax = 32;

// A zone's numeric value is its position in kZones, kZoneNames and both arrays of Config, so these
// have to be reordered together.
std::size_t idx(Zone z) { return static_cast<std::size_t>(z); }

// Quotes, backslashes and line breaks are refused, so a name cannot end the quoted comment it is
// put in. The ASCII ranges keep the answer independent of the locale.
bool safeForwardName(std::string_view name) {
  if (name.empty() || name.size() > kForwardNameMax) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
           c == '.' || c == '-';
  });
}

ZonePolicy readZone(strict::Value v) {
  ZonePolicy p;
  strict::Object o = v.object();
  if (auto i = o.required("input").oneOf(kVerdictNames)) p.input = static_cast<Verdict>(*i);
  for (const strict::Value& s : o.required("services").array()) {
    auto i = s.oneOf(kServiceNames);
    if (!i) continue;
    const auto svc = static_cast<Service>(*i);
    // A repeated service is recorded as an error on its own element and skipped, so the list stays
    // free of duplicates while the rest is still read.
    if (std::ranges::find(p.services, svc) != p.services.end()) {
      s.fail("duplicate service");
      continue;
    }
    p.services.push_back(svc);
  }
  // Sorts by enum value, whatever order the document used: dns, console becomes console, dns.
  std::ranges::sort(p.services);
  p.masquerade = o.required("masquerade").boolean();
  o.finish();
  return p;
}

std::optional<Zone> readZoneName(const strict::Value& v) {
  auto i = v.oneOf(kZoneNames);
  if (!i) return std::nullopt;
  return kZones[*i];
}

// A zone name given as an object key.
std::optional<Zone> zoneKey(const std::string& key, const strict::Value& v) {
  if (auto z = parseZone(key)) return z;
  v.fail("unknown zone");
  return std::nullopt;
}

// Explicit ports are read with a lower bound of 1, which leaves 0 in portEnd and toPort free to
// mean "not given". Without a zone the forward stays on WAN.
PortForward readForward(strict::Value v) {
  PortForward f;
  strict::Object o = v.object();
  f.name = o.required("name").string();
  if (auto i = o.required("protocol").oneOf(kProtocolNames)) f.protocol = static_cast<Protocol>(*i);
  if (auto z = o.optional("zone")) {
    if (auto zone = readZoneName(*z)) f.zone = *zone;
  }
  f.port = static_cast<std::uint16_t>(o.required("port").integer(1, 65535));
  if (auto e = o.optional("port_end")) f.portEnd = static_cast<std::uint16_t>(e->integer(1, 65535));
  f.toAddress = o.required("to_address").string();
  if (auto t = o.optional("to_port")) f.toPort = static_cast<std::uint16_t>(t->integer(1, 65535));
  o.finish();
  return f;
}

}  // namespace

Config readConfig(strict::Value root) {
  Config c;
  c.forward = {};
  // Verdict's zero value is accept, so a merely zeroed matrix would let every pair through. The
  // fill has to come before the rows are read, since they overwrite single cells.
  for (auto& row : c.forward) row.fill(Verdict::drop);
  strict::Object o = root.object();
  // A zone left out here keeps the ZonePolicy defaults: input dropped, no services, no masquerade.
  for (auto& [key, value] : o.required("zones").object().members()) {
    if (auto z = zoneKey(key, value)) c.zones[idx(*z)] = readZone(value);
  }
  for (auto& [from, row] : o.required("forward").object().members()) {
    auto fromZone = zoneKey(from, row);
    for (auto& [to, verdict] : row.object().members()) {
      auto toZone = zoneKey(to, verdict);
      auto v = verdict.oneOf(kVerdictNames);
      // A cell is written only when both zone names and the verdict were understood; otherwise it
      // stays at drop. A row under an unknown source zone is still walked, so its own members are
      // looked at too.
      if (fromZone && toZone && v) c.forward[idx(*fromZone)][idx(*toZone)] = static_cast<Verdict>(*v);
    }
  }
  for (const strict::Value& f : o.required("port_forwards").array()) c.portForwards.push_back(readForward(f));
  if (auto ifaces = o.optional("interfaces")) {
    for (auto& [name, zone] : ifaces->object().members()) {
      const std::string text = zone.string();
      // Without a readable string there is nothing to compare with the zone names, so the loop
      // ends here.
      if (!zone.ok()) break;
      if (text == kNoZone) {
        // An entry holding nullopt differs from no entry: the first takes the interface out of the
        // firewall, the second leaves the choice to its role.
        c.interfaces.emplace(name, std::nullopt);
      } else if (auto z = parseZone(text)) {
        c.interfaces.emplace(name, *z);
      } else {
        // The names are spelled out by hand and have to follow kZoneNames and kNoZone.
        zone.fail("must be one of WAN, LAN, DMZ, GUEST, IOT, MGMT, NONE");
      }
    }
  }
  if (auto keep = o.optional("keep_console_reachable")) c.keepConsoleReachable = keep->boolean();
  o.finish();
  return c;
}

std::string_view zoneName(Zone z) { return kZoneNames[idx(z)]; }

// NONE is not in the table and gives nullopt, which is why readConfig compares with kNoZone
// itself.
std::optional<Zone> parseZone(std::string_view name) {
  for (std::size_t i = 0; i < kZoneCount; ++i)
    if (kZoneNames[i] == name) return kZones[i];
  return std::nullopt;
}

std::optional<Zone> zoneOfRole(std::string_view role) { return parseZone(role); }

bool safeInterfaceName(std::string_view name) {
  if (name.empty() || name.size() > kInterfaceNameMax) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == '+' || c == '@';
  });
}

Config defaultConfig() {
  using enum Service;
  Config c;
  // Both lists are written in enum order, because nothing sorts them here and ZonePolicy wants
  // them ascending.
  const std::vector<Service> all{console, ssh, dns, dhcp, icmp};
  const std::vector<Service> basic{dns, dhcp, icmp};
  c.zones[idx(Zone::WAN)] = {Verdict::drop, {}, true};
  c.zones[idx(Zone::LAN)] = {Verdict::accept, all, false};
  c.zones[idx(Zone::MGMT)] = {Verdict::accept, all, false};
  c.zones[idx(Zone::DMZ)] = {Verdict::drop, basic, false};
  c.zones[idx(Zone::GUEST)] = {Verdict::drop, basic, false};
  c.zones[idx(Zone::IOT)] = {Verdict::drop, basic, false};
  for (auto& row : c.forward) row.fill(Verdict::drop);
  const auto allow = [&](Zone from, Zone to) { c.forward[idx(from)][idx(to)] = Verdict::accept; };
  // WAN is missing from this list, so its row stays at drop throughout, even towards itself. With
  // the lines below, LAN ends up reaching WAN, LAN, DMZ and IOT, while GUEST reaches only WAN and
  // itself.
  for (Zone z : {Zone::LAN, Zone::DMZ, Zone::GUEST, Zone::IOT, Zone::MGMT}) {
    allow(z, Zone::WAN);
    allow(z, z);
  }
  for (Zone z : {Zone::DMZ, Zone::IOT}) allow(Zone::LAN, z);
  for (Zone z : kZones) allow(Zone::MGMT, z);
  return c;
}

// Stops at the first problem. It repeats some checks of the reader, such as port 0, so a Config
// built in code is held to them as well.
Result<void> validateConfig(const Config& c) {
  for (const auto& [name, zone] : c.interfaces) {
    if (!safeInterfaceName(name))
      return fail("interfaces." + name + ": must be 1 to 15 letters, digits or ._-+@");
  }
  for (std::size_t i = 0; i < c.portForwards.size(); ++i) {
    const PortForward& f = c.portForwards[i];
    const std::string at = "port_forwards[" + std::to_string(i) + "].";
    if (!safeForwardName(f.name)) return fail(at + "name: must be 1 to 32 letters, digits, spaces or ._-");
    if (f.port == 0) return fail(at + "port: must be between 1 and 65535");
    if (f.portEnd != 0 && f.portEnd < f.port) return fail(at + "port_end: must not be below port");
    // A range whose end equals its start counts as a single port: 80 to 80 may go to 8080, 80 to
    // 90 may not.
    if (f.portEnd > f.port && f.toPort != 0)
      return fail(at + "to_port: must be left out for a port range, whose ports are kept");
    auto addr = parseIp(f.toAddress);
    if (!addr || addr->size != 4) return fail(at + "to_address: must be an IPv4 address");
    const auto b = addr->v4();
    // Rules out the 0 and 127 blocks and everything from 224 up, which is multicast, reserved and
    // broadcast space.
    if (b[0] == 0 || b[0] == 127 || b[0] >= 224) return fail(at + "to_address: must be a unicast host address");
    // Looks only at earlier entries, so each pair is compared once and the error is reported on
    // the later one.
    for (std::size_t j = 0; j < i; ++j) {
      const PortForward& g = c.portForwards[j];
      if (g.name == f.name) return fail(at + "name: used by port_forwards[" + std::to_string(j) + "]");
      const bool sharedProto =
          f.protocol == Protocol::both || g.protocol == Protocol::both || f.protocol == g.protocol;
      const auto fEnd = f.portEnd ? f.portEnd : f.port;
      const auto gEnd = g.portEnd ? g.portEnd : g.port;
      // Two ranges meet when each starts no later than the other ends. With g at 8000 to 8010 and
      // f at 8005, 8005 <= 8010 and 8000 <= 8005 both hold, so f is refused. TCP 53 beside UDP 53
      // passes, as does the same port in another zone.
      if (g.zone == f.zone && sharedProto && f.port <= gEnd && g.port <= fEnd)
        return fail(at + "port: overlaps port_forwards[" + std::to_string(j) + "] (" + g.name + ")");
    }
  }
  return {};
}

Result<Config> decodeConfig(std::string_view text) { return strict::decode<Config>(text, readConfig, validateConfig); }

std::string encodeConfig(const Config& c) {
  std::string out;
  json::Encoder e(out);
  const auto name = [](auto names, auto value) { return names[static_cast<std::size_t>(value)]; };
  e.open();
  e.key("zones");
  e.open();
  // Writes every zone, and below every cell of the matrix, drops included, so the text does not
  // lean on the reader's defaults.
  for (std::size_t z = 0; z < kZoneCount; ++z) {
    const ZonePolicy& p = c.zones[z];
    std::vector<std::string_view> services;
    for (Service s : p.services) services.push_back(name(kServiceNames, s));
    e.key(kZoneNames[z]);
    e.open();
    e.field("input", name(kVerdictNames, p.input))
        .field("services", services)
        .field("masquerade", p.masquerade);
    e.close();
  }
  e.close();
  e.key("forward");
  e.open();
  for (std::size_t from = 0; from < kZoneCount; ++from) {
    e.key(kZoneNames[from]);
    e.open();
    for (std::size_t to = 0; to < kZoneCount; ++to)
      e.field(kZoneNames[to], name(kVerdictNames, c.forward[from][to]));
    e.close();
  }
  e.close();
  e.key("port_forwards");
  // The encoder appends to out too, so the array's brackets and commas can be put there directly
  // between its calls.
  out += '[';
  for (std::size_t i = 0; i < c.portForwards.size(); ++i) {
    const PortForward& f = c.portForwards[i];
    if (i) out += ',';
    e.open();
    e.field("name", f.name)
        .field("protocol", name(kProtocolNames, f.protocol))
        .field("zone", zoneName(f.zone));
    e.field("port", std::uint64_t{f.port});
    // Zero means absent and is left out; the reader asks for 1 to 65535 and would not take back a
    // written 0.
    if (f.portEnd) e.field("port_end", std::uint64_t{f.portEnd});
    e.field("to_address", f.toAddress);
    if (f.toPort) e.field("to_port", std::uint64_t{f.toPort});
    e.close();
  }
  out += ']';
  e.key("interfaces");
  e.open();
  for (const auto& [iface, zone] : c.interfaces) e.field(iface, zone ? zoneName(*zone) : kNoZone);
  e.close();
  e.field("keep_console_reachable", c.keepConsoleReachable);
  e.close();
  return out;
}

}  // namespace corvane::firewall
