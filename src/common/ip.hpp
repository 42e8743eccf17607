#pragma once
// IP addresses as the kernel carries them, and their text forms.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace corvane {

struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};
  std::uint8_t size = 0;  // 4 or 16

  // Takes a kernel attribute payload; any length but 4 or 16 gives nullopt.
  static std::optional<IpAddress> fromBytes(std::span<const std::uint8_t> raw);

  // 4 bytes, or 16 bytes in the ::ffff:a.b.c.d form.
  bool isV4() const;
  // The 4 address bytes of an IPv4 or IPv4-mapped address.
  std::array<std::uint8_t, 4> v4() const;

  // Dotted decimal for IPv4 and IPv4-mapped; RFC 5952 text otherwise.
  std::string toString() const;
};

// "address/prefix" as the API writes addresses.
std::string formatPrefix(const IpAddress& addr, int prefixLen);

// Strict text forms: dotted decimal without leading zeros, IPv6 without zone.
std::optional<IpAddress> parseIp(std::string_view text);

struct CidrAddress {
  IpAddress addr;  // the host address as written, not reduced to its network
  int prefixLen = 0;
  std::string label;  // empty when none was given
};

// "addr/len" optionally followed by a space and a label. The error text is
// "invalid CIDR address: " and the address piece.
Result<CidrAddress> parseCidr(std::string_view text);

}  // namespace corvane
