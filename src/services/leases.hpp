#pragma once
// dnsmasq's lease file: one lease a line,
//   <expiry> <hardware address> <IPv4 address> <host name|*> <client ID|*>
// and, after a "duid <server DUID>" line, those of DHCPv6:
//   <expiry> <[T]IAID> <IPv6 address> <host name|*> <client DUID|*>
// where expiry is seconds since the epoch and 0 means never, and T marks a
// temporary address. Lines of other shapes (the "duid" line itself, damaged
// lines) are skipped.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/model.hpp"

namespace corvane::services {

struct Lease {
  std::optional<std::int64_t> expires;  // seconds since the epoch; none: never
  std::string mac;                      // as dnsmasq wrote it, lower case; empty for DHCPv6
  std::string address;
  std::optional<std::uint32_t> iaid;  // DHCPv6 leases only
  std::string hostname;  // empty: the client gave none
  std::string clientId;  // empty: none; the client's DUID for DHCPv6
  bool isStatic = false;
};

struct LeaseFile {
  std::vector<Lease> leases;
  std::size_t skipped = 0;  // lines that were not a lease
};

LeaseFile parseLeases(std::string_view text);

// Marks the leases that a static lease of the configuration gives out
// (same MAC, or same address).
void markStatic(std::vector<Lease>& leases, std::span<const StaticLease> statics);

}  // namespace corvane::services
