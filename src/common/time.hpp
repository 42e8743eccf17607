#pragma once
// Times as the API, the console and the checkpoint files write them.
#include <ctime>
#include <string>

namespace corvane {

// RFC 3339 in UTC to the second: "2026-12-15T16:03:21Z".
inline std::string formatRFC3339(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

}  // namespace corvane
