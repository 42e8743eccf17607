#include "services/leases.hpp"

#include <charconv>
#include <unordered_set>

#include "common/ascii.hpp"

namespace corvane::services {
namespace {

// Host names and client IDs are printable without spaces; anything else
// means the line is not one dnsmasq wrote.
bool printable(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

std::optional<Lease> parseLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto f = splitFields(line);
  if (f.size() != 5) return std::nullopt;
  Lease l;
  std::int64_t expiry = 0;
  auto [end, ec] = std::from_chars(f[0].data(), f[0].data() + f[0].size(), expiry);
  if (ec != std::errc{} || end != f[0].data() + f[0].size() || expiry < 0) return std::nullopt;
  if (expiry != 0) l.expires = expiry;
  // Ethernet as aa:bb:...; other hardware types as "<type>-aa:bb:...".
  std::string mac(f[1]);
  for (char& c : mac) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '-')) return std::nullopt;
  }
  l.mac = std::move(mac);
  auto addr = parseV4(f[2]);
  if (!addr) return std::nullopt;
  l.address = formatV4(*addr);
  if (!printable(f[3]) || !printable(f[4])) return std::nullopt;
  if (f[3] != "*") l.hostname = f[3];
  if (f[4] != "*") l.clientId = f[4];
  return l;
}

}  // namespace

LeaseFile parseLeases(std::string_view text) {
  LeaseFile out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    if (auto l = parseLine(line)) {
      out.leases.push_back(std::move(*l));
    } else {
      ++out.skipped;
    }
  }
  return out;
}

void markStatic(std::vector<Lease>& leases, std::span<const StaticLease> statics) {
  std::unordered_set<std::string> macs;
  std::unordered_set<std::string> addresses;
  for (const StaticLease& s : statics) {
    macs.insert(s.mac);
    addresses.insert(formatV4(s.address));
  }
  for (Lease& l : leases) l.isStatic = macs.contains(l.mac) || addresses.contains(l.address);
}

}  // namespace corvane::services
