#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "http/encoding.hpp"
#include "precompress/forms.hpp"
#include "support/decompress.hpp"
#include "web/coding.hpp"

namespace corvane::precompress {
namespace {

using test::gunzip;
using test::unbrotli;

std::string repeated(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// Text that compresses, but not to nothing: numbered rules.
std::string styleSheet(int rules) {
  std::string s;
  for (int i = 0; i < rules; ++i)
    s += ".c" + std::to_string(i) + "{margin:" + std::to_string(i % 17) + "px;color:#" + std::to_string(i * 7919) +
         "}\n";
  return s;
}

std::string noise(std::size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(Precompress, RoundTrips) {
  // Small: zopfli takes its time, the longer the repeats the more.
  for (const std::string& data :
       {std::string(), std::string("x"), styleSheet(60), std::string(2000, '\0'), noise(2000), repeated("ab", 1000)}) {
    EXPECT_EQ(gunzip(gzipBest(data)), data) << data.size();
    EXPECT_EQ(unbrotli(brotliBest(data)), data) << data.size();
  }
}

// The same bytes in, the same bytes out, and no time or name in the gzip
// header: two builds of one tree embed identical forms.
TEST(Precompress, Reproducible) {
  const std::string data = styleSheet(60);
  const std::string gz = gzipBest(data);
  ASSERT_GE(gz.size(), 10u);
  EXPECT_EQ(gz, gzipBest(data));
  EXPECT_EQ(brotliBest(data), brotliBest(data));
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
  EXPECT_EQ(gz[3], 0) << "flags: no file name, comment or extra field";
  EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "modification time";
}

// Once per build, so the strongest settings: never larger than zlib's best,
// which the server uses for answers, and Brotli smaller still.
TEST(Precompress, AtLeastAsSmallAsZlibsBest) {
  for (const std::string& data : {styleSheet(40), styleSheet(120)}) {
    const std::string gz = gzipBest(data);
    const std::string zlib9 = http::gzipCompress(data, 9);
    EXPECT_LT(gz.size(), zlib9.size()) << data.size();
    EXPECT_LT(brotliBest(data).size(), gz.size()) << data.size();
  }
}

TEST(Precompress, FormsOnlyWhereTheyGain) {
  const std::string css = styleSheet(40);
  ASSERT_GT(css.size(), 1024u);
  struct Case {
    const char* path;
    std::string data;
    bool coded;
  };
  const Case cases[] = {
      {"/style.css", css, true},
      {"/index.html", css, true},
      {"/js/app.js", css, true},
      {"/STYLE.CSS", css, true},  // the type by extension, in any case
      {"/logo.svg", css, true},
      {"/fonts/OFL.txt", css, true},
      {"/data.json", css, true},
      {"/fonts/x.woff2", css, false},  // compressed already, by its type
      {"/favicon.png", css, false},
      {"/blob", css, false},                               // no type: octet-stream
      {"/small.css", css.substr(0, 1023), false},          // below the size worth it
      {"/edge.css", css.substr(0, 1024), true},            // at it
      {"/random.txt", noise(1100), false},                 // the forms come out larger
  };
  for (const auto& c : cases) {
    const auto forms = makeForms(c.path, c.data);
    ASSERT_TRUE(forms) << c.path;
    EXPECT_EQ(forms->etag, web::entityTag(c.data)) << c.path;
    EXPECT_EQ(!forms->gzip.empty(), c.coded) << c.path;
    EXPECT_EQ(!forms->br.empty(), c.coded) << c.path;
    if (c.coded) {
      EXPECT_EQ(gunzip(forms->gzip), c.data) << c.path;
      EXPECT_EQ(unbrotli(forms->br), c.data) << c.path;
    }
  }
}

TEST(Precompress, EntityTagFollowsEveryByte) {
  const std::string data = styleSheet(100);
  const std::string tag = web::entityTag(data);
  EXPECT_EQ(tag.size(), 16u);
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
  for (std::size_t at : {std::size_t{0}, data.size() / 2, data.size() - 1}) {
    std::string changed = data;
    changed[at] ^= 1;
    EXPECT_NE(web::entityTag(changed), tag) << at;
  }
  EXPECT_NE(web::entityTag(data + "\n"), tag);
  EXPECT_EQ(web::entityTag(data), tag);
}

}  // namespace
}  // namespace corvane::precompress
