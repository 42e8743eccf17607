#pragma once
// The kernel's main routing table, IPv4 and IPv6.
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace corvane::json {
class Encoder;
}  // namespace corvane::json

namespace corvane::system {

struct RouteInfo {
  std::string Destination;
  std::string Gateway;
  std::string Interface;
  std::int64_t Protocol = 0;
  std::int64_t Scope = 0;
  // RTA_PRIORITY; with the rest it names the route to delete.
  std::int64_t Metric = 0;
  int Family = 0;  // 4 or 6, from the route itself; not written to the API
};

// Its JSON form in API answers (common/json.hpp).
void encodeJSON(json::Encoder& e, const RouteInfo& v);

// Absent list when the table is empty.
Result<std::optional<std::vector<RouteInfo>>> GetRoutingTable();

}  // namespace corvane::system
