#pragma once
// Unicode lower-casing with the simple (one rune to one rune) mappings, as
// Go's strings.ToLower does for the scripts an operator is likely to type:
// ASCII, Latin, Greek and Cyrillic. Invalid UTF-8 bytes become U+FFFD.
#include <string>
#include <string_view>

namespace corvane::api {

char32_t toLowerRune(char32_t r);
std::string toLowerUnicode(std::string_view s);

}  // namespace corvane::api
