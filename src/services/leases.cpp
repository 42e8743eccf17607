/*
 * Parses the text of dnsmasq's lease file into records and marks those that the configuration
 * fixes. A line is taken whole or counted as skipped, so damage to one line leaves the others
 * readable. The address in the third field decides whether the second is read as an IAID or as a
 * hardware address, and markStatic later tells the two kinds apart by the IAID.
 */
#include "services/leases.hpp"

#include <charconv>
#include <unordered_set>

#include "common/ascii.hpp"
#include "common/ip.hpp"

namespace corvane::services {
namespace {

// Host names and client IDs are printable without spaces; anything else
// means the line is not one dnsmasq wrote.
bool printable(std::string_view s) {
  // The cast keeps bytes of 0x80 and above from turning negative where char is signed, which would
  // refuse UTF-8 names.
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

bool readHardware(std::string_view text, Lease& l) {
  // Ethernet as aa:bb:...; other hardware types as "<type>-aa:bb:...".
  std::string mac(text);
  // Lower case, because markStatic compares this text with the configuration's MACs, which
  // normalizeMac has lowered.
  for (char& c : mac) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '-')) return false;
  }
  l.mac = std::move(mac);
  return true;
}

bool readV4Address(std::string_view text, Lease& l) {
  auto addr = parseV4(text);
  if (!addr) return false;
  // Formatted anew from the parsed value, so that it equals the text markStatic makes of a static
  // lease's address.
  l.address = formatV4(*addr);
  return true;
}

std::optional<std::uint32_t> parseIaid(std::string_view text) {
  if (text.starts_with('T')) text.remove_prefix(1);
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the x of "12x" without an error, so the end is compared too; a number
  // beyond 32 bits comes back in ec.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<Lease> parseLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto f = splitFields(line);
  // The "duid" line has two fields and ends here, so it adds to the skipped count.
  if (f.size() != 5) return std::nullopt;
  Lease l;
  std::int64_t expiry = 0;
  auto [end, ec] = std::from_chars(f[0].data(), f[0].data() + f[0].size(), expiry);
  if (ec != std::errc{} || end != f[0].data() + f[0].size() || expiry < 0) return std::nullopt;
  if (expiry != 0) l.expires = expiry;
  if (auto v6 = parseIp(f[2]); v6 && v6->size == 16 && !v6->isV4()) {
    l.iaid = parseIaid(f[1]);
    if (!l.iaid) return std::nullopt;
    l.address = v6->toString();
  } else if (!readHardware(f[1], l) || !readV4Address(f[2], l)) {
    return std::nullopt;
  }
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
    // A last line without a newline is taken to the end of the text, and removing everything then
    // ends the loop.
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
  // Static leases are DHCPv4's; a DHCPv6 lease has no MAC to match.
  for (Lease& l : leases) l.isStatic = !l.iaid && (macs.contains(l.mac) || addresses.contains(l.address));
}

}  // namespace corvane::services
