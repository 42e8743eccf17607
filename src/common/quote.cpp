/*
 * Quotes a text by walking it rune by rune and choosing the shortest form that fits each one.
 * utf8::decode tells invalid bytes apart, isPrint decides whether a rune may stand as it is, and
 * the rest become named or hexadecimal escapes through appendHex.
 */
#include "common/quote.hpp"

#include "common/utf8.hpp"

namespace corvane {
namespace {

// Runes that Go's unicode.IsPrint rejects, beyond what the caller checks
// (controls and invalid runes). Unassigned code points are covered only for
// whole unassigned planes and a few well-known gaps.
struct Range {
  char32_t lo, hi;
};
// The ranges must stay in ascending order without overlaps, since isPrint stops at the first one
// that begins above the rune.
constexpr Range kNotPrintable[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0378, 0x0379},   {0x0380, 0x0383},   {0x038B, 0x038B},
    {0x038D, 0x038D},   {0x03A2, 0x03A2},   {0x0530, 0x0530},   {0x0557, 0x0558},   {0x058B, 0x058C},
    {0x0590, 0x0590},   {0x05C8, 0x05CF},   {0x05EB, 0x05EE},   {0x05F5, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070E, 0x070F},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0x1FFFE, 0x1FFFF},
    {0x2FFFE, 0x2FFFF}, {0x323B0, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

bool isPrint(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return false;
  if (r < 0xA0) return true;
  if ((r & 0xFFFE) == 0xFFFE) return false;  // the last two of every plane are noncharacters
  for (const Range& range : kNotPrintable) {
    // For U+00E9 the loop passes 00A0 and 00AD, then meets 0378, which is larger, so the rune is
    // printable without a look at the rest.
    if (r < range.lo) return true;
    if (r <= range.hi) return false;
  }
  return true;
}

// Writes exactly the given number of digits, highest first and padded with zeros: 7 with two
// digits gives "07".
void appendHex(std::string& out, char32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string goQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const utf8::Rune rune = utf8::decode(text, 0);
    const char32_t r = rune.value;
    const std::size_t width = rune.size;
    if (!rune.valid) {
      out += "\\x";
      // The raw byte is written, not rune.value, which is U+FFFD for an invalid byte. Only that
      // one byte is consumed, so decoding resumes at the next.
      appendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrint(r)) {
      out.append(text.substr(0, width));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
          } else {
            out += "\\U";
            appendHex(out, r, 8);
          }
      }
    }
    text.remove_prefix(width);
  }
  out += '"';
  return out;
}

}  // namespace corvane
