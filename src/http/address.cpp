/*
 * Turns the text of a listen address into the family, address bytes, scope and port a socket
 * needs, plus a normalized text form. resolveListenAddress drives the work: it splits host from
 * port, parses the port, looks up the host and formats the result, returning the first error it
 * meets. portOf and listeningUrl reuse the splitting step but never resolve the host, so they also
 * answer for names that do not exist. Nothing is cached, so a repeated call repeats its lookups.
 */
#include "http/address.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <memory>

#include "common/ascii.hpp"

namespace corvane::http {
namespace {

// With an empty addr the prefix is left out and only the reason remains; otherwise the text reads
// like "address 70000: invalid port".
Error addrError(std::string_view addr, std::string_view what) {
  std::string text;
  if (!addr.empty()) text = "address " + std::string(addr) + ": ";
  text += what;
  return Error{std::move(text), 0};
}

// Go resolves these without /etc/services, so they work on a bare system.
constexpr std::pair<std::string_view, std::uint16_t> kKnownServices[] = {
    {"ftp", 21},   {"ftps", 990},  {"gopher", 70}, {"http", 80},   {"https", 443},
    {"imap2", 143}, {"imap3", 220}, {"imaps", 993}, {"pop3", 110},  {"pop3s", 995},
    {"smtp", 25},  {"ssh", 22},    {"telnet", 23},
};

// The system's service database is asked first and the built-in table only when it has no answer.
// Names are lowercased, so "HTTP" works too.
std::optional<std::uint16_t> lookupService(std::string_view name) {
  std::string key = asciiLower(name);
  servent entry{};
  servent* found = nullptr;
  char buf[1024];
  // A missing entry can come back as success with a null result, so both the return code and the
  // pointer are checked.
  if (::getservbyname_r(key.c_str(), "tcp", &entry, buf, sizeof buf, &found) == 0 && found)
    return ntohs(static_cast<std::uint16_t>(found->s_port));
  for (auto [n, p] : kKnownServices)
    if (n == key) return p;
  return std::nullopt;
}

std::string formatText(const ListenAddress& a) {
  std::string port = ":";  // appended: GCC 12 warns (-Wrestrict) about ":" + text at -O3
  port += std::to_string(a.port);
  // With no particular host the text is the port alone, such as ":8080".
  if (a.family == ListenAddress::Family::any) return port;
  char buf[INET6_ADDRSTRLEN + IF_NAMESIZE + 2];
  if (a.family == ListenAddress::Family::v4) {
    ::inet_ntop(AF_INET, a.ip.data(), buf, sizeof buf);
    return buf + port;
  }
  ::inet_ntop(AF_INET6, a.ip.data(), buf, sizeof buf);
  std::string host = buf;
  // A scoped address is ambiguous without its interface, so the scope stays in the text, as a
  // number when the index no longer has a name.
  if (a.scope != 0) {
    char ifname[IF_NAMESIZE];
    host += '%';
    host += ::if_indextoname(a.scope, ifname) ? ifname : std::to_string(a.scope);
  }
  return "[" + host + "]" + port;
}

// Copies address and scope but not the port, which the caller has already set. The else branch
// relies on the caller passing only IPv4 or IPv6 entries.
void fromSockaddr(const sockaddr* sa, ListenAddress& out) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    out.family = ListenAddress::Family::v4;
    std::memcpy(out.ip.data(), &in->sin_addr, 4);
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    out.family = ListenAddress::Family::v6;
    std::memcpy(out.ip.data(), &in6->sin6_addr, 16);
    out.scope = in6->sin6_scope_id;
  }
}

struct AddrinfoFree {
  void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};

}  // namespace

