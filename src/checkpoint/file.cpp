// The checkpoint file: an open checkpoint and its snapshot as JSON, and the
// times in it. Its members and values stay those of every earlier version,
// so that their files load here and these load in them.
#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <limits>

#include "checkpoint/snapshot.hpp"
#include "common/json.hpp"
#include "common/strict_json.hpp"
#include "common/time.hpp"
#include "common/url.hpp"

namespace corvane::checkpoint {
namespace {

// Two lowercase digits a byte, with leading zeros: the bytes 0, 15 and 255 give "000fff", and no
// bytes give "". readHex() relies on the fixed width.
std::string hex(const Bytes& b) {
  std::string out;
  for (std::uint8_t c : b) out += fmt::format("{:02x}", c);
  return out;
}

// JSON text kept as it is, without the line end a file form ends with.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Members are written in byte order, as every earlier version wrote them.
// Outside the unnamed namespace, where the writer finds them by the
// records' namespace.

static void encodeJSON(json::Encoder& e, const LinkRecord& l) {
  e.open();
  e.field("kind", l.kind)
      .field("mtu", static_cast<std::uint64_t>(l.mtu))
      .field("name", l.name)
      .field("parent", l.parent)
      .field("up", l.up)
      .field("vlan_id", l.vlanId);
  e.close();
}

// Anything but "bridge" is written with the bond's members. readMaster() chooses by the same kind,
// so the two must stay in step.
static void encodeJSON(json::Encoder& e, const MasterRecord& m) {
  e.open();
  e.field("kind", m.kind).field("name", m.name);
  if (m.kind == "bridge") {
    e.field("stp", m.bridge.stp).field("up", m.up).field("vlan_filtering", m.bridge.vlanFiltering);
  } else {
    e.field("lacp_rate", m.bond.lacpRate)
        .field("miimon", static_cast<std::uint64_t>(m.bond.miimon))
        .field("mode", m.bond.mode)
        .field("up", m.up)
        .field("xmit_hash_policy", m.bond.xmitHashPolicy);
  }
  e.close();
}

static void encodeJSON(json::Encoder& e, const MembershipRecord& m) {
  e.open();
  e.field("link", m.link).field("master", m.master);
  e.close();
}

static void encodeJSON(json::Encoder& e, const AddressRecord& r) {
  const auto& a = r.address;
  e.open();
  // An absent broadcast or peer address is left out instead of written as null; readAddress()
  // treats both members as optional.
  if (a.broadcast) e.field("broadcast", a.broadcast->toString());
  e.field("family", a.family)
      .field("flags", static_cast<std::uint64_t>(a.flags))
      .field("label", a.label)
      .field("link", r.link)
      .field("local", a.local.toString());
  if (a.peer) e.field("peer", a.peer->toString());
  e.field("prefix", a.prefixLen).field("scope", a.scope);
  e.close();
}

static void encodeJSON(json::Encoder& e, const RouteRecord& rr) {
  const auto& r = rr.route;
  e.open();
  e.field("dst", hex(r.dst))
      .field("dst_len", r.dstLen)
      .field("family", r.family)
      .field("flags", static_cast<std::uint64_t>(r.flags))
      .field("gateway", hex(r.gateway))
      .field("link", rr.link)
      .field("metrics", hex(r.metrics));
  if (!r.nextHops.empty()) {
    e.key("nexthops");
    std::size_t i = 0;
    // hopLinks runs parallel to nextHops, so i counts along with the hops. A hop past the end of
    // hopLinks gets an empty link name: with two hops and one name, the second has "".
    e.writeEach(r.nextHops, [&](json::Encoder& h, const netlink::NextHop& hop) {
      h.open();
      h.field("flags", hop.flags)
          .field("gateway", hex(hop.gateway))
          .field("link", i < rr.hopLinks.size() ? rr.hopLinks[i] : std::string())
          .field("weight", hop.weight);
      h.close();
      ++i;
    });
  }
  e.field("prefsrc", hex(r.prefsrc));
  // Left out when unset, so that no priority and priority 0 stay different after a reload.
  if (r.priority) e.field("priority", static_cast<std::uint64_t>(*r.priority));
  e.field("protocol", r.protocol)
      .field("scope", r.scope)
      .field("src", hex(r.src))
      .field("src_len", r.srcLen)
      .field("table", static_cast<std::uint64_t>(r.table))
      .field("tos", r.tos)
      .field("type", r.type);
  e.close();
}

static void encodeJSON(json::Encoder& e, const Snapshot& s) {
  e.open();
  e.field("addresses", s.addresses);
  // A snapshot without boot files has no such member at all, while an empty list is still written.
  // Within the list, null marks a file with no text kept, as against an empty text.
  if (s.bootFiles) {
    e.key("boot_files");
    e.writeEach(*s.bootFiles, [](json::Encoder& x, const KeptFile& f) {
      x.open();
      x.field("path", f.path);
      x.key("text");
      if (f.text)
        x.write(*f.text);
      else
        x.write(nullptr);
      x.close();
    });
  }
  // The forwarding switches are kept in the firewall's object, where files
  // of earlier versions have them.
  if (s.firewall || s.forwarding) {
    e.key("firewall");
    e.open();
    // Three cases are told apart: no "applied" for a snapshot without the firewall, false for a
    // firewall with nothing applied, and true followed by the configuration under "saved".
    if (s.firewall) e.field("applied", s.firewall->applied.has_value());
    if (const auto& f = s.forwarding) {
      // null for a family the host did not have.
      e.key("forwarding");
      e.open();
      e.field("ipv4", f->ipv4).field("ipv6", f->ipv6);
      e.close();
    }
    // The firewall's own saved form, so that it is read back by its own rules.
    if (s.firewall && s.firewall->applied) {
      const auto& a = *s.firewall->applied;
      // trimmed() returns only a view, so the text from encodeSaved() must last as long as the
      // view is used; keeping both calls in this one statement sees to that. The text goes in raw
      // because it is JSON already.
      e.rawField("saved", trimmed(firewall::encodeSaved(a.config, a.consoleZone)));
    }
    e.close();
  }
  e.field("links", s.links);
  // Written even with both lists empty: the presence of the object tells that masters were
  // captured.
  if (s.masters) {
    e.key("masters");
    e.open();
    e.field("links", s.masters->masters).field("members", s.masters->members);
    e.close();
  }
  // Written even when no interface has metadata, since readSnapshot() requires the member. The
  // keys are the interface names.
  e.key("metadata");
  e.open();
  for (const auto& [name, m] : s.metadata.Interfaces) {
    e.key(name);
    e.open();
    e.field("description", m.Description);
    if (m.Managed) e.field("managed", true);
    e.field("role", m.Role);
    e.close();
  }
  e.close();
  e.field("routes", s.routes);
  if (s.services) e.rawField("services", trimmed(*s.services));
  e.close();
}

static void encodeJSON(json::Encoder& e, const OpenCheckpoint& c) {
  e.open();
  e.field("created", formatTime(c.created));
  // Written only when there are names, unlike created_vlans, which the reader requires and which
  // is therefore present even when empty.
  if (!c.createdMasters.empty()) {
    e.key("created_masters");
    e.writeEach(c.createdMasters, [](json::Encoder& x, const std::string& name) { x.write(name); });
  }
  e.key("created_vlans");
  e.writeEach(c.createdVLANs, [](json::Encoder& x, const std::string& name) { x.write(name); });
  e.field("expires", formatTime(c.expires))
      .field("id", c.id)
      .field("snapshot", c.snapshot)
      .field("timeout", c.timeout);
  e.close();
}

namespace {

// The reverse of hex(): "0a1f" gives the bytes 10 and 31, and an empty string gives no bytes.
Bytes readHex(const strict::Value& v) {
  const std::string s = v.string();
  Bytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    const int hi = hexDigitValue(s[i]), lo = hexDigitValue(s[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  // One comparison finds both kinds of bad text. "0a1" leaves a lone digit and "0ag1" stops at the
  // g; each yields one byte, and 2 is neither 3 nor 4.
  if (out.size() * 2 != s.size()) {
    v.fail("must be hexadecimal bytes");
    return {};
  }
  return out;
}

IpAddress readIp(const strict::Value& v) {
  const std::string s = v.string();
  auto ip = parseIp(s);
  if (!ip) {
    // Fails only while the value is still ok, so that an earlier error, such as a wrong type,
    // keeps its own message.
    if (v.ok()) v.fail("must be an IP address");
    return {};
  }
  return *ip;
}

// The bounds match the target type, so the cast never cuts an accepted value short: 255 passes for
// u8, 256 is refused.
std::uint8_t u8(const strict::Value& v) { return static_cast<std::uint8_t>(v.integer(0, 0xFF)); }
std::uint16_t u16(const strict::Value& v) { return static_cast<std::uint16_t>(v.integer(0, 0xFFFF)); }
std::uint32_t u32(const strict::Value& v) { return static_cast<std::uint32_t>(v.integer(0, 0xFFFFFFFF)); }

std::chrono::system_clock::time_point readTime(const strict::Value& v) {
  auto t = parseTime(v.string());
  if (!t) {
    if (v.ok()) v.fail("must be a time like 2026-12-16T09:04:05Z");
    return {};
  }
  return *t;
}

LinkRecord readLink(const strict::Value& v) {
  strict::Object o = v.object();
  LinkRecord l;
  l.kind = o.required("kind").string();
  l.mtu = u32(o.required("mtu"));
  l.name = o.required("name").string();
  l.parent = o.required("parent").string();
  l.up = o.required("up").boolean();
  l.vlanId = u16(o.required("vlan_id"));
  return l;
}

MasterRecord readMaster(const strict::Value& v) {
  strict::Object o = v.object();
  MasterRecord m;
  // Kept as a value, not just its text, so that an unknown kind can be reported against this
  // member below.
  const strict::Value kind = o.required("kind");
  m.kind = kind.string();
  m.name = o.required("name").string();
  m.up = o.required("up").boolean();
  if (m.kind == "bridge") {
    m.bridge.stp = o.required("stp").boolean();
    m.bridge.vlanFiltering = o.required("vlan_filtering").boolean();
  } else if (m.kind == "bond") {
    m.bond.lacpRate = u8(o.required("lacp_rate"));
    m.bond.miimon = u32(o.required("miimon"));
    m.bond.mode = u8(o.required("mode"));
    m.bond.xmitHashPolicy = u8(o.required("xmit_hash_policy"));
  } else {
    kind.fail("must be bridge or bond");
  }
  return m;
}

MastersRecord readMasters(const strict::Value& v) {
  strict::Object o = v.object();
  MastersRecord out;
  for (const strict::Value& m : o.required("links").array()) out.masters.push_back(readMaster(m));
  for (const strict::Value& m : o.required("members").array()) {
    strict::Object mo = m.object();
    MembershipRecord r;
    r.link = mo.required("link").string();
    r.master = mo.required("master").string();
    out.members.push_back(std::move(r));
  }
  return out;
}

AddressRecord readAddress(const strict::Value& v) {
  strict::Object o = v.object();
  AddressRecord r;
  auto& a = r.address;
  if (auto b = o.optional("broadcast")) a.broadcast = readIp(*b);
  a.family = u8(o.required("family"));
  a.flags = u32(o.required("flags"));
  a.label = o.required("label").string();
  r.link = o.required("link").string();
  a.local = readIp(o.required("local"));
  if (auto p = o.optional("peer")) a.peer = readIp(*p);
  a.prefixLen = u8(o.required("prefix"));
  a.scope = u8(o.required("scope"));
  return r;
}

RouteRecord readRoute(const strict::Value& v) {
  strict::Object o = v.object();
  RouteRecord rr;
  auto& r = rr.route;
  r.dst = readHex(o.required("dst"));
  r.dstLen = u8(o.required("dst_len"));
  r.family = u8(o.required("family"));
  r.flags = u32(o.required("flags"));
  r.gateway = readHex(o.required("gateway"));
  rr.link = o.required("link").string();
  r.metrics = readHex(o.required("metrics"));
  if (auto hops = o.optional("nexthops")) {
    for (const strict::Value& h : hops->array()) {
      strict::Object hop = h.object();
      netlink::NextHop n;
      n.flags = u8(hop.required("flags"));
      n.gateway = readHex(hop.required("gateway"));
      // Pushed once for each hop, in the same loop as nextHops, so the two lists come out equally
      // long and one index serves both.
      rr.hopLinks.push_back(hop.required("link").string());
      n.weight = u8(hop.required("weight"));
      r.nextHops.push_back(std::move(n));
    }
  }
  r.prefsrc = readHex(o.required("prefsrc"));
  if (auto p = o.optional("priority")) r.priority = u32(*p);
  r.protocol = u8(o.required("protocol"));
  r.scope = u8(o.required("scope"));
  r.src = readHex(o.required("src"));
  r.srcLen = u8(o.required("src_len"));
  r.table = u32(o.required("table"));
  r.tos = u8(o.required("tos"));
  r.type = u8(o.required("type"));
  return rr;
}

// The firewall's object: whether a configuration was applied and which, in
// the firewall's own saved form, and the forwarding switches.
void readFirewall(const strict::Value& v, Snapshot& s) {
  strict::Object o = v.object();
  // Without this member s.firewall stays unset, which is not the same as a record with nothing
  // applied. A file may thus hold only the forwarding switches.
  if (auto applied = o.optional("applied")) {
    FirewallRecord rec;
    if (applied->boolean()) {
      strict::Value saved = o.required("saved");
      // The member is passed on as text to the firewall's own decoder, and only if reading it went
      // well. An error from the decoder is reported on "saved", so it counts like any other fault
      // in the file.
      if (std::string text = saved.text(); saved.ok()) {
        auto decoded = firewall::decodeSaved(text);
        if (decoded) {
          rec.applied = std::move(*decoded);
        } else {
          saved.fail(decoded.error().message);
        }
      }
    }
    s.firewall = std::move(rec);
  }
  if (auto fwd = o.optional("forwarding")) {
    strict::Object f = fwd->object();
    // null for a family the host did not have.
    const auto flag = [&f](std::string_view family) -> std::optional<bool> {
      strict::Value flagValue = f.required(family);
      if (flagValue.isNull()) return std::nullopt;
      return flagValue.boolean();
    };
    forwarding::Forwarding out;
    out.ipv4 = flag("ipv4");
    out.ipv6 = flag("ipv6");
    s.forwarding = out;
  }
}

// Addresses, links, metadata and routes must be present, even if empty; the other parts are
// optional and stay unset when the file lacks them.
Snapshot readSnapshot(const strict::Value& v) {
  strict::Object o = v.object();
  Snapshot s;
  for (const strict::Value& a : o.required("addresses").array()) s.addresses.push_back(readAddress(a));
  if (auto files = o.optional("boot_files")) {
    // Set before the loop, so an empty list in the file stays an empty list and does not turn into
    // no record.
    auto& kept = s.bootFiles.emplace();
    for (const strict::Value& f : files->array()) {
      strict::Object fo = f.object();
      KeptFile k;
      k.path = fo.required("path").string();
      if (strict::Value text = fo.required("text"); !text.isNull()) k.text = text.string();
      kept.push_back(std::move(k));
    }
  }
  if (auto fw = o.optional("firewall")) readFirewall(*fw, s);
  for (const strict::Value& l : o.required("links").array()) s.links.push_back(readLink(l));
  if (auto m = o.optional("masters")) s.masters = readMasters(*m);
  for (auto& [name, m] : o.required("metadata").object().members()) {
    strict::Object meta = m.object();
    network::InterfaceMetadata md;
    md.Description = meta.required("description").string();
    if (auto managed = meta.optional("managed")) md.Managed = managed->boolean();
    md.Role = meta.required("role").string();
    s.metadata.Interfaces[name] = std::move(md);
  }
  for (const strict::Value& r : o.required("routes").array()) s.routes.push_back(readRoute(r));
  // The DHCP and DNS configuration in its own form, checked by its own
  // reader when a rollback puts it back.
  if (auto svc = o.optional("services")) s.services = svc->text();
  return s;
}

OpenCheckpoint readCheckpoint(const strict::Value& v) {
  // Members this version does not know are passed over, as they always
  // were: a file of a later version still rolls back what it can.
  strict::Object o = v.object();
  OpenCheckpoint c;
  c.created = readTime(o.required("created"));
  if (auto m = o.optional("created_masters"))
    for (const strict::Value& name : m->array()) c.createdMasters.insert(name.string());
  for (const strict::Value& name : o.required("created_vlans").array()) c.createdVLANs.insert(name.string());
  c.expires = readTime(o.required("expires"));
  c.id = o.required("id").string();
  c.snapshot = readSnapshot(o.required("snapshot"));
  // Only the range of int is checked here, which makes the cast exact. The deadline comes from
  // "expires", not from this number, which is kept for reports.
  c.timeout = static_cast<int>(
      o.required("timeout").integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  return c;
}

}  // namespace

std::string formatTime(std::chrono::system_clock::time_point t) {
  // The text has no fraction of a second. Open() and Extend() round their times to whole seconds
  // beforehand, so these survive the trip through the file exactly.
  return formatRFC3339(std::chrono::system_clock::to_time_t(t));
}

std::optional<std::chrono::system_clock::time_point> parseTime(std::string_view text) {
  std::tm tm{};
  int n = 0;
  std::string s(text);
  // %n stores how many characters were read, and comparing it with the length demands that the
  // whole text matched. "2026-12-16T09:04:05Z" gives 20 of 20. With one more character it is 20 of
  // 21; without the Z, n stays 0 although six numbers were read.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &n) != 6 ||
      static_cast<std::size_t>(n) != s.size())
    return std::nullopt;
  // std::tm counts years from 1900 and months from 0, so December 2026 becomes 126 and 11.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // Takes the fields as UTC whatever the local time zone is, as the Z in the text says; mktime()
  // would read them as local time.
  std::time_t secs = ::timegm(&tm);
  // -1 is the error value, so the one real moment it stands for, 1969-12-31T23:59:59Z, is refused
  // too.
  if (secs == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(secs);
}

std::string serializeCheckpoint(const OpenCheckpoint& c) { return json::encode(c, 1) + "\n"; }

// All or nothing: a fault in a member that is read makes the whole text an error, and Start() then
// drops the file.
Result<OpenCheckpoint> parseCheckpoint(std::string_view text) {
  auto c = strict::decode<OpenCheckpoint>(text, readCheckpoint);
  if (!c) return fail("malformed checkpoint file: " + c.error().message);
  return c;
}

}  // namespace corvane::checkpoint
