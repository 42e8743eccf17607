#pragma once
// A firewall configuration as it is saved, and its file form; pure.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "firewall/model.hpp"

namespace corvane::firewall {

// A configuration as it is saved, with the zone whose console access its
// ruleset keeps open.
struct Saved {
  Config config;
  std::optional<Zone> consoleZone;
};

// The saved file's text and its reading back.
std::string encodeSaved(const Config& c, std::optional<Zone> consoleZone);
Result<Saved> decodeSaved(std::string_view text);

}  // namespace corvane::firewall
