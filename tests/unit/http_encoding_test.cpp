/*
 * Checks the compression of answers from three sides: the gzip routine itself, the choice of a
 * coding from an Accept-Encoding header, and encodeAnswer, which applies both to a Response. The
 * tests compress, unpack again with the gunzip helper and compare with the input, so they don't
 * depend on the exact compressed bytes. The last test passes the encoded answer on to toWire,
 * because a HEAD answer shows its length only there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "http/encoding.hpp"
#include "http/wire.hpp"
#include "support/decompress.hpp"

namespace corvane::http {
namespace {

using test::gunzip;

// JSON of the inventory's shape, with text that escapes and repeats.
std::string inventoryJSON(int links) {
  std::string s = "[";
  for (int i = 0; i < links; ++i) {
    if (i) s += ',';
    s += R"({"index":)" + std::to_string(i) + R"(,"name":"bb)" + std::to_string(i) +
         R"(","type":"bridge","description":"caf\u00e9 \u003cwan\u003e","ipv4_addresses":["10.0.)" +
         std::to_string(i % 250) + R"(.1/24"]})";
  }
  return s + "]\n";
}

TEST(Encoding, RoundTrips) {
  // The inputs cover nothing at all, a single byte, repetitive text and a run of zero bytes longer
  // than 64 KiB; the zeros also show that the length is taken from the string and not from a
  // terminator.
  for (const std::string& data :
       {std::string(), std::string("x"), inventoryJSON(500), std::string(70000, '\0')}) {
    EXPECT_EQ(gunzip(gzipCompress(data, 1)), data) << data.size();
    EXPECT_EQ(gunzip(gzipCompress(data, 9)), data) << data.size();
  }
}

TEST(Encoding, AcceptEncodingChoosesCoding) {
  struct Case {
    const char* header;
    Coding both;      // the server has gzip and Brotli
    Coding gzipOnly;  // the server has only gzip
  };
  // The highest weight wins, and on a tie Brotli goes before gzip whatever the order in the
  // header: "gzip, deflate, br" gives br, but "gzip;q=1.0, br;q=0.5" gives gzip. A weight that is
  // malformed or above 1 drops its coding, so "gzip;q=2" ends at identity.
  const Case cases[] = {
      {"", Coding::identity, Coding::identity},
      {"gzip", Coding::gzip, Coding::gzip},
      {"gzip, deflate, br", Coding::br, Coding::gzip},
      {"gzip;q=1.0, br;q=0.5", Coding::gzip, Coding::gzip},
      {"br;q=0, gzip", Coding::gzip, Coding::gzip},
      {"gzip;q=0", Coding::identity, Coding::identity},
      {"gzip; q=0.000", Coding::identity, Coding::identity},
      {"GZIP", Coding::gzip, Coding::gzip},
      {"x-gzip", Coding::gzip, Coding::gzip},
      {"*", Coding::br, Coding::gzip},
      {"*;q=0, identity", Coding::identity, Coding::identity},
      {"gzip;q=0.5, identity;q=1", Coding::identity, Coding::identity},
      {"identity;q=0, gzip;q=0", Coding::identity, Coding::identity},
      {"gzip;q=abc", Coding::identity, Coding::identity},
      {"gzip;q=2", Coding::identity, Coding::identity},
      {"deflate, compress", Coding::identity, Coding::identity},
      {" br ; q=0.8 ,gzip;q=0.9", Coding::gzip, Coding::gzip},
  };
  for (const auto& c : cases) {
    const AcceptedCodings a = acceptedCodings(c.header);
    EXPECT_EQ(a.choose(true, true), c.both) << c.header;
    EXPECT_EQ(a.choose(true, false), c.gzipOnly) << c.header;
    // With no coding on the server's side the answer must stay plain, even for the row that
    // refuses identity with q=0.
    EXPECT_EQ(a.choose(false, false), Coding::identity) << c.header;
  }
}

TEST(Encoding, JsonAnswers) {
  const std::string big = inventoryJSON(100);
  // Rows that expect compression rely on this size; a shorter inventory would make them fail for a
  // reason that has nothing to do with the header.
  ASSERT_GE(big.size(), kMinCompressSize);
  const std::string small = R"({"error":true,"message":"interface x not found"})"
                            "\n";
  struct Case {
    const char* label;
    std::string type;
    std::string body;
    const char* accept;
    bool compressed;
    // Vary is expected on JSON even when the body stays plain, since a cache must know that
    // another Accept-Encoding could bring other bytes. Plain text isn't compressed for any client,
    // so it gets none.
    bool vary;
  };
  const Case cases[] = {
      {"large JSON, gzip taken", "application/json", big, "gzip, deflate, br", true, true},
      {"large JSON, nothing taken", "application/json", big, "", false, true},
      {"large JSON, gzip refused", "application/json", big, "gzip;q=0, br", false, true},
      {"small JSON stays plain", "application/json", small, "gzip", false, true},
      {"just below the limit", "application/json", std::string(kMinCompressSize - 1, ' '), "gzip", false,
       true},
      {"at the limit", "application/json", std::string(kMinCompressSize, ' '), "gzip", true, true},
      {"not JSON", "text/plain; charset=utf-8", big, "gzip", false, false},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = "GET";
    // An empty column leaves the header out altogether instead of sending it with an empty value.
    if (*c.accept) req.headers.set("Accept-Encoding", c.accept);
    Response res;
    res.headers.set("Content-Type", c.type);
    res.body = c.body;
    encodeAnswer(req, res);
    // This relies on get returning an empty string for a header that isn't there.
    EXPECT_EQ(res.headers.get("Vary"), c.vary ? "Accept-Encoding" : "") << c.label;
    if (c.compressed) {
      EXPECT_EQ(res.headers.get("Content-Encoding"), "gzip") << c.label;
      EXPECT_LT(res.body.size(), c.body.size()) << c.label;
      EXPECT_EQ(gunzip(res.body), c.body) << c.label;
    } else {
      EXPECT_FALSE(res.headers.has("Content-Encoding")) << c.label;
      EXPECT_EQ(res.body, c.body) << c.label;
    }
  }
}

// Console files come with their coding chosen; their bytes are not the
// answer's to touch.
TEST(Encoding, LeavesCodedAndStaticAnswersAlone) {
  const std::string big = inventoryJSON(100);
  Request req;
  req.headers.set("Accept-Encoding", "gzip");
  Response coded;
  coded.headers.set("Content-Type", "application/json");
  coded.headers.set("Content-Encoding", "br");
  coded.body = big;
  encodeAnswer(req, coded);
  EXPECT_EQ(coded.body, big);
  EXPECT_EQ(coded.headers.get("Content-Encoding"), "br");

  Response file;
  file.headers.set("Content-Type", "application/json");
  file.staticBody = big;
  encodeAnswer(req, file);
  // Comparing the pointers, not the text, proves that the static bytes are still served from where
  // they were and weren't copied.
  EXPECT_EQ(file.content().data(), big.data());
  EXPECT_FALSE(file.headers.has("Content-Encoding"));
}

// HEAD announces the length GET would send, compressed, and sends nothing.
TEST(Encoding, HeadCarriesTheCompressedLength) {
  const std::string big = inventoryJSON(100);
  // Both methods run through the same steps with the same body, so the two answers can differ only
  // by the method.
  auto answer = [&](std::string method) {
    Request req;
    req.method = std::move(method);
    req.headers.set("Accept-Encoding", "gzip");
    Response res;
    res.headers.set("Content-Type", "application/json");
    res.body = big;
    encodeAnswer(req, res);
    return res;
  };
  const Response get = answer("GET");
  const Response head = answer("HEAD");
  auto wire = toWire(head, {.method = "HEAD", .version = 11, .keepAlive = true, .now = 0});
  ASSERT_TRUE(wire);
  // The expected length comes from the GET answer's compressed body. This holds because the same
  // input and settings give the same compressed size. The leading line break keeps the search from
  // matching inside another header's name.
  EXPECT_NE(wire->head.find("\r\nContent-Length: " + std::to_string(get.body.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(wire->head.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos);
  EXPECT_TRUE(wire->body.empty());
}

}  // namespace
}  // namespace corvane::http
