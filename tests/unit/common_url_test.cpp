/*
 * Tables of inputs and expected results pin down how URL paths are brought to canonical form, how
 * a path is recognised as clean already, and how percent escapes are decoded. Cleaning works on
 * the raw text: it resolves "." and "..", but leaves "%2E%2E" as it stands.
 */
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "common/url.hpp"

namespace corvane {
namespace {

// A trailing slash survives ("/a//" gives "/a/"), ".." stops at the root, and "..." is an ordinary
// name.
TEST(CleanPath, GoRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},          {"/", "/"},         {"a", "/a"},         {"/a/", "/a/"},     {"/a//", "/a/"},
      {"/a/./b", "/a/b"}, {"/a/../..", "/"},  {"/../a/", "/a/"},   {"/a/b/../c", "/a/c"}, {"/.", "/"},
      {"/a/..", "/"},     {"/a/.../b", "/a/.../b"}, {"//", "/"},   {"/a/b/..", "/a"},  {"/ab/../cd/", "/cd/"},
      {"a/b", "/a/b"},    {"/%2E%2E/x", "/%2E%2E/x"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(cleanPath(in), want) << in;
    // The quick check agrees with cleaning, on clean and unclean paths alike.
    EXPECT_EQ(isCleanPath(in), std::string_view(in) == want) << in;
    EXPECT_TRUE(isCleanPath(want)) << want;
  }
}

// A malformed escape yields nullopt, which stays distinct from the empty string that empty input
// decodes to.
TEST(UnescapePath, DecodesEscapesAndRefusesMalformedOnes) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", ""},
      {"/app.js", "/app.js"},
      {"/%61pp.js", "/app.js"},
      {"a%2Fb", "a/b"},
      {"a%2fb", "a/b"},
      {"x0%2E100", "x0.100"},
      {"%00", std::string(1, '\0')},
      {"%ff%FF", "\xff\xff"},
      {"a+b", "a+b"},  // a path is not a form: '+' stays
      {"%", std::nullopt},
      {"%2", std::nullopt},
      {"ab%2", std::nullopt},
      {"bad%zz", std::nullopt},
      {"%g0", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unescapePath(in), want) << in;
}

}  // namespace
}  // namespace corvane
