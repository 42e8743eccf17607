#pragma once
// The firewall configuration: zones with their input policy, services and
// masquerade; the zone-to-zone forward matrix; port forwards; zone choices
// for single interfaces. Plain values, their defaults, and their strict JSON
// form (decoding validates; encoding is what GET answers and the file keeps).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/strict_json.hpp"

namespace corvane::firewall {

enum class Zone : std::uint8_t { WAN, LAN, DMZ, GUEST, IOT, MGMT };
inline constexpr std::size_t kZoneCount = 6;
inline constexpr std::array<std::string_view, kZoneCount> kZoneNames{"WAN", "LAN", "DMZ", "GUEST", "IOT", "MGMT"};
inline constexpr std::array<Zone, kZoneCount> kZones{Zone::WAN, Zone::LAN, Zone::DMZ,
                                                     Zone::GUEST, Zone::IOT, Zone::MGMT};
// The interface zone that takes an interface out of the firewall.
inline constexpr std::string_view kNoZone = "NONE";

std::string_view zoneName(Zone z);
// Exact, upper-case names only.
std::optional<Zone> parseZone(std::string_view name);

enum class Verdict : std::uint8_t { accept, drop };
inline constexpr std::array<std::string_view, 2> kVerdictNames{"accept", "drop"};

// What a zone may reach on the router itself.
enum class Service : std::uint8_t { console, ssh, dns, dhcp, icmp };
inline constexpr std::array<std::string_view, 5> kServiceNames{"console", "ssh", "dns", "dhcp", "icmp"};

enum class Protocol : std::uint8_t { tcp, udp, both };
inline constexpr std::array<std::string_view, 3> kProtocolNames{"tcp", "udp", "both"};

struct ZonePolicy {
  Verdict input = Verdict::drop;
  std::vector<Service> services;  // ascending, no duplicates
  bool masquerade = false;
};

struct PortForward {
  std::string name;
  Protocol protocol = Protocol::tcp;
  Zone zone = Zone::WAN;         // where the outside port is open
  std::uint16_t port = 0;        // outside port, or first of a range
  std::uint16_t portEnd = 0;     // last of the range; 0 for a single port
  std::string toAddress;         // inside IPv4 address
  std::uint16_t toPort = 0;      // inside port; 0 keeps the outside port
};

struct Config {
  std::array<ZonePolicy, kZoneCount> zones{};
  // forward[from][to]; a pair the operator did not list is dropped.
  std::array<std::array<Verdict, kZoneCount>, kZoneCount> forward{};
  // Interface name to its zone, over the one its role gives; nullopt takes
  // the interface out of the firewall.
  std::map<std::string, std::optional<Zone>, std::less<>> interfaces;
  std::vector<PortForward> portForwards;
  // Keeps the console port open from the zone an apply arrives on.
  bool keepConsoleReachable = true;
};

// What a router console offers before the operator changes anything.
Config defaultConfig();

// The zone a role names, for the six zone roles; else none.
std::optional<Zone> zoneOfRole(std::string_view role);

// Interface names that can stand in the ruleset text as they are: the
// kernel allows almost any byte, nft's quoted strings do not, and "*" would
// be a wildcard there.
bool safeInterfaceName(std::string_view name);

// Strict decoding of a configuration body, then its validation; the error
// names the member: "port_forwards[0].to_address: must be an IPv4 address".
Result<Config> decodeConfig(std::string_view text);

// The same reading for a configuration nested in another document; the
// caller validates.
Config readConfig(strict::Value v);

// Checks what the JSON types cannot say (ranges, names, overlaps). The
// error names the member as decodeConfig does.
Result<void> validateConfig(const Config& c);

// The JSON text of a configuration, in the form decodeConfig reads.
std::string encodeConfig(const Config& c);

}  // namespace corvane::firewall
