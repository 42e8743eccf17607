#pragma once
// DHCP and DNS as the API sees them: the saved configuration, its checks
// against the interfaces, the generated dnsmasq configuration and the
// supervised dnsmasq that runs it.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/log.hpp"
#include "services/leases.hpp"
#include "services/model.hpp"
#include "services/supervisor.hpp"

namespace corvane::services {

inline constexpr std::string_view kDefaultConfigPath = "/etc/corvane-router/dhcp.json";
// Leases outlive reboots there, as clients expect.
inline constexpr std::string_view kDefaultRunDir = "/var/lib/corvane-router/dnsmasq";
inline constexpr std::string_view kDefaultDnsmasq = "/usr/sbin/dnsmasq";
inline constexpr std::string_view kDefaultResolvConf = "/etc/resolv.conf";

struct Settings {
  std::string configPath{kDefaultConfigPath};
  std::string runDir{kDefaultRunDir};  // dnsmasq.conf, dnsmasq.leases, dnsmasq.pid
  std::string dnsmasq{kDefaultDnsmasq};
  std::string resolvConf{kDefaultResolvConf};
  SupervisorSettings supervisor;  // binary and files are filled in from the above
};

// Where the interfaces come from (the network manager in the server).
using LinkSource = std::function<Result<std::vector<Link>>()>;

// Why a change was not made, by its error's kind: the configuration is at
// fault (invalid), dnsmasq is missing (unavailable) or the host failed us
// (failed).
template <class T = void>
using ChangeResult = Result<T>;

class Manager {
 public:
  // Reads the saved configuration (missing: everything off). Nothing runs
  // before Start().
  Manager(Settings settings, LinkSource links, const Logger& log);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Why the saved configuration could not be used; it is then left off.
  const std::optional<Error>& loadError() const { return loadError_; }

  // Starts dnsmasq when the saved configuration has anything on.
  Result<void> Start();
  // Stops dnsmasq for good; for the end of the process.
  void Shutdown();

  Config Current() const;
  ChangeResult<> SetDhcp(DhcpConfig dhcp);
  ChangeResult<> SetDns(DnsConfig dns);

  // The whole configuration as one JSON document, and its restore, for
  // snapshots: Restore checks and applies it as a change would.
  std::string Snapshot() const;
  ChangeResult<> Restore(std::string_view json);

  // The leases in dnsmasq's lease file, static ones marked; none when
  // there is no file yet.
  Result<std::vector<Lease>> Leases() const;

  ServiceStatus Status() const;
  const Settings& settings() const { return settings_; }

 private:
  ChangeResult<> apply(Config next);
  std::string confPath() const;
  std::string leasePath() const;
  std::string pidPath() const;

  Settings settings_;
  LinkSource links_;
  const Logger& log_;
  std::optional<Error> loadError_;
  std::unique_ptr<Supervisor> supervisor_;

  std::mutex applyMu_;  // one change at a time, in order
  mutable std::mutex mu_;
  Config config_;
};

}  // namespace corvane::services
