#pragma once
// A line-based unified diff, as diff -u prints it, for showing what a write
// would change before it is made.
#include <string>
#include <string_view>

namespace corvane {

// The hunks turning before into after under "--- fromName" and "+++ toName"
// headers, with context lines around each change; empty when the texts are
// equal. A text that does not end with a line feed gets diff's
// "\ No newline at end of file" after its last line.
std::string unifiedDiff(std::string_view before, std::string_view after, std::string_view fromName,
                        std::string_view toName, int context = 3);

}  // namespace corvane
