#pragma once
// The metrics page in the Prometheus text exposition format, version 0.0.4.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/route_stats.hpp"
#include "network/types.hpp"
#include "system/process.hpp"

namespace corvane::api {

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

struct MetricsInput {
  std::string_view version;
  const std::vector<network::InterfaceInfo>* interfaces = nullptr;  // null: none
  std::vector<std::pair<std::string_view, const RouteStats*>> routes;
  system::ProcessFacts process;
  // Requests let in, per token; empty without tokens.
  struct TokenRequests {
    std::string name;
    std::string_view scope;
    std::uint64_t count;
  };
  std::vector<TokenRequests> tokens;
};

std::string renderMetrics(const MetricsInput& in);

// A label value as the format wants it: backslash, double quote and line
// feed escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string escapeLabelValue(std::string_view s);

}  // namespace corvane::api
