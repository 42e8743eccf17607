/*
 * Builds the host's status record from /proc, /etc/os-release, uname and the kernel's routes.
 * GetStatus reads each source on its own and hands the text to a parser that does no reading
 * itself. A source that cannot be read gives a placeholder, zero or empty text, so one missing
 * file does not cost the rest of the answer. The two line-based parsers share forEachLine, whose
 * callback decides whether to go on.
 */
#include "system/status.hpp"

#include <sys/socket.h>
#include <sys/utsname.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "common/ascii.hpp"
#include "common/atomic_file.hpp"
#include "common/ip.hpp"
#include "common/version.hpp"
#include "netlink/client.hpp"
#include "network/host.hpp"

namespace corvane::system {
namespace {

constexpr std::string_view kOSReleasePath = "/etc/os-release";
constexpr std::string_view kOSReleaseKernelPath = "/proc/sys/kernel/osrelease";
constexpr std::string_view kUptimePath = "/proc/uptime";
constexpr std::string_view kLoadavgPath = "/proc/loadavg";
constexpr std::string_view kMeminfoPath = "/proc/meminfo";

constexpr std::string_view kDefaultOS = "Debian Linux";
constexpr std::string_view kDefaultKernel = "Linux";
constexpr std::string_view kUnknownUptime = "Unknown";
constexpr std::string_view kNoLoad = "0.00";

// A line scanner gives up on a line that does not fit its 64 KiB buffer
// together with its line feed; the file then reads as if it ended there.
constexpr std::size_t kMaxLineBuffer = 64 * 1024;

// The result points into the argument's text, so that text must outlive it.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Calls onLine for each line (line feed removed, and a carriage return right
// before it) until onLine returns false, the text ends or a line is too long.
template <class F>
void forEachLine(std::string_view text, F onLine) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view raw = nl == std::string_view::npos ? text : text.substr(0, nl);
    // The line feed needs a byte of the buffer as well, so 65535 bytes still pass and 65536 end
    // the scan.
    if (raw.size() >= kMaxLineBuffer) return;
    // Without a line feed the rest of the text is the last line. A text ending in one yields no
    // extra empty line.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!onLine(line)) return;
  }
}

// Anything but a plain number that fits counts as 0.
std::uint64_t parseKB(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// The fallback is for a failed read only; an empty file gives empty text.
std::string readTrimmed(std::string_view path, std::string_view fallback) {
  auto text = readFile(path);
  if (!text) return std::string(fallback);
  return std::string(trimSpace(*text));
}

std::string hostname() {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return u.nodename;
}

// A host whose routes cannot be read has no gateway to show.
std::string defaultGateway(const network::HostSnapshot& host) {
  for (const auto& r : host.routes) {
    if (!network::inMainTable(r)) continue;
    // A default route straight onto a link has no gateway to show, so the search goes on. The
    // first match in dump order is used, without comparing metrics.
    if (r.dstLen != 0 || r.gateway.empty()) continue;
    auto gw = IpAddress::fromBytes(r.gateway);
    return gw ? gw->toString() : std::string();
  }
  return {};
}

}  // namespace

std::string parseOSName(std::string_view osRelease) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  std::string name(kDefaultOS);
  forEachLine(osRelease, [&](std::string_view line) {
    // The first matching line wins: PRETTY_NAME="Debian GNU/Linux" gives the name without its
    // quotes. When no line matches, the default stays.
    if (!line.starts_with(kKey)) return true;
    std::string_view v = line.substr(kKey.size());
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    name = std::string(v);
    return false;
  });
  return name;
}

