#pragma once
// Backup and restore of the whole configuration: one JSON document made of
// parts, each part one entry in a table (see parts.cpp) that encodes what
// the router runs now, decodes and checks its member of a document, maps
// its interface names for another host, tells what a restore would change
// and applies it. A new part is one more entry there.
#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "checkpoint/managers.hpp"
#include "common/error.hpp"
#include "common/strict_json.hpp"

namespace corvane::backup {

// The newest document format this build writes and reads; older ones are
// read too (see readDocument).
inline constexpr std::int64_t kFormat = 1;

// What the parts read and change: the managers a checkpoint keeps. A part
// whose manager is absent is left out of a backup, and refused in a
// restore.
struct Sources : checkpoint::Managers {
  explicit Sources(const checkpoint::Managers& m) : checkpoint::Managers(m) {}

  // Told of each VLAN, bridge and bond a restore makes, so that a rollback
  // deletes it.
  std::function<void(std::string_view)> vlanCreated;
  std::function<void(std::string_view)> masterCreated;
  // The address a restore request came from, so that the firewall it
  // applies never cuts that peer off from the console; and the address it
  // came in on, which no bridge or bond it changes may take away.
  std::string peer;
  std::string local;
};

// Interface names in a restore: those the backup names, mapped through
// the operator's rename, and whether this host has them (or the restore
// makes them).
class Names {
 public:
  Names(std::map<std::string, std::string> rename, std::set<std::string> present)
      : rename_(std::move(rename)), present_(std::move(present)) {}
  // The name on this host, or nullopt (recorded as missing) when the host
  // has no such interface.
  std::optional<std::string> map(const std::string& name);
  // A name as renamed, whether or not the host has it.
  std::string renamed(const std::string& name) const;
  // An interface the restore makes, present from now on, under the name
  // it gets here: the parts mapped later find it by the backup's name.
  void made(const std::string& from, const std::string& to) {
    present_.insert(to);
    rename_.try_emplace(from, to);
  }
  bool present(const std::string& name) const { return present_.contains(name); }
  // The backup's names of the interfaces left out.
  const std::set<std::string>& missing() const { return missing_; }
  void noteMissing(const std::string& name) { missing_.insert(name); }

 private:
  std::map<std::string, std::string> rename_;
  std::set<std::string> present_;
  std::set<std::string> missing_;
};

// One part: its member's name and its functions. Its decoded value travels
// as std::any between them.
struct Part {
  std::string_view name;
  // Whether this router has what the part needs.
  bool (*served)(const Sources&);
  // The part as it is now, in the form decode reads.
  Result<nlohmann::json> (*encode)(Sources&);
  // Reads the part strictly; failures are recorded on the value, with
  // their path. check runs after a clean read, for rules across members;
  // its message names the member below the part.
  std::any (*decode)(strict::Value);
  Result<void> (*check)(const std::any&);
  // Maps the interface names through names, leaving out what names the
  // host lacks.
  void (*mapNames)(std::any&, Names&);
  // What applying it would change, in words; empty when nothing.
  Result<std::vector<std::string>> (*diff)(Sources&, const std::any&);
  Result<void> (*apply)(Sources&, const std::any&);
  // The interfaces the part makes, told to names before any part maps its
  // own, so that a part mapped earlier finds them (a bridge's port that is
  // a VLAN of the backup).
  void (*announce)(const std::any&, Names&) = nullptr;
  // Applied once more after every part: what it could not do before a
  // later part made a link (that port, once the VLAN is made).
  bool applyAgain = false;
};

// The parts in the order a restore applies them: the links first, bonds,
// bridges, VLANs (on either; the other parts name them), then the managed
// links' addresses and states, the static routes through them, and the
// rest (the DHCP pools need the addresses); last the bridges once more, for
// the ports that are VLANs of the backup.
const std::vector<Part>& parts();

// The whole document for GET /api/backup.
Result<std::string> makeBackup(Sources& src, std::string_view hostname, std::chrono::system_clock::time_point now);

struct Change {
  std::string part;
  std::string item;
};

// A document read for a restore, every part decoded and checked, names
// mapped.
struct Restore {
  std::int64_t format = 0;
  std::vector<std::pair<const Part*, std::any>> parts;  // in apply order
  std::vector<std::string> missing;                     // the backup's names
};

// Reads a restore body: a backup document with an optional "rename" member.
// Refusals (ErrorKind::invalid) name the part and the member:
// "firewall.configuration.zones.WAN.input: must be one of accept, drop".
// present: the host's interface names now.
Result<Restore> readRestore(const Sources& src, std::string_view body, std::set<std::string> present);

// What applying would change, part by part.
Result<std::vector<Change>> plan(Sources& src, const Restore& r);
// Applies every part in order; stops at the first failure, naming its part.
Result<void> apply(Sources& src, const Restore& r);

// "corvane-HOST-YYYY-MM-DD.json", the host name made safe for a header.
std::string fileName(std::string_view hostname, std::chrono::system_clock::time_point now);

}  // namespace corvane::backup
