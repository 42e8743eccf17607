/*
 * Feeds literal file contents to the parsers behind the system status and compares the results, so
 * nothing depends on the machine running the tests. The four parsers are independent and keep no
 * state. None of them reports an error: missing or odd input turns into a fallback value, and the
 * tables pin down which one.
 */
#include "system/status.hpp"

#include <gtest/gtest.h>

namespace corvane::system {
namespace {

TEST(StatusParsers, OSName) {
  // 64 KiB is one byte more than a line may have. The last case, one byte shorter, is still read
  // past, and the name after it is found.
  const std::string longLine(64 * 1024, 'x');
  // Double quotes are stripped from both ends, however many; single quotes and spaces stay. The
  // key must start the line in this exact case, and its first occurrence wins. An empty value
  // stays empty, and only a missing key gives the fallback.
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single Quoted'\n", "'Single Quoted'"},
      {"PRETTY_NAME=\"\"Doubly\"\"\n", "Doubly"},
      {"PRETTY_NAME=  spaced \"\n", "  spaced "},
      {"PRETTY_NAME=\n", ""},
      {"PRETTY_NAME=\"CRLF\"\r\nX=1\r\n", "CRLF"},
      {"PRETTY_NAME=last line without feed", "last line without feed"},
      {" PRETTY_NAME=\"indented\"\npretty_name=\"lower\"\n", "Debian Linux"},
      {"PRETTY_NAME=\"first\"\nPRETTY_NAME=\"second\"\n", "first"},
      {"", "Debian Linux"},
      // a line too long for the line buffer ends the file before it
      {longLine + "\nPRETTY_NAME=\"after\"\n", "Debian Linux"},
      {std::string(64 * 1024 - 1, 'x') + "\nPRETTY_NAME=\"after\"\n", "after"},
  };
  // The text is cut in the failure message because two cases are about 64 KiB long.
  for (const auto& c : cases) EXPECT_EQ(parseOSName(c.text), c.want) << c.text.substr(0, 60);
}

TEST(StatusParsers, Uptime) {
  // Minutes are rounded down: 90061.5 is 86400 + 3600 + 60 + 1.5, hence 1d 1h 1m. Blank input is
  // Unknown, while a word or an infinity counts as zero seconds.
  struct Case {
    const char* text;
    const char* human;
    double seconds;
  } cases[] = {
      {"59.9 100.0\n", "0h 0m", 59.9},
      {"3600.00 1.00\n", "1h 0m", 3600},
      {"86400.00 1.00\n", "1d 0h 0m", 86400},
      {"90061.5 5.5\n", "1d 1h 1m", 90061.5},
      {"1234567.89 1\n", "14d 6h 56m", 1234567.89},
      {"abc 1\n", "0h 0m", 0},
      {"", "Unknown", 0},
      {"  \n", "Unknown", 0},
      {"inf 1\n", "0h 0m", 0},
  };
  for (const auto& c : cases) {
    Uptime u = parseUptime(c.text);
    EXPECT_EQ(u.human, c.human) << c.text;
    EXPECT_DOUBLE_EQ(u.seconds, c.seconds) << c.text;
  }
}

TEST(StatusParsers, Loadavg) {
  using V = std::vector<std::string>;
  EXPECT_EQ(parseLoadavg("0.52 0.58 0.59 1/389 12345\n"), (V{"0.52", "0.58", "0.59"}));
  EXPECT_EQ(parseLoadavg("1.00\t2.00   3.00"), (V{"1.00", "2.00", "3.00"}));
  // With fewer than three fields the two good ones are dropped as well, so the result has three
  // entries.
  EXPECT_EQ(parseLoadavg("1.00 2.00"), (V{"0.00", "0.00", "0.00"}));
  EXPECT_EQ(parseLoadavg(""), (V{"0.00", "0.00", "0.00"}));
}

TEST(StatusParsers, Meminfo) {
  struct Case {
    const char* what;
    const char* text;
    std::uint64_t total, used;
    // Computed from the kB values: 1000 kB with 250 available is 0 MB in total but still 75
    // percent used. Without a total it is 0, which avoids a division by zero, and availability
    // above the total gives 0 instead of wrapping around.
    double pct;
  } cases[] = {
      {"half used", "MemTotal:        2048000 kB\nMemFree:  1 kB\nMemAvailable:    1024000 kB\n", 2000, 1000, 50.0},
      {"no MemAvailable counts all as used", "MemTotal: 2048000 kB\nMemFree: 1024000 kB\n", 2000, 2000, 100.0},
      {"less than a MB", "MemTotal: 1000 kB\nMemAvailable: 250 kB\n", 0, 0, 75.0},
      {"percentage from kB, not MB", "MemTotal: 3000 kB\nMemAvailable: 1000 kB\n", 2, 1, 2000.0 / 3000.0 * 100},
      {"later line wins", "MemTotal: 1024 kB\nMemTotal: 4096 kB\nMemAvailable: 0 kB\n", 4, 4, 100.0},
      {"not a number sets 0", "MemTotal: 4096 kB\nMemAvailable: lots kB\n", 4, 4, 100.0},
      {"short line leaves value", "MemTotal: 4096 kB\nMemAvailable: 2048 kB\nMemAvailable:\n", 4, 2, 50.0},
      {"no total", "MemAvailable: 2048 kB\n", 0, 0, 0.0},
      {"available above total", "MemTotal: 2048 kB\nMemAvailable: 4096 kB\n", 2, 0, 0.0},
      {"empty", "", 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    Memory m = parseMeminfo(c.text);
    EXPECT_EQ(m.totalMB, c.total) << c.what;
    EXPECT_EQ(m.usedMB, c.used) << c.what;
    EXPECT_DOUBLE_EQ(m.usagePct, c.pct) << c.what;
  }
}

}  // namespace
}  // namespace corvane::system
