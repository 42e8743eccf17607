#pragma once
// The kernel side of the firewall, through libnftables: a script runs as one
// transaction (all of it or none), and our table is read back as JSON for
// its counters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace corvane::firewall {

// Runs an nft script as one transaction. The error is nft's own text
// without the echo of the script: "Could not process rule: No such file or
// directory".
Result<void> runNft(std::string_view script);

// Checks a script the way runNft would run it, without touching the kernel.
Result<void> checkNft(std::string_view script);

// "list table" of our table as nft's JSON; nullopt when there is no table.
Result<std::optional<std::string>> listOurTable();

// Deletes our table when present.
Result<void> deleteOurTable();

struct RuleCounter {
  std::string chain;
  std::string comment;
  std::int64_t handle = 0;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
};

// The rules with a counter in nft's JSON listing, in listing order; pure.
Result<std::vector<RuleCounter>> parseCounters(std::string_view json);

}  // namespace corvane::firewall
