#pragma once
// The JSON string form shared by every JSON text we write (API answers and
// the metadata file): quotes, backslash escapes, "<" ">" "&" as \u003c \u003e
// \u0026, U+2028/U+2029 escaped, each byte of invalid UTF-8 as \ufffd.
#include <string>
#include <string_view>

namespace corvane {

// Appends s as a quoted JSON string.
void appendJSONString(std::string& out, std::string_view s);

}  // namespace corvane
