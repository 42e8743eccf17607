/*
 * Reads, checks and writes the DHCP and DNS configuration. The read functions turn strict JSON
 * into records and refuse values that are wrong by themselves; the validate functions then compare
 * records with each other, and validateAgainst alone needs the host's links. A read function
 * records a failure on the JSON value and goes on, so its result may be used only once decoding as
 * a whole has succeeded. Validation stops at the first problem and names the member by its path.
 * The encoders mirror the readers, so key names must change in both together.
 */
#include "services/model.hpp"

#include <algorithm>
#include <unordered_map>

#include "common/ascii.hpp"
#include "common/json.hpp"
#include "common/strict_json.hpp"

namespace corvane::services {
namespace {

// DNS limits (RFC 1035 2.3.4): labels of 63 bytes, names of 253 as text.
constexpr std::size_t kLabelMax = 63;
constexpr std::size_t kNameMax = 253;
// Linux's IFNAMSIZ less the terminating zero.
constexpr std::size_t kInterfaceNameMax = 15;
// More servers than this do not fit a DHCP option anyone reads.
constexpr std::size_t kServersMax = 8;
// Bounds for the lists that validation compares pairwise.
constexpr std::size_t kInterfacesMax = 256;
constexpr std::size_t kEntriesMax = 4096;

// The elements of a list of at most max of what it holds; none when longer.
std::vector<strict::Value> bounded(const strict::Value& v, std::size_t max, std::string_view what = "entries") {
  // Length is checked before any element is read, and a list that is too long yields none, so the
  // caller's loop has nothing to work through.
  auto list = v.array();
  if (list.size() > max) {
    v.fail("at most " + std::to_string(max) + " " + std::string(what));
    return {};
  }
  return list;
}

constexpr std::string_view kHostnameRule =
    "must be a host name: 1 to 63 letters, digits or hyphens, not starting or ending with a hyphen";
constexpr std::string_view kDomainRule =
    "must be a domain name: dot-separated labels of 1 to 63 letters, digits or hyphens, at most 253 "
    "characters";
constexpr std::string_view kInterfaceRule = "must be an interface name: 1 to 15 letters, digits or ._-";

// ASCII by hand, since std::isalnum depends on the locale and takes no negative char.
bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Gives "interfaces[2]" for the third interface, the form that failure messages use in paths.
std::string index(std::string_view list, std::size_t i) {
  return std::string(list) + "[" + std::to_string(i) + "]";
}

bool unicastHost(V4 a) {
  const auto top = a.value >> 24;
  return a.value != 0 && top != 0 && top != 127 && top < 224;
}

// A text that valid accepts, else the failure rule; with mayBeEmpty, ""
// stands for "none" and is kept.
std::string readChecked(const strict::Value& v, bool (*valid)(std::string_view), std::string_view rule,
                        bool mayBeEmpty = false) {
  // The rule is applied only when string() succeeded, so a value of the wrong type keeps that
  // failure as its reason.
  std::string text = v.string();
  if (v.ok() && !(mayBeEmpty && text.empty()) && !valid(text)) v.fail(rule);
  return text;
}

// An address text that parse reads, else the failure reason.
template <class Parse>
auto readAddress(const strict::Value& v, Parse parse, std::string_view reason) {
  const std::string text = v.string();
  // The parser's own optional type, so one template serves both V4 and IpAddress; it stays empty
  // when the value is not a string.
  decltype(parse(text)) a;
  if (!v.ok()) return a;
  a = parse(text);
  if (!a) v.fail(reason);
  return a;
}

std::optional<V4> readV4(const strict::Value& v) { return readAddress(v, parseV4, "must be an IPv4 address"); }

// An IPv4 address that a host may have: what a client is sent or given.
std::optional<V4> readHostV4(const strict::Value& v) {
  // A refused address is still returned, unlike in readHostV6; the failure recorded on v is what
  // counts.
  auto a = readV4(v);
  if (a && !unicastHost(*a)) v.fail("must be a unicast host address");
  return a;
}

// An IPv4 or IPv6 address other than the unspecified one.
std::optional<IpAddress> readHostIp(const strict::Value& v) {
  auto a = readAddress(v, parseIp, "must be an IPv4 or IPv6 address");
  if (a) {
    const std::string t = a->toString();
    if (t == "0.0.0.0" || t == "::") v.fail("must be a host address");
  }
  return a;
}

// A domain that may be left out or empty for "none".
std::string readDomain(const std::optional<strict::Value>& v) {
  return v ? readChecked(*v, validDomain, kDomainRule, true) : std::string();
}

// An IPv6 address that a client may be given: global unicast.
std::optional<IpAddress> readHostV6(const strict::Value& v) {
  // parseIp reads both families, so IPv4 text gets through this step and is refused by the test
  // that follows.
  auto a = readAddress(v, parseIp, "must be an IPv6 address");
  if (a && (a->size != 16 || a->isV4())) {
    v.fail("must be an IPv6 address");
    a.reset();
  } else if (a && !globalV6(*a)) {
    v.fail("must be a global unicast address");
    a.reset();
  }
  return a;
}

DhcpV6 readV6(const strict::Value& v) {
  DhcpV6 d;
  strict::Object o = v.object();
  if (auto r = o.optional("router_advertisements")) d.routerAdvertisements = r->boolean();
  strict::Value mode = o.required("mode");
  const std::string text = mode.string();
  if (mode.ok()) {
    auto it = std::ranges::find(kIpv6ModeNames, text);
    if (it == std::end(kIpv6ModeNames)) {
      mode.fail("must be one of slaac, stateless, stateful");
    } else {
      // The enum value is the name's position, so kIpv6ModeNames and Ipv6Mode must keep the same
      // order. modeName and encodeJSON index the names by the same rule.
      d.mode = static_cast<Ipv6Mode>(it - std::begin(kIpv6ModeNames));
    }
  }
  // The pool is read in every mode; validateV6 refuses it where the mode has no use for one.
  if (auto a = o.optional("pool_first")) d.poolFirst = readHostV6(*a);
  if (auto a = o.optional("pool_last")) d.poolLast = readHostV6(*a);
  o.finish();
  return d;
}

DhcpInterface readInterface(const strict::Value& v) {
  DhcpInterface d;
  strict::Object o = v.object();
  d.interface = readChecked(o.required("interface"), validInterfaceName, kInterfaceRule);
  if (auto e = o.optional("enabled")) d.enabled = e->boolean();
  // Any IPv4 address is taken here. validateDhcp puts the two ends in order and validateAgainst
  // ties them to a subnet.
  if (auto a = readV4(o.required("pool_first"))) d.poolFirst = *a;
  if (auto a = readV4(o.required("pool_last"))) d.poolLast = *a;
  // Only the upper limit is enforced here; the lower one is validateDhcp's, with a message that
  // gives it in minutes too. Without the member, the record's default stays.
  if (auto t = o.optional("lease_time")) d.leaseTime = t->integer(0, kMaxLeaseTime);
  if (auto r = o.optional("router")) d.router = readHostV4(*r);
  if (auto s = o.optional("dns_servers")) {
    std::vector<V4> servers;
    for (const strict::Value& e : bounded(*s, kServersMax, "servers"))
      if (auto a = readHostV4(e)) servers.push_back(*a);
    // Set even when the list is empty, which keeps "no servers" apart from an absent member;
    // encodeJSON writes the first as an empty array and leaves the second out.
    d.dnsServers = std::move(servers);
  }
  d.domain = readDomain(o.optional("domain"));
  if (auto six = o.optional("ipv6")) d.ipv6 = readV6(*six);
  o.finish();
  return d;
}

StaticLease readLease(const strict::Value& v) {
  StaticLease l;
  strict::Object o = v.object();
  strict::Value mac = o.required("mac");
  const std::string text = mac.string();
  if (mac.ok()) {
    if (auto m = normalizeMac(text)) {
      // Stored in normal form, so that upper and lower case spellings count as one MAC in
      // validateDhcp and match the lease file's in markStatic.
      l.mac = *m;
    } else {
      mac.fail("must be a unicast MAC address as six colon-separated pairs of hex digits");
    }
  }
  if (auto a = readHostV4(o.required("address"))) l.address = *a;
  if (auto h = o.optional("hostname")) l.hostname = readChecked(*h, validHostname, kHostnameRule, true);
  o.finish();
  return l;
}

HostRecord readHostRecord(const strict::Value& v) {
  HostRecord r;
  strict::Object o = v.object();
  r.name = readChecked(o.required("name"), validDomain, kDomainRule);
  if (auto a = readHostIp(o.required("address"))) r.address = *a;
  o.finish();
  return r;
}

// Joins a prefix and a path. The prefix is "dhcp." or "dns." inside the whole configuration and
// empty when that part is a document of its own, so the path in a message fits the text that was
// sent.
std::string at(std::string_view prefix, std::string_view rest) {
  std::string s(prefix);
  s += rest;
  return s;
}

// Compares the leading prefixLen bits a byte at a time. For a /60, the first seven bytes are
// compared whole; at bit 56 left is 4 and the mask becomes 0xf0. Length 0 matches everything, and
// more than 128 would read past the 16 bytes.
bool samePrefix(const IpAddress& a, const IpAddress& b, int prefixLen) {
  for (int bit = 0; bit < prefixLen; bit += 8) {
    const int left = prefixLen - bit;
    const auto mask = static_cast<std::uint8_t>(left >= 8 ? 0xff : 0xff << (8 - left));
    if ((a.bytes[bit / 8] & mask) != (b.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

// The bytes run from the most significant down, so comparing them in order is comparing the
// addresses as numbers.
bool lessV6(const IpAddress& a, const IpAddress& b) { return a.bytes < b.bytes; }

std::string modeName(Ipv6Mode m) { return std::string(kIpv6ModeNames[static_cast<std::size_t>(m)]); }

Result<void> validateV6(const DhcpV6& v, const std::string& here) {
  if (!v.routerAdvertisements && v.mode != Ipv6Mode::stateful)
    return fail(here + "router_advertisements: mode " + modeName(v.mode) +
                " needs router advertisements; only mode stateful serves without them");
  // Outside mode stateful a pool is an error instead of being ignored, and nothing else is left to
  // check.
  if (v.mode != Ipv6Mode::stateful) {
    if (v.poolFirst) return fail(here + "pool_first: only in mode stateful");
    if (v.poolLast) return fail(here + "pool_last: only in mode stateful");
    return {};
  }
  if (!v.poolFirst) return fail(here + "pool_first: required in mode stateful");
  if (!v.poolLast) return fail(here + "pool_last: required in mode stateful");
  // Both ends are known to be set from here on. Equal ends pass, as a pool of one address.
  if (lessV6(*v.poolLast, *v.poolFirst))
    return fail(here + "pool_first: after pool_last (" + v.poolFirst->toString() + " > " +
                v.poolLast->toString() + ")");
  // 2001:db8:0:1::10 and 2001:db8:0:2::10 differ in the eighth byte, inside the first 64 bits, so
  // they cannot bound one pool.
  if (!samePrefix(*v.poolFirst, *v.poolLast, kIpv6PrefixLen))
    return fail(here + "pool_last: " + v.poolLast->toString() + " is not in the /64 of pool_first");
  return {};
}

// dnsmasq announces every DHCPv6 range once one asks for plain router
// advertisements (enable-ra), so a stateful pool cannot keep quiet while
// another stateful pool announces.
Result<void> validateAnnouncements(const DhcpConfig& c, std::string_view prefix) {
  // With ra true this finds a stateful pool that announces, with false one that keeps quiet.
  // Disabled interfaces count as neither.
  const auto stateful = [](const DhcpInterface& d, bool ra) {
    return d.enabled && d.ipv6 && d.ipv6->mode == Ipv6Mode::stateful && d.ipv6->routerAdvertisements == ra;
  };
  auto loud = std::ranges::find_if(c.interfaces, [&](const auto& d) { return stateful(d, true); });
  // With no announcing pool there is no conflict, and all stateful pools may keep quiet.
  if (loud == c.interfaces.end()) return {};
  for (std::size_t i = 0; i < c.interfaces.size(); ++i) {
    if (stateful(c.interfaces[i], false))
      return fail(at(prefix, index("interfaces", i)) +
                  ".ipv6.router_advertisements: cannot be off for one stateful pool while another (" +
                  loud->interface + ") announces its own");
  }
  return {};
}

// The rules that can be judged without the host. Apart from the announcements, disabled interfaces
// are held to them too, while validateAgainst passes over those.
Result<void> validateDhcp(const DhcpConfig& c, std::string_view prefix) {
  if (auto r = validateAnnouncements(c, prefix); !r) return r;
  for (std::size_t i = 0; i < c.interfaces.size(); ++i) {
    const DhcpInterface& d = c.interfaces[i];
    const std::string here = at(prefix, index("interfaces", i)) + ".";
    // Looking only at earlier entries compares each pair once and puts the blame on the later one.
    // kInterfacesMax keeps this to 32640 pairs at most.
    for (std::size_t j = 0; j < i; ++j) {
      if (c.interfaces[j].interface == d.interface)
        return fail(here + "interface: " + d.interface + " is listed twice");
    }
    if (d.poolFirst > d.poolLast)
      return fail(here + "pool_first: after pool_last (" + formatV4(d.poolFirst) + " > " +
                  formatV4(d.poolLast) + ")");
    if (d.leaseTime < kMinLeaseTime)
      return fail(here + "lease_time: must be at least 120 seconds (2 minutes)");
    if (d.ipv6) {
      if (auto r = validateV6(*d.ipv6, here + "ipv6."); !r) return r;
    }
    for (std::size_t j = 0; j < i; ++j) {
      const DhcpInterface& e = c.interfaces[j];
      if (d.poolFirst <= e.poolLast && e.poolFirst <= d.poolLast)
        return fail(here + "pool_first: the pool " + formatV4(d.poolFirst) + "-" + formatV4(d.poolLast) +
                    " overlaps the pool of " + e.interface + " (" + formatV4(e.poolFirst) + "-" +
                    formatV4(e.poolLast) + ")");
    }
  }
  // The first lease of each MAC, address and name, for duplicates in one pass.
  std::unordered_map<std::string, std::size_t> macs, names;
  std::unordered_map<std::uint32_t, std::size_t> addresses;
  for (std::size_t i = 0; i < c.staticLeases.size(); ++i) {
    const StaticLease& l = c.staticLeases[i];
    const std::string here = at(prefix, index("static_leases", i)) + ".";
    const auto other = [&](std::size_t j) { return at(prefix, index("static_leases", j)); };
    // try_emplace leaves an existing entry alone, so it->second is the index of the first lease
    // with this MAC, and the message can point to it.
    if (auto [it, fresh] = macs.try_emplace(l.mac, i); !fresh)
      return fail(here + "mac: " + l.mac + " is already in " + other(it->second));
    if (auto [it, fresh] = addresses.try_emplace(l.address.value, i); !fresh)
      return fail(here + "address: " + formatV4(l.address) + " is already taken by " + other(it->second));
    // A lease without a name must not clash with another one without. Because of this continue,
    // checks for all leases belong above it.
    if (l.hostname.empty()) continue;
    // DNS names ignore case, so "NAS" and "nas" are the same name here.
    if (auto [it, fresh] = names.try_emplace(asciiLower(l.hostname), i); !fresh)
      return fail(here + "hostname: " + l.hostname + " is already used by " + other(it->second));
  }
  return {};
}

Result<void> validateDns(const DnsConfig& c, std::string_view prefix) {
  for (std::size_t i = 0; i < c.upstreamServers.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // Compared as text made from the parsed values, so two spellings of one IPv6 address count
      // as the same server.
      if (c.upstreamServers[j].toString() == c.upstreamServers[i].toString())
        return fail(at(prefix, index("upstream_servers", i)) + ": listed twice");
    }
  }
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < c.hostRecords.size(); ++i) {
    const HostRecord& r = c.hostRecords[i];
    // The key is name and address together: a name may have several addresses and an address
    // several names, and just the repeated pair is refused. A valid name holds no space, so the
    // two parts cannot run together.
    if (auto [it, fresh] = seen.try_emplace(asciiLower(r.name) + " " + r.address.toString(), i); !fresh)
      return fail(at(prefix, index("host_records", i)) + ": the same as " +
                  at(prefix, index("host_records", it->second)));
  }
  return {};
}

// The prefixes a pool may announce or hand out addresses from.
std::vector<const Subnet6*> globalPrefixes(const Link& link) {
  // The pointers lead into link.ipv6 and last only as long as the link stays unchanged.
  std::vector<const Subnet6*> out;
  for (const Subnet6& s : link.ipv6)
    if (s.prefixLen == kIpv6PrefixLen && globalV6(s.address)) out.push_back(&s);
  return out;
}

// Every mode needs a global /64 on the link; a longer or shorter prefix does not count. Mode
// stateful must also have its pool inside one of them and clear of the link's own addresses.
Result<void> validateV6Against(const DhcpV6& v, const Link& link, const std::string& here) {
  const auto prefixes = globalPrefixes(link);
  if (prefixes.empty())
    return fail(here + ": " + link.name + " has no global IPv6 address with a /64 prefix");
  if (v.mode != Ipv6Mode::stateful || !v.poolFirst || !v.poolLast) return {};
  // Looking up pool_first is enough, because validateV6 holds both ends to one /64.
  auto home = std::ranges::find_if(prefixes, [&](const Subnet6* s) { return s->contains(*v.poolFirst); });
  if (home == prefixes.end()) {
    std::string list;
    for (const Subnet6* s : prefixes)
      list += (list.empty() ? "" : ", ") + formatPrefix(s->address, s->prefixLen);
    return fail(here + ".pool_first: " + v.poolFirst->toString() + " is outside the /64 prefixes of " +
                link.name + " (" + list + ")");
  }
  // With only "less" at hand, "not below the first and not above the last" is written as two
  // negated comparisons; the ends belong to the pool.
  for (const Subnet6& own : link.ipv6) {
    if (!lessV6(own.address, *v.poolFirst) && !lessV6(*v.poolLast, own.address))
      return fail(here + ".pool_first: the pool " + v.poolFirst->toString() + "-" + v.poolLast->toString() +
                  " holds " + link.name + "'s own address " + own.address.toString());
  }
  return {};
}

std::string subnetText(const Subnet& s) { return formatV4(s.network()) + "/" + std::to_string(s.prefixLen); }

// The first subnet of the link that holds the address, or null. The pointer leads into the link's
// own list.
const Subnet* subnetOf(const Link& link, V4 a) {
  for (const Subnet& s : link.ipv4)
    if (s.contains(a)) return &s;
  return nullptr;
}

}  // namespace

V4 toV4(const IpAddress& a) {
  const auto b = a.v4();
  return V4{static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
            static_cast<std::uint32_t>(b[2]) << 8 | b[3]};
}

std::optional<V4> parseV4(std::string_view text) {
  auto ip = parseIp(text);
  // parseIp also accepts IPv6 text, which the size rules out here.
  if (!ip || ip->size != 4) return std::nullopt;
  return toV4(*ip);
}

std::string formatV4(V4 a) {
  return std::to_string(a.value >> 24) + "." + std::to_string((a.value >> 16) & 0xff) + "." +
         std::to_string((a.value >> 8) & 0xff) + "." + std::to_string(a.value & 0xff);
}

namespace {
// For a /24, 1 << 8 is 256, less one is 0xff, and inverted 0xffffff00. Lengths 0 and 32 are taken
// apart because shifting a 32-bit value by 32 is undefined.
std::uint32_t maskOf(int prefixLen) {
  return prefixLen <= 0 ? 0 : prefixLen >= 32 ? 0xffffffffu : ~((1u << (32 - prefixLen)) - 1);
}
}  // namespace

V4 Subnet::network() const { return V4{address.value & maskOf(prefixLen)}; }
V4 Subnet::broadcast() const { return V4{address.value | ~maskOf(prefixLen)}; }
bool Subnet::contains(V4 a) const { return (a.value & maskOf(prefixLen)) == network().value; }

bool Subnet6::contains(const IpAddress& a) const {
  // The family is checked first, since samePrefix looks at the bytes alone.
  return a.size == 16 && !a.isV4() && samePrefix(address, a, prefixLen);
}

// Wider than its name suggests: only multicast, link-local, :: and ::1 are refused, so unique
// local addresses such as fd00::1 pass and can serve as prefixes and pools.
bool globalV6(const IpAddress& a) {
  if (a.size != 16 || a.isV4()) return false;
  const auto& b = a.bytes;
  if (b[0] == 0xff) return false;                           // multicast
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // fe80::/10, link-local
  const bool zeroHead = std::all_of(b.begin(), b.begin() + 15, [](std::uint8_t x) { return x == 0; });
  return !(zeroHead && (b[15] == 0 || b[15] == 1));  // :: and ::1
}

bool validHostname(std::string_view s) {
  // The empty check must come first, as front() and back() need a character.
  if (s.empty() || s.size() > kLabelMax || s.front() == '-' || s.back() == '-') return false;
  return std::ranges::all_of(s, [](char c) { return alnum(c) || c == '-'; });
}

bool validDomain(std::string_view s) {
  if (s.empty() || s.size() > kNameMax) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    // Each label is held to the host name rule. "a..b" and "example.com." both give an empty label
    // and are refused. After the last dot, npos as the count takes the rest of the text.
    if (!validHostname(s.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool validInterfaceName(std::string_view s) {
  if (s.empty() || s.size() > kInterfaceNameMax || s == "." || s == "..") return false;
  return std::ranges::all_of(s, [](char c) { return alnum(c) || c == '_' || c == '.' || c == '-'; });
}

std::optional<std::string> normalizeMac(std::string_view s) {
  // Six pairs and five colons make 17 characters, with the colons at indexes 2, 5, 8, 11 and 14,
  // where i % 3 is 2.
  if (s.size() != 17) return std::nullopt;
  std::string out = asciiLower(s);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return std::nullopt;
    }
  }
  // The group bit marks multicast; all zeros is no address at all.
  const int first = std::stoi(out.substr(0, 2), nullptr, 16);
  // 33:33:00:00:00:01 starts with 0x33, which is odd, and is refused; 02:00:00:00:00:01 is even
  // and passes. stoi cannot throw, since the loop has found both characters to be hex digits.
  if ((first & 1) != 0 || out == "00:00:00:00:00:00") return std::nullopt;
  return out;
}

DhcpConfig readDhcp(strict::Value root) {
  DhcpConfig c;
  strict::Object o = root.object();
  // Both lists are required, so a configuration without entries has to say so with empty arrays.
  for (const strict::Value& v : bounded(o.required("interfaces"), kInterfacesMax))
    c.interfaces.push_back(readInterface(v));
  for (const strict::Value& v : bounded(o.required("static_leases"), kEntriesMax))
    c.staticLeases.push_back(readLease(v));
  o.finish();
  return c;
}

DnsConfig readDns(strict::Value root) {
  DnsConfig c;
  strict::Object o = root.object();
  c.enabled = o.required("enabled").boolean();
  if (auto u = o.optional("upstream_servers")) {
    for (const strict::Value& v : bounded(*u, kServersMax, "servers"))
      if (auto a = readHostIp(v)) c.upstreamServers.push_back(*a);
  }
  c.localDomain = readDomain(o.optional("local_domain"));
  if (auto h = o.optional("host_records")) {
    for (const strict::Value& v : bounded(*h, kEntriesMax)) c.hostRecords.push_back(readHostRecord(v));
  }
  if (auto n = o.optional("dhcp_client_names")) c.dhcpClientNames = n->boolean();
  o.finish();
  return c;
}

Config readConfig(strict::Value root) {
  Config c;
  strict::Object o = root.object();
  c.dhcp = readDhcp(o.required("dhcp"));
  c.dns = readDns(o.required("dns"));
  o.finish();
  return c;
}

Result<void> validateAgainst(const Config& c, std::span<const Link> links) {
  return validateAgainst(c.dhcp, links, "dhcp.");
}

Result<void> validate(const Config& c) {
  if (auto r = validateDhcp(c.dhcp, "dhcp."); !r) return r;
  return validateDns(c.dns, "dns.");
}

// Holds the DHCP part against the host as it is now, first the enabled interfaces, then the static
// leases against the subnets these serve. It takes for granted that validateDhcp has passed, above
// all that each pool's ends are in order.
Result<void> validateAgainst(const DhcpConfig& c, std::span<const Link> links, std::string_view prefix) {
  // The subnet that each serving interface hands out addresses from.
  std::vector<std::pair<const DhcpInterface*, Subnet>> served;
  for (std::size_t i = 0; i < c.interfaces.size(); ++i) {
    const DhcpInterface& d = c.interfaces[i];
    // A disabled interface need not exist on the host. It does not enter served either, so its
    // subnet is no home for a static lease.
    if (!d.enabled) continue;
    const std::string here = at(prefix, index("interfaces", i)) + ".";
    auto link = std::ranges::find(links, d.interface, &Link::name);
    if (link == links.end()) return fail(here + "interface: no interface " + d.interface);
    if (link->ipv4.empty()) return fail(here + "interface: " + d.interface + " has no IPv4 address");
    // pool_first picks the subnet, and pool_last must lie in the same one even when the link has
    // another subnet that would hold it.
    const Subnet* s = subnetOf(*link, d.poolFirst);
    if (!s) {
      std::string list;
      for (const Subnet& t : link->ipv4) list += (list.empty() ? "" : ", ") + subnetText(t);
      return fail(here + "pool_first: " + formatV4(d.poolFirst) + " is outside the subnets of " +
                  d.interface + " (" + list + ")");
    }
    if (!s->contains(d.poolLast))
      return fail(here + "pool_last: " + formatV4(d.poolLast) + " is outside " + subnetText(*s) +
                  ", the subnet of " + d.interface + " that holds pool_first");
    // A /31 or /32 has no network or broadcast address to spare. In larger subnets these are the
    // lowest and the highest address, so an ordered pool can touch them only with its ends.
    if (s->prefixLen <= 30) {
      if (d.poolFirst == s->network())
        return fail(here + "pool_first: " + formatV4(d.poolFirst) + " is the network address of " +
                    subnetText(*s));
      if (d.poolLast == s->broadcast())
        return fail(here + "pool_last: " + formatV4(d.poolLast) + " is the broadcast address of " +
                    subnetText(*s));
    }
    // All addresses of the link are tested; one inside the pool could be leased to a client while
    // the router itself uses it.
    for (const Subnet& own : link->ipv4) {
      if (d.poolFirst <= own.address && own.address <= d.poolLast)
        return fail(here + "pool_first: the pool " + formatV4(d.poolFirst) + "-" + formatV4(d.poolLast) +
                    " holds " + d.interface + "'s own address " + formatV4(own.address));
    }
    if (d.router && !s->contains(*d.router))
      return fail(here + "router: " + formatV4(*d.router) + " is outside " + subnetText(*s));
    if (d.ipv6) {
      if (auto r = validateV6Against(*d.ipv6, *link, here + "ipv6"); !r) return r;
    }
    // The pointer leads into c.interfaces, which stays unchanged throughout, while the subnet is
    // copied.
    served.emplace_back(&d, *s);
  }
  for (std::size_t i = 0; i < c.staticLeases.size(); ++i) {
    const StaticLease& l = c.staticLeases[i];
    const std::string here = at(prefix, index("static_leases", i)) + ".address: " + formatV4(l.address);
    auto home = std::ranges::find_if(served, [&](const auto& p) { return p.second.contains(l.address); });
    if (home == served.end()) return fail(here + " is outside the subnet of every pool");
    const Subnet& s = home->second;
    if (s.prefixLen <= 30 && (l.address == s.network() || l.address == s.broadcast()))
      return fail(here + " is the network or broadcast address of " + subnetText(s));
    // Every link is searched, not just the serving ones, as each of their addresses is in use on
    // this host.
    for (const Link& link : links) {
      for (const Subnet& own : link.ipv4)
        if (own.address == l.address) return fail(here + " is taken by " + link.name + "'s own address");
    }
  }
  return {};
}

// Applies the rules that need no host; whether the pools fit the interfaces is left to
// validateAgainst, which needs the links.
Result<DhcpConfig> decodeDhcp(std::string_view text) {
  return strict::decode<DhcpConfig>(text, readDhcp, [](const DhcpConfig& c) { return validateDhcp(c, ""); });
}

Result<DnsConfig> decodeDns(std::string_view text) {
  return strict::decode<DnsConfig>(text, readDns, [](const DnsConfig& c) { return validateDns(c, ""); });
}

Result<Config> decodeConfig(std::string_view text) { return strict::decode<Config>(text, readConfig, validate); }

// Outside the unnamed namespace, where the writer finds them by the record's
// namespace; static keeps them to this file.
static std::vector<std::string> texts(const std::vector<V4>& list) {
  std::vector<std::string> out;
  for (V4 a : list) out.push_back(formatV4(a));
  return out;
}

static void encodeJSON(json::Encoder& e, const DhcpV6& v) {
  e.open();
  e.field("router_advertisements", v.routerAdvertisements)
      .field("mode", kIpv6ModeNames[static_cast<std::size_t>(v.mode)]);
  if (v.poolFirst) e.field("pool_first", v.poolFirst->toString());
  if (v.poolLast) e.field("pool_last", v.poolLast->toString());
  e.close();
}

// Members left out when unset, so that the text reads back as it was given.
static void encodeJSON(json::Encoder& e, const DhcpInterface& d) {
  e.open();
  e.field("interface", d.interface)
      .field("enabled", d.enabled)
      .field("pool_first", formatV4(d.poolFirst))
      .field("pool_last", formatV4(d.poolLast))
      .field("lease_time", std::int64_t{d.leaseTime});
  if (d.router) e.field("router", formatV4(*d.router));
  if (d.dnsServers) e.field("dns_servers", texts(*d.dnsServers));
  if (!d.domain.empty()) e.field("domain", d.domain);
  if (d.ipv6) e.field("ipv6", *d.ipv6);
  e.close();
}

static void encodeJSON(json::Encoder& e, const StaticLease& l) {
  e.open();
  e.field("mac", l.mac).field("address", formatV4(l.address));
  if (!l.hostname.empty()) e.field("hostname", l.hostname);
  e.close();
}

static void encodeJSON(json::Encoder& e, const HostRecord& r) {
  e.open();
  e.field("name", r.name).field("address", r.address.toString());
  e.close();
}

static void encodeJSON(json::Encoder& e, const DhcpConfig& c) {
  e.open();
  e.field("interfaces", c.interfaces).field("static_leases", c.staticLeases);
  e.close();
}

static void encodeJSON(json::Encoder& e, const DnsConfig& c) {
  std::vector<std::string> upstream;
  for (const auto& a : c.upstreamServers) upstream.push_back(a.toString());
  e.open();
  e.field("enabled", c.enabled).field("upstream_servers", upstream);
  if (!c.localDomain.empty()) e.field("local_domain", c.localDomain);
  // Empty lists are written too, and read back the same as absent ones would.
  e.field("host_records", c.hostRecords).field("dhcp_client_names", c.dhcpClientNames);
  e.close();
}

std::string encodeDhcp(const DhcpConfig& c) { return json::encode(c); }

std::string encodeDns(const DnsConfig& c) { return json::encode(c); }

// The two keys are the ones readConfig requires. The manager saves this text and gives it out as a
// snapshot, so a key changed here alone would make existing files unreadable.
std::string encodeConfig(const Config& c) {
  return json::Members().add("dhcp", c.dhcp).add("dns", c.dns).done();
}

}  // namespace corvane::services
