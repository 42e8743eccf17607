/*
 * Declares flags by name, parses arguments against them and builds the usage listing. Declarations
 * must come before parsing, which reads the flag table without changing it and collects everything
 * in a fresh result, so one set can parse repeatedly. Values start as the defaults and are
 * overwritten from left to right. The first error or help request ends the parse, and both carry
 * the usage listing in their output.
 */
#include "common/flags.hpp"

#include <utility>

#include "common/quote.hpp"

namespace corvane::flags {
namespace {

// Go's UnquoteUsage: a name in back quotes in the usage text names the
// value; otherwise a text flag's value is called "string".
std::pair<std::string, std::string> unquoteUsage(const std::string& usage) {
  // "write to `file` now" gives the name "file" and the text "write to file now". A lone back
  // quote stays in the text as it is.
  auto open = usage.find('`');
  if (open != std::string::npos) {
    auto close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {name, text};
    }
  }
  return {"string", usage};
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // Stepping over the inserted text matters: "\n" is replaced by a text that itself contains "\n",
  // which would otherwise be found again forever. from must not be empty.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string ParseResult::value(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string{} : it->second;
}

void FlagSet::String(std::string name, std::string defaultValue, std::string usage) {
  // The flag copies name first, because the next line moves name into the map key.
  Flag f{name, std::move(defaultValue), std::move(usage)};
  flags_.insert_or_assign(std::move(name), std::move(f));
}

void FlagSet::Bool(std::string name, std::string usage) {
  Flag f{name, "false", std::move(usage), true};
  flags_.insert_or_assign(std::move(name), std::move(f));
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    // Two spaces, the dash and one letter make the four characters that the size test below looks
    // for.
    std::string line = "  -" + name;
    auto [valueName, usage] = unquoteUsage(flag.usage);
    // "string" is the fallback name, which a switch must not show; a name back-quoted in its usage
    // stays.
    if (flag.isBool && valueName == "string") valueName.clear();
    if (!valueName.empty()) line += " " + valueName;
    // A one-letter flag without a value name keeps its usage on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += replaceAll(usage, "\n", "\n    \t");
    if (!flag.defaultValue.empty() && !flag.isBool) line += " (default " + goQuote(flag.defaultValue) + ")";
    out += line + "\n";
  }
  return out;
}

ParseResult FlagSet::Parse(std::span<const std::string> args) const {
  ParseResult result;
  for (const auto& [name, flag] : flags_) result.values[name] = flag.defaultValue;

  auto failWith = [&](std::string message) {
    result.outcome = ParseResult::Outcome::error;
    result.error = std::move(message);
    result.output = result.error + "\n" + Usage();
    return result;
  };

  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" counts as an argument, not a flag.
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failWith("bad flag syntax: " + s);
    ++i;

    bool hasValue = false;
    std::string value;
    // The first "=" splits, so -a=b=c sets a to "b=c", and -a= sets a text flag to the empty
    // string.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }

    const auto flag = flags_.find(name);
    if (flag == flags_.end()) {
      // Reached only when no flag of that name is declared, so a program can define its own -h.
      if (name == "h" || name == "help") {
        result.outcome = ParseResult::Outcome::help;
        result.output = Usage();
        return result;
      }
      return failWith("flag provided but not defined: -" + name);
    }
    if (flag->second.isBool) {
      if (!hasValue) value = "true";
      if (value != "true" && value != "false")
        return failWith("invalid boolean value " + goQuote(value) + " for -" + name);
    } else if (!hasValue) {
      if (i == args.size()) return failWith("flag needs an argument: -" + name);
      // The next argument is taken whatever it looks like, even "-x" or "--".
      value = args[i++];
    }
    result.values[name] = std::move(value);
  }
  result.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (noArguments_ && !result.args.empty()) return failWith("unexpected argument: " + goQuote(result.args.front()));
  return result;
}

}  // namespace corvane::flags
