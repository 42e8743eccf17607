#pragma once
// UTF-8 decoding with the strictness of Go's utf8.DecodeRune: overlong forms,
// surrogates and truncated sequences are invalid, one byte at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t value = kReplacement;
  std::size_t size = 1;  // bytes consumed; 1 for an invalid byte
  bool valid = false;
};

// Decodes the rune starting at s[i]; i must be inside s.
constexpr Rune decode(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const unsigned b0 = at(0);
  if (b0 < 0x80) return {b0, 1, true};
  const auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left >= 2 && cont(at(1))) return {((b0 & 0x1F) << 6) | (at(1) & 0x3F), 2, true};
    return {};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return {};
    const unsigned b1 = at(1);
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (b1 < lo || b1 > hi || !cont(at(2))) return {};
    return {((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (at(2) & 0x3F), 3, true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return {};
    const unsigned b1 = at(1);
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    if (b1 < lo || b1 > hi || !cont(at(2)) || !cont(at(3))) return {};
    return {((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F), 4, true};
  }
  return {};
}

// Runes in s, each invalid byte counting as one (Go's RuneCountInString).
constexpr std::size_t runeCount(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) i += decode(s, i).size;
  return count;
}

inline void append(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// The one mend of invalid UTF-8, for text read by parsers that refuse it
// outright where Go's readers take each such byte as U+FFFD: s with every
// byte that starts no valid rune replaced by U+FFFD, or nullopt when s is
// valid and needs nothing (the common case costs no copy).
inline std::optional<std::string> mendInvalid(std::string_view s) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Rune r = decode(s, i);
    if (!r.valid) {
      if (!out) out.emplace().reserve(s.size() + 16);
      out->append(s, copied, i - copied);
      out->append("\xEF\xBF\xBD");
      copied = i + 1;
    }
    i += r.size;
  }
  if (out) out->append(s, copied, std::string_view::npos);
  return out;
}

}  // namespace corvane::utf8
