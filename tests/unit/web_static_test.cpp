/*
 * Drives the static file handler with hand-made requests and checks status, headers and body. Most
 * tests build a handler over a small table of files, either bare or with compressed forms and tags
 * made by the same code as the build's; the last two use the files embedded in the program.
 * Requests go straight into the handler without a server, so what is seen is its own answer. The
 * tables and the strings behind them have to outlive the handlers, whose answers point into them.
 */
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "precompress/forms.hpp"
#include "support/decompress.hpp"
#include "web/coding.hpp"
#include "web/static.hpp"

namespace corvane::web {
namespace {

using test::gunzip;
using test::unbrotli;

// These entries have only a path and content, with no compressed forms or tag.
// AnswersPointIntoTheFiles takes the style sheet by its index, 3, so the order matters. The file
// below /fonts/sub makes that path a directory, which must not be served.
constexpr std::array<EmbeddedFile, 5> kFiles{{
    {"/app.js", "console.log(1);"},
    {"/fonts/jb.woff2", "wOF2data"},
    {"/index.html", "<!doctype html>"},
    {"/style.css", "0123456789"},
    {"/fonts/sub/x.txt", "x"},
}};

// Runs one request through the handler. An empty range means no Range header at all, which is not
// the same as an empty one.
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

// The wording and headers of a 404 are the same for whatever was asked, so the answer does not
// tell a directory from an unknown path.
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
  // %61 is the letter a, so escapes are decoded before the lookup, and a query plays no part in
  // it.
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
    // Clients have no date to revalidate with; the entity tag serves for that.
    EXPECT_FALSE(w.headers.has("Last-Modified")) << s.target;
  }

  // Locations are relative, so they also hold behind a path prefix. From /app.js/ the target
  // ../app.js leads to /app.js. Any path ending in /index.html is sent to its directory without a
  // check that it exists, and the query is carried along.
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

  // Lookups are exact and case-sensitive: a longer name, a directory with or without its slash and
  // a broken escape all end here.
  for (const char* target : {"/static/app.js", "/api/vlans", "/api/nothing", "/fonts", "/fonts/", "/fonts/sub",
                             "/nothing", "/app.js.map", "/%zz", "/app.jsx", "/APP.JS"})
    expectNotFound(get(h, target), target);
}

TEST(StaticHandler, MethodIsNotLookedAt) {
  const auto h = makeFileServer(kFiles);
  // HEAD gets the content as well, so the handler itself does not leave out the body.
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
    // Empty where the header must be absent.
    const char* contentRange;
  };
  // Ends past the file are clamped: 5-100 becomes 5-9, and the last 30 bytes of 10 are all of
  // them, still as a 206. A well-formed range that overlaps nothing gets a 416 with the size in
  // Content-Range, so the client can ask again. A malformed one, such as 3-2, gets a 416 without
  // it.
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

  // Built by hand because get() can set no header but Range.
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
  // Compares addresses, not text: equal bytes in a copy would fail here.
  EXPECT_EQ(get(h, "/style.css").staticBody.data(), css.data());
  // A range only moves the start of the view, here by 2 bytes.
  EXPECT_EQ(get(h, "/style.css", "bytes=2-").staticBody.data(), css.data() + 2);
  EXPECT_EQ(get(h, "/style.css").body, "");
}

