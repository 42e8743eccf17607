/*
 * Compares whole unified diffs, byte for byte, with literal expected text, so headers, hunk
 * ranges, context and the missing-newline marker are all pinned down.
 */
#include "common/diff.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(UnifiedDiff, Cases) {
  struct Case {
    const char* name;
    std::string before, after, want;
  };
  const std::vector<Case> cases = {
      {"equal", "a\nb\n", "a\nb\n", ""},
      {"new file", "", "x\ny\n", "--- a\n+++ b\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
      {"change in the middle",
       "1\n2\n3\n4\n5\n6\n7\n8\n9\n",
       "1\n2\n3\n4\nfive\n6\n7\n8\n9\n",
       "--- a\n+++ b\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
      {"two far changes make two hunks",
       "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n",
       "one\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\ntwelve\n",
       "--- a\n+++ b\n@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -9,4 +9,4 @@\n 9\n 10\n 11\n-12\n+twelve\n"},
      {"near changes join", "1\n2\n3\n4\n", "x\n2\n3\ny\n", "--- a\n+++ b\n@@ -1,4 +1,4 @@\n-1\n+x\n 2\n 3\n-4\n+y\n"},
      {"appended at the end", "a\n", "a\nb\n", "--- a\n+++ b\n@@ -1 +1,2 @@\n a\n+b\n"},
      {"removed all", "a\nb\n", "", "--- a\n+++ b\n@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"no newline at end", "a\nb", "a\nb\n",
       "--- a\n+++ b\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(unifiedDiff(c.before, c.after, "a", "b"), c.want) << c.name;
}

}  // namespace
}  // namespace corvane
