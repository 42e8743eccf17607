// Configuration bodies into the strict decoder and the validator, and what
// they accept into the ruleset generator. A refused body is fine; a crash,
// a hang, or an accepted configuration that does not read back the same
// from its own encoding is not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firewall/model.hpp"
#include "firewall/ruleset.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto cfg = firewall::decodeConfig(body);
  if (!cfg) return 0;
  const std::string text = firewall::encodeConfig(*cfg);
  auto again = firewall::decodeConfig(text);
  if (!again || firewall::encodeConfig(*again) != text) __builtin_trap();

  const std::vector<firewall::Link> links{{"eth0", "WAN", {"203.0.113.2/24"}}, {"eth1", "LAN", {"192.168.1.1/24"}},
                                          {"bad\"name", "GUEST", {}}};
  const auto zones = firewall::assignZones(*cfg, links);
  const auto ruleset = firewall::generateRuleset({*cfg, zones, 8080, firewall::Zone::WAN});
  // Nothing from the body may end a quoted string or a line early: every
  // quote in the text is one of a pair, on one line.
  std::size_t quotes = 0;
  for (char c : ruleset) {
    if (c == '"') ++quotes;
    if (c == '\n' && quotes % 2 != 0) __builtin_trap();
  }
  return 0;
}
