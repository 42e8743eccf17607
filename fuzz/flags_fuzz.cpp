// The command-line parser over arbitrary argument vectors (arguments split
// at zero bytes) and Go's %q quoting that its messages use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/flags.hpp"
#include "common/quote.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start <= in.size() && args.size() < 64) {
    const auto nul = in.find('\0', start);
    args.emplace_back(in.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }

  flags::FlagSet fs("corvane-router");
  fs.String("addr", ":8080", "HTTP service address (e.g. :8080 or :80)");
  fs.String("meta", "/etc/corvane-router/metadata.json", "Path to interface metadata storage file");
  const flags::ParseResult res = fs.Parse(args);
  switch (res.outcome) {
    case flags::ParseResult::Outcome::ok:
      // Every declared flag has a value, set or default; nothing else does.
      if (res.values.size() != 2 || !res.values.contains("addr") || !res.values.contains("meta")) std::abort();
      if (res.args.size() > args.size()) std::abort();
      break;
    case flags::ParseResult::Outcome::help:
      if (res.exitCode() != 0 || res.output.empty()) std::abort();
      break;
    case flags::ParseResult::Outcome::error:
      if (res.exitCode() != 2 || res.error.empty()) std::abort();
      break;
  }

  const std::string q = goQuote(in);
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') std::abort();
  return 0;
}
