#pragma once
// ASCII case for protocol text (host names, schemes, zone names, service
// names): letters beyond ASCII are left as they are, whatever the locale.
#include <string>
#include <string_view>

namespace corvane {

inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace corvane
