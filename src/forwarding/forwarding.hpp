#pragma once
// IP forwarding: each family's switch in /proc/sys, and the sysctl.d file
// that keeps the switches across reboots.
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "forwarding/state.hpp"

namespace corvane::forwarding {

inline constexpr std::string_view kDefaultSysctlFile = "/etc/sysctl.d/90-corvane-router-forwarding.conf";

struct Paths {
  std::string sysctlFile{kDefaultSysctlFile};
  std::string ipv4{"/proc/sys/net/ipv4/ip_forward"};
  std::string ipv6{"/proc/sys/net/ipv6/conf/all/forwarding"};
};

class Switches {
 public:
  explicit Switches(Paths paths) : paths_(std::move(paths)) {}
  Switches(const Switches&) = delete;
  Switches& operator=(const Switches&) = delete;

  Forwarding Get() const;
  // Switches every family the host has, and keeps them in the sysctl.d
  // file; a family it lacks is left out of both. Whatever fails, the
  // switches are left as they were.
  Result<Forwarding> Set(bool on) { return Set(Forwarding{on, on}); }
  Result<Forwarding> Set(Forwarding f);  // each family as given; nullopt leaves it

  const Paths& paths() const { return paths_; }

 private:
  Paths paths_;
  std::mutex mu_;  // orders changes
};

}  // namespace corvane::forwarding
