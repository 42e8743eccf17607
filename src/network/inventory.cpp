/*
 * Builds the inventory's records from kernel links, addresses and stored metadata. buildRecord
 * fills one link's record, using the text helpers for its fields, vlanRelation for its parent and
 * measureRate for its traffic. Rates need two readings, so the caller keeps the returned sample
 * and passes it back as prev on the next call. addMemberships runs afterwards over all records,
 * because a link's master can only be named once the whole list is there.
 */
#include "network/inventory.hpp"

#include <linux/if.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "network/host.hpp"
#include "network/masters.hpp"

namespace corvane::network {
namespace {

struct KindName {
  std::string_view kind, type;
};

// Kinds whose type text differs from the kind; a tunnel's depends on its
// local address family, and every other kind is reported as it is.
constexpr std::array<KindName, 1> kRenamedKinds = {{{"tun", "tuntap"}}};

// Indexed by the kernel's operational state number, so the order is fixed: 2 is "DOWN" and 6 is
// "UP".
constexpr std::array<std::string_view, 7> kOperStates = {"UNKNOWN", "NOT-PRESENT", "DOWN", "LOWER-LAYER-DOWN",
                                                         "TESTING", "DORMANT",     "UP"};

struct FlagName {
  std::uint32_t bit;
  std::string_view name;
};
constexpr std::array<FlagName, 6> kFlagNames = {{{IFF_UP, "up"},
                                                 {IFF_BROADCAST, "broadcast"},
                                                 {IFF_LOOPBACK, "loopback"},
                                                 {IFF_POINTOPOINT, "pointtopoint"},
                                                 {IFF_MULTICAST, "multicast"},
                                                 {IFF_RUNNING, "running"}}};

// Bytes that do not form an address count as not IPv4, so such a tunnel gets its v6 type name.
bool tunnelLocalIsV4(const std::vector<std::uint8_t>& local) {
  auto ip = IpAddress::fromBytes(local);
  return ip && ip->isV4();
}

std::string humanRate(double bytesPerSec) { return formatBytes(bytesPerSec) + "/s"; }

// An IPv4-mapped address's prefix counts over its last 32 bits.
int v4PrefixLen(const IpAddress& addr, int prefixLen) {
  // A mapped /120 becomes 120 - 96 = 24. The clamp keeps a length below 96 from turning negative.
  if (addr.size == 16) prefixLen -= 96;
  return std::clamp(prefixLen, 0, 32);
}

}  // namespace

// The result may view link.kind itself, so it must not outlive the link; buildRecord copies it
// into a string at once.
std::string_view linkType(const netlink::Link& link) {
  if (link.kind.empty()) return "device";
  if (const auto* tunnel = netlink::tunnelKinds(link.kind)) {
    return tunnelLocalIsV4(link.tunnelLocal) ? tunnel->v4 : tunnel->v6;
  }
  for (const auto& renamed : kRenamedKinds) {
    if (link.kind == renamed.kind) return renamed.type;
  }
  return link.kind;
}

std::string_view operStateText(std::uint8_t operState) {
  return operState < kOperStates.size() ? kOperStates[operState] : kOperStates[0];
}

std::string macText(std::span<const std::uint8_t> hw) {
  // Stays true for an empty address as well, so links without a hardware address and those with
  // only zeros both give an empty text.
  bool allZero = true;
  for (auto b : hw) allZero = allZero && b == 0;
  if (allZero) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(hw.size() * 3);
  for (auto b : hw) {
    if (!out.empty()) out += ':';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::vector<std::string> flagNames(std::uint32_t flags) {
  std::vector<std::string> out;
  for (const auto& f : kFlagNames) {
    if (flags & f.bit) out.emplace_back(f.name);
  }
  // The list is never empty: a link with none of the named bits set reports "0".
  if (out.empty()) out.emplace_back("0");
  return out;
}

VlanRelation vlanRelation(const netlink::Link& link, const std::string* parentName) {
  VlanRelation rel;
  if (isVlanKind(link.kind)) {
    rel.isVLAN = true;
    rel.vlanId = link.vlanId.value_or(0);
    rel.parentIndex = link.parentIndex;
    // An index from another namespace would name an unrelated local link.
    if (parentName != nullptr && !link.parentElsewhere) rel.parentName = *parentName;
    return rel;
  }
  // Reached only for links of another kind. The parent is taken from the name alone, without
  // checking that such a link exists, and parentIndex keeps its default.
  auto named = vlanFromName(link.name);
  if (!named) return rel;
  rel.isVLAN = true;
  rel.vlanId = named->id;
  rel.parentName = std::move(named->parent);
  return rel;
}

std::string defaultRole(std::string_view name, bool isVLAN) {
  if (name == "lo") return "LOOPBACK";
  // Tested before the name prefixes, so that "eth0.100" becomes "VLAN" and not "WAN/LAN".
  if (isVLAN) return "VLAN";
  if (name.starts_with("eth0") || name.starts_with("ens")) return "WAN/LAN";
  return {};
}

RateResult measureRate(const netlink::LinkStats& stats, const RateSample* prev,
                       std::chrono::steady_clock::time_point now) {
  RateResult out;
  auto fresh = [&](TrafficRate rate) { return RateSample{stats.rxBytes, stats.txBytes, now, std::move(rate)}; };
  // Without an earlier sample, or when either counter has gone down, there is no usable
  // difference: the unsigned subtraction below would wrap to a huge number. This reading becomes
  // the new baseline and the rate stays at its default.
  if (prev == nullptr || stats.rxBytes < prev->rxBytes || stats.txBytes < prev->txBytes) {
    out.sample = fresh({});
    return out;
  }
  std::chrono::duration<double> dt = now - prev->time;
  if (dt <= kMinRateInterval) {
    // Several callers poll at once; the later ones within the interval repeat
    // the last measurement and leave the sample alone, so the interval runs on.
    out.rate = prev->rate;
    return out;
  }
  double secs = dt.count();
  // From 1000 to 5000 received bytes in 2 seconds gives 2000 bytes per second, shown as "2.0
  // KB/s".
  out.rate.RxBytesPerSec = static_cast<double>(stats.rxBytes - prev->rxBytes) / secs;
  out.rate.TxBytesPerSec = static_cast<double>(stats.txBytes - prev->txBytes) / secs;
  out.rate.RxHuman = humanRate(out.rate.RxBytesPerSec);
  out.rate.TxHuman = humanRate(out.rate.TxBytesPerSec);
  // The rate is stored with the counters so that a call arriving too soon can repeat it.
  out.sample = fresh(out.rate);
  return out;
}

// addrs must hold this link's addresses only, since they are not matched against its index.
// parentName may be null, and prev is null on the first reading.
RecordResult buildRecord(const netlink::Link& link, std::span<const netlink::Address> addrs,
                         const std::string* parentName, const InterfaceMetadata& meta, const RateSample* prev,
                         std::chrono::steady_clock::time_point now) {
  RecordResult out;
  InterfaceInfo& info = out.info;
  info.Index = link.index;
  info.Name = link.name;
  info.Type = std::string(linkType(link));
  info.MTU = link.mtu;
  info.MAC = macText(link.hwAddress);
  info.OperState = std::string(operStateText(link.operState));
  info.State = (link.flags & IFF_UP) ? "UP" : "DOWN";
  info.Flags = flagNames(link.flags);

  VlanRelation rel = vlanRelation(link, parentName);
  info.IsVLAN = rel.isVLAN;
  info.VlanID = rel.vlanId;
  info.ParentName = std::move(rel.parentName);
  info.ParentIndex = rel.parentIndex;

  for (const auto& a : addrs) {
    const int prefixLen = shownPrefixLen(a);
    if (a.local.isV4()) {
      // The list is created with its first address, so a link without IPv4 addresses leaves the
      // field unset instead of empty; IPv6 works the same way.
      if (!info.IPv4) info.IPv4.emplace();
      info.IPv4->push_back(formatPrefix(a.local, v4PrefixLen(a.local, prefixLen)));
    } else {
      if (!info.IPv6) info.IPv6.emplace();
      info.IPv6->push_back(formatPrefix(a.local, prefixLen));
    }
  }

  info.Role = meta.Role;
  info.Description = meta.Description;
  // A stored role wins. The default depends on IsVLAN, so the VLAN relation has to be filled in
  // before this.
  if (info.Role.empty()) info.Role = defaultRole(info.Name, info.IsVLAN);

  // A link without counters keeps the default rate and returns no sample.
  if (link.stats) {
    const auto& s = *link.stats;
    info.Stats = NetStats{s.rxBytes,  s.txBytes,  s.rxPackets, s.txPackets,
                          s.rxErrors, s.txErrors, s.rxDropped, s.txDropped};
    RateResult r = measureRate(s, prev, now);
    info.Rate = std::move(r.rate);
    out.sample = std::move(r.sample);
  }
  return out;
}

std::string formatBytes(double b) {
  char buf[64];
  if (b < 1024) {
    std::snprintf(buf, sizeof buf, "%.0f B", b);
    return buf;
  }
  static constexpr char kUnits[] = "KMGTPE";
  double div = 1024;
  int exp = 0;
  // Beyond exbibytes the count simply grows; the inventory never gets there.
  for (double n = b / 1024; n >= 1024 && exp < 5; n /= 1024) {
    div *= 1024;
    ++exp;
  }
  std::snprintf(buf, sizeof buf, "%.1f %cB", b / div, kUnits[exp]);
  return buf;
}

// records[i] must describe links[i], since the two lists are matched by position; at turns a
// kernel index into that position.
void addMemberships(std::vector<InterfaceInfo>& records, std::span<const netlink::Link> links) {
  std::unordered_map<std::int32_t, std::size_t> at;
  for (std::size_t i = 0; i < links.size(); ++i) at.emplace(links[i].index, i);
  for (std::size_t i = 0; i < links.size() && i < records.size(); ++i) {
    const netlink::Link& l = links[i];
    if (l.bridge) records[i].Bridge = BridgeInfo{{}, l.bridge->stp, l.bridge->vlanFiltering};
    if (l.bond) {
      BondInfo b;
      b.Mode = bondModeName(l.bond->mode);
      b.MIIMon = l.bond->miimon;
      b.LACPRate = lacpRateName(l.bond->lacpRate);
      b.XmitHashPolicy = xmitHashPolicyName(l.bond->xmitHashPolicy);
      // Index 0 means that no member is active. An index not among the links leaves ActiveMember
      // unset too.
      if (auto it = at.find(l.bond->activeIndex); l.bond->activeIndex != 0 && it != at.end())
        b.ActiveMember = links[it->second].name;
      records[i].Bond = std::move(b);
    }
  }
  // A second pass, because a member may be listed before its master: the Bridge and Bond entries
  // must all exist before ports and members are added to them.
  for (std::size_t i = 0; i < links.size() && i < records.size(); ++i) {
    const netlink::Link& l = links[i];
    if (l.masterIndex == 0) continue;
    auto it = at.find(l.masterIndex);
    // The master is not among these links, so there is no name to give and no record to extend.
    if (it == at.end()) continue;
    InterfaceInfo& master = records[it->second];
    // Set for any kind of master; only a bridge or a bond also lists the link on its own side.
    records[i].Master = master.Name;
    if (master.Bridge) master.Bridge->Ports.push_back(l.name);
    if (master.Bond) {
      // A link without bond member data is still listed, as "down" and not active.
      const bool up = l.bondMember && l.bondMember->linkUp;
      const bool active = l.bondMember && l.bondMember->active;
      master.Bond->Members.push_back(BondMember{l.name, up ? "up" : "down", active});
    }
  }
}

}  // namespace corvane::network