// Makes content that compresses very well, from n copies of the unit.
std::string repeated(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// 29 bytes 100 times, 2900 in all. The constants from here to kCodedFiles are initialised from top
// to bottom and each step uses earlier ones, so their order must stay.
const std::string kBigCss = repeated(".grid{display:grid;gap:1rem}\n", 100);
// These 2400 bytes would shrink easily, so if the font is served plain, that is due to its type
// and not to its content.
const std::string kBigFont = repeated("wOF2", 600);
// As the build makes them; app.js comes untagged, as a test's files may.
const precompress::Forms kCssForms = *precompress::makeForms("/style.css", kBigCss);
const precompress::Forms kFontForms = *precompress::makeForms("/fonts/big.woff2", kBigFont);
const std::array<EmbeddedFile, 3> kCodedFiles{{
    {"/style.css", kBigCss, kCssForms.gzip, kCssForms.br, kCssForms.etag},
    {"/fonts/big.woff2", kBigFont, kFontForms.gzip, kFontForms.br, kFontForms.etag},
    {"/app.js", "console.log(1);"},
}};

// Like get(), but for any headers. Empty values are sent too, so an empty Accept-Encoding reaches
// the handler as a present header.
http::Response getWith(const http::Handler& h, std::string target,
                       std::initializer_list<std::pair<const char*, const char*>> headers,
                       std::string method = "GET") {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  for (const auto& [name, value] : headers) r.headers.set(name, value);
  http::Response w;
  h(r, w);
  return w;
}

TEST(StaticHandler, CompressedForms) {
  const auto h = makeFileServer(kCodedFiles);
  struct Case {
    const char* accept;
    const char* coding;  // "" for the plain file
  };
  // br is chosen over gzip although the client lists it last, and q=0 rules a coding out.
  const Case cases[] = {
      {"", ""}, {"gzip", "gzip"}, {"gzip, deflate, br", "br"}, {"br;q=0, gzip", "gzip"}, {"gzip;q=0", ""},
  };
  // Collects the tags of ten answers, five cases with two methods each. They must fall together
  // into three: plain, gzip and br.
  std::set<std::string> tags;
  for (const auto& c : cases) {
    for (const char* method : {"GET", "HEAD"}) {
      auto w = getWith(h, "/style.css", {{"Accept-Encoding", c.accept}}, method);
      EXPECT_EQ(w.status, 200) << c.accept;
      // Needed on the plain answer too. Without it a cache could hand the plain file to clients
      // that take br, or a coded form to one that takes none.
      EXPECT_EQ(w.headers.get("Vary"), "Accept-Encoding") << c.accept;
      EXPECT_EQ(w.headers.get("Content-Encoding"), c.coding) << c.accept;
      EXPECT_EQ(w.headers.get("Content-Type"), "text/css; charset=utf-8") << c.accept;
      EXPECT_EQ(w.headers.get("Content-Length"), std::to_string(w.content().size())) << c.accept;
      const std::string coding = c.coding;
      const std::string plain = coding == "gzip" ? gunzip(w.content())
                                : coding == "br" ? unbrotli(w.content())
                                                 : std::string(w.content());
      EXPECT_EQ(plain, kBigCss) << c.accept;
      if (!coding.empty()) {
        // A quarter of the file is 725 bytes. The bound shows that the coded form was really sent,
        // not just labelled.
        EXPECT_LT(w.content().size(), kBigCss.size() / 4) << c.accept;
      }
      tags.insert(std::string(w.headers.get("ETag")));
    }
  }
  // One strong tag per form, stable across requests.
  EXPECT_EQ(tags.size(), 3u);
  for (const auto& t : tags) EXPECT_TRUE(t.starts_with('"') && t.ends_with('"')) << t;

  // Already compressed, and too small to gain: plain, and not varying.
  for (const char* target : {"/fonts/big.woff2", "/app.js"}) {
    auto w = getWith(h, target, {{"Accept-Encoding", "gzip, br"}});
    EXPECT_EQ(w.status, 200) << target;
    EXPECT_FALSE(w.headers.has("Content-Encoding")) << target;
    // There is only one form, so a Vary header would split caches for nothing.
    EXPECT_FALSE(w.headers.has("Vary")) << target;
    // app.js has no tag in the table, so this one is computed by the server.
    EXPECT_TRUE(w.headers.has("ETag")) << target;
  }
  // A range is cut from the plain file whatever the client takes.
  auto part = getWith(h, "/style.css", {{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-4"}});
  // Offsets 0 to 4 are five bytes of the plain file. Cut from the gzip form they would be useless
  // to a client that has the plain one.
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.content(), kBigCss.substr(0, 5));
  EXPECT_FALSE(part.headers.has("Content-Encoding"));
}

TEST(StaticHandler, EntityTagsAndConditionalRequests) {
  const auto h = makeFileServer(kCodedFiles);
  // Copied into a string, because the response it is read from is gone at the end of the
  // statement.
  const std::string plainTag(getWith(h, "/style.css", {}).headers.get("ETag"));
  const std::string gzipTag(getWith(h, "/style.css", {{"Accept-Encoding", "gzip"}}).headers.get("ETag"));
  // Two forms with one tag would let a client keep the bytes of one under the headers of the
  // other.
  ASSERT_NE(plainTag, gzipTag);

  struct Case {
    const char* label;
    std::string ifNoneMatch;
    const char* accept;
    const char* method;
    int status;
  };
  // If-None-Match is compared weakly, so a W/ prefix makes no difference, and one match in a list
  // or a star is enough. The tag has to be that of the form the request would get: the plain tag
  // does not match when gzip is accepted. Without its quotes a tag is no tag, and with POST the
  // header is ignored.
  const Case cases[] = {
      {"same tag", plainTag, "", "GET", 304},
      {"same tag, HEAD", plainTag, "", "HEAD", 304},
      {"weak form of it", "W/" + plainTag, "", "GET", 304},
      {"among others", "\"x\", " + gzipTag + " , \"y\"", "gzip", "GET", 304},
      {"any", "*", "gzip", "GET", 304},
      {"the plain tag for the gzip form", plainTag, "gzip", "GET", 200},
      {"another tag", "\"0000\"", "", "GET", 200},
      {"unquoted", plainTag.substr(1, plainTag.size() - 2), "", "GET", 200},
      {"not GET or HEAD", plainTag, "", "POST", 200},
  };
  for (const auto& c : cases) {
    auto w = getWith(h, "/style.css",
                     {{"If-None-Match", c.ifNoneMatch.c_str()}, {"Accept-Encoding", c.accept}}, c.method);
    EXPECT_EQ(w.status, c.status) << c.label;
    EXPECT_FALSE(w.headers.get("ETag").empty()) << c.label;
    // A 304 has no content and so no coding, but it keeps ETag and Vary, which a cache needs to
    // update its stored answer.
    if (c.status == 304) {
      EXPECT_EQ(w.content(), "") << c.label;
      EXPECT_FALSE(w.headers.has("Content-Encoding")) << c.label;
      EXPECT_EQ(w.headers.get("Vary"), "Accept-Encoding") << c.label;
    } else {
      EXPECT_FALSE(w.content().empty()) << c.label;
    }
  }

  // The tag follows the content, and one computed by the server is the one
  // the build gives.
  EXPECT_EQ(plainTag, "\"" + kCssForms.etag + "\"");
  const std::string changedCss = kBigCss + "a{}";
  // One style sheet with three more bytes and no tag of its own, so the server has to derive a new
  // one.
  const std::array<EmbeddedFile, 1> changed{{{"/style.css", changedCss}}};
  EXPECT_NE(getWith(makeFileServer(changed), "/style.css", {}).headers.get("ETag"), plainTag);
  // The same bytes as in kCodedFiles but untagged: the computed tag must equal the given one, or
  // clients would lose their cached copy when moving between the two.
  const std::array<EmbeddedFile, 1> untagged{{{"/style.css", kBigCss}}};
  EXPECT_EQ(getWith(makeFileServer(untagged), "/style.css", {}).headers.get("ETag"), plainTag);
  // A second handler over the same table agrees, so a tag depends on the content and not on the
  // handler, and it survives a restart.
  EXPECT_EQ(getWith(makeFileServer(kCodedFiles), "/style.css", {}).headers.get("ETag"), plainTag);

  // If-Range with the file's tag keeps the range; any other gives the file.
  EXPECT_EQ(getWith(h, "/style.css", {{"Range", "bytes=0-1"}, {"If-Range", plainTag.c_str()}}).status, 206);
  // Ranges come from the plain file, so the gzip tag cannot vouch for them and the whole file is
  // sent.
  EXPECT_EQ(getWith(h, "/style.css", {{"Range", "bytes=0-1"}, {"If-Range", gzipTag.c_str()}}).status, 200);
}

// Reads a console file from the source tree as raw bytes. A file that cannot be opened gives an
// empty string, which the caller has to reject, or it would compare against nothing.
std::string sourceFile(const std::string& path) {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/src/web/static" + path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program serves the console as it is in the tree, byte for byte, with
// the type a browser needs to run it.
TEST(StaticHandler, EmbeddedConsoleFiles) {
  const auto h = Handler();
  struct Case {
    const char* target;
    const char* file;
    const char* type;
  };
  for (const Case& c : {Case{"/", "/index.html", "text/html; charset=utf-8"},
                        Case{"/app.js", "/app.js", "text/javascript; charset=utf-8"},
                        Case{"/style.css", "/style.css", "text/css; charset=utf-8"}}) {
    SCOPED_TRACE(c.target);
    const std::string want = sourceFile(c.file);
    ASSERT_FALSE(want.empty());
    auto w = get(h, c.target);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.headers.get("Content-Type"), c.type);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not two whole files.
    EXPECT_TRUE(w.content() == want) << "served " << w.content().size() << " bytes, the tree has "
                                     << want.size();
  }
  EXPECT_TRUE(get(h, "/").content().starts_with("<!DOCTYPE html>"));
  // The script's address is relative, so the page also works below a path prefix.
  EXPECT_NE(get(h, "/").content().find(R"(<script type="module" src="app.js">)"), std::string::npos);
}

// The build compressed and tagged every console file, and the server sends
// exactly those bytes: each form decodes to the file, and each tag is the
// content's.
TEST(StaticHandler, EmbeddedFilesComeCompressedAndTagged) {
  const auto h = Handler();
  int coded = 0;
  for (const EmbeddedFile& f : embeddedFiles()) {
    const std::string path(f.path);
    // Computed afresh from the content, so a tag left over from an earlier build would be noticed.
    const std::string tag = web::entityTag(f.data);
    EXPECT_EQ(f.etag, tag) << path;
    // The build and this test ask the same rule, by path and size. Both coded forms must be there
    // if it says yes and both missing if it says no.
    const bool worth = worthCoding(f.path, f.data.size());
    EXPECT_EQ(!f.gzip.empty(), worth) << path;
    EXPECT_EQ(!f.br.empty(), worth) << path;
    // /index.html itself only answers with a redirect; its content is served at /.
    const std::string target = path == "/index.html" ? "/" : path;
    struct Form {
      const char* accept;
      std::string_view bytes;
      // Goes inside the quotes after the content's tag, so the three forms share a stem and still
      // differ.
      std::string suffix;
    };
    const Form forms[] = {{"identity", f.data, ""}, {"gzip", f.gzip, "-gz"}, {"br, gzip", f.br, "-br"}};
    for (const Form& form : forms) {
      // A file not worth coding has no such form to compare. The plain form has no suffix and is
      // checked even for an empty file.
      if (form.bytes.empty() && !form.suffix.empty()) continue;
      auto w = getWith(h, target, {{"Accept-Encoding", form.accept}});
      EXPECT_EQ(w.status, 200) << path << " " << form.accept;
      // The same address means the embedded bytes themselves are sent, neither copied nor
      // compressed again.
      EXPECT_EQ(w.staticBody.data(), form.bytes.data()) << path << " " << form.accept;
      EXPECT_EQ(w.content().size(), form.bytes.size()) << path << " " << form.accept;
      EXPECT_EQ(w.headers.get("ETag"), "\"" + tag + form.suffix + "\"") << path << " " << form.accept;
    }
    if (!worth) continue;
    ++coded;
    EXPECT_EQ(gunzip(f.gzip), f.data) << path;
    EXPECT_EQ(unbrotli(f.br), f.data) << path;
    // br is preferred when a client takes both, which pays only as long as it is the smaller one.
    EXPECT_LT(f.br.size(), f.gzip.size()) << path;
  }
  // Keeps the test from passing on an empty or nearly empty list, where the loop would check next
  // to nothing.
  EXPECT_GT(coded, 10);
}

}  // namespace
}  // namespace corvane::web
