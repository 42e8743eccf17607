#pragma once
#include <string>
#include <string_view>

namespace corvane {

// A text in double quotes with Go's %q escapes: \" \\ \a \b \f \n \r \t \v,
// \xNN for other controls and invalid bytes, \uNNNN or \UNNNNNNNN for runes
// that are not printable; printable runes as they are.
std::string goQuote(std::string_view text);

}  // namespace corvane
