#pragma once
// What the parts share, and the parts of links and routes (links.cpp) that
// the table in parts.cpp orders among the others.
#include <any>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <string>
#include <vector>

#include "backup/backup.hpp"
#include "network/host.hpp"
#include "network/masters.hpp"

namespace corvane::backup::detail {

template <class T>
const T& as(const std::any& v) {
  return std::any_cast<const T&>(v);
}

inline Result<void> ok(const std::any&) { return {}; }
inline bool always(const Sources&) { return true; }
inline void noNames(std::any&, Names&) {}

// One change of a part, planned once for both the dry run's list and the
// apply.
struct Step {
  std::string text;
  std::function<Result<void>()> run;
};
using Steps = std::vector<Step>;

// What a backup keeps of a link it sets (a managed link) or makes (a
// VLAN), as the members "state", "mtu" and "addresses".
struct LinkSettings {
  bool up = false;
  std::int64_t mtu = 0;
  std::vector<std::string> addresses;  // CIDR, as the kernel shows them
};
void putSettings(nlohmann::json& out, const LinkSettings& s);
// Read strictly: an address with a label or a link-local IPv6 address (the
// kernel makes those with the link) is refused.
LinkSettings readSettings(strict::Object& o);
// The steps that take link `name` from `now` to `want`: its MTU, the
// addresses to remove, then to add, then its state.
void settingSteps(Steps& out, network::Manager& net, const std::string& name, const LinkSettings& now,
                  const LinkSettings& want);

std::vector<std::string> texts(Steps steps);
// Runs the steps in order; a failure names its step.
Result<void> run(const Steps& steps);

// The dry run and the apply of a part that plans its steps from the
// decoded value (a T, or the std::any itself).
template <class T, auto Plan>
Result<Steps> planOf(Sources& src, const std::any& v) {
  if constexpr (std::is_same_v<T, std::any>)
    return Plan(src, v);
  else
    return Plan(src, as<T>(v));
}
template <class T, auto Plan>
Result<std::vector<std::string>> diffSteps(Sources& src, const std::any& v) {
  auto steps = planOf<T, Plan>(src, v);
  if (!steps) return std::unexpected(steps.error());
  return texts(std::move(*steps));
}
template <class T, auto Plan>
Result<void> applySteps(Sources& src, const std::any& v) {
  auto steps = planOf<T, Plan>(src, v);
  if (!steps) return std::unexpected(steps.error());
  return run(*steps);
}

// Bonds and bridges go before the VLANs (a VLAN may sit on either; the
// bridges' ports that are VLANs join when they are applied again); the
// managed links' configuration after them (it sets their addresses), the
// static routes after that (through links that are up and hold their
// addresses).
Part bondsPart();
Part bridgesPart();
Part managedPart();
Part routesPart();

// The bridges' and bonds' parts against a host given, for tests: the part
// as encoded, and the dry run's list.
nlohmann::json mastersOf(const network::HostSnapshot& host, network::MasterKind kind);
Result<std::vector<std::string>> diffMastersOn(Sources& src, const network::HostSnapshot& host, const std::any& want);

}  // namespace corvane::backup::detail
