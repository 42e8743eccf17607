#pragma once
// The route table: method-and-path patterns with single-segment wildcards,
// most specific match first, GET answering HEAD, unclean paths redirected to
// their clean form. Pure: it sees only our request and response types.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.hpp"

namespace corvane::api {

// The values of a matched pattern's {name} segments, percent-decoded.
class PathValues {
 public:
  std::string_view get(std::string_view name) const;  // empty when absent
  void set(std::string_view name, std::string value);

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

using RouteHandler = std::function<void(const http::Request&, http::Response&, const PathValues&)>;

// Whether a route's handler may block (netlink, files): the HTTP server runs
// those on its worker pool and the others straight on its I/O threads.
enum class Blocking { may, never };

class Router {
 public:
  // "METHOD /a/{name}/b" or "/a" for every method; a pattern ending in '/'
  // matches every path below it, so "/" matches everything.
  void handle(std::string_view pattern, RouteHandler handler, Blocking blocking = Blocking::may);
  void handle(std::string_view pattern, http::Handler handler, Blocking blocking = Blocking::may);

  void serve(const http::Request& r, http::Response& w) const;
  // False when serve would answer r without blocking: a route registered as
  // never blocking, a redirect or an error of the table's own. Targets not
  // in origin form ("/path") count as blocking.
  bool mayBlock(const http::Request& r) const;

 private:
  struct Segment {
    std::string text;
    bool wildcard = false;
  };
  struct Route {
    std::string method;  // empty: any method
    std::vector<Segment> segments;
    bool prefix = false;  // pattern ended in '/'
    Blocking blocking = Blocking::may;
    RouteHandler handler;
  };

  // The most specific route for a method and a clean path's decoded segments.
  const Route* match(std::string_view method, const std::vector<std::string>& segs) const;
  bool matchPath(const Route& route, const std::vector<std::string>& segs, PathValues* values) const;
  static bool moreSpecific(const Route& a, const Route& b);

  std::vector<Route> routes_;
};

// Go's cleanPath: a leading '/', no empty, "." or ".." segments, and the
// trailing slash kept.
std::string cleanPath(std::string_view p);

// Percent-decoding of a path; nullopt for a malformed escape.
std::optional<std::string> unescapePath(std::string_view s);

// Go's http.Error: a plain-text answer with the message and a line feed.
void writeTextError(http::Response& w, int status, std::string_view message);

// The front door: the three cross-origin headers on every answer, OPTIONS
// answered without routing, everything else to the route table.
void serveFrontDoor(const Router& mux, const http::Request& r, http::Response& w);

}  // namespace corvane::api
