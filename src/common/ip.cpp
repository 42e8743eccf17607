/*
 * Converts IP addresses between raw bytes, text and address/prefix form. Parsing picks the IPv4 or
 * IPv6 reader by the first separator, and the stored size, 4 or 16, records which form was given.
 * An IPv4-mapped address therefore keeps its 16 bytes, though it counts as IPv4 and prints as
 * dotted decimal. The parsers refuse a malformed address whole and never return a partial one.
 */
#include "common/ip.hpp"

#include <algorithm>
#include <cstdio>

#include "common/url.hpp"

namespace corvane {
namespace {

constexpr std::array<std::uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Four decimal fields of 0 to 255, no leading zeros, nothing else.
std::optional<std::array<std::uint8_t, 4>> parseV4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  std::size_t field = 0;
  std::size_t i = 0;
  while (true) {
    // Reached with four fields only after another dot, so "1.2.3.4." and "1.2.3.4.5" both fail
    // here.
    if (field == 4) return std::nullopt;
    std::size_t start = i;
    unsigned value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // A fourth digit is refused before it is added, so value stays below 1000 and cannot
      // overflow.
      if (i - start == 3) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      ++i;
    }
    std::size_t len = i - start;
    if (len == 0 || value > 255) return std::nullopt;
    if (len > 1 && s[start] == '0') return std::nullopt;
    out[field++] = static_cast<std::uint8_t>(value);
    if (i == s.size()) break;
    if (s[i] != '.') return std::nullopt;
    ++i;
  }
  if (field != 4) return std::nullopt;
  return out;
}

// Groups of one to four hex digits, at most one "::", an optional trailing
// dotted-decimal IPv4 part; zones are refused.
std::optional<std::array<std::uint8_t, 16>> parseV6(std::string_view s) {
  std::array<std::uint8_t, 16> ip{};
  // The byte offset at which "::" stood, or -1 while none was seen; i is the offset of the next
  // byte to fill.
  int ellipsis = -1;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return ip;
  }
  int i = 0;
  while (i < 16) {
    std::size_t off = 0;
    unsigned acc = 0;
    for (; off < s.size(); ++off) {
      int v = hexDigitValue(s[off]);
      if (v < 0) break;
      // Four digits at most keep acc within the 16 bits stored below.
      if (off > 3) return std::nullopt;
      acc = (acc << 4) + static_cast<unsigned>(v);
    }
    if (off == 0) return std::nullopt;
    if (off < s.size() && s[off] == '.') {
      // Without "::" the dotted part must fill exactly the last four bytes. parseV4 rereads s from
      // the start of this group, since the digits scanned so far were not yet removed.
      if (ellipsis < 0 && i != 12) return std::nullopt;
      if (i + 4 > 16) return std::nullopt;
      auto v4 = parseV4(s);
      if (!v4) return std::nullopt;
      std::copy(v4->begin(), v4->end(), ip.begin() + i);
      s = {};
      i += 4;
      break;
    }
    ip[i] = static_cast<std::uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<std::uint8_t>(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    // Refuses a stray character and also a single colon at the end, as in "1:".
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  // Text left after 16 bytes means a ninth group.
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    int n = 16 - i;
    // Moves what followed "::" to the end, last byte first because the ranges may overlap, then
    // clears the gap. For "2001:db8::1", ellipsis is 4, i is 6 and n is 10: bytes 4 and 5 go to 14
    // and 15, and 4 to 13 become 0.
    for (int j = i - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
    for (int j = ellipsis + n - 1; j >= ellipsis; --j) ip[j] = 0;
  } else if (ellipsis >= 0) {
    // "::" must stand for at least one group of zeros.
    return std::nullopt;
  }
  return ip;
}

// Go's strconv dtoi: decimal digits from the start, capped well below overflow.
std::optional<int> parsePrefixLen(std::string_view s) {
  if (s.empty()) return std::nullopt;
  long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    // Checked after each digit, so a long run of digits cannot overflow n. Leading zeros pass:
    // "024" gives 24.
    if (n > 0xFFFFFF) return std::nullopt;
  }
  return static_cast<int>(n);
}

}  // namespace

