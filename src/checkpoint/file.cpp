// The checkpoint file: an open checkpoint and its snapshot as JSON, and the
// times in it. The form stays readable by every earlier version's files.
#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "checkpoint/snapshot.hpp"
#include "common/time.hpp"

namespace corvane::checkpoint {
namespace {

using nlohmann::json;

std::string hex(const Bytes& b) {
  std::string out;
  for (std::uint8_t c : b) out += fmt::format("{:02x}", c);
  return out;
}

Bytes unhex(const std::string& s) {
  if (s.size() % 2 != 0) throw json::other_error::create(501, "odd hex length", nullptr);
  Bytes out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(s.c_str() + i, "%2x", &v) != 1) throw json::other_error::create(501, "bad hex", nullptr);
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

IpAddress ipFrom(const json& j) {
  auto ip = parseIp(j.get<std::string>());
  if (!ip) throw json::other_error::create(501, "bad address", nullptr);
  return *ip;
}

json toJson(const Snapshot& s) {
  json links = json::array(), addrs = json::array(), routes = json::array(), meta = json::object();
  for (const auto& l : s.links)
    links.push_back({{"name", l.name},
                     {"kind", l.kind},
                     {"parent", l.parent},
                     {"vlan_id", l.vlanId},
                     {"mtu", l.mtu},
                     {"up", l.up}});
  for (const auto& r : s.addresses) {
    const auto& a = r.address;
    json j = {{"link", r.link},        {"family", a.family}, {"local", a.local.toString()},
              {"prefix", a.prefixLen}, {"scope", a.scope},   {"flags", a.flags},
              {"label", a.label}};
    if (a.peer) j["peer"] = a.peer->toString();
    if (a.broadcast) j["broadcast"] = a.broadcast->toString();
    addrs.push_back(std::move(j));
  }
  for (const auto& rr : s.routes) {
    const auto& r = rr.route;
    json j = {{"link", rr.link},
              {"family", r.family},
              {"dst", hex(r.dst)},
              {"dst_len", r.dstLen},
              {"src", hex(r.src)},
              {"src_len", r.srcLen},
              {"tos", r.tos},
              {"protocol", r.protocol},
              {"scope", r.scope},
              {"type", r.type},
              {"flags", r.flags},
              {"table", r.table},
              {"gateway", hex(r.gateway)},
              {"prefsrc", hex(r.prefsrc)},
              {"metrics", hex(r.metrics)}};
    if (r.priority) j["priority"] = *r.priority;
    if (!r.nextHops.empty()) {
      json hops = json::array();
      for (std::size_t i = 0; i < r.nextHops.size(); ++i) {
        const auto& h = r.nextHops[i];
        hops.push_back({{"link", i < rr.hopLinks.size() ? rr.hopLinks[i] : std::string()},
                        {"flags", h.flags},
                        {"weight", h.weight},
                        {"gateway", hex(h.gateway)}});
      }
      j["nexthops"] = std::move(hops);
    }
    routes.push_back(std::move(j));
  }
  for (const auto& [name, m] : s.metadata.Interfaces)
    meta[name] = {{"role", m.Role}, {"description", m.Description}};
  json out = {{"links", links}, {"addresses", addrs}, {"routes", routes}, {"metadata", meta}};
  // The forwarding switches are kept in the firewall's object, where files
  // of earlier versions have them.
  if (s.firewall || s.forwarding) {
    json fw = json::object();
    if (s.firewall) {
      fw["applied"] = s.firewall->applied.has_value();
      // The firewall's own saved form, so that it is read back by its own rules.
      if (const auto& a = s.firewall->applied)
        fw["saved"] = json::parse(firewall::encodeSaved(a->config, a->consoleZone));
    }
    // null for a family the host did not have.
    const auto flag = [](std::optional<bool> v) { return v ? json(*v) : json(nullptr); };
    if (const auto& f = s.forwarding) fw["forwarding"] = {{"ipv4", flag(f->ipv4)}, {"ipv6", flag(f->ipv6)}};
    out["firewall"] = std::move(fw);
  }
  if (s.services) out["services"] = json::parse(*s.services);
  return out;
}

Snapshot fromJson(const json& j) {
  Snapshot s;
  for (const auto& l : j.at("links")) {
    s.links.push_back({l.at("name").get<std::string>(), l.at("kind").get<std::string>(),
                       l.at("parent").get<std::string>(), l.at("vlan_id").get<std::uint16_t>(),
                       l.at("mtu").get<std::uint32_t>(), l.at("up").get<bool>()});
  }
  for (const auto& a : j.at("addresses")) {
    AddressRecord r;
    r.link = a.at("link").get<std::string>();
    r.address.family = a.at("family").get<std::uint8_t>();
    r.address.local = ipFrom(a.at("local"));
    r.address.prefixLen = a.at("prefix").get<std::uint8_t>();
    r.address.scope = a.at("scope").get<std::uint8_t>();
    r.address.flags = a.at("flags").get<std::uint32_t>();
    r.address.label = a.at("label").get<std::string>();
    if (a.contains("peer")) r.address.peer = ipFrom(a.at("peer"));
    if (a.contains("broadcast")) r.address.broadcast = ipFrom(a.at("broadcast"));
    s.addresses.push_back(std::move(r));
  }
  for (const auto& o : j.at("routes")) {
    RouteRecord rr;
    auto& r = rr.route;
    rr.link = o.at("link").get<std::string>();
    r.family = o.at("family").get<std::uint8_t>();
    r.dst = unhex(o.at("dst").get<std::string>());
    r.dstLen = o.at("dst_len").get<std::uint8_t>();
    r.src = unhex(o.at("src").get<std::string>());
    r.srcLen = o.at("src_len").get<std::uint8_t>();
    r.tos = o.at("tos").get<std::uint8_t>();
    r.protocol = o.at("protocol").get<std::uint8_t>();
    r.scope = o.at("scope").get<std::uint8_t>();
    r.type = o.at("type").get<std::uint8_t>();
    r.flags = o.at("flags").get<std::uint32_t>();
    r.table = o.at("table").get<std::uint32_t>();
    r.gateway = unhex(o.at("gateway").get<std::string>());
    r.prefsrc = unhex(o.at("prefsrc").get<std::string>());
    r.metrics = unhex(o.at("metrics").get<std::string>());
    if (o.contains("priority")) r.priority = o.at("priority").get<std::uint32_t>();
    if (o.contains("nexthops")) {
      for (const auto& h : o.at("nexthops")) {
        rr.hopLinks.push_back(h.at("link").get<std::string>());
        r.nextHops.push_back({0, h.at("flags").get<std::uint8_t>(), h.at("weight").get<std::uint8_t>(),
                              unhex(h.at("gateway").get<std::string>())});
      }
    }
    s.routes.push_back(std::move(rr));
  }
  for (const auto& [name, m] : j.at("metadata").items())
    s.metadata.Interfaces[name] = {m.at("role").get<std::string>(), m.at("description").get<std::string>()};
  return s;
}

}  // namespace

std::string formatTime(std::chrono::system_clock::time_point t) {
  return formatRFC3339(std::chrono::system_clock::to_time_t(t));
}

std::optional<std::chrono::system_clock::time_point> parseTime(std::string_view text) {
  std::tm tm{};
  int n = 0;
  std::string s(text);
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &n) != 6 ||
      static_cast<std::size_t>(n) != s.size())
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::time_t secs = ::timegm(&tm);
  if (secs == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(secs);
}

