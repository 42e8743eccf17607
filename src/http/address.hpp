#pragma once
// Listen addresses in the host:port form operators know from Go programs:
// an empty host means every address, IPv6 goes in brackets, a host name is
// resolved, the port is a number or a service name ("http").
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"

namespace corvane::http {

struct ListenAddress {
  enum class Family { any, v4, v6 };
  Family family = Family::any;      // any: every address, both families where possible
  std::array<std::uint8_t, 16> ip{};  // 4 bytes used for v4
  std::uint32_t scope = 0;          // IPv6 zone index
  std::uint16_t port = 0;
  // As Go prints the resolved address in listen errors: ":8080",
  // "127.0.0.1:8080", "[::1]:8080".
  std::string text;
};

// "host:port" split as Go's net.SplitHostPort does, with its error texts
// ("address x: missing port in address").
Result<std::pair<std::string, std::string>> splitHostPort(std::string_view hostport);

// A decimal port or a TCP service name; "lookup tcp/x: unknown port",
// "address 70000: invalid port".
Result<std::uint16_t> parsePort(std::string_view port);

// The address to bind for addr; an empty addr means ":http". Errors carry
// no "listen tcp" prefix.
Result<ListenAddress> resolveListenAddress(std::string_view addr);

// The port addr listens on (empty: ":http"); 0 when it does not say, so a
// rule made for it never matches.
std::uint16_t portOf(std::string_view addr);

// "http://0.0.0.0:8080" for an address without host; with a host the value
// as given, since prefixing 0.0.0.0 would garble it.
std::string listeningUrl(std::string_view addr, bool tls);

}  // namespace corvane::http
