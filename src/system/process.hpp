#pragma once
// Facts about this process for the metrics page, from /proc. Like the host
// facts, nothing here fails: an unreadable source leaves its figure at 0.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::system {

struct ProcessFacts {
  double startTimeSeconds = 0;  // since the Unix epoch
  double cpuSeconds = 0;        // user and system
  std::uint64_t residentBytes = 0;
  std::uint64_t virtualBytes = 0;
  std::uint64_t openFds = 0;
  std::uint64_t maxFds = 0;
};

ProcessFacts GetProcessFacts();

// Parsers over file contents, for tests. ticksPerSecond and pageSize are
// sysconf's; bootTime is /proc/stat's btime.
std::optional<ProcessFacts> parseProcSelfStat(std::string_view stat, double ticksPerSecond,
                                              std::uint64_t pageSize, double bootTime);
double parseBootTime(std::string_view procStat);  // 0 when absent
// The soft limit of "Max open files" in /proc/self/limits; 0 when absent.
std::uint64_t parseMaxOpenFiles(std::string_view limits);

}  // namespace corvane::system
