#include <array>
#include <string>

#include <gtest/gtest.h>

#include "web/static.hpp"

namespace corvane::web {
namespace {

constexpr std::array<EmbeddedFile, 5> kFiles{{
    {"/app.js", "console.log(1);"},
    {"/fonts/jb.woff2", "wOF2data"},
    {"/index.html", "<!doctype html>"},
    {"/style.css", "0123456789"},
    {"/fonts/sub/x.txt", "x"},
}};

http::Response get(const http::Handler& h, std::string target, std::string range = "",
                   std::string method = "GET") {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  if (!range.empty()) r.headers.set("Range", range);
  http::Response w;
  h(r, w);
  return w;
}

void expectNotFound(const http::Response& w, const std::string& what) {
  EXPECT_EQ(w.status, 404) << what;
  EXPECT_EQ(w.content(), "404 page not found\n") << what;
  EXPECT_EQ(w.headers.get("Content-Type"), "text/plain; charset=utf-8") << what;
  EXPECT_EQ(w.headers.get("X-Content-Type-Options"), "nosniff") << what;
}

TEST(StaticHandler, Paths) {
  const auto h = makeFileServer(kFiles);
  struct Served {
    const char* target;
    const char* body;
    const char* type;
  };
  const Served served[] = {
      {"/", "<!doctype html>", "text/html; charset=utf-8"},
      {"/app.js", "console.log(1);", "text/javascript; charset=utf-8"},
      {"/style.css", "0123456789", "text/css; charset=utf-8"},
      {"/fonts/jb.woff2", "wOF2data", "font/woff2"},
      {"/%61pp.js", "console.log(1);", "text/javascript; charset=utf-8"},
      {"/style.css?v=2", "0123456789", "text/css; charset=utf-8"},
  };
  for (const auto& s : served) {
    auto w = get(h, s.target);
    EXPECT_EQ(w.status, 200) << s.target;
    EXPECT_EQ(w.content(), s.body) << s.target;
    EXPECT_EQ(w.headers.get("Content-Type"), s.type) << s.target;
    EXPECT_EQ(w.headers.get("Content-Length"), std::to_string(w.content().size())) << s.target;
    EXPECT_EQ(w.headers.get("Accept-Ranges"), "bytes") << s.target;
    EXPECT_FALSE(w.headers.has("Last-Modified")) << s.target;
  }

  const std::pair<const char*, const char*> redirects[] = {
      {"/index.html", "./"},
      {"/fonts/index.html", "./"},
      {"/nothing/index.html", "./"},
      {"/index.html?x=1", "./?x=1"},
      {"/app.js/", "../app.js"},
      {"/fonts/jb.woff2/", "../jb.woff2"},
      {"/style.css/?v=1", "../style.css?v=1"},
  };
  for (const auto& [target, location] : redirects) {
    auto w = get(h, target);
    EXPECT_EQ(w.status, 301) << target;
    EXPECT_EQ(w.headers.get("Location"), location) << target;
    EXPECT_EQ(w.content(), "") << target;
  }

  for (const char* target : {"/static/app.js", "/api/vlans", "/api/nothing", "/fonts", "/fonts/", "/fonts/sub",
                             "/nothing", "/app.js.map", "/%zz", "/app.jsx", "/APP.JS"})
    expectNotFound(get(h, target), target);
}

TEST(StaticHandler, MethodIsNotLookedAt) {
  const auto h = makeFileServer(kFiles);
  for (const char* method : {"POST", "PUT", "DELETE", "HEAD", "options"}) {
    auto w = get(h, "/app.js", "", method);
    EXPECT_EQ(w.status, 200) << method;
    EXPECT_EQ(w.content(), "console.log(1);") << method;
  }
}

TEST(StaticHandler, ByteRanges) {
  const auto h = makeFileServer(kFiles);  // style.css is "0123456789"
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  };
  const Case cases[] = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=2-", 206, "23456789", "bytes 2-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes= 1-1 ", 206, "1", "bytes 1-1/10"},
      {"bytes=9-9", 206, "9", "bytes 9-9/10"},
      {"bytes=20-30,1-2", 206, "12", "bytes 1-2/10"},  // the one that overlaps
      {"bytes=0-1,4-5", 200, "0123456789", ""},        // several: the whole file
      {"bytes=10-", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=10-20", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=-0", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=3-2", 416, "invalid range\n", ""},
      {"bytes=x-1", 416, "invalid range\n", ""},
      {"bytes=1", 416, "invalid range\n", ""},
      {"items=0-1", 416, "invalid range\n", ""},
      {"bytes=--1", 416, "invalid range\n", ""},
  };
  for (const auto& c : cases) {
    auto w = get(h, "/style.css", c.range);
    EXPECT_EQ(w.status, c.status) << c.range;
    EXPECT_EQ(w.content(), c.body) << c.range;
    EXPECT_EQ(w.headers.get("Content-Range"), c.contentRange) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(w.headers.get("Content-Length"), std::to_string(w.content().size())) << c.range;
      EXPECT_EQ(w.headers.get("Content-Type"), "text/css; charset=utf-8") << c.range;
    }
  }

  http::Request r;
  r.method = "GET";
  r.target = "/style.css";
  r.headers.set("Range", "bytes=0-1");
  r.headers.set("If-Range", "\"etag\"");  // cannot match: the whole file
  http::Response w;
  h(r, w);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.content(), "0123456789");
}

// Answers point into the files rather than copy them: a copy per request was
// a good part of the cost of serving a console file.
TEST(StaticHandler, AnswersPointIntoTheFiles) {
  const auto h = makeFileServer(kFiles);
  const std::string_view css = kFiles[3].data;
  EXPECT_EQ(get(h, "/style.css").staticBody.data(), css.data());
  EXPECT_EQ(get(h, "/style.css", "bytes=2-").staticBody.data(), css.data() + 2);
  EXPECT_EQ(get(h, "/style.css").body, "");
}

TEST(StaticHandler, EmbeddedConsoleFiles) {
  const auto h = Handler();
  for (const char* target : {"/", "/app.js", "/style.css"}) {
    auto w = get(h, target);
    EXPECT_EQ(w.status, 200) << target;
    EXPECT_FALSE(w.content().empty()) << target;
  }
  EXPECT_NE(get(h, "/").content().find("<"), std::string::npos);
}

}  // namespace
}  // namespace corvane::web
