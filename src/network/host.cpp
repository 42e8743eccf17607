/*
 * Takes a snapshot of the kernel's links, addresses and routes and sorts its records. ReadHost
 * runs the dumps asked for in turn, and take moves each result into the snapshot or files its
 * error, so one failed dump does not cost the others. The remaining functions keep no state and
 * only look things up or classify; both VLAN tests on a link accept its kind first and fall back
 * on its name.
 */
#include "network/host.hpp"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>

#include <limits>

#include "netlink/client.hpp"

namespace corvane::network {
namespace {

// Go's strconv on the leading integer of a text: optional sign, at least one
// digit, within int64; whatever follows the digits is ignored.
std::optional<std::int64_t> leadingInt(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::size_t start = i;
  std::uint64_t value = 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    auto digit = static_cast<std::uint64_t>(s[i] - '0');
    // Checked before multiplying so that the sum cannot pass limit: for a positive text,
    // 922337203685477580 still takes a 7, while an 8 returns nullopt.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (i == start) return std::nullopt;
  // 2^63 has no positive int64 form to negate, so the minimum is returned directly.
  if (negative) return value == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                          : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

template <class T>
void take(Result<std::vector<T>> r, std::string_view part, std::vector<T>& into, HostSnapshot& out) {
  if (r)
    into = std::move(*r);
  else
    out.failures.push_back({part, std::move(r.error())});
}

}  // namespace

// Null also when the part was never asked for, so an empty list without a failure does not prove
// that the host has none.
const HostSnapshot::Failure* HostSnapshot::failed(std::string_view part) const {
  for (const auto& f : failures)
    if (f.part == part) return &f;
  return nullptr;
}

std::string HostSnapshot::nameOf(std::int32_t index) const {
  for (const auto& l : links)
    if (l.index == index) return l.name;
  return {};
}

HostSnapshot ReadHost(netlink::Client& nl, HostQuery query) {
  HostSnapshot out;
  if (query.parts & kHostLinks) take(nl.dumpLinks(), "links", out.links, out);
  if (query.parts & kHostAddresses) take(nl.dumpAddresses(), "addresses", out.addresses, out);
  if (query.parts & kHostRoutes) take(nl.dumpRoutes(query.routeFamily), "routes", out.routes, out);
  return out;
}

// "eth0.100" and "eth0.100x" both give eth0 and 100; "eth0.1.2" and "eth0.x" give nullopt.
std::optional<VlanName> vlanFromName(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos || name.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
  auto id = leadingInt(name.substr(dot + 1));
  if (!id) return std::nullopt;
  return VlanName{std::string(name.substr(0, dot)), *id};
}

bool isVlan(const netlink::Link& link) { return isVlanKind(link.kind) || vlanFromName(link.name).has_value(); }

bool deletableAsVlan(const netlink::Link& link) {
  return isVlanKind(link.kind) || link.name.find('.') != std::string::npos;
}

bool inMainTable(const netlink::Route& r) { return r.table == RT_TABLE_MAIN && (r.flags & RTM_F_CLONED) == 0; }

int ipVersion(const netlink::Route& r) {
  if (r.family == AF_INET) return 4;
  if (r.family == AF_INET6) return 6;
  return 0;
}

// The mask keeps the second byte's top two bits, so fe80 through febf match.
bool isLinkLocal(const IpAddress& ip) { return !ip.isV4() && ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0x80; }

bool isKernelLinkLocal(const netlink::Address& a) {
  return a.family == AF_INET6 && a.proto == IFAPROT_KERNEL_LL && isLinkLocal(a.local);
}

int shownPrefixLen(const netlink::Address& a) {
  // The size is in bytes: 4 gives 32, 16 gives 128.
  if (a.peer || (a.localSent && (a.family != AF_INET || !a.addressSent))) return a.local.size * 8;
  return a.prefixLen;
}

}  // namespace corvane::network