// Splits at the last colon. A host that contains colons itself must be in brackets, which are
// removed: "[::1]:80" gives "::1" and "80". Either part may come back empty, as in ":80".
Result<std::pair<std::string, std::string>> splitHostPort(std::string_view hostport) {
  auto i = hostport.rfind(':');
  if (i == std::string_view::npos) return std::unexpected(addrError(hostport, "missing port in address"));
  std::string_view host;
  // Where the scans for stray brackets start; they move past the opening and closing bracket
  // already accounted for.
  std::size_t j = 0, k = 0;
  if (!hostport.empty() && hostport[0] == '[') {
    auto end = hostport.find(']');
    if (end == std::string_view::npos) return std::unexpected(addrError(hostport, "missing ']' in address"));
    if (end + 1 == hostport.size()) return std::unexpected(addrError(hostport, "missing port in address"));
    // The last colon does not follow the bracket directly: "[::1]:80:90" has too many colons,
    // while "[::1]80" has no port.
    if (end + 1 != i) {
      if (hostport[end + 1] == ':') return std::unexpected(addrError(hostport, "too many colons in address"));
      return std::unexpected(addrError(hostport, "missing port in address"));
    }
    host = hostport.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hostport.substr(0, i);
    if (host.find(':') != std::string_view::npos)
      return std::unexpected(addrError(hostport, "too many colons in address"));
  }
  if (hostport.find('[', j) != std::string_view::npos)
    return std::unexpected(addrError(hostport, "unexpected '[' in address"));
  if (hostport.find(']', k) != std::string_view::npos)
    return std::unexpected(addrError(hostport, "unexpected ']' in address"));
  return std::pair{std::string(host), std::string(hostport.substr(i + 1))};
}

Result<std::uint16_t> parsePort(std::string_view port) {
  // Port 0 lets the system choose a free port when the socket is bound.
  if (port.empty()) return 0;
  std::string_view digits = port;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      // One character that is not a digit makes the whole text, sign included, a service name.
      if (auto p = lookupService(port)) return *p;
      return std::unexpected(Error{"lookup tcp/" + std::string(port) + ": unknown port", 0});
    }
    // The cap keeps a long run of digits from overflowing, and it lies far above 65535, so such
    // input still fails the range check.
    n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(c - '0'), 1u << 30);
  }
  // A minus sign is tolerated only before zero: "-0" gives 0, "-1" is an error.
  if ((negative && n != 0) || n > 0xffff) return std::unexpected(addrError(port, "invalid port"));
  return static_cast<std::uint16_t>(n);
}

Result<ListenAddress> resolveListenAddress(std::string_view addr) {
  if (addr.empty()) addr = ":http";
  auto parts = splitHostPort(addr);
  if (!parts) return std::unexpected(parts.error());
  // These are references into parts, which must stay alive as long as they are used.
  auto& [host, portText] = *parts;
  auto port = parsePort(portText);
  if (!port) return std::unexpected(port.error());

  ListenAddress out;
  out.port = *port;
  if (!host.empty()) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // The first try accepts only numeric addresses, so a literal never causes a name lookup.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* raw = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw);
    if (rc != 0) {
      // Not a literal: a host name.
      hints.ai_flags = 0;
      rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw);
    }
    std::unique_ptr<addrinfo, AddrinfoFree> list(raw);
    if (rc != 0) {
      // These three codes share one message; other failures carry the resolver's own text in lower
      // case.
      std::string why = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL
                            ? "no such host"
                            : asciiLower(::gai_strerror(rc));
      return std::unexpected(Error{"lookup " + host + ": " + why, 0});
    }
    // Like Go, prefer the first IPv4 address of a name.
    const addrinfo* pick = nullptr;
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET) {
        pick = ai;
        break;
      }
      // Remembers the first IPv6 entry and keeps looking: a list of v6, v6, v4 gives the v4 entry,
      // and v6, v6 gives the first.
      if (!pick && ai->ai_family == AF_INET6) pick = ai;
    }
    if (!pick) return std::unexpected(Error{"lookup " + host + ": no such host", 0});
    fromSockaddr(pick->ai_addr, out);
  }
  // Built last, since it depends on the family, address, scope and port set above.
  out.text = formatText(out);
  return out;
}

// Returns 0 both for text that cannot be parsed and for a real port 0, so callers cannot tell the
// two apart.
std::uint16_t portOf(std::string_view addr) {
  auto parts = splitHostPort(addr.empty() ? ":http" : addr);
  if (!parts) return 0;
  auto port = parsePort(parts->second);
  return port ? *port : 0;
}

std::string listeningUrl(std::string_view addr, bool tls) {
  bool hasHost;
  if (auto parts = splitHostPort(addr))
    hasHost = !parts->first.empty();
  else
    hasHost = !addr.empty() && addr.front() != ':';
  return std::string(tls ? "https://" : "http://") + (hasHost ? "" : "0.0.0.0") + std::string(addr);
}

}  // namespace corvane::http
