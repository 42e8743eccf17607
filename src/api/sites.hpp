#pragma once
// Which sites may change the router when no token guards the API. A browser
// sends a page's requests with the operator's reach, so without tokens a
// page of any web site could change the router: a changing request is
// refused when it comes from a page of another origin, or names a host that
// is not this one (a name of the attacker's that was made to point here,
// DNS rebinding). Reads stay open to every origin.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace corvane::api {

struct SiteRules {
  // Origins ("https://nms.example:8443") whose pages may change the router,
  // matched exactly.
  std::vector<std::string> allowOrigins;
  // Host names, besides address literals, localhost and hostName, that a
  // changing request may name (matched without case, no port).
  std::vector<std::string> allowHosts;
  // This host's own name (gethostname).
  std::string hostName;
  // Whether the server speaks HTTPS: the scheme of its own origin.
  bool https = false;

  // hostName filled from the system.
  static SiteRules forThisHost();
};

// Whether method changes anything: all but GET, HEAD and OPTIONS.
bool changesSomething(std::string_view method);

// The rules made ready once, at start, for the checks of every request:
// the host names lower-cased and without a final dot.
class SiteGuard {
 public:
  explicit SiteGuard(SiteRules rules);

  // Why r must be refused, or none when it may go on. Only changing
  // requests are ever refused.
  std::optional<std::string> refusal(const http::Request& r) const;

 private:
  SiteRules rules_;
  std::vector<std::string> knownHosts_;  // hostName and allowHosts, canonical
};

// The same for one request, for callers that check once.
std::optional<std::string> siteRefusal(const SiteRules& rules, const http::Request& r);

}  // namespace corvane::api
