#include "web/static.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::web {
namespace {

constexpr std::string_view kIndexPage = "/index.html";

struct ByExtension {
  std::string_view ext;
  std::string_view type;
};

constexpr ByExtension kTypes[] = {
    {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},    {".woff2", "font/woff2"},
    {".woff", "font/woff"},                 {".svg", "image/svg+xml"},
    {".png", "image/png"},                  {".ico", "image/x-icon"},
    {".json", "application/json"},          {".txt", "text/plain; charset=utf-8"},
};

std::string_view contentType(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
    return "application/octet-stream";
  std::string ext(path.substr(dot));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& t : kTypes)
    if (t.ext == ext) return t.type;
  return "application/octet-stream";
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; false for a malformed escape.
bool unescape(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    const int hi = hexValue(s[i + 1]);
    const int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// path.Clean for an absolute path: no empty, "." or ".." segments, no
// trailing slash except for the root.
std::string clean(std::string_view p) {
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  while (i <= p.size()) {
    auto slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view seg = p.substr(i, slash - i);
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    i = slash + 1;
  }
  std::string out;
  for (std::string_view seg : kept) {
    out += '/';
    out += seg;
  }
  return out.empty() ? "/" : out;
}

std::string_view baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

void notFound(http::Response& w) {
  w.headers.erase("Content-Length");
  w.headers.set("Content-Type", "text/plain; charset=utf-8");
  w.headers.set("X-Content-Type-Options", "nosniff");
  w.status = 404;
  w.body = "404 page not found\n";
}

void textError(http::Response& w, int status, std::string_view message) {
  notFound(w);
  w.status = status;
  w.body = std::string(message) + "\n";
}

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

void serveContent(const http::Request& r, http::Response& w, std::string_view path, std::string_view data) {
  const auto size = static_cast<std::uint64_t>(data.size());
  w.headers.set("Content-Type", contentType(path));
  w.headers.set("Accept-Ranges", "bytes");
  std::string_view range = r.headers.get("Range");
  // Without a modification time or entity tag no If-Range validator can match.
  if (r.headers.has("If-Range")) range = {};
  if (!range.empty()) {
    std::vector<ByteRange> ranges;
    switch (parseRanges(range, size, ranges)) {
      case RangeError::invalid:
        return textError(w, 416, "invalid range");
      case RangeError::noOverlap:
        w.headers.set("Content-Range", "bytes */" + std::to_string(size));
        return textError(w, 416, "invalid range: failed to overlap");
      case RangeError::none:
        break;
    }
    // One range is answered in part; several, or none left, with the whole file.
    if (ranges.size() == 1) {
      const ByteRange& br = ranges.front();
      w.status = 206;
      w.headers.set("Content-Range", "bytes " + std::to_string(br.start) + "-" +
                                         std::to_string(br.start + br.length - 1) + "/" + std::to_string(size));
      w.headers.set("Content-Length", std::to_string(br.length));
      w.staticBody = data.substr(br.start, br.length);
      return;
    }
  }
  w.status = 200;
  w.headers.set("Content-Length", std::to_string(size));
  w.staticBody = data;
}

class FileServer {
 public:
  explicit FileServer(std::span<const EmbeddedFile> files) : files_(files.begin(), files.end()) {
    std::ranges::sort(files_, {}, &EmbeddedFile::path);
  }

  void operator()(const http::Request& r, http::Response& w) const {
    std::string upath = "/";
    if (!unescape(r.path(), upath)) return notFound(w);
    if (!upath.starts_with('/')) upath.insert(0, 1, '/');

    if (upath.ends_with(kIndexPage)) return localRedirect(r, w, "./");

    const std::string name = clean(upath);
    if (name == "/") return serve(r, w, kIndexPage);
    const EmbeddedFile* file = find(name);
    if (!file) return notFound(w);  // also directories: no listings
    if (upath.back() == '/') return localRedirect(r, w, "../" + std::string(baseName(upath)));
    serveContent(r, w, file->path, file->data);
  }

 private:
  const EmbeddedFile* find(std::string_view path) const {
    auto it = std::ranges::lower_bound(files_, path, {}, &EmbeddedFile::path);
    return it != files_.end() && it->path == path ? &*it : nullptr;
  }

  void serve(const http::Request& r, http::Response& w, std::string_view path) const {
    const EmbeddedFile* file = find(path);
    if (!file) return notFound(w);
    serveContent(r, w, file->path, file->data);
  }

  std::vector<EmbeddedFile> files_;
};

}  // namespace

http::Handler makeFileServer(std::span<const EmbeddedFile> files) {
  return [server = std::make_shared<const FileServer>(files)](const http::Request& r, http::Response& w) {
    (*server)(r, w);
  };
}

http::Handler Handler() { return makeFileServer(embeddedFiles()); }

}  // namespace corvane::web
