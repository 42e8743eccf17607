#pragma once
// The interface records: the system's single wire form for interfaces, and
// the two request records that clients send. Plain values without behaviour.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::json {
class Encoder;
}  // namespace corvane::json

namespace corvane::network {

struct NetStats {
  std::uint64_t RxBytes = 0;
  std::uint64_t TxBytes = 0;
  std::uint64_t RxPackets = 0;
  std::uint64_t TxPackets = 0;
  std::uint64_t RxErrors = 0;
  std::uint64_t TxErrors = 0;
  std::uint64_t RxDropped = 0;
  std::uint64_t TxDropped = 0;
};

struct TrafficRate {
  double RxBytesPerSec = 0;
  double TxBytesPerSec = 0;
  std::string RxHuman;
  std::string TxHuman;
};

// A bond's member as the bond sees it.
struct BondMember {
  std::string Name;
  std::string Link;  // "up" or "down": the bond's own link check of the member
  bool Active = false;
};

struct BridgeInfo {
  std::vector<std::string> Ports;
  bool STP = false;
  bool VlanFiltering = false;
};

struct BondInfo {
  std::vector<BondMember> Members;
  std::optional<std::string> ActiveMember;  // null when none is active
  std::string Mode;
  std::int64_t MIIMon = 0;
  std::string LACPRate;
  std::string XmitHashPolicy;
};

struct InterfaceInfo {
  std::int64_t Index = 0;
  std::string Name;
  std::string Type;
  std::string State;      // "UP" or "DOWN"
  std::string OperState;  // "UP", "LOWER-LAYER-DOWN", ...
  std::string MAC;
  std::int64_t MTU = 0;
  // Absent (written as null) when the link has no address of the family.
  std::optional<std::vector<std::string>> IPv4;
  std::optional<std::vector<std::string>> IPv6;
  std::vector<std::string> Flags;
  bool IsVLAN = false;
  std::int64_t VlanID = 0;       // omitted from JSON when 0
  std::string ParentName;        // omitted when empty
  std::int64_t ParentIndex = 0;  // omitted when 0
  std::string Role;
  std::string Description;
  NetStats Stats;
  TrafficRate Rate;
  std::optional<std::string> Master;  // the bridge or bond it belongs to; null when none
  std::optional<BridgeInfo> Bridge;   // bridges only
  std::optional<BondInfo> Bond;       // bonds only
};

struct CreateVLANRequest {
  std::string ParentName;  // "parent_name"
  std::int64_t VlanID = 0;  // "vlan_id"
  std::string Name;         // "name"
  std::string IPAddress;    // "ip_address"
  std::int64_t MTU = 0;     // "mtu"
  std::string Role;         // "role"
  std::string Description;  // "description"
  bool AutoUp = false;      // "auto_up"
};

struct AddIPRequest {
  std::string IP;  // "ip"
};

// Their JSON form in API answers (common/json.hpp).
void encodeJSON(json::Encoder& e, const NetStats& v);
void encodeJSON(json::Encoder& e, const TrafficRate& v);
void encodeJSON(json::Encoder& e, const InterfaceInfo& v);

}  // namespace corvane::network
