#pragma once
// The forwarding switches' state and its file text; pure.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::forwarding {

// Each family's forwarding switch; nullopt for a family the host does not
// have (IPv6 disabled at boot: no /proc/sys/net/ipv6), or, in a change, one
// to leave as it is.
struct Forwarding {
  std::optional<bool> ipv4;
  std::optional<bool> ipv6;
  friend bool operator==(const Forwarding&, const Forwarding&) = default;
};

// Whether the families that both know are switched alike.
bool sameForwarding(const Forwarding& a, const Forwarding& b);

// The names of the families a host's forwarding lacks ("ipv4", "ipv6").
std::vector<std::string_view> absentFamilies(const Forwarding& f);

// The sysctl.d file text for forwarding on or off, of the families given.
std::string forwardingSysctl(Forwarding f);

}  // namespace corvane::forwarding
