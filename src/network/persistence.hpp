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
#include "network/boot_config.hpp"
#include "network/types.hpp"

namespace corvane::network {

class Manager;
class MetadataManager;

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
  std::vector<std::string> written;  // every file written, the VLAN file first
};

// What a save would write: the VLAN file, and the operator's files that
// take the managed interfaces (and the include line), with their texts now.
struct SavePlan {
  FileChange vlans;
  std::vector<FileChange> files;  // sourced files first, the main file last
  // The main file's change is only the include line, whose failure does
  // not fail a save.
  bool mainIncludeOnly = false;
  // The main file could not be read: nothing is added to it.
  std::optional<Error> mainProblem;
  std::vector<ManagedLink> managed;
};

// The unified diff of one file a save would change.
struct FileDiff {
  std::string path;
  std::string diff;
};

class PersistenceManager {
 public:
  // Without a metadata store no interface is managed: only VLANs are saved.
  explicit PersistenceManager(Manager& netMgr, DebianPaths paths = {}, MetadataManager* metadata = nullptr);

  Result<std::string> GenerateDebianConfig();
  Result<SavedConfig> SaveDebianConfig();
  // Nothing written.
  Result<SavePlan> Plan();
  // The diffs of the files a save would change; the VLAN file only when
  // more than its time stamp would change.
  Result<std::vector<FileDiff>> Preview();
  // Every file a save may write or back up now, for a checkpoint to keep.
  std::vector<std::string> FilesToKeep() const;
  // The VLAN file as it is on disk now; none when it was never written.
  Result<std::optional<std::string>> ReadSavedConfig() const;
  const DebianPaths& paths() const { return paths_; }

 private:
  // The main file and the operator's files it sources, as they are now.
  std::vector<BootFile> operatorFiles() const;

  Manager& netMgr_;
  DebianPaths paths_;
  MetadataManager* metadata_;
  std::mutex applyMu_;  // one apply at a time
};

// MTU of each link by name, so the generator can tell when a VLAN's MTU
// differs from the one its parent would hand it at creation.
using LinkMTUs = std::map<std::string, std::int64_t, std::less<>>;

// The file text for a VLAN list at a moment; pure, for tests. Without
// parent MTUs no line depends on them.
// Static routes through each VLAN by name; a VLAN without any is written
// as it always was.
using VlanRoutes = std::map<std::string, LinkRoutes, std::less<>>;

std::string generateDebianConfig(const std::vector<InterfaceInfo>& vlans, std::time_t now,
                                 const LinkMTUs& linkMTUs = {}, const VlanRoutes& routes = {});

// RFC 1123 local time with the zone's abbreviation, or +hhmm without one.
std::string formatGenerationTime(std::time_t now);

// The file steps of an apply, on given paths: directory, VLAN file, then the
// include line, whose failure does not fail the apply but comes back here.
Result<std::optional<Error>> writeDebianConfig(const DebianPaths& paths, std::string_view text);
// The main file's text (of the file at interfacesPath) with the include of
// includeDir appended, or none when one of its lines already reads
// includeDir/fileName (see ensureSourceInclude).
std::optional<std::string> withSourceInclude(std::string_view text, const std::string& interfacesPath,
                                             std::string_view includeDir, std::string_view fileName);
// Where the copy of an operator's file is kept before our first change:
// beside it as NAME.corvane-bak, except for files in the include directory,
// whose "source DIR/*" would read the copy too: those go to
// NETWORKDIR/corvane-bak/NAME.corvane-bak.
std::string backupPath(const DebianPaths& paths, std::string_view file);
// The files a main file's source and source-directory lines read (one
// level), relative paths taken from the main file's directory; the VLAN
// file and backups left out.
std::vector<std::string> sourcedFiles(const DebianPaths& paths, std::string_view mainText);
// The VLAN file's text without its time stamp line, to tell a real change.
std::string withoutGenerationTime(std::string_view text);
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
