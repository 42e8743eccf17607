/*
 * Checks command-line parsing through complete results: the outcome, the values, the remaining
 * words, the exit code and the exact text to print. A fresh flag set is built for each parse, from
 * the same two declarations in most tests, and any extra rule or switch is added before Parse is
 * called. Error output is the error line followed by the full usage text, so one usage constant
 * serves the help and error checks alike.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/flags.hpp"

namespace corvane::flags {
namespace {

using Outcome = ParseResult::Outcome;

// Must stay in step with programFlags, defaults included: it is compared as a whole, and a changed
// description there breaks the help and error cases too.
constexpr char kUsage[] =
    "Usage of ./corvane-router:\n"
    "  -addr string\n"
    "    \tHTTP service address (e.g. :8080 or :80) (default \":8080\")\n"
    "  -meta string\n"
    "    \tPath to interface metadata storage file (default "
    "\"/etc/corvane-router/metadata.json\")\n";

// The program's own two flags, declared out of order to show the sort.
FlagSet programFlags() {
  // Returned by value, so a test can add a switch or a rule to its own copy without affecting
  // another test.
  FlagSet fs("./corvane-router");
  fs.String("meta", "/etc/corvane-router/metadata.json", "Path to interface metadata storage file");
  fs.String("addr", ":8080", "HTTP service address (e.g. :8080 or :80)");
  return fs;
}

TEST(FlagsUsage, ListsFlagsInNameOrderWithQuotedDefaults) {
  EXPECT_EQ(programFlags().Usage(), kUsage);
}

TEST(FlagsUsage, EmptyDefaultShownWithoutDefaultAndValueNameFromBackQuotes) {
  FlagSet fs("p");
  // The back-quoted word replaces "string" as the value's name and loses its quotes in the
  // description. Further description lines get the same indent as the first.
  fs.String("x", "", "a `path` to read\nsecond line");
  // The default mixes a tab, quotes, a backslash, a control byte, an invalid UTF-8 byte and a
  // no-break space, all of which must appear escaped, with printable non-ASCII characters that
  // must stay as they are.
  fs.String("y", "tab\there \"q\" \\ \x01 \xff \u00a0 é ⚡", "why");
  EXPECT_EQ(fs.Usage(),
            "Usage of p:\n"
            "  -x path\n"
            "    \ta path to read\n"
            "    \tsecond line\n"
            "  -y string\n"
            "    \twhy (default \"tab\\there \\\"q\\\" \\\\ \\x01 \\xff \\u00a0 é ⚡\")\n");
}

// Which fields matter depends on outcome: addr, meta and rest are read for ok, error for error,
// and none of them for help.
struct ParseCase {
  const char* label;
  std::vector<std::string> args;
  Outcome outcome;
  std::string addr;  // expected values when ok
  std::string meta;
  std::vector<std::string> rest;
  std::string error;  // expected first output line when error
};

class FlagsParse : public testing::TestWithParam<ParseCase> {};

TEST_P(FlagsParse, Case) {
  const ParseCase& c = GetParam();
  ParseResult r = programFlags().Parse(c.args);
  // This must be an ASSERT: the switch below picks its checks by the expected outcome, and they
  // would mislead if the parser had reached another one.
  ASSERT_EQ(r.outcome, c.outcome) << r.output;
  switch (c.outcome) {
    case Outcome::ok:
      EXPECT_EQ(r.value("addr"), c.addr);
      EXPECT_EQ(r.value("meta"), c.meta);
      EXPECT_EQ(r.args, c.rest);
      EXPECT_EQ(r.output, "");
      break;
    case Outcome::help:
      EXPECT_EQ(r.output, kUsage);
      EXPECT_EQ(r.exitCode(), 0);
      break;
    case Outcome::error:
      EXPECT_EQ(r.error, c.error);
      // The output repeats the error, so a caller can print output alone and lose nothing.
      EXPECT_EQ(r.output, c.error + "\n" + kUsage);
      EXPECT_EQ(r.exitCode(), 2);
      break;
  }
}

// The default of -meta, expected in each accepted row that does not set that flag.
const std::string kMeta = "/etc/corvane-router/metadata.json";

// The label becomes part of the test name, so it must be unique and use only letters, digits and
// underscores. A value is cut at the first equals sign only: "-addr=a=b" gives "a=b". Parsing ends
// at the first word that is not a flag, and that word stays in rest, while "--" also ends it but
// is dropped. Help ends parsing at once, so the undefined "-nope" after "-help" is not reported.
INSTANTIATE_TEST_SUITE_P(
    Table, FlagsParse,
    testing::Values(
        ParseCase{"none", {}, Outcome::ok, ":8080", kMeta, {}, ""},
        ParseCase{"next_arg", {"-addr", ":80"}, Outcome::ok, ":80", kMeta, {}, ""},
        ParseCase{"two_dashes_equals", {"--addr=127.0.0.1:9"}, Outcome::ok, "127.0.0.1:9", kMeta, {}, ""},
        ParseCase{"one_dash_equals", {"-meta=/tmp/m.json"}, Outcome::ok, ":8080", "/tmp/m.json", {}, ""},
        ParseCase{"empty_by_equals", {"-addr="}, Outcome::ok, "", kMeta, {}, ""},
        ParseCase{"empty_next_arg", {"--meta", ""}, Outcome::ok, ":8080", "", {}, ""},
        ParseCase{"value_after_first_equals", {"-addr=a=b"}, Outcome::ok, "a=b", kMeta, {}, ""},
        ParseCase{"value_may_look_like_flag", {"-addr", "-meta"}, Outcome::ok, "-meta", kMeta, {}, ""},
        ParseCase{"last_wins", {"-addr", ":1", "--addr", ":2"}, Outcome::ok, ":2", kMeta, {}, ""},
        ParseCase{"stops_at_non_flag", {"-addr", ":1", "serve", "-meta", "x"}, Outcome::ok, ":1", kMeta,
                  {"serve", "-meta", "x"}, ""},
        ParseCase{"single_dash_is_non_flag", {"-", "-addr", ":1"}, Outcome::ok, ":8080", kMeta,
                  {"-", "-addr", ":1"}, ""},
        ParseCase{"double_dash_ends_and_is_consumed", {"--", "-addr", ":1"}, Outcome::ok, ":8080",
                  kMeta, {"-addr", ":1"}, ""},
        ParseCase{"help_short", {"-h"}, Outcome::help, "", "", {}, ""},
        ParseCase{"help_long", {"--help"}, Outcome::help, "", "", {}, ""},
        ParseCase{"help_after_flags", {"-addr", ":1", "-help", "-nope"}, Outcome::help, "", "", {}, ""},
        ParseCase{"help_with_value_still_help", {"-h=1"}, Outcome::help, "", "", {}, ""},
        ParseCase{"undefined", {"-port", "80"}, Outcome::error, "", "", {},
                  "flag provided but not defined: -port"},
        ParseCase{"undefined_with_value", {"--port=80"}, Outcome::error, "", "", {},
                  "flag provided but not defined: -port"},
        ParseCase{"case_matters", {"-ADDR", ":1"}, Outcome::error, "", "", {},
                  "flag provided but not defined: -ADDR"},
        ParseCase{"missing_value", {"-meta"}, Outcome::error, "", "", {},
                  "flag needs an argument: -meta"},
        ParseCase{"missing_value_two_dashes", {"-addr", ":1", "--addr"}, Outcome::error, "", "", {},
                  "flag needs an argument: -addr"},
        ParseCase{"three_dashes", {"---addr", ":1"}, Outcome::error, "", "", {},
                  "bad flag syntax: ---addr"},
        ParseCase{"equals_without_name", {"-=x"}, Outcome::error, "", "", {}, "bad flag syntax: -=x"}),
    [](const testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.label); });

// The program refuses stray words: "corvane-router extra -addr X" used to
// stop at "extra" and serve on the default address.
TEST(FlagsStrict, ArgumentsAfterTheFlagsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  };
  // After "--" the next word is a plain argument even when it looks like a flag, so "-addr" is the
  // one refused. A lone "--" leaves nothing over and passes.
  const Case cases[] = {
      {{"-addr", ":1"}, ""},
      {{"extra", "-addr", "127.0.0.1:9000"}, "unexpected argument: \"extra\""},
      {{"-addr", ":1", "serve"}, "unexpected argument: \"serve\""},
      {{"-", "-addr", ":1"}, "unexpected argument: \"-\""},
      {{"--", "-addr", ":1"}, "unexpected argument: \"-addr\""},
      {{"--"}, ""},
  };
  for (const Case& c : cases) {
    FlagSet fs = programFlags();
    // Has to come before Parse; without it the same words would simply be returned in args.
    fs.NoArguments();
    ParseResult r = fs.Parse(c.args);
    if (c.error.empty()) {
      EXPECT_EQ(r.outcome, Outcome::ok) << r.output;
      continue;
    }
    // front() needs a non-empty list, which holds because a row that expects an error has at least
    // one word.
    EXPECT_EQ(r.outcome, Outcome::error) << c.args.front();
    EXPECT_EQ(r.output, c.error + "\n" + kUsage);
    EXPECT_EQ(r.exitCode(), 2);
  }
}

TEST(FlagsBool, SwitchTakesNoNextArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string value;  // empty: an error
    // The default lets a row leave out addr unless it sets the flag. In {"--version", "-addr",
    // ":1"} the switch must not swallow "-addr", so addr becomes ":1".
    std::string addr = ":8080";
  };
  const Case cases[] = {
      {{}, "false"},
      {{"-version"}, "true"},
      {{"--version", "-addr", ":1"}, "true", ":1"},
      {{"-version=false"}, "false"},
      {{"-version=true"}, "true"},
      {{"-version=yes"}, ""},
  };
  for (const Case& c : cases) {
    FlagSet fs = programFlags();
    fs.Bool("version", "Print the version and exit");
    ParseResult r = fs.Parse(c.args);
    // The message below spells out "yes", so a second bad value would need its own expected text
    // in the table.
    if (c.value.empty()) {
      EXPECT_EQ(r.outcome, Outcome::error);
      EXPECT_EQ(r.error, "invalid boolean value \"yes\" for -version");
      continue;
    }
    ASSERT_EQ(r.outcome, Outcome::ok) << r.output;
    EXPECT_EQ(r.value("version"), c.value);
    EXPECT_EQ(r.value("addr"), c.addr);
  }
  // A switch shows neither a value name nor its default in the usage text.
  FlagSet fs("p");
  fs.Bool("version", "Print the version and exit");
  EXPECT_EQ(fs.Usage(), "Usage of p:\n  -version\n    \tPrint the version and exit\n");
}

}  // namespace
}  // namespace corvane::flags
