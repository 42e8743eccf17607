#include "common/error.hpp"

#include <cstring>

namespace corvane {

std::string errnoText(int err) {
  char buf[256];
  // GNU strerror_r returns the message, which may not be buf.
  std::string text = ::strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace corvane
