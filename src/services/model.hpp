#pragma once
// The DHCP and DNS configuration: its records, its strict JSON form and its
// validation. Pure: the interfaces it is checked against are passed in.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/ip.hpp"

namespace corvane::strict {
class Value;
}

namespace corvane::services {

// dnsmasq's own floor for lease times.
inline constexpr std::int64_t kMinLeaseTime = 120;
// A year; DHCP's 32-bit field would allow more, but no pool needs it.
inline constexpr std::int64_t kMaxLeaseTime = 365 * 24 * 3600;
inline constexpr std::int64_t kDefaultLeaseTime = 12 * 3600;

// An IPv4 address as a number in host order, so that ranges compare.
struct V4 {
  std::uint32_t value = 0;
  friend auto operator<=>(const V4&, const V4&) = default;
};
std::optional<V4> parseV4(std::string_view text);  // strict dotted decimal
V4 toV4(const IpAddress& a);                        // of an IPv4 or IPv4-mapped address
std::string formatV4(V4 a);

// One IPv4 address of an interface, with its prefix length.
struct Subnet {
  V4 address;
  int prefixLen = 0;
  V4 network() const;
  V4 broadcast() const;
  bool contains(V4 a) const;
};

// One IPv6 address of an interface, with its prefix length.
struct Subnet6 {
  IpAddress address;  // 16 bytes
  int prefixLen = 0;
  bool contains(const IpAddress& a) const;
};

// An interface as validation sees it: its name and addresses.
struct Link {
  std::string name;
  std::vector<Subnet> ipv4;
  std::vector<Subnet6> ipv6 = {};
};

// What a pool announces over IPv6: router advertisements alone (slaac),
// router advertisements with DHCPv6 for the rest of the configuration
// (stateless), or DHCPv6 addresses from a range (stateful).
enum class Ipv6Mode : std::uint8_t { slaac, stateless, stateful };
inline constexpr std::string_view kIpv6ModeNames[] = {"slaac", "stateless", "stateful"};

// SLAAC and our DHCPv6 ranges work on /64 prefixes only.
inline constexpr int kIpv6PrefixLen = 64;

struct DhcpV6 {
  bool routerAdvertisements = true;
  Ipv6Mode mode = Ipv6Mode::slaac;
  // The DHCPv6 range, in mode stateful only.
  std::optional<IpAddress> poolFirst;
  std::optional<IpAddress> poolLast;
};

struct DhcpInterface {
  std::string interface;
  bool enabled = true;
  V4 poolFirst;
  V4 poolLast;
  std::int64_t leaseTime = kDefaultLeaseTime;  // seconds
  std::optional<V4> router;                    // default: the interface's address
  std::optional<std::vector<V4>> dnsServers;   // default: the router itself while DNS is on; [] sends none
  std::string domain;                          // empty: none of its own
  std::optional<DhcpV6> ipv6;                  // none: nothing served over IPv6
};

struct StaticLease {
  std::string mac;  // lower case, colon-separated
  V4 address;
  std::string hostname;  // empty: none
};

struct DhcpConfig {
  std::vector<DhcpInterface> interfaces;
  std::vector<StaticLease> staticLeases;
};

struct HostRecord {
  std::string name;
  IpAddress address;
};

struct DnsConfig {
  bool enabled = false;
  std::vector<IpAddress> upstreamServers;  // empty: those of the resolver configuration
  std::string localDomain;                 // empty: none
  std::vector<HostRecord> hostRecords;
  bool dhcpClientNames = true;  // answer the names DHCP clients send
};

struct Config {
  DhcpConfig dhcp;
  DnsConfig dns;
};

// Reading. Each checks the form of every value as it reads (addresses,
// names, MACs, ranges), and the error names the member:
// "interfaces[0].pool_first: must be an IPv4 address".
DhcpConfig readDhcp(strict::Value root);
DnsConfig readDns(strict::Value root);
Config readConfig(strict::Value root);  // {"dhcp":...,"dns":...}

// The checks that need the whole configuration but not the host: order of
// pools, overlaps, duplicates, taken addresses.
Result<void> validate(const Config& c);
// The checks against the interfaces as they are now: each serving
// interface exists with an IPv4 subnet that holds its pool, and each static
// lease lies in a subnet with a pool.
Result<void> validateAgainst(const Config& c, std::span<const Link> links);
// The same for the DHCP part alone, whose error paths start with prefix.
Result<void> validateAgainst(const DhcpConfig& c, std::span<const Link> links, std::string_view prefix = "");

// Strict decoding followed by validate() (not validateAgainst()).
Result<DhcpConfig> decodeDhcp(std::string_view text);
Result<DnsConfig> decodeDns(std::string_view text);
Result<Config> decodeConfig(std::string_view text);

// The JSON forms that the decoders read back: members left at their
// default are left out.
std::string encodeDhcp(const DhcpConfig& c);
std::string encodeDns(const DnsConfig& c);
std::string encodeConfig(const Config& c);

// Checks of single values, shared with the configuration generator.
bool validHostname(std::string_view s);  // one DNS label
bool validDomain(std::string_view s);    // dot-separated labels
bool validInterfaceName(std::string_view s);
// Global scope as the kernel sees it: neither link-local, loopback,
// multicast nor unspecified (unique local addresses count).
bool globalV6(const IpAddress& a);
std::optional<std::string> normalizeMac(std::string_view s);

}  // namespace corvane::services
