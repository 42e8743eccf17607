// The process facts of the metrics page, from /proc file contents.
#include <gtest/gtest.h>

#include "system/process.hpp"

namespace corvane::system {
namespace {

TEST(ProcessFacts, StatFieldsAfterACommandNameWithSpacesAndParentheses) {
  // Fields 3 to 24 of proc(5), after a command name that could fool a split.
  const std::string stat =
      "4242 (corvane) (x y) S 1 4242 4242 0 -1 4194560 900 0 0 0 150 50 0 0 20 0 18 0 12345 "
      "1048576000 2560 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
  // The arguments are ticks per second, page size and boot time. CPU time is user plus system:
  // (150 + 50) / 100 = 2 s. The start is 12345 / 100 = 123.45 s after boot.
  auto f = parseProcSelfStat(stat, 100, 4096, 1700000000);
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(f->cpuSeconds, 2.0);
  EXPECT_DOUBLE_EQ(f->startTimeSeconds, 1700000123.45);
  EXPECT_EQ(f->virtualBytes, 1048576000u);
  // The resident size is counted in pages, the virtual size in bytes, so only this one is
  // multiplied by the page size.
  EXPECT_EQ(f->residentBytes, 2560u * 4096);
  // A line that ends before the needed fields gives no result rather than a partly filled one.
  EXPECT_FALSE(parseProcSelfStat("4242 (x) S 1 2", 100, 4096, 0));
  EXPECT_FALSE(parseProcSelfStat("", 100, 4096, 0));
}

TEST(ProcessFacts, BootTimeAndOpenFileLimit) {
  EXPECT_EQ(parseBootTime("cpu  1 2 3\nintr 5\nbtime 1765800000\nprocesses 9\n"), 1765800000);
  // Zero stands for a missing btime line.
  EXPECT_EQ(parseBootTime("cpu 1\n"), 0);
  EXPECT_EQ(
      parseMaxOpenFiles("Limit                     Soft Limit           Hard Limit           Units     \n"
                        "Max processes             7823                 7823                 processes \n"
                        "Max open files            1024                 524288               files     \n"),
      1024u);
  // Zero also stands for no limit. In the case above it is the soft limit, 1024, that is taken,
  // not the hard one.
  EXPECT_EQ(parseMaxOpenFiles("Max open files            unlimited            unlimited            files\n"),
            0u);
}

}  // namespace
}  // namespace corvane::system
