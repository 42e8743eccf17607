#include "api/router.hpp"

#include <algorithm>
#include <set>

namespace corvane::api {

std::string_view PathValues::get(std::string_view name) const {
  for (const auto& [k, v] : values_)
    if (k == name) return v;
  return {};
}

void PathValues::set(std::string_view name, std::string value) {
  values_.emplace_back(std::string(name), std::move(value));
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string_view> splitSegments(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

bool methodMatches(std::string_view pattern, std::string_view method) {
  return pattern.empty() || pattern == method || (pattern == "GET" && method == "HEAD");
}

}  // namespace

std::optional<std::string> unescapePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]);
    const int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> kept;
  for (std::string_view seg : splitSegments(p)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  out.reserve(p.size() + 1);
  for (std::string_view seg : kept) {
    out += '/';
    out += seg;
  }
  if (out.empty()) return "/";
  if (p.back() == '/') out += '/';
  return out;
}

namespace {

// Literal segments compare with the decoded segment, so an escaped slash
// stays inside its segment; a malformed escape is compared as sent.
std::vector<std::string> decodedSegments(std::string_view clean) {
  std::vector<std::string> segs;
  for (std::string_view s : splitSegments(clean)) {
    auto decoded = unescapePath(s);
    segs.push_back(decoded ? std::move(*decoded) : std::string(s));
  }
  return segs;
}

}  // namespace

void writeTextError(http::Response& w, int status, std::string_view message) {
  w.headers.erase("Content-Length");
  w.headers.set("Content-Type", "text/plain; charset=utf-8");
  w.headers.set("X-Content-Type-Options", "nosniff");
  w.status = status;
  w.body = std::string(message) + "\n";
}

void Router::handle(std::string_view pattern, RouteHandler handler, Blocking blocking) {
  Route route;
  route.blocking = blocking;
  if (auto space = pattern.find(' '); space != std::string_view::npos) {
    route.method = pattern.substr(0, space);
    pattern.remove_prefix(space + 1);
  }
  std::vector<std::string_view> segs = splitSegments(pattern);
  if (segs.back().empty()) {
    route.prefix = true;
    segs.pop_back();
  }
  for (std::string_view s : segs) {
    Segment seg;
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
      seg.wildcard = true;
      s = s.substr(1, s.size() - 2);
    }
    seg.text = s;
    route.segments.push_back(std::move(seg));
  }
  route.handler = std::move(handler);
  routes_.push_back(std::move(route));
}

void Router::handle(std::string_view pattern, http::Handler handler, Blocking blocking) {
  handle(pattern,
         RouteHandler([h = std::move(handler)](const http::Request& r, http::Response& w, const PathValues&) {
           h(r, w);
         }),
         blocking);
}

bool Router::matchPath(const Route& route, const std::vector<std::string>& segs, PathValues* values) const {
  const std::size_t n = route.segments.size();
  // A prefix pattern needs at least one more (possibly empty) segment.
  if (route.prefix ? segs.size() <= n : segs.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const Segment& p = route.segments[i];
    if (p.wildcard) {
      if (segs[i].empty()) return false;
      if (values) values->set(p.text, segs[i]);
    } else if (p.text != segs[i]) {
      return false;
    }
  }
  return true;
}

// Literal segments beat wildcards at the first place they differ, an exact
// pattern beats a prefix, a longer prefix a shorter one, and a method a
// pattern for every method.
bool Router::moreSpecific(const Route& a, const Route& b) {
  const std::size_t n = std::min(a.segments.size(), b.segments.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a.segments[i].wildcard != b.segments[i].wildcard) return !a.segments[i].wildcard;
  }
  if (a.prefix != b.prefix) return !a.prefix;
  if (a.segments.size() != b.segments.size()) return a.segments.size() > b.segments.size();
  return !a.method.empty() && b.method.empty();
}

const Router::Route* Router::match(std::string_view method, const std::vector<std::string>& segs) const {
  const Route* best = nullptr;
  for (const Route& route : routes_) {
    if (!methodMatches(route.method, method) || !matchPath(route, segs, nullptr)) continue;
    if (!best || moreSpecific(route, *best)) best = &route;
  }
  return best;
}

bool Router::mayBlock(const http::Request& r) const {
  if (!r.target.starts_with('/')) return true;  // rare: the slower way is as right
  const std::string_view escaped = r.path();
  const std::string clean = cleanPath(escaped);
  if (clean != escaped) return false;  // a redirect
  const Route* route = match(r.method, decodedSegments(clean));
  return route && route->blocking == Blocking::may;
}

void Router::serve(const http::Request& r, http::Response& w) const {
  if (!r.target.starts_with('/')) {
    // The absolute form (a proxy-style "http://host/path") names its path
    // after the authority; "*" and anything else name no path at all.
    const auto scheme = r.target.find("://");
    if (r.target == "*" || scheme == std::string::npos) {
      w.status = 400;
      w.body.clear();
      return;
    }
    const auto start = r.target.find_first_of("/?", scheme + 3);
    http::Request inner = r;
    inner.target = start == std::string::npos ? "/" : r.target.substr(start);
    if (inner.target.starts_with('?')) inner.target.insert(0, 1, '/');
    return serve(inner, w);
  }
  const std::string_view escaped = r.path();
  const std::string clean = cleanPath(escaped);
  if (clean != escaped) {
    std::string location = clean;
    if (!r.query().empty()) {
      location += '?';
      location += r.query();
    }
    w.headers.set("Location", location);
    if (r.method == "GET" || r.method == "HEAD") w.headers.set("Content-Type", "text/html; charset=utf-8");
    w.status = 301;
    w.body = r.method == "GET" ? "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n" : "";
    return;
  }

  const std::vector<std::string> segs = decodedSegments(clean);
  if (const Route* best = match(r.method, segs)) {
    PathValues values;
    matchPath(*best, segs, &values);
    best->handler(r, w, values);
    return;
  }

  std::set<std::string> allowed;
  for (const Route& route : routes_)
    if (matchPath(route, segs, nullptr)) allowed.insert(route.method);
  if (allowed.empty()) {
    writeTextError(w, 404, "404 page not found");
    return;
  }
  if (allowed.contains("GET")) allowed.insert("HEAD");
  std::string allow;
  for (const std::string& m : allowed) {
    if (!allow.empty()) allow += ", ";
    allow += m;
  }
  w.headers.set("Allow", allow);
  writeTextError(w, 405, "Method Not Allowed");
}

void serveFrontDoor(const Router& mux, const http::Request& r, http::Response& w) {
  w.headers.set("Access-Control-Allow-Origin", "*");
  w.headers.set("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS, PUT");
  w.headers.set("Access-Control-Allow-Headers", "Content-Type, Authorization");
  if (r.method == "OPTIONS") {
    w.status = 200;
    w.body.clear();
    return;
  }
  mux.serve(r, w);
}

}  // namespace corvane::api
