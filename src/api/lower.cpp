/*
 * Lower-cases UTF-8 text by decoding it rune by rune, mapping each valid rune through toLowerRune
 * and encoding the result again. toLowerRune tries ASCII first, then Latin-1, the two tables of
 * alternating pairs, the single exceptions and last the blocks at a fixed distance. A rune that
 * none of these match comes back unchanged.
 */
#include "api/lower.hpp"

#include "common/utf8.hpp"

namespace corvane::api {
namespace {

// Ranges where upper and lower case alternate, upper on even or odd code points.
struct PairRange {
  char32_t first;
  char32_t last;
};

// The small letter directly follows its capital, so 0x0100 gives 0x0101 and 0x0101 stays. The gaps
// matter: 0x0130 is left out because it maps to 'i', not to 0x0131, and the tables are searched
// before the switch.
constexpr PairRange kEvenUpper[] = {
    {0x0100, 0x012F}, {0x0132, 0x0137}, {0x014A, 0x0177}, {0x0182, 0x0185}, {0x01A0, 0x01A5},
    {0x01DE, 0x01EF}, {0x01F8, 0x021F}, {0x0222, 0x0233}, {0x0246, 0x024F}, {0x0370, 0x0373},
    {0x03D8, 0x03EF}, {0x0460, 0x0481}, {0x048A, 0x04BF}, {0x04D0, 0x052F}, {0x1E00, 0x1E95},
    {0x1EA0, 0x1EFF},
};
constexpr PairRange kOddUpper[] = {
    {0x0139, 0x0148}, {0x0179, 0x017E}, {0x01B3, 0x01B6}, {0x01CD, 0x01DC}, {0x04C1, 0x04CE},
};

constexpr bool in(char32_t r, char32_t a, char32_t b) { return r >= a && r <= b; }

}  // namespace

char32_t toLowerRune(char32_t r) {
  if (r < 0x80) return in(r, 'A', 'Z') ? r + 0x20 : r;
  // 0xD7 is the multiplication sign; moved by 0x20 it would become 0xF7, the division sign.
  if (in(r, 0xC0, 0xDE) && r != 0xD7) return r + 0x20;
  for (const auto& p : kEvenUpper)
    if (in(r, p.first, p.last)) return r % 2 == 0 ? r + 1 : r;
  for (const auto& p : kOddUpper)
    if (in(r, p.first, p.last)) return r % 2 == 1 ? r + 1 : r;
  switch (r) {
    case 0x0130: return 'i';     // capital I with dot above
    case 0x0178: return 0x00FF;  // Y with diaeresis
    case 0x0386: return 0x03AC;
    case 0x038C: return 0x03CC;
    case 0x038E: return 0x03CD;
    case 0x038F: return 0x03CE;
    case 0x0376: return 0x0377;
    case 0x037F: return 0x03F3;
    case 0x03CF: return 0x03D7;
    case 0x03F4: return 0x03B8;
    case 0x03F7: return 0x03F8;
    case 0x03F9: return 0x03F2;
    case 0x03FA: return 0x03FB;
    case 0x04C0: return 0x04CF;
    case 0x1E9E: return 0x00DF;  // capital sharp s
    case 0x2126: return 0x03C9;  // ohm sign
    case 0x212A: return 'k';     // Kelvin sign
    case 0x212B: return 0x00E5;  // angstrom sign
    default: break;
  }
  if (in(r, 0x0388, 0x038A)) return r + 37;
  // 0x03A2 is unassigned; moving it would give 0x03C2, the final sigma.
  if (in(r, 0x0391, 0x03AB) && r != 0x03A2) return r + 0x20;
  if (in(r, 0x03FD, 0x03FF)) return r - 130;
  if (in(r, 0x0400, 0x040F)) return r + 0x50;
  if (in(r, 0x0410, 0x042F)) return r + 0x20;
  if (in(r, 0x0531, 0x0556)) return r + 0x30;  // Armenian
  if (in(r, 0x1F08, 0x1F0F) || in(r, 0x1F18, 0x1F1D) || in(r, 0x1F28, 0x1F2F) || in(r, 0x1F38, 0x1F3F) ||
      in(r, 0x1F48, 0x1F4D) || in(r, 0x1F68, 0x1F6F))
    return r - 8;  // Greek extended
  if (in(r, 0x2160, 0x216F)) return r + 0x10;  // Roman numerals
  if (in(r, 0x24B6, 0x24CF)) return r + 26;    // circled letters
  if (in(r, 0xFF21, 0xFF3A)) return r + 0x20;  // full-width Latin
  return r;
}

std::string toLowerUnicode(std::string_view s) {
  std::string out;
  // Only a first guess at the length: U+FFFD takes three bytes where a lone invalid byte took one,
  // while the Kelvin sign shrinks from three bytes to one.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    utf8::append(out, r.valid ? toLowerRune(r.value) : utf8::kReplacement);
    i += r.size;
  }
  return out;
}

}  // namespace corvane::api