std::string serializeCheckpoint(const OpenCheckpoint& c) {
  json j = {{"id", c.id},           {"created", formatTime(c.created)}, {"expires", formatTime(c.expires)},
            {"timeout", c.timeout}, {"created_vlans", c.createdVLANs},  {"snapshot", toJson(c.snapshot)}};
  return j.dump(1) + "\n";
}

Result<OpenCheckpoint> parseCheckpoint(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("checkpoint file is not a JSON object");
  try {
    OpenCheckpoint c;
    c.id = j.at("id").get<std::string>();
    auto created = parseTime(j.at("created").get<std::string>());
    auto expires = parseTime(j.at("expires").get<std::string>());
    if (!created || !expires) return fail("checkpoint file has a malformed time");
    c.created = *created;
    c.expires = *expires;
    c.timeout = j.at("timeout").get<int>();
    c.createdVLANs = j.at("created_vlans").get<std::set<std::string>>();
    c.snapshot = fromJson(j.at("snapshot"));
    if (const json& snap = j.at("snapshot"); snap.contains("firewall")) {
      const json& fw = snap.at("firewall");
      if (fw.contains("applied")) {
        FirewallRecord rec;
        if (fw.at("applied").get<bool>()) {
          auto saved = firewall::decodeSaved(fw.at("saved").dump());
          if (!saved) return fail("malformed checkpoint file: firewall: " + saved.error().message);
          rec.applied = std::move(*saved);
        }
        c.snapshot.firewall = std::move(rec);
      }
      if (fw.contains("forwarding")) {
        const json& f = fw.at("forwarding");
        const auto flag = [&f](const char* family) {
          const json& v = f.at(family);
          return v.is_null() ? std::nullopt : std::optional<bool>(v.get<bool>());
        };
        c.snapshot.forwarding = forwarding::Forwarding{flag("ipv4"), flag("ipv6")};
      }
    }
    if (const json& snap = j.at("snapshot"); snap.contains("services")) c.snapshot.services = snap.at("services").dump();
    return c;
  } catch (const json::exception& e) {
    return fail(std::string("malformed checkpoint file: ") + e.what());
  }
}

}  // namespace corvane::checkpoint
