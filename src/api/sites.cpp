/*
 * Tells whether a changing request may go on, from the Host, Origin and Sec-Fetch-Site headers it
 * carries. SiteRules hold the operator's settings, and SiteGuard turns their host names into one
 * canonical form at construction, so that refusal() compares plain strings. Host names and origins
 * are brought to canonical form on both sides before they are compared. A refusal is returned as
 * text for the operator, and nullopt means the request may go on.
 */
#include "api/sites.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "common/ascii.hpp"
#include "common/ip.hpp"

namespace corvane::api {
namespace {

// An empty string is no number, so a port left blank, as in "gw:", makes the whole host invalid.
bool allDigits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// The host name of a Host header ("gw:8080", "[fe80::1%25eth0]:80"),
// lower-cased and without a trailing dot; none when it is no host at all.
// literal tells whether it is an address.
std::optional<std::string> hostNameOf(std::string_view host, bool& literal) {
  literal = false;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && allDigits(rest.substr(1)))) return std::nullopt;
    std::string_view inside = host.substr(1, close - 1);
    inside = inside.substr(0, inside.find('%'));  // a zone names the link, not the host
    if (!parseIp(inside)) return std::nullopt;
    literal = true;
    return asciiLower(inside);
  }
  // Cuts at the first colon, so an IPv6 address without brackets is refused: in "fe80::1" the text
  // after it is ":1", which is not all digits.
  const auto colon = host.find(':');
  if (colon != std::string_view::npos) {
    if (!allDigits(host.substr(colon + 1))) return std::nullopt;
    host = host.substr(0, colon);
  }
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  if (auto ip = parseIp(host); ip && host.find(':') == std::string_view::npos) literal = true;
  return asciiLower(host);
}

// scheme://host[:port] lower-cased, the scheme's default port left out, as
// browsers write an Origin.
std::string canonicalOrigin(std::string_view scheme, std::string_view hostPort) {
  std::string out = asciiLower(scheme) + "://" + asciiLower(hostPort);
  const std::string_view defaultPort = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
  if (!defaultPort.empty() && out.ends_with(defaultPort) && out.back() != ']') out.resize(out.size() - defaultPort.size());
  return out;
}

std::string canonicalOrigin(std::string_view origin) {
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos) return asciiLower(origin);  // "null" and the like
  // The scheme is lower-cased first because the default port is chosen by an exact comparison with
  // "https" and "http".
  return canonicalOrigin(asciiLower(origin.substr(0, sep)), origin.substr(sep + 3));
}

bool listed(const std::vector<std::string>& origins, std::string_view origin) {
  const std::string wanted = canonicalOrigin(origin);
  return std::ranges::any_of(origins, [&](const std::string& o) { return canonicalOrigin(o) == wanted; });
}

}  // namespace

SiteRules SiteRules::forThisHost() {
  SiteRules rules;
  char name[HOST_NAME_MAX + 1] = {};
  // The size passed leaves out the last byte of the zeroed array, so the name stays terminated
  // even when it is cut. On failure hostName stays empty and SiteGuard skips it.
  if (::gethostname(name, sizeof name - 1) == 0) rules.hostName = name;
  return rules;
}

bool changesSomething(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

SiteGuard::SiteGuard(SiteRules rules) : rules_(std::move(rules)) {
  const auto add = [this](std::string_view name) {
    std::string canonical = asciiLower(name);
    if (canonical.ends_with('.')) canonical.pop_back();
    // An empty name is left out: it is what a failed gethostname leaves behind.
    if (!canonical.empty()) knownHosts_.push_back(std::move(canonical));
  };
  add(rules_.hostName);
  for (const std::string& h : rules_.allowHosts) add(h);
}

std::optional<std::string> siteRefusal(const SiteRules& rules, const http::Request& r) {
  return SiteGuard(rules).refusal(r);
}

// The host is checked before the origin, so an origin on the allow list does not excuse an unknown
// host name.
std::optional<std::string> SiteGuard::refusal(const http::Request& r) const {
  const SiteRules& rules = rules_;
  if (!changesSomething(r.method)) return std::nullopt;

  // No browser sends a request without Host, so its absence is no page's doing.
  const std::string_view host = r.headers.get("Host");
  if (r.headers.has("Host")) {
    bool literal = false;
    const auto name = hostNameOf(host, literal);
    const auto known = [&](std::string_view n) {
      // An address literal passes without a lookup: DNS rebinding needs a name that can be pointed
      // elsewhere.
      return literal || n == "localhost" || std::ranges::find(knownHosts_, n) != knownHosts_.end();
    };
    if (!name || !known(*name)) {
      const std::string shown = name ? *name : std::string(host);
      return "Change refused: the request was sent to the host name \"" + shown +
             "\", which is not one of this router's (a name pointed here by another site, DNS rebinding); "
             "if it is this router's, start the server with -allow-host " + shown;
    }
  }

  const bool hasOrigin = r.headers.has("Origin");
  const std::string_view origin = r.headers.get("Origin");
  // Returns before the Sec-Fetch-Site check below, because a browser marks a request from an
  // allowed page of another site as cross-site too.
  if (hasOrigin && listed(rules.allowOrigins, origin)) return std::nullopt;
  if (hasOrigin && canonicalOrigin(origin) != canonicalOrigin(rules.https ? "https" : "http", host))
    return "Change refused: a page of " + std::string(origin) +
           " may not change this router; to allow it, start the server with -allow-origin " + std::string(origin);
  // Catches a cross-site request that came without an Origin header.
  if (http::equalsIgnoreCase(r.headers.get("Sec-Fetch-Site"), "cross-site"))
    return std::string(
        "Change refused: the browser sent it from a page of another site; to allow that site, start the server "
        "with -allow-origin and its origin");
  return std::nullopt;
}

}  // namespace corvane::api