std::optional<IpAddress> IpAddress::fromBytes(std::span<const std::uint8_t> raw) {
  if (raw.size() != 4 && raw.size() != 16) return std::nullopt;
  IpAddress a;
  std::copy(raw.begin(), raw.end(), a.bytes.begin());
  a.size = static_cast<std::uint8_t>(raw.size());
  return a;
}

bool IpAddress::isV4() const {
  if (size == 4) return true;
  return size == 16 && std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), bytes.begin());
}

std::array<std::uint8_t, 4> IpAddress::v4() const {
  // The mapped form holds the IPv4 address in its last four bytes. Check isV4 first: for another
  // IPv6 address this returns just its tail.
  std::size_t off = size == 16 ? 12 : 0;
  return {bytes[off], bytes[off + 1], bytes[off + 2], bytes[off + 3]};
}

std::string IpAddress::toString() const {
  char buf[64];
  if (isV4()) {
    auto b = v4();
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
  }
  // An address that was never filled in has size 0 and gives an empty text.
  if (size != 16) return {};
  std::array<unsigned, 8> groups{};
  for (std::size_t g = 0; g < 8; ++g) groups[g] = (unsigned{bytes[2 * g]} << 8) | bytes[2 * g + 1];
  // RFC 5952 4.2: the longest run of two or more zero groups becomes "::",
  // the first one when two runs are equally long.
  int bestStart = -1, bestLen = 0;
  for (int g = 0; g < 8;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    int start = g;
    while (g < 8 && groups[g] == 0) ++g;
    if (g - start > bestLen) {
      bestStart = start;
      bestLen = g - start;
    }
  }
  // A single zero group is written as "0", and -1 matches no group in the loop below.
  if (bestLen < 2) bestStart = -1;
  std::string out;
  for (int g = 0; g < 8; ++g) {
    if (g == bestStart) {
      out += "::";
      // One less than the run, because the loop's own ++g adds the last step.
      g += bestLen - 1;
      continue;
    }
    // No colon goes at the start or right after "::", which already ends in one.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[g]);  // RFC 5952 4.1 and 4.3
    out += buf;
  }
  return out;
}

std::string formatPrefix(const IpAddress& addr, int prefixLen) {
  return addr.toString() + "/" + std::to_string(prefixLen);
}

std::optional<IpAddress> parseIp(std::string_view text) {
  std::size_t sep = text.find_first_of(".:%");
  if (sep == std::string_view::npos) return std::nullopt;
  IpAddress a;
  if (text[sep] == '.') {
    auto v4 = parseV4(text);
    if (!v4) return std::nullopt;
    std::copy(v4->begin(), v4->end(), a.bytes.begin());
    a.size = 4;
    return a;
  }
  if (text[sep] == '%') return std::nullopt;
  if (text.find('%') != std::string_view::npos) return std::nullopt;  // zones are refused
  auto v6 = parseV6(text);
  if (!v6) return std::nullopt;
  a.bytes = *v6;
  a.size = 16;
  return a;
}

Result<CidrAddress> parseCidr(std::string_view text) {
  std::string_view address = text;
  std::string_view label;
  if (auto space = text.find(' '); space != std::string_view::npos) {
    address = text.substr(0, space);
    std::string_view rest = text.substr(space + 1);
    label = rest.substr(0, rest.find(' '));
  }
  auto invalid = [&] { return fail("invalid CIDR address: " + std::string(address)); };
  auto slash = address.find('/');
  if (slash == std::string_view::npos) return invalid();
  auto ip = parseIp(address.substr(0, slash));
  if (!ip) return invalid();
  auto len = parsePrefixLen(address.substr(slash + 1));
  int maxLen = ip->size == 4 ? 32 : 128;
  if (!len || *len > maxLen) return invalid();
  return CidrAddress{*ip, *len, std::string(label)};
}

}  // namespace corvane
