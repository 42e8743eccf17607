#include "common/json_escape.hpp"

#include <array>
#include <cstddef>

#include "common/utf8.hpp"

namespace corvane {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes that go out as they are; everything else needs a look.
constexpr std::array<bool, 256> kSafe = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;  // start of the clean run not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (kSafe[b]) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      out.append(s, run, i - run);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: appendUnicodeEscape(out, b); break;
      }
      run = ++i;
      continue;
    }
    const utf8::Rune r = utf8::decode(s, i);
    if (r.valid && r.value != 0x2028 && r.value != 0x2029) {
      i += r.size;
      continue;
    }
    out.append(s, run, i - run);
    // Browsers treat the two separators as line ends inside scripts.
    appendUnicodeEscape(out, r.valid ? static_cast<unsigned>(r.value) : 0xFFFDu);
    i += r.size;
    run = i;
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

}  // namespace corvane
