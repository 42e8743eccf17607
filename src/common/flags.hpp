#pragma once
// Command-line flags with the conventions operators know from Go programs:
// -name or --name, the value as the next argument or after "=", parsing stops
// at the first non-flag or after "--", -h/-help print the usage listing. A
// switch (Bool) takes no next argument: -name means true, -name=false false.
// Pure: parsing returns what to print and the exit status, and prints nothing.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::flags {

struct Flag {
  std::string name;
  std::string defaultValue;
  std::string usage;
  bool isBool = false;
};

struct ParseResult {
  enum class Outcome { ok, help, error };

  Outcome outcome = Outcome::ok;
  // For help: the usage listing. For an error: its message, a line feed and
  // the usage listing. Meant for standard error as it is.
  std::string output;
  std::string error;  // "flag provided but not defined: -x"; empty unless error
  std::map<std::string, std::string, std::less<>> values;  // every flag, set or default
  std::vector<std::string> args;                           // what follows the flags

  // 0 after help, 2 after an error; meaningless when ok.
  int exitCode() const { return outcome == Outcome::help ? 0 : 2; }
  // The flag's value; empty for an undeclared name.
  std::string value(std::string_view name) const;
};

// The text flags (the only kind this program needs).
class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // A later declaration of the same name replaces the earlier one.
  void String(std::string name, std::string defaultValue, std::string usage);
  // A switch; its value reads "true" or "false", false by default.
  void Bool(std::string name, std::string usage);
  // Refuse arguments after the flags ("unexpected argument: %q"): a stray
  // word would otherwise end the flags and quietly drop those after it.
  void NoArguments() { noArguments_ = true; }

  // args exclude the program name.
  ParseResult Parse(std::span<const std::string> args) const;

  // "Usage of <program>:" and one entry per flag in name order.
  std::string Usage() const;

 private:
  std::string program_;
  std::map<std::string, Flag, std::less<>> flags_;
  bool noArguments_ = false;
};

}  // namespace corvane::flags
