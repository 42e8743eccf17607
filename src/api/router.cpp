#include "api/router.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "api/access.hpp"
#include "api/answer.hpp"
#include "api/sites.hpp"
#include "common/quote.hpp"
#include "common/url.hpp"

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

// Calls f with each '/'-separated segment of path after its leading '/';
// a trailing slash gives a last, empty segment.
template <class F>
void forEachSegment(std::string_view path, F f) {
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    f(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
}

// Literal segments compare with the decoded segment, so an escaped slash
// stays inside its segment; a malformed escape is compared as sent.
std::vector<std::string> decodedSegments(std::string_view clean) {
  std::vector<std::string> segs;
  segs.reserve(static_cast<std::size_t>(std::ranges::count(clean, '/')));
  forEachSegment(clean, [&](std::string_view s) {
    auto decoded = unescapePath(s);
    segs.push_back(decoded ? std::move(*decoded) : std::string(s));
  });
  return segs;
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

// The three cross-origin headers, for pages of origin ("*": of any site).
void allowCrossOrigin(http::Response& w, std::string_view origin = "*") {
  w.headers.set("Access-Control-Allow-Origin", origin);
  w.headers.set("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS, PUT");
  w.headers.set("Access-Control-Allow-Headers", "Content-Type, Authorization");
}

// Under tokens a page from another site reads our answers only when its
// origin is listed: a token stolen into such a page is then of no use to it.
void allowListedOrigin(const Access& access, std::string_view origin, http::Response& w) {
  w.headers.set("Vary", "Origin");
  if (!access.originAllowed(origin)) return;
  allowCrossOrigin(w, origin);
}

// The request's path, also for the absolute form; empty when it has none.
std::string_view pathOf(const http::Request& r) {
  if (r.target.starts_with('/')) return r.path();
  const auto scheme = r.target.find("://");
  if (scheme == std::string::npos) return {};
  const auto start = r.target.find_first_of("/?#", scheme + 3);
  if (start == std::string::npos || r.target[start] != '/') return {};
  std::string_view path = std::string_view(r.target).substr(start);
  return path.substr(0, path.find_first_of("?#"));
}

// The API and the metrics need a token; the console's files do not. The
// first segment is compared decoded, as the route table matches it, so
// "/%61pi/..." is no way around.
bool needsToken(const http::Request& r) {
  std::string_view path = pathOf(r);
  if (!path.starts_with('/')) return false;
  path.remove_prefix(1);
  const std::string_view first = path.substr(0, path.find('/'));
  auto decoded = unescapePath(first);
  const std::string_view name = decoded ? std::string_view(*decoded) : first;
  return name == "api" || name == "metrics";
}

}  // namespace

Router::Match::Detail& Router::Match::detail() {
  if (!detail_) detail_ = std::make_unique<Detail>();
  return *detail_;
}

Router::Shared::Shared() {
  for (auto [route, pattern] : {std::pair{&redirect, "(redirect)"}, std::pair{&unmatched, "(unmatched)"},
                                std::pair{&preflight, "OPTIONS"}}) {
    route->pattern = pattern;
    route->shared = this;
  }
}

bool Router::Match::mayBlock() const { return kind_ == Kind::route && route_->blocking == Blocking::may; }

void Router::Match::respond(const http::Request& r, http::Response& w) const {
  if (!detail_ || detail_->target.empty()) return answer(r, w);
  // The handlers see an absolute-form request as if its path had come alone.
  http::Request origin = r;
  origin.target = detail_->target;
  answer(origin, w);
}

void Router::Match::finish(const http::Request& r, const http::Response& w,
                           std::chrono::steady_clock::duration elapsed, const Token* who) const {
  if (!route_) return;
  route_->stats.record(w.status, elapsed);
  if (kind_ == Kind::route && route_->shared->hook) route_->shared->hook(r, w, route_->pattern, who);
}

void Router::Match::answer(const http::Request& r, http::Response& w) const {
  switch (kind_) {
    case Kind::route: {
      static const PathValues kNone;
      route_->handler(r, w, detail_ ? detail_->values : kNone);
      return;
    }
    case Kind::redirect: {
      const std::string& location = detail_->text;
      w.headers.set("Location", location);
      if (r.method == "GET" || r.method == "HEAD") w.headers.set("Content-Type", "text/html; charset=utf-8");
      w.status = 301;
      w.body = r.method == "GET" ? "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n" : "";
      return;
    }
    case Kind::notFound:
      http::writeTextError(w, 404, "404 page not found");
      return;
    case Kind::notAllowed:
      w.headers.set("Allow", detail_->text);
      http::writeTextError(w, 405, "Method Not Allowed");
      return;
    case Kind::noPath:
      w.status = 400;
      w.body.clear();
      return;
  }
}

void Router::handle(std::string_view pattern, RouteHandler handler, Blocking blocking) {
  auto owned = std::make_unique<Route>();
  Route& route = *owned;
  route.pattern = pattern;
  route.shared = shared_.get();
  route.blocking = blocking;
  if (auto space = pattern.find(' '); space != std::string_view::npos) {
    route.method = pattern.substr(0, space);
    pattern.remove_prefix(space + 1);
  }
  forEachSegment(pattern, [&](std::string_view s) {
    Segment seg;
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
      seg.wildcard = true;
      s = s.substr(1, s.size() - 2);
    }
    seg.text = s;
    route.segments.push_back(std::move(seg));
  });
  if (route.segments.back().text.empty() && !route.segments.back().wildcard) {
    route.prefix = true;
    route.segments.pop_back();
  }
  route.handler = std::move(handler);
  routes_.push_back(std::move(owned));
}

