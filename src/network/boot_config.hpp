#pragma once
// The managed interfaces' configuration for boot, and the edit of the
// operator's ifupdown files that holds it: each managed interface gets one
// place (its first stanza where the operator had one, else the end of the
// main file), every other byte of the files stays. Pure, for tests.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/host.hpp"

namespace corvane::network {

// The main table's static routes through one link (added through us, or by
// ifupdown at boot), as "ip route add" takes them.
struct LinkRoutes {
  // The default route's gateway, for the static stanza's gateway option;
  // empty when the route is written with the others.
  std::string gateway4, gateway6;
  std::vector<std::string> routes4, routes6;
};

// static4/static6: whether the link's stanza of that family is static.
// foldGateway: a plain default route becomes the stanza's gateway.
LinkRoutes staticRoutesThrough(const HostSnapshot& host, int index, std::string_view name, bool static4,
                               bool static6, bool foldGateway);

// One managed interface as it is to come back at boot.
struct ManagedLink {
  std::string name;
  bool up = false;
  std::uint32_t mtu = 0;
  std::vector<std::string> ipv4, ipv6;  // addresses in CIDR form, kernel order
  // The default route's gateway, written as the static stanza's gateway.
  std::string gateway4, gateway6;
  // Further routes through the link, as "ip route add" takes them.
  std::vector<std::string> routes4, routes6;
  // A bridge or a bond: its options as the kernel holds them, and its
  // members in the host's order, as bridge-utils and ifenslave take them.
  std::optional<netlink::BridgeOptions> bridge;
  std::optional<netlink::BondOptions> bond;
  std::vector<std::string> members;
  // The bridge or bond this link belongs to: written without addresses,
  // routes or auto, since its master brings it up.
  std::string master;
};

// The links that isManaged names, as the host shows them: loopback and
// VLANs (the VLAN file keeps those) left out; only addresses the kernel
// holds for good (no DHCP, SLAAC or link-local ones); the main table's
// static routes (added through us, or by ifupdown at boot) through it.
// The members of a bridge or bond written come too, marked or not: their
// own stanzas would otherwise fight the master's at boot.
std::vector<ManagedLink> managedLinks(const HostSnapshot& host,
                                      const std::function<bool(std::string_view)>& isManaged);

// One of the operator's files: the main file first, then those it sources.
struct BootFile {
  std::string path;
  std::optional<std::string> text;  // none: the file does not exist
};

struct FileChange {
  std::string path;
  std::optional<std::string> before;  // none: the file is new
  std::string after;
};

// The files whose text changes, in the order given. gone: managed names the
// host no longer has; the stanzas of those that make a bridge or a bond
// go, so that one deleted does not come back at boot.
std::vector<FileChange> planBootFiles(const std::vector<ManagedLink>& links, const std::vector<BootFile>& files,
                                      const std::vector<std::string>& gone = {});

// The stanzas of one managed link, as planBootFiles writes them when the
// operator had none.
std::string renderManaged(const ManagedLink& link);

}  // namespace corvane::network
