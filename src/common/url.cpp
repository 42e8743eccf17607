/*
 * Decodes percent escapes and brings URL paths into one normal form. cleanPath asks isCleanPath
 * first and rebuilds the path only when the answer is no, so both must hold to the same idea of a
 * clean path.
 */
#include "common/url.hpp"

namespace corvane {

std::optional<std::string> unescapePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two characters must follow the '%': "%2F" passes with i + 2 = 2 and size 3, "%2" does not.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexDigitValue(s[i + 1]);
    const int lo = hexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // Decoding is a single pass, so "%252F" gives "%2F" and not '/'.
    i += 2;
  }
  return out;
}

bool isCleanPath(std::string_view p) {
  if (!p.starts_with('/')) return false;
  std::size_t start = 1;
  while (start < p.size()) {
    auto slash = p.find('/', start);
    const bool last = slash == std::string_view::npos;
    if (last) slash = p.size();
    const std::string_view seg = p.substr(start, slash - start);
    // Only the last segment may be empty: that is the kept trailing slash.
    if ((seg.empty() && !last) || seg == "." || seg == "..") return false;
    start = slash + 1;
  }
  return true;
}

std::string cleanPath(std::string_view p) {
  if (isCleanPath(p)) return std::string(p);
  // Segments are appended as "/seg"; ".." drops the last one again.
  std::string out;
  out.reserve(p.size() + 1);
  std::size_t start = 0;
  while (start <= p.size()) {
    auto slash = p.find('/', start);
    if (slash == std::string_view::npos) slash = p.size();
    const std::string_view seg = p.substr(start, slash - start);
    if (seg == "..") {
      // A ".." at the root has nothing to drop and is ignored. Otherwise out begins with '/', so
      // rfind finds one: "/a/b/../c/" goes "/a/b", "/a", "/a/c" and ends as "/a/c/".
      out.resize(out.empty() ? 0 : out.rfind('/'));
    } else if (!seg.empty() && seg != ".") {
      out += '/';
      out += seg;
    }
    start = slash + 1;
  }
  if (out.empty()) return "/";
  if (p.ends_with('/')) out += '/';
  return out;
}

}  // namespace corvane
