#pragma once
// The route table: method-and-path patterns with single-segment wildcards,
// most specific match first, GET answering HEAD, unclean paths redirected to
// their clean form. Pure: it sees only our request and response types.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/route_stats.hpp"
#include "http/message.hpp"

namespace corvane::api {

// The values of a matched pattern's {name} segments, percent-decoded.
class PathValues {
 public:
  std::string_view get(std::string_view name) const;  // empty when absent
  void set(std::string_view name, std::string value);
  bool empty() const { return values_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

using RouteHandler = std::function<void(const http::Request&, http::Response&, const PathValues&)>;

// Whether a route's handler may block (netlink, files): the HTTP server runs
// those on its worker pool and the others straight on its I/O threads.
enum class Blocking { may, never };

// Told of every request answered by a registered route, after its answer is
// written into w, with the route's pattern as registered and the access
// token the request bore (null when there was none, or no right one).
struct Token;
using AnswerHook = std::function<void(const http::Request& r, const http::Response& w, std::string_view pattern,
                                      const Token* who)>;

class Router {
  struct Route;
  struct Shared;

 public:
  // What the table makes of one request, found once and without running
  // anything: a route with its path values, a redirect, 404, 405 or 400.
  class Match {
   public:
    // False for a route registered as never blocking and for the table's
    // own answers.
    bool mayBlock() const;
    // Answers r, the request that was matched.
    void respond(const http::Request& r, http::Response& w) const;
    // Counts the answer under its pattern and tells the table's hook.
    void finish(const http::Request& r, const http::Response& w, std::chrono::steady_clock::duration elapsed,
                const Token* who = nullptr) const;

   private:
    friend class Router;
    enum class Kind { route, redirect, notFound, notAllowed, noPath };
    struct Detail {
      PathValues values;
      std::string text;    // redirect: Location; notAllowed: Allow
      std::string target;  // an absolute-form request's origin-form target
    };
    Detail& detail();
    void answer(const http::Request& r, http::Response& w) const;

    Kind kind_ = Kind::notFound;
    const Route* route_ = nullptr;
    // Only when there is any: the common match (a console file) then costs
    // no allocation, and the whole Match fits a Dispatch without one.
    std::unique_ptr<Detail> detail_;
  };

  // "METHOD /a/{name}/b" or "/a" for every method; a pattern ending in '/'
  // matches every path below it, so "/" matches everything.
  void handle(std::string_view pattern, RouteHandler handler, Blocking blocking = Blocking::may);
  void handle(std::string_view pattern, http::Handler handler, Blocking blocking = Blocking::may);

  Match resolve(const http::Request& r) const;

  void onAnswer(AnswerHook hook) { shared_->hook = std::move(hook); }

  // The counters of every pattern, registered ones in order of registration,
  // then the table's own answers ("(redirect)", "(unmatched)") and
  // preflights ("OPTIONS").
  std::vector<std::pair<std::string_view, const RouteStats*>> stats() const;
  const RouteStats& preflightStats() const { return shared_->preflight.stats; }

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
    std::string pattern;  // as registered, for counters and the hook
    RouteStats stats;
    const Shared* shared = nullptr;
  };
  // Kept apart so that a moved table keeps the addresses its routes point to.
  struct Shared {
    AnswerHook hook;
    Route redirect, unmatched, preflight;
    Shared();
  };

  Match resolvePath(std::string_view method, const http::Request& r) const;
  static bool matches(const Route& route, const std::vector<std::string>& segs);
  static bool moreSpecific(const Route& a, const Route& b);

  // Stable addresses: a Match points to its route.
  std::vector<std::unique_ptr<Route>> routes_;
  std::unique_ptr<Shared> shared_ = std::make_unique<Shared>();
};

class Access;
class SiteGuard;

// The front door: the three cross-origin headers on every answer, OPTIONS
// answered without routing, everything else to the route table. With access
// tokens, /api and /metrics answer 401 (or 429) without a right one, and
// only listed origins get the cross-origin headers, and a read token's
// request other than GET or HEAD answers 403 without running. Without tokens but with
// site rules, a change from another site or to a host name not this one's
// answers 403.
http::Dispatch resolveFrontDoor(const Router& mux, const http::Request& r, Access* access = nullptr,
                                const SiteGuard* sites = nullptr);

}  // namespace corvane::api
