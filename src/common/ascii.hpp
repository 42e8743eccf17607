#pragma once
// ASCII rules for protocol and file text (host names, schemes, header
// names, zone names, /proc and lease files): letters beyond ASCII are left
// as they are, whatever the locale.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// ASCII case-insensitive equality, as header names, tokens and the metadata
// file's member names compare. Inline: most calls end at a length that
// differs or at the first byte.
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const char x = static_cast<char>(a[i] | 0x20);
    if (x < 'a' || x > 'z' || x != (b[i] | 0x20)) return false;
  }
  return true;
}

inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// White space as Go's strings.Fields sees it in ASCII text.
constexpr bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The runs of s between white space ("a  b\tc" gives a, b, c).
inline std::vector<std::string_view> splitFields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isAsciiSpace(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !isAsciiSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// "a, b,,c" as its non-empty items, each without the spaces around it.
inline std::vector<std::string> splitList(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    const auto comma = s.find(',');
    std::string_view item = s.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
  }
  return out;
}

}  // namespace corvane