void Router::handle(std::string_view pattern, http::Handler handler, Blocking blocking) {
  handle(pattern,
         RouteHandler([h = std::move(handler)](const http::Request& r, http::Response& w, const PathValues&) {
           h(r, w);
         }),
         blocking);
}

bool Router::matches(const Route& route, const std::vector<std::string>& segs) {
  const std::size_t n = route.segments.size();
  // A prefix pattern needs at least one more (possibly empty) segment.
  if (route.prefix ? segs.size() <= n : segs.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const Segment& p = route.segments[i];
    if (p.wildcard ? segs[i].empty() : p.text != segs[i]) return false;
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

Router::Match Router::resolve(const http::Request& r) const {
  if (r.target.starts_with('/')) return resolvePath(r.method, r);
  // The absolute form (a proxy-style "http://host/path") names its path
  // after the authority; "*" and anything else name no path at all.
  const auto scheme = r.target.find("://");
  if (r.target == "*" || scheme == std::string::npos) {
    Match m;
    m.kind_ = Match::Kind::noPath;
    m.route_ = &shared_->unmatched;
    return m;
  }
  const auto start = r.target.find_first_of("/?", scheme + 3);
  http::Request origin;
  origin.target = start == std::string::npos ? "/" : r.target.substr(start);
  if (origin.target.starts_with('?')) origin.target.insert(0, 1, '/');
  Match m = resolvePath(r.method, origin);
  m.detail().target = std::move(origin.target);
  return m;
}

// r supplies only the path and the query.
Router::Match Router::resolvePath(std::string_view method, const http::Request& r) const {
  Match m;
  const std::string_view escaped = r.path();
  if (!isCleanPath(escaped)) {
    m.kind_ = Match::Kind::redirect;
    m.route_ = &shared_->redirect;
    std::string& location = m.detail().text;
    location = cleanPath(escaped);
    if (!r.query().empty()) {
      location += '?';
      location += r.query();
    }
    return m;
  }

  std::vector<std::string> segs = decodedSegments(escaped);
  for (const auto& owned : routes_) {
    const Route& route = *owned;
    if (!methodMatches(route.method, method) || !matches(route, segs)) continue;
    if (!m.route_ || moreSpecific(route, *m.route_)) m.route_ = &route;
  }
  if (m.route_) {
    m.kind_ = Match::Kind::route;
    for (std::size_t i = 0; i < m.route_->segments.size(); ++i) {
      const Segment& p = m.route_->segments[i];
      if (p.wildcard) m.detail().values.set(p.text, std::move(segs[i]));
    }
    return m;
  }

  m.route_ = &shared_->unmatched;
  std::set<std::string> allowed;
  for (const auto& route : routes_)
    if (matches(*route, segs)) allowed.insert(route->method);
  if (allowed.empty()) return m;  // 404
  if (allowed.contains("GET")) allowed.insert("HEAD");
  m.kind_ = Match::Kind::notAllowed;
  std::string& allow = m.detail().text;
  for (const std::string& name : allowed) {
    if (!allow.empty()) allow += ", ";
    allow += name;
  }
  return m;
}

std::vector<std::pair<std::string_view, const RouteStats*>> Router::stats() const {
  std::vector<std::pair<std::string_view, const RouteStats*>> out;
  out.reserve(routes_.size() + 3);
  for (const auto& route : routes_) out.emplace_back(route->pattern, &route->stats);
  for (const Route* route : {&shared_->redirect, &shared_->unmatched, &shared_->preflight})
    out.emplace_back(route->pattern, &route->stats);
  return out;
}

namespace {

// A read token may GET and HEAD; anything else it asks for is a change, or
// may be one, and is refused before the route is even looked at.
bool mayOnlyRead(const Access::Check& check, const http::Request& r) {
  return check.who && check.who->scope == Scope::read && r.method != "GET" && r.method != "HEAD";
}

// Nothing of the route runs before the token is checked: a refused request
// only gets its refusal, counted and told under the route it asked for.
http::Dispatch resolveWithTokens(const Router& mux, const http::Request& r, Access& access) {
  if (r.method == "OPTIONS") {
    return {.mayBlock = false,
            .respond = [&access, stats = &mux.preflightStats()](const http::Request& req, http::Response& w) {
              const auto start = std::chrono::steady_clock::now();
              allowListedOrigin(access, req.headers.get("Origin"), w);
              w.status = 200;
              w.body.clear();
              stats->record(w.status, std::chrono::steady_clock::now() - start);
            }};
  }
  Access::Check check{.verdict = Access::Verdict::allowed, .retryAfter = {}, .who = nullptr};
  if (needsToken(r)) check = access.check(r.headers.get("Authorization"), r.remoteAddress);
  Router::Match match = mux.resolve(r);
  const bool mayBlock = check.verdict == Access::Verdict::allowed && !mayOnlyRead(check, r) && match.mayBlock();
  return {.mayBlock = mayBlock,
          .respond = [&access, check, match = std::move(match)](const http::Request& req, http::Response& w) {
            const auto start = std::chrono::steady_clock::now();
            allowListedOrigin(access, req.headers.get("Origin"), w);
            switch (check.verdict) {
              case Access::Verdict::allowed:
                if (mayOnlyRead(check, req))
                  writeError(w, 403, fmt::format("token {} may only read", goQuote(check.who->name)));
                else
                  match.respond(req, w);
                break;
              case Access::Verdict::throttled:
                w.headers.set("Retry-After", std::to_string(check.retryAfter.count()));
                writeError(w, 429, "Too many wrong access tokens from this address; try again later");
                break;
              case Access::Verdict::unauthorized:
                w.headers.set("WWW-Authenticate", "Bearer");
                writeError(w, 401, "Unauthorized: a valid access token is required");
                break;
            }
            match.finish(req, w, std::chrono::steady_clock::now() - start, check.who.get());
          }};
}

}  // namespace

http::Dispatch resolveFrontDoor(const Router& mux, const http::Request& r, Access* access,
                                const SiteGuard* sites) {
  if (access) return resolveWithTokens(mux, r, *access);
  if (r.method == "OPTIONS") {
    return {.mayBlock = false, .respond = [stats = &mux.preflightStats()](const http::Request&, http::Response& w) {
              const auto start = std::chrono::steady_clock::now();
              allowCrossOrigin(w);
              w.status = 200;
              w.body.clear();
              stats->record(w.status, std::chrono::steady_clock::now() - start);
            }};
  }
  Router::Match match = mux.resolve(r);
  // Refused before anything of the route runs, counted and audited under
  // the route it asked for.
  if (auto refusal = sites ? sites->refusal(r) : std::nullopt) {
    return {.mayBlock = false,
            .respond = [match = std::move(match), why = std::move(*refusal)](const http::Request& req,
                                                                             http::Response& w) {
              const auto start = std::chrono::steady_clock::now();
              allowCrossOrigin(w);
              writeError(w, 403, why);
              match.finish(req, w, std::chrono::steady_clock::now() - start);
            }};
  }
  const bool mayBlock = match.mayBlock();
  return {.mayBlock = mayBlock, .respond = [match = std::move(match)](const http::Request& req, http::Response& w) {
            const auto start = std::chrono::steady_clock::now();
            allowCrossOrigin(w);
            match.respond(req, w);
            match.finish(req, w, std::chrono::steady_clock::now() - start);
          }};
}

}  // namespace corvane::api