Uptime parseUptime(std::string_view procUptime) {
  auto f = splitFields(procUptime);
  if (f.empty()) return {std::string(kUnknownUptime), 0};
  std::string_view first = f[0];
  // from_chars does not accept a leading plus sign.
  if (first.starts_with('+')) first.remove_prefix(1);
  double seconds = 0;
  auto [p, ec] = std::from_chars(first.data(), first.data() + first.size(), seconds);
  // Not a number counts as 0; so does inf or nan, which JSON cannot carry.
  if (ec != std::errc() || p != first.data() + first.size() || !std::isfinite(seconds)) seconds = 0;

  constexpr double kMaxWhole = 9.2e18;  // inside int64
  // Converting a double outside the range of int64 is undefined, so such a value is shown as 0
  // here, while the seconds returned keep it.
  const auto s = static_cast<std::int64_t>(std::fabs(seconds) < kMaxWhole ? std::trunc(seconds) : 0);
  // For 93784.5 seconds, s is 93784: 1 day leaves 7384, which holds 2 hours, and 184 seconds past
  // the full hour make 3 minutes, giving "1d 2h 3m".
  const std::int64_t days = s / 86400, hours = (s % 86400) / 3600, minutes = (s % 3600) / 60;
  std::string human = days > 0 ? std::to_string(days) + "d " + std::to_string(hours) + "h " + std::to_string(minutes) + "m"
                               : std::to_string(hours) + "h " + std::to_string(minutes) + "m";
  return {std::move(human), seconds};
}

std::vector<std::string> parseLoadavg(std::string_view procLoadavg) {
  auto f = splitFields(procLoadavg);
  // Fewer than three fields replaces all three, so the list has three entries whatever the input.
  // They stay text, with the digits the kernel wrote.
  if (f.size() < 3) return {std::string(kNoLoad), std::string(kNoLoad), std::string(kNoLoad)};
  return {std::string(f[0]), std::string(f[1]), std::string(f[2])};
}

Memory parseMeminfo(std::string_view procMeminfo) {
  std::uint64_t totalKB = 0, availableKB = 0;
  forEachLine(procMeminfo, [&](std::string_view line) {
    std::uint64_t* target = nullptr;
    if (line.starts_with("MemTotal:")) {
      target = &totalKB;
    } else if (line.starts_with("MemAvailable:")) {
      target = &availableKB;
    }
    if (target != nullptr) {
      auto f = splitFields(line);
      if (f.size() >= 2) *target = parseKB(f[1]);
    }
    // Keeps scanning, so the two lines may come in either order.
    return true;
  });
  Memory m;
  m.totalMB = totalKB / 1024;
  // More available than total can only come from a garbled file; count it as
  // nothing used rather than wrapping around to an absurd figure.
  const std::uint64_t usedKB = availableKB > totalKB ? 0 : totalKB - availableKB;
  m.usedMB = usedKB / 1024;
  // Taken from the kB figures, before rounding to MB. With 2048000 kB in total and 512000
  // available, 1536000 are used: 2000 MB, 1500 MB and 75 percent. A total of 0 must not reach the
  // division, which would give a NaN.
  m.usagePct = totalKB == 0 ? 0 : static_cast<double>(usedKB) / static_cast<double>(totalKB) * 100;
  return m;
}

Result<SystemStatus> GetStatus() {
  SystemStatus st;
  st.Hostname = hostname();
  auto osRelease = readFile(kOSReleasePath);
  st.OS = osRelease ? parseOSName(*osRelease) : std::string(kDefaultOS);
  st.Kernel = readTrimmed(kOSReleaseKernelPath, kDefaultKernel);

  auto uptimeText = readFile(kUptimePath);
  Uptime up = uptimeText ? parseUptime(*uptimeText) : Uptime{std::string(kUnknownUptime), 0};
  st.UptimeHuman = std::move(up.human);
  st.UptimeSeconds = up.seconds;

  auto load = readFile(kLoadavgPath);
  // Empty text has no fields, so an unreadable file ends up with the "0.00" placeholders.
  st.CPULoad = parseLoadavg(load ? *load : std::string_view());

  auto meminfo = readFile(kMeminfoPath);
  Memory mem = meminfo ? parseMeminfo(*meminfo) : Memory{};
  st.MemTotalMB = mem.totalMB;
  st.MemUsedMB = mem.usedMB;
  st.MemUsagePct = mem.usagePct;

  netlink::Client nl;
  // Asks for IPv4 routes only, so an IPv6 default gateway is not shown.
  st.DefaultGateway = defaultGateway(network::ReadHost(nl, {network::kHostRoutes, AF_INET}));
  st.Version = std::string(version());
  return st;
}

}  // namespace corvane::system
