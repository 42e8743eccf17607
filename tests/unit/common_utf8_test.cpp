#include <gtest/gtest.h>

#include <optional>
#include <string>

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

// The one mend of invalid UTF-8: each byte that starts no valid rune becomes
// U+FFFD, valid text is left alone and costs no copy.
TEST(MendInvalid, EachInvalidByteBecomesOneReplacement) {
  struct Case {
    std::string_view text;
    std::optional<std::string> mended;  // nullopt: nothing to mend
  };
  const std::string r = "\xef\xbf\xbd";
  const Case cases[] = {
      {"", std::nullopt},
      {"eth0 \xc3\xa9\xe2\x9a\xa1\xf0\x9f\x98\x80", std::nullopt},
      {"\xef\xbf\xbd", std::nullopt},  // a real U+FFFD stays as it is
      {"\xff", r},
      {"a\xff" "b\xfe", "a" + r + "b" + r},
      {"\xe0\x80\x80", r + r + r},  // overlong
      {"\xed\xa0\x80", r + r + r},  // a surrogate
      {"x\xe2\x9a", "x" + r + r},    // cut short at the end
      {"\xe2\x9ax", r + r + "x"},    // cut short before ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(mendInvalid(c.text), c.mended) << c.text;
}

}  // namespace
}  // namespace corvane::utf8
