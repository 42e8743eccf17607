/*
 * Gathers figures about the running process by picking numbers out of text files under /proc.
 * GetProcessFacts does the reading and asks sysconf for the units, while the parsers see only text
 * and can run on samples. The boot time has to be parsed before the stat line is, because the
 * start time there counts from boot. The figures from the stat line are taken together or not at
 * all; the descriptor count and limit do not depend on them.
 */
#include "system/process.hpp"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "common/ascii.hpp"
#include "common/atomic_file.hpp"

namespace corvane::system {
namespace {

// An unreadable source reads as empty, which its parser turns into 0.
std::string readAll(std::string_view path) { return readFile(path).value_or(std::string()); }

// The whole text must be one decimal number: "12kB", "-1" and an overflowing value all fail. out
// may have been written even then, so look at the result first.
bool toNumber(std::string_view s, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// With 0, 1 and 2 open, opendir adds a fourth entry, n reaches 4 and the answer is 3.
std::uint64_t countOpenFds() {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc/self/fd"), ::closedir);
  if (!dir) return 0;
  std::uint64_t n = 0;
  while (const dirent* e = ::readdir(dir.get()))
    if (e->d_name[0] != '.') ++n;
  // The directory's own descriptor is not one of ours a moment later.
  return n > 0 ? n - 1 : 0;
}

}  // namespace

std::optional<ProcessFacts> parseProcSelfStat(std::string_view stat, double ticksPerSecond,
                                              std::uint64_t pageSize, double bootTime) {
  // The command name in field 2 is in parentheses and may hold spaces and
  // parentheses itself: the fields resume after the last ')'.
  const auto close = stat.rfind(')');
  // sysconf gives -1 when it fails, which must not become a divisor.
  if (close == std::string_view::npos || ticksPerSecond <= 0) return std::nullopt;
  const auto fields = splitFields(stat.substr(close + 1));
  // fields[0] is field 3 (state); proc(5) numbers utime 14, stime 15,
  // starttime 22, vsize 23, rss 24.
  const auto field = [&](std::size_t n, std::uint64_t& out) {
    // Field 14 is fields[11]. A line cut short fails the bound check instead of reading past the
    // end.
    return n - 3 < fields.size() && toNumber(fields[n - 3], out);
  };
  std::uint64_t utime = 0, stime = 0, start = 0, vsize = 0, rss = 0;
  if (!field(14, utime) || !field(15, stime) || !field(22, start) || !field(23, vsize) || !field(24, rss))
    return std::nullopt;
  ProcessFacts f;
  // 250 user and 50 system ticks at 100 per second make 3 seconds.
  f.cpuSeconds = static_cast<double>(utime + stime) / ticksPerSecond;
  f.startTimeSeconds = bootTime + static_cast<double>(start) / ticksPerSecond;
  f.virtualBytes = vsize;
  // rss counts pages, whereas vsize is in bytes already.
  f.residentBytes = rss * pageSize;
  return f;
}

double parseBootTime(std::string_view procStat) {
  std::size_t pos = 0;
  while (pos < procStat.size()) {
    auto end = procStat.find('\n', pos);
    if (end == std::string_view::npos) end = procStat.size();
    const auto w = splitFields(procStat.substr(pos, end - pos));
    std::uint64_t v = 0;
    if (w.size() == 2 && w[0] == "btime" && toNumber(w[1], v)) return static_cast<double>(v);
    pos = end + 1;
  }
  return 0;
}

std::uint64_t parseMaxOpenFiles(std::string_view limits) {
  constexpr std::string_view kName = "Max open files";
  const auto at = limits.find(kName);
  if (at == std::string_view::npos) return 0;
  auto end = limits.find('\n', at);
  if (end == std::string_view::npos) end = limits.size();
  // The first word after the name is the soft limit, the second the hard one. "unlimited" is no
  // number and gives 0.
  const auto w = splitFields(limits.substr(at + kName.size(), end - at - kName.size()));
  std::uint64_t v = 0;
  return !w.empty() && toNumber(w[0], v) ? v : 0;
}

ProcessFacts GetProcessFacts() {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  ProcessFacts f =
      parseProcSelfStat(readAll("/proc/self/stat"), static_cast<double>(ticks),
                        page > 0 ? static_cast<std::uint64_t>(page) : 0, parseBootTime(readAll("/proc/stat")))
          .value_or(ProcessFacts{});
  f.openFds = countOpenFds();
  f.maxFds = parseMaxOpenFiles(readAll("/proc/self/limits"));
  return f;
}

}  // namespace corvane::system
