// The CIDR parser and the %q quoting used in its error texts. An address
// that parses must print as text that parses back to the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ip.hpp"
#include "common/quote.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // An IPv4-mapped IPv6 address prints in dotted form, as Go prints it, so
  // its IPv6 prefix length does not read back; every other address must.
  if (auto cidr = parseCidr(text); cidr && !(cidr->addr.size == 16 && cidr->addr.isV4())) {
    const std::string printed = formatPrefix(cidr->addr, cidr->prefixLen);
    auto again = parseCidr(printed);
    if (!again || again->prefixLen != cidr->prefixLen || again->addr.toString() != cidr->addr.toString() ||
        !again->label.empty())
      std::abort();
  }
  if (auto ip = parseIp(text)) {
    auto again = parseIp(ip->toString());
    if (!again || again->toString() != ip->toString()) std::abort();
  }

  const std::string quoted = goQuote(text);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  // Every control byte is escaped, so the quoted text is safe in a log line.
  for (char c : quoted)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  return 0;
}
