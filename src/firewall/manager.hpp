#pragma once
// The firewall as the API sees it: the saved configuration, plans of new
// ones for a given request, their atomic apply and persistence, rule
// counters, and the IP forwarding switches its zones route through.
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "firewall/model.hpp"
#include "firewall/saved.hpp"
#include "forwarding/forwarding.hpp"
#include "firewall/nft.hpp"
#include "firewall/ruleset.hpp"

namespace corvane::firewall {

inline constexpr std::string_view kDefaultConfigPath = "/etc/corvane-router/firewall.json";
inline constexpr std::string_view kDefaultNftablesConf = "/etc/nftables.conf";

struct Paths {
  std::string config{kDefaultConfigPath};
  // The generated ruleset; empty: "firewall.nft" beside the configuration.
  std::string ruleset;
  std::string nftablesConf{kDefaultNftablesConf};
  std::string sysctlFile{forwarding::kDefaultSysctlFile};
  std::string ipv4Forwarding{"/proc/sys/net/ipv4/ip_forward"};
  std::string ipv6Forwarding{"/proc/sys/net/ipv6/conf/all/forwarding"};
};

// Where interfaces and routes come from (the network manager and the
// routing table in the server; fixed lists in tests).
struct Host {
  std::function<Result<std::vector<Link>>()> links;
  std::function<Result<std::vector<Route>>()> routes;
};

using Forwarding = forwarding::Forwarding;

// A configuration made concrete for one request: zones of the interfaces
// now, the interface the request came in on, and the ruleset text.
struct Plan {
  Config config;
  std::vector<InterfaceZone> zones;
  std::optional<std::string> arrivalInterface;
  std::optional<Zone> arrivalZone;
  std::optional<Zone> consoleZone;  // kept able to reach the console
  std::string ruleset;
};

struct Status {
  bool enabled = false;  // a configuration has been applied
  Config config;         // the applied one, else the defaults as proposal
  std::optional<Zone> consoleZone;
  std::vector<InterfaceZone> interfaces;
  Forwarding forwarding;
};


class Manager {
 public:
  // Reads the saved configuration; a missing file leaves the firewall off,
  // an unreadable one too (the error is kept for loadError()).
  Manager(Paths paths, std::uint16_t consolePort, Host host);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The saved configuration's load failure, if any.
  const std::optional<Error>& loadError() const { return loadError_; }

  // Applies the saved configuration again (at start-up); false when there
  // is none.
  Result<bool> ApplySaved();

  Result<Status> GetStatus();

  // A plan of cfg for a request from peer (the remote address); without
  // cfg, of the applied configuration, or of the defaults before the first
  // apply. A configuration that would cut peer off from the console is
  // refused (ErrorKind::invalid); a host that cannot be read is
  // ErrorKind::failed.
  Result<Plan> MakePlan(std::optional<Config> cfg, std::string_view peer);

  // Replaces the running table with the plan's in one transaction and
  // saves it. When saving fails, the previous table is put back.
  Result<void> Apply(const Plan& plan);

  // What a checkpoint keeps of the firewall: the applied configuration
  // with its console guard, or nullopt before the first apply.
  std::optional<Saved> Applied();

  // Puts a kept state back: applies it as it was saved (the guard it had,
  // not one for a request now), or, for nullopt, removes our table and the
  // saved configuration, so that the firewall is off again, at start-up
  // too.
  Result<void> Restore(const std::optional<Saved>& state);

  // Counters of our rules; empty before the first apply.
  Result<std::vector<RuleCounter>> Counters();

  // The switches at the paths given; the status reports them.
  forwarding::Switches& forwarding() { return forwarding_; }

  std::uint16_t consolePort() const { return consolePort_; }
  const Paths& paths() const { return paths_; }

 private:
  Result<std::vector<Link>> links();
  Result<void> save(const Plan& plan);
  // The plan of a saved state for the interfaces now.
  Result<Plan> planOf(Saved state);

  Paths paths_;
  forwarding::Switches forwarding_;
  std::uint16_t consolePort_;
  Host host_;
  std::optional<Error> loadError_;

  std::mutex mu_;  // guards what follows, and orders applies
  bool enabled_ = false;
  Config config_;
  std::optional<Zone> consoleZone_;
  std::string ruleset_;  // what runs now, for putting it back
};


// Appends the include of the ruleset file to nftables.conf unless a line
// includes it already; a missing nftables.conf is left missing.
Result<void> ensureNftInclude(const std::string& nftablesConf, const std::string& rulesetPath);

}  // namespace corvane::firewall
