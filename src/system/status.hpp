#pragma once
// Host facts for the dashboard. Nothing here fails: every source that cannot
// be read gives its fallback.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace corvane::json {
class Encoder;
}  // namespace corvane::json

namespace corvane::system {

struct SystemStatus {
  std::string Hostname;
  std::string OS;
  std::string Kernel;
  double UptimeSeconds = 0;
  std::string UptimeHuman;
  std::vector<std::string> CPULoad;
  std::uint64_t MemTotalMB = 0;
  std::uint64_t MemUsedMB = 0;
  double MemUsagePct = 0;
  std::int64_t TotalIfaces = 0;
  std::int64_t UpIfaces = 0;
  std::int64_t DownIfaces = 0;
  std::int64_t VlanIfaces = 0;
  std::string DefaultGateway;
  std::string Version;  // of this program
};

Result<SystemStatus> GetStatus();

// Parsers over file contents, for tests.
std::string parseOSName(std::string_view osRelease);  // "Debian Linux" when none
// Its JSON form in API answers (common/json.hpp).
void encodeJSON(json::Encoder& e, const SystemStatus& v);

struct Uptime {
  std::string human;
  double seconds = 0;
};
Uptime parseUptime(std::string_view procUptime);
std::vector<std::string> parseLoadavg(std::string_view procLoadavg);
struct Memory {
  std::uint64_t totalMB = 0;
  std::uint64_t usedMB = 0;
  double usagePct = 0;
};
Memory parseMeminfo(std::string_view procMeminfo);

}  // namespace corvane::system
