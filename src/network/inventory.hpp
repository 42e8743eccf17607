#pragma once
// Building one interface record from one dumped link: pure functions, so every
// rule of the inventory is testable without a kernel.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "netlink/address.hpp"
#include "netlink/link.hpp"
#include "network/metadata.hpp"
#include "network/types.hpp"

namespace corvane::network {

// A link's byte counters at one inventory, and the rate measured when the
// sample was taken (zero and empty texts when there was none).
struct RateSample {
  std::uint64_t rxBytes = 0;
  std::uint64_t txBytes = 0;
  std::chrono::steady_clock::time_point time;
  TrafficRate rate;
};

// Samples closer together than this give no measurement of their own.
inline constexpr std::chrono::duration<double> kMinRateInterval{0.1};

std::string_view linkType(const netlink::Link& link);
std::string_view operStateText(std::uint8_t operState);
// Lower-case hex pairs joined by ":"; empty for no address or all zero bytes.
std::string macText(std::span<const std::uint8_t> hw);
// The six reported flags in their fixed order, or the single entry "0".
std::vector<std::string> flagNames(std::uint32_t flags);

struct VlanRelation {
  bool isVLAN = false;
  std::int64_t vlanId = 0;
  std::string parentName;
  std::int64_t parentIndex = 0;
};
// parentName is the dump's name for the link's parent index, when there is one.
VlanRelation vlanRelation(const netlink::Link& link, const std::string* parentName);

std::string defaultRole(std::string_view name, bool isVLAN);

struct RateResult {
  TrafficRate rate;
  std::optional<RateSample> sample;  // what to store; nullopt keeps the old one
};
RateResult measureRate(const netlink::LinkStats& stats, const RateSample* prev,
                       std::chrono::steady_clock::time_point now);

struct RecordResult {
  InterfaceInfo info;
  std::optional<RateSample> sample;  // nullopt: leave the stored sample as it is
};
RecordResult buildRecord(const netlink::Link& link, std::span<const netlink::Address> addrs,
                         const std::string* parentName, const InterfaceMetadata& meta, const RateSample* prev,
                         std::chrono::steady_clock::time_point now);

// Each record's master, a bridge's ports and options, a bond's members and
// options, from the same dump (records and links in the same order).
void addMemberships(std::vector<InterfaceInfo>& records, std::span<const netlink::Link> links);

// "%.0f B" below 1024, else "%.1f KB", "MB", ... with 1024-based units.
std::string formatBytes(double b);

}  // namespace corvane::network
