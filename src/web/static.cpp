#include "web/static.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/url.hpp"
#include "http/encoding.hpp"
#include "web/coding.hpp"

namespace corvane::web {
namespace {

constexpr std::string_view kIndexPage = "/index.html";

// path.Clean for an absolute path: cleanPath without the trailing slash,
// except for the root.
std::string clean(std::string_view p) {
  std::string out = cleanPath(p);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string_view baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

void notFound(http::Response& w) { http::writeTextError(w, 404, "404 page not found"); }

void localRedirect(const http::Request& r, http::Response& w, std::string location) {
  if (!r.query().empty()) {
    location += '?';
    location += r.query();
  }
  w.headers.set("Location", location);
  w.status = 301;
  w.body.clear();
}

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// Whitespace trimming as textproto.TrimString: spaces and tabs.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

enum class RangeError { none, invalid, noOverlap };

// The byte ranges of a Range header, clipped to the file: a start beyond the
// end is left out, and only when every range is left out nothing overlaps.
RangeError parseRanges(std::string_view header, std::uint64_t size, std::vector<ByteRange>& out) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return RangeError::invalid;
  header.remove_prefix(kUnit.size());
  bool noOverlap = false;
  while (true) {
    const auto comma = header.find(',');
    std::string_view spec = trim(header.substr(0, comma));
    if (!spec.empty()) {
      const auto dash = spec.find('-');
      if (dash == std::string_view::npos) return RangeError::invalid;
      const std::string_view first = trim(spec.substr(0, dash));
      const std::string_view last = trim(spec.substr(dash + 1));
      if (first.empty()) {
        auto n = number(last);
        if (!n) return RangeError::invalid;
        // A suffix of no bytes selects nothing.
        if (*n == 0) {
          noOverlap = true;
        } else {
          const std::uint64_t len = std::min(*n, size);
          out.push_back({size - len, len});
        }
      } else {
        auto start = number(first);
        if (!start) return RangeError::invalid;
        if (*start >= size) {
          noOverlap = true;
        } else if (last.empty()) {
          out.push_back({*start, size - *start});
        } else {
          auto end = number(last);
          if (!end || *start > *end) return RangeError::invalid;
          const std::uint64_t e = std::min(*end, size - 1);
          out.push_back({*start, e - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (noOverlap && out.empty()) return RangeError::noOverlap;
  return RangeError::none;
}

// A console file in every form it is sent in, as the build compressed it,
// and named by a strong entity tag per form.
struct Entry {
  std::string_view path;
  std::string_view data;
  std::string_view type;  // Content-Type, by the path's extension
  // Quoted entity tags of the three forms; the coded ones add "-gz" or "-br".
  std::string etag, gzipTag, brTag;
  std::string_view gzip, br;  // empty when not worth sending
  bool coded() const { return !gzip.empty() || !br.empty(); }
};

std::string quoted(std::string_view tag, std::string_view suffix) {
  std::string out;
  out.reserve(tag.size() + suffix.size() + 2);
  out += '"';
  out += tag;
  out += suffix;
  out += '"';
  return out;
}

// If-None-Match compares weakly: a W/ prefix on either side is ignored.
bool noneMatch(std::string_view header, std::string_view etag) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view tag = trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    if (tag == "*") return true;
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == etag) return true;
  }
  return false;
}

void serveContent(const http::Request& r, http::Response& w, const Entry& file) {
  const std::string_view data = file.data;
  const auto size = static_cast<std::uint64_t>(data.size());
  w.headers.set("Content-Type", file.type);
  w.headers.set("Accept-Ranges", "bytes");
  // Cached, but asked about again on every use: a reload costs a 304.
  w.headers.set("Cache-Control", "no-cache");
  if (file.coded()) w.headers.set("Vary", "Accept-Encoding");
  const std::string& identityTag = file.etag;
  std::string_view range = r.headers.get("Range");
  // A range is honoured only against the file it was taken from.
  if (r.headers.has("If-Range") && r.headers.get("If-Range") != identityTag) range = {};
  if (!range.empty()) {
    std::vector<ByteRange> ranges;
    switch (parseRanges(range, size, ranges)) {
      case RangeError::invalid:
        return http::writeTextError(w, 416, "invalid range");
      case RangeError::noOverlap:
        w.headers.set("Content-Range", "bytes */" + std::to_string(size));
        return http::writeTextError(w, 416, "invalid range: failed to overlap");
      case RangeError::none:
        break;
    }
    // One range is answered in part, from the plain file; several, or none
    // left, with the whole file.
    if (ranges.size() == 1) {
      const ByteRange& br = ranges.front();
      w.status = 206;
      w.headers.set("ETag", identityTag);
      w.headers.set("Content-Range", "bytes " + std::to_string(br.start) + "-" +
                                         std::to_string(br.start + br.length - 1) + "/" + std::to_string(size));
      w.headers.set("Content-Length", std::to_string(br.length));
      w.staticBody = data.substr(br.start, br.length);
      return;
    }
  }
  std::string_view body = data;
  std::string_view etag = identityTag;
  if (file.coded()) {
    const http::Coding coding =
        http::acceptedCodings(r.headers.get("Accept-Encoding")).choose(!file.gzip.empty(), !file.br.empty());
    if (coding == http::Coding::gzip) {
      body = file.gzip;
      etag = file.gzipTag;
    } else if (coding == http::Coding::br) {
      body = file.br;
      etag = file.brTag;
    }
    if (coding != http::Coding::identity) w.headers.set("Content-Encoding", http::codingName(coding));
  }
  w.headers.set("ETag", etag);
  if ((r.method == "GET" || r.method == "HEAD") && noneMatch(r.headers.get("If-None-Match"), etag)) {
    w.status = 304;
    w.headers.erase("Content-Type");
    w.headers.erase("Content-Encoding");
    w.body.clear();
    return;
  }
  w.status = 200;
  w.headers.set("Content-Length", std::to_string(body.size()));
  w.staticBody = body;
}

class FileServer {
 public:
  explicit FileServer(std::span<const EmbeddedFile> files) {
    entries_.reserve(files.size());
    for (const EmbeddedFile& f : files) {
      Entry e;
      e.path = f.path;
      e.data = f.data;
      e.type = contentType(f.path);
      // The build tags the console's files, so start-up need not read them.
      const std::string tag = f.etag.empty() ? entityTag(f.data) : std::string(f.etag);
      e.etag = quoted(tag, "");
      e.gzipTag = quoted(tag, "-gz");
      e.brTag = quoted(tag, "-br");
      e.gzip = f.gzip;
      e.br = f.br;
      entries_.push_back(std::move(e));
    }
    std::ranges::sort(entries_, {}, &Entry::path);
  }

  void operator()(const http::Request& r, http::Response& w) const {
    auto unescaped = unescapePath(r.path());
    if (!unescaped) return notFound(w);
    std::string& upath = *unescaped;
    if (!upath.starts_with('/')) upath.insert(0, 1, '/');

    if (upath.ends_with(kIndexPage)) return localRedirect(r, w, "./");

    const std::string name = clean(upath);
    if (name == "/") return serve(r, w, kIndexPage);
    const Entry* file = find(name);
    if (!file) return notFound(w);  // also directories: no listings
    if (upath.back() == '/') return localRedirect(r, w, "../" + std::string(baseName(upath)));
    serveContent(r, w, *file);
  }

 private:
  const Entry* find(std::string_view path) const {
    auto it = std::ranges::lower_bound(entries_, path, {}, &Entry::path);
    return it != entries_.end() && it->path == path ? &*it : nullptr;
  }

  void serve(const http::Request& r, http::Response& w, std::string_view path) const {
    const Entry* file = find(path);
    if (!file) return notFound(w);
    serveContent(r, w, *file);
  }

  std::vector<Entry> entries_;
};

}  // namespace

http::Handler makeFileServer(std::span<const EmbeddedFile> files) {
  return [server = std::make_shared<const FileServer>(files)](const http::Request& r, http::Response& w) {
    (*server)(r, w);
  };
}

http::Handler Handler() { return makeFileServer(embeddedFiles()); }

}  // namespace corvane::web
