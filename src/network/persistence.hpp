#pragma once
// The Debian ifupdown file that recreates the VLAN sub-interfaces at boot.
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "network/types.hpp"

namespace corvane::network {

class Manager;

inline constexpr std::string_view kDebianConfigDir = "/etc/network/interfaces.d";
inline constexpr std::string_view kDebianConfigName = "vlans.cfg";
inline constexpr std::string_view kDebianConfigPath = "/etc/network/interfaces.d/vlans.cfg";
inline constexpr std::string_view kDebianInterfacesPath = "/etc/network/interfaces";
inline constexpr std::string_view kDefaultNetworkDir = "/etc/network";

// Where an apply writes: the host's ifupdown files unless told otherwise.
struct DebianPaths {
  std::string dir{kDebianConfigDir};
  std::string file{kDebianConfigPath};
  std::string interfaces{kDebianInterfacesPath};

  // The files of an ifupdown directory laid out as /etc/network is:
  // networkDir/interfaces including networkDir/interfaces.d/*.
  static DebianPaths under(std::string_view networkDir);
};

// What an apply wrote, and why the include line could not be ensured when
// it could not: the VLAN file is then written but not read at boot.
struct SavedConfig {
  std::string content;
  std::optional<Error> includeProblem;
};

class PersistenceManager {
 public:
  explicit PersistenceManager(Manager& netMgr, DebianPaths paths = {});

  Result<std::string> GenerateDebianConfig();
  Result<SavedConfig> SaveDebianConfig();
  // The VLAN file as it is on disk now; none when it was never written.
  Result<std::optional<std::string>> ReadSavedConfig() const;
  const DebianPaths& paths() const { return paths_; }

 private:
  Manager& netMgr_;
  DebianPaths paths_;
  std::mutex applyMu_;  // one apply at a time
};

// MTU of each link by name, so the generator can tell when a VLAN's MTU
// differs from the one its parent would hand it at creation.
using LinkMTUs = std::map<std::string, std::int64_t, std::less<>>;

// The file text for a VLAN list at a moment; pure, for tests. Without
// parent MTUs no line depends on them.
std::string generateDebianConfig(const std::vector<InterfaceInfo>& vlans, std::time_t now,
                                 const LinkMTUs& linkMTUs = {});

// RFC 1123 local time with the zone's abbreviation, or +hhmm without one.
std::string formatGenerationTime(std::time_t now);

// The file steps of an apply, on given paths: directory, VLAN file, then the
// include line, whose failure does not fail the apply but comes back here.
Result<std::optional<Error>> writeDebianConfig(const DebianPaths& paths, std::string_view text);
// The text of a written file, or none when it does not exist.
Result<std::optional<std::string>> readSavedConfig(const std::string& path);
// Appends the include of includeDir (interfaces.d) to the main file unless
// one of its lines already makes ifupdown read includeDir/fileName: an
// active source line whose glob matches it (a commented one does not), or a
// source-directory, which reads only names of letters, digits, '_' and '-'
// (never vlans.cfg). A missing main file is left missing.
Result<void> ensureSourceInclude(const std::string& interfacesPath,
                                 std::string_view includeDir = kDebianConfigDir,
                                 std::string_view fileName = kDebianConfigName);

}  // namespace corvane::network
