#pragma once
// Small helpers shared by the stress and fault tests: descriptor limits,
// the server's memory, latency figures and a one-line figure printer.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace corvane::stress {

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// Room for a thousand client sockets plus the server's, which inherits it.
inline void raiseFdLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

// Resident memory of a process in KiB, from /proc; 0 when unreadable.
inline long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Latencies {
  std::vector<double> values;  // milliseconds

  void add(Clock::duration d) { values.push_back(ms(d)); }
  double percentile(double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
  }
  std::string summary() {
    return fmt::format("n={} p50={:.1f}ms p99={:.1f}ms max={:.1f}ms", values.size(), percentile(50),
                       percentile(99), percentile(100));
  }
};

// Figures go to standard output on lines of their own, easy to grep.
template <class... Args>
void figure(fmt::format_string<Args...> f, Args&&... args) {
  std::printf("FIGURE %s\n", fmt::format(f, std::forward<Args>(args)...).c_str());
  std::fflush(stdout);
}

}  // namespace corvane::stress
