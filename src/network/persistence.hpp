#pragma once
// The Debian ifupdown file that recreates the VLAN sub-interfaces at boot.
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "network/types.hpp"

namespace corvane::network {

class Manager;

inline constexpr std::string_view kDebianConfigDir = "/etc/network/interfaces.d";
inline constexpr std::string_view kDebianConfigPath = "/etc/network/interfaces.d/vlans.cfg";
inline constexpr std::string_view kDebianInterfacesPath = "/etc/network/interfaces";

class PersistenceManager {
 public:
  explicit PersistenceManager(Manager& netMgr);

  Result<std::string> GenerateDebianConfig();
  Result<std::string> SaveDebianConfig();
  Result<void> EnsureSourceInclude();

 private:
  Manager& netMgr_;
  std::mutex applyMu_;  // one apply at a time
};

// The file text for a VLAN list at a moment; pure, for tests.
std::string generateDebianConfig(const std::vector<InterfaceInfo>& vlans, std::time_t now);

}  // namespace corvane::network
