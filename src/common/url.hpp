#pragma once
// URL path helpers shared by the route table and the console's file server,
// which must read a path exactly alike.
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The value of one hex digit, either case; -1 for anything else.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a path: "%2F" becomes '/', '+' stays; nullopt for a
// '%' not followed by two hex digits.
std::optional<std::string> unescapePath(std::string_view s);

// Go's ServeMux cleaning: a leading '/', no empty, "." or ".." segments, and
// a trailing slash kept; "" becomes "/".
std::string cleanPath(std::string_view p);

// Whether cleanPath(p) == p, found without building anything.
bool isCleanPath(std::string_view p);

}  // namespace corvane
