/*
 * Checks how a Response becomes the bytes of an HTTP/1 answer: status line, headers, connection
 * handling, framing and body. toWire gets the method, version, keep-alive wish and time as
 * arguments, so the tests fix the clock and can compare whole answers. It returns a head of its
 * own and a body that only points into the Response, which therefore has to outlive the Wire.
 * Separate tests cover reason phrases, the Date line, status codes outside the sendable range and
 * the server's own plain-text rejection.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http/wire.hpp"

namespace corvane::http {
namespace {

// The same second that kDate spells out; the two must be changed together.
constexpr std::time_t kNow = 784111777;
constexpr std::string_view kDate = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";

// Joins head and body as they would follow each other on the connection. The body is a view, so it
// is copied into a string first.
std::string serialized(const Wire& wire) { return wire.head + std::string(wire.body); }

TEST(HttpDate, ImfFixdate) {
  EXPECT_EQ(httpDate(kNow), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(ToWire, Answers) {
  struct Case {
    const char* label;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string_view method = "GET";
    int version = 11;
    bool keepAlive = true;
    // The whole answer; "{date}" stands for the Date line.
    std::string wire;
    // What toWire must report back about the connection. Rows that leave it out expect it to stay
    // open; the closing ones end in false, including the one where the handler's "Close" overrides
    // a request for keep-alive.
    bool keep = true;
  };
  const std::string plain = "Content-Type: text/plain\r\n";
  const Case cases[] = {
      {"plain", 200, {{"Content-Type", "text/plain"}}, "hello", "GET", 11, true,
       "HTTP/1.1 200 OK\r\n" + plain + "{date}Content-Length: 5\r\n\r\nhello"},
      {"head keeps the length, sends no body", 200, {{"Content-Type", "text/plain"}}, "hello", "HEAD", 11, true,
       "HTTP/1.1 200 OK\r\n" + plain + "{date}Content-Length: 5\r\n\r\n"},
      {"lower-case head", 200, {}, "hello", "head", 11, true, "HTTP/1.1 200 OK\r\n{date}Content-Length: 5\r\n\r\n"},
      {"http/1.0 kept open says so", 200, {}, "x", "GET", 10, true,
       "HTTP/1.1 200 OK\r\n{date}Connection: keep-alive\r\nContent-Length: 1\r\n\r\nx"},
      {"closing", 200, {}, "x", "GET", 11, false, "HTTP/1.1 200 OK\r\n{date}Connection: close\r\nContent-Length: 1\r\n\r\nx",
       false},
      {"http/1.0 closing", 200, {}, "x", "GET", 10, false,
       "HTTP/1.1 200 OK\r\n{date}Connection: close\r\nContent-Length: 1\r\n\r\nx", false},
      {"handler asks to close", 200, {{"Connection", "Close"}, {"X-A", "1"}}, "x", "GET", 11, true,
       "HTTP/1.1 200 OK\r\nX-A: 1\r\n{date}Connection: close\r\nContent-Length: 1\r\n\r\nx", false},
      {"handler's keep-alive cannot keep a closing connection", 200, {{"Connection", "keep-alive"}}, "x", "GET",
       11, false, "HTTP/1.1 200 OK\r\n{date}Connection: close\r\nContent-Length: 1\r\n\r\nx", false},
      {"handler's framing is replaced", 200, {{"Content-Length", "99"}, {"transfer-encoding", "chunked"}}, "ab",
       "GET", 11, true, "HTTP/1.1 200 OK\r\n{date}Content-Length: 2\r\n\r\nab"},
      {"handler's date is kept", 200, {{"Date", "yesterday"}}, "", "GET", 11, true,
       "HTTP/1.1 200 OK\r\nDate: yesterday\r\nContent-Length: 0\r\n\r\n"},
      {"204 has neither length nor body", 204, {}, "dropped", "GET", 11, true, "HTTP/1.1 204 No Content\r\n{date}\r\n"},
      {"304 likewise", 304, {}, "dropped", "GET", 11, true, "HTTP/1.1 304 Not Modified\r\n{date}\r\n"},
      {"1xx likewise", 101, {}, "dropped", "GET", 11, true, "HTTP/1.1 101 Switching Protocols\r\n{date}\r\n"},
      {"unknown status", 299, {}, "b", "GET", 11, true, "HTTP/1.1 299 status code 299\r\n{date}Content-Length: 1\r\n\r\nb"},
      {"redirect", 301, {{"Location", "/a"}}, "", "POST", 11, true,
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /a\r\n{date}Content-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Response res;
    res.status = c.status;
    // Names are added just as the row spells them, so "transfer-encoding" in lower case also
    // checks that framing headers are found without regard to case.
    for (const auto& [name, value] : c.headers) res.headers.add(name, value);
    res.body = c.body;
    auto wire = toWire(res, {.method = c.method, .version = c.version, .keepAlive = c.keepAlive, .now = kNow});
    ASSERT_TRUE(wire);
    std::string want = c.wire;
    // The row with its own Date has no placeholder, and replace would throw if it were given npos,
    // hence the check. The 6 is the length of "{date}".
    if (auto at = want.find("{date}"); at != std::string::npos) want.replace(at, 6, kDate);
    // The whole text is compared, which fixes the order as well: the handler's headers, then Date,
    // then Connection, then Content-Length.
    EXPECT_EQ(serialized(*wire), want);
    EXPECT_EQ(wire->keepAlive, c.keep);
  }
}

// Every status the server answers with goes out with its standard reason
// phrase, never the "status code N" stand-in for ones it does not know.
TEST(ToWire, ReasonPhrases) {
  const std::pair<int, std::string_view> cases[] = {
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {413, "Request Entity Too Large"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {422, "Unprocessable Entity"},
      {423, ""},  // not a status of HTTP itself
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  };
  for (const auto& [status, phrase] : cases) {
    EXPECT_EQ(reasonPhrase(status), phrase) << status;
    Response res;
    res.status = status;
    auto wire = toWire(res, {.method = "GET", .version = 11, .keepAlive = true, .now = kNow});
    ASSERT_TRUE(wire) << status;
    // For 423 the phrase is empty, so the expected line is "HTTP/1.1 423 status code 423". The
    // line break at the end makes sure that nothing follows the phrase.
    const std::string line = "HTTP/1.1 " + std::to_string(status) + " " +
                             (phrase.empty() ? "status code " + std::to_string(status) : std::string(phrase)) + "\r\n";
    EXPECT_TRUE(serialized(*wire).starts_with(line)) << serialized(*wire);
  }
}

// The body is sent from the Response's own bytes, staticBody before body.
TEST(ToWire, BodyPointsIntoTheResponse) {
  // Both bodies are set so that the choice between them shows. Equal data pointers mean that
  // toWire copied nothing, which is why the Response must stay alive and unchanged until the Wire
  // has been sent.
  Response res;
  res.body = "not sent";
  res.staticBody = "bytes that outlive the server";
  auto wire = toWire(res, {.method = "GET", .version = 11, .keepAlive = true, .now = kNow});
  ASSERT_TRUE(wire);
  EXPECT_EQ(wire->body.data(), res.staticBody.data());
  EXPECT_EQ(wire->body.size(), res.staticBody.size());

  // An empty staticBody counts as not set, and body is used again.
  res.staticBody = {};
  wire = toWire(res, {.method = "GET", .version = 11, .keepAlive = true, .now = kNow});
  EXPECT_EQ(wire->body.data(), res.body.data());
}

// The Date text is kept between answers of the same second only.
TEST(ToWire, DateFollowsTheClock) {
  Response res;
  // The order matters: the same second twice, one second on, then back again. The last step would
  // catch a stored Date that is renewed only when the clock moves forward.
  for (std::time_t now : {kNow, kNow, kNow + 1, kNow}) {
    auto wire = toWire(res, {.method = "GET", .version = 11, .keepAlive = true, .now = now});
    ASSERT_TRUE(wire);
    EXPECT_NE(wire->head.find("\r\nDate: " + httpDate(now) + "\r\n"), std::string::npos) << wire->head;
  }
}

TEST(ToWire, StatusesThatCannotBeSent) {
  // A status line holds exactly three digits, so 99 and 1000 lie just outside the range and 100
  // and 999, tried below, are its ends.
  for (int status : {-1, 0, 99, 1000}) {
    Response res;
    res.status = status;
    EXPECT_FALSE(toWire(res, {.method = "GET", .version = 11, .keepAlive = true, .now = kNow})) << status;
  }
  for (int status : {100, 999}) {
    Response res;
    res.status = status;
    EXPECT_TRUE(toWire(res, {.method = "GET", .version = 11, .keepAlive = true, .now = kNow})) << status;
  }
}

// What the server sends on its own for a request it would not read.
TEST(ToWire, PlainTextRejection) {
  Response res;
  writePlainText(res, 431, "431 Request Header Fields Too Large");
  // The method is empty because no request was read. That must not be taken for HEAD: the 35 bytes
  // of text are still sent, and the connection closes after them.
  auto wire = toWire(res, {.method = {}, .version = 11, .keepAlive = false, .now = kNow});
  ASSERT_TRUE(wire);
  EXPECT_EQ(serialized(*wire),
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n" +
                std::string(kDate) +
                "Connection: close\r\nContent-Length: 35\r\n\r\n431 Request Header Fields Too Large");
}

}  // namespace
}  // namespace corvane::http
