#include <gtest/gtest.h>

#include "common/utf8.hpp"

namespace corvane::utf8 {
namespace {

// The banner pads link names by this count, as Go's %-10s does.
TEST(RuneCount, InvalidBytesCountOneEach) {
  struct Case {
    std::string_view text;
    std::size_t runes;
  };
  const Case cases[] = {
      {"", 0},
      {"eth0", 4},
      {"br-\xc3\xa9t\xc3\xa9", 6},          // é twice
      {"\xe2\x9a\xa1", 1},                  // ⚡
      {"\xf0\x9f\x98\x80x", 2},             // a four-byte rune
      {"\xe0\x80\x80", 3},                  // overlong: three invalid bytes
      {"\xed\xa0\x80", 3},                  // a surrogate
      {"a\xe2\x9a", 3},                     // cut short
      {"\xff\xfe", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(runeCount(c.text), c.runes) << c.text;
}

}  // namespace
}  // namespace corvane::utf8
