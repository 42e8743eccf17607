#pragma once
// From a configuration and the host's interfaces to the nft ruleset text:
// which zone each interface is in, which interface a request came in on,
// and the text of our table. Pure: no kernel, no files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firewall/model.hpp"

namespace corvane::firewall {

// Our table; no command of ours names any other.
inline constexpr std::string_view kTableFamily = "inet";
inline constexpr std::string_view kTableName = "corvane_router";

// Our table as nft commands name it: "inet corvane_router".
std::string ourTable();

// Removes our table in one transaction, whether it exists or not: creating
// it first lets the delete succeed on a host without it.
std::string removeOurTableScript();

// An interface as the inventory shows it.
struct Link {
  std::string name;
  std::string role;
  std::vector<std::string> addresses;  // CIDR text, as the inventory gives it
};

// A route of the main table ("default" or CIDR destination).
struct Route {
  std::string destination;
  std::string interface;
  int family = 0;  // 4 or 6; 0 when unknown (a default route without gateway)
};

enum class ZoneSource : std::uint8_t { none, role, configuration };

struct InterfaceZone {
  std::string name;
  std::string role;
  std::optional<Zone> zone;
  ZoneSource source = ZoneSource::none;
  // A name the ruleset cannot carry: left out of our table, so unfiltered.
  bool unsafeName = false;
  // False for a name only the configuration gives (no such link now).
  bool present = true;
};

// Whether the ruleset filters what comes in on this interface.
bool filtered(const InterfaceZone& iz);

// Why an interface is not filtered, in the operator's words; empty when it
// is.
std::string unfilteredReason(const InterfaceZone& iz);

// The interfaces of the host that are not filtered, with their reasons, or
// that none is: nullopt when every interface but loopback is filtered.
std::optional<std::string> unfilteredWarning(const std::vector<InterfaceZone>& zones);

// The first port forward of zone z that would take connections to the
// console's own port away from the console.
std::optional<std::size_t> forwardOfConsolePort(const Config& c, Zone z, std::uint16_t consolePort);

// Each link's zone: the configuration's choice, else its role's zone. A name
// the configuration gives that no link has is kept too (the interface may
// come later). Ordered by name.
std::vector<InterfaceZone> assignZones(const Config& c, const std::vector<Link>& links);

// The zone of the named interface under these assignments.
std::optional<Zone> zoneOf(const std::vector<InterfaceZone>& zones, std::string_view name);

// The interface a request from peer came in on: "lo" for one of our own
// addresses, the zone of a link-local "fe80::1%eth0", else the interface of
// the longest matching route (replies take the way requests came in on a
// host with one route per network). nullopt when nothing matches.
std::optional<std::string> arrivalInterface(std::string_view peer, const std::vector<Link>& links,
                                            const std::vector<Route>& routes);

// Whether a new connection from zone z would reach the console port under
// c, counting the guard that keeps it open when keepConsoleReachable is set.
bool consoleReachable(const Config& c, std::optional<Zone> z);

struct RulesetInput {
  const Config& config;
  const std::vector<InterfaceZone>& zones;
  std::uint16_t consolePort = 0;
  // The zone kept able to reach the console (the apply's arrival zone when
  // keepConsoleReachable is set); none adds no such rule.
  std::optional<Zone> consoleZone;
};

// The nft script that replaces our table in one transaction (also the
// persisted file): it creates the table when missing, deletes it and
// defines it anew. Every rule with a verdict counts and has a comment,
// which the counters endpoint reports.
std::string generateRuleset(const RulesetInput& in);

}  // namespace corvane::firewall
