/*
 * Turns a request body into a checked route and adds it to, or deletes it from, the kernel's main
 * table over netlink. Decoding has two stages: readBody takes the members as they are, then check
 * applies the rules that tie them together and builds the StaticRoute. Adding and deleting rely on
 * those rules and first resolve the interface name to an index. Adding leaves duplicates to the
 * kernel to refuse, while deleting looks the route up in a dump and passes on the entry it found.
 * Kernel errors are reworded for the operator and sorted into kinds, with their code kept.
 */
#include "system/static_routes.hpp"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "common/quote.hpp"
#include "common/strict_json.hpp"
#include "netlink/client.hpp"
#include "network/host.hpp"

namespace corvane::system {
namespace {

// Code 0, since no system call has failed; the kind alone classifies the error.
Error invalid(std::string message) { return Error{std::move(message), 0, ErrorKind::invalid}; }

// Only the first size bytes belong to the address. The exact length matters, because findRoute
// compares these vectors whole.
std::vector<std::uint8_t> bytesOf(const IpAddress& ip) {
  return {ip.bytes.begin(), ip.bytes.begin() + ip.size};
}

// The address with every bit past prefixLen cleared.
IpAddress networkOf(IpAddress ip, int prefixLen) {
  for (int i = 0; i < ip.size; ++i) {
    // keep is how many leading bits of this byte belong to the prefix. For a /20, bytes 0 and 1
    // keep 8, byte 2 keeps 4 and the rest keep 0. Shifting 0xFF00 right by 4 gives 0x0FF0, whose
    // low byte 0xF0 is the mask.
    const int keep = std::clamp(prefixLen - 8 * i, 0, 8);
    ip.bytes[static_cast<std::size_t>(i)] &= static_cast<std::uint8_t>(0xFF00u >> keep);
  }
  return ip;
}

bool isUnspecified(const IpAddress& ip) {
  return std::all_of(ip.bytes.begin(), ip.bytes.begin() + ip.size, [](std::uint8_t b) { return b == 0; });
}

bool isMulticast(const IpAddress& ip) { return ip.size == 4 ? (ip.bytes[0] & 0xF0) == 0xE0 : ip.bytes[0] == 0xFF; }

// Family-less "default" is IPv4 unless the gateway says otherwise.
struct Read {
  std::string destination;
  std::optional<std::string> gateway;
  std::string interface;
  // Tells an interface given as "" from one left out: check always refuses the first, but accepts
  // the second when there is a gateway.
  bool interfaceGiven = false;
  std::optional<std::int64_t> metric;
  bool onlink = false;
};

Read readBody(strict::Value root) {
  Read out;
  strict::Object o = root.object();
  out.destination = o.required("destination").string();
  if (auto v = o.optional("gateway")) out.gateway = v->string();
  if (auto v = o.optional("interface")) {
    out.interface = v->string();
    out.interfaceGiven = true;
  }
  // The upper bound makes the later cast to 32 bits in check lossless.
  if (auto v = o.optional("metric")) out.metric = v->integer(0, std::numeric_limits<std::uint32_t>::max());
  if (auto v = o.optional("onlink")) out.onlink = v->boolean();
  // Read new members above this line: what has not been asked for by now counts as unknown.
  o.finish();
  return out;
}

// The gateway is parsed before the destination because it decides the family of a plain "default".
Result<StaticRoute> check(const Read& in) {
  StaticRoute r;
  if (in.gateway) {
    auto gw = parseIp(*in.gateway);
    if (!gw) return std::unexpected(invalid("gateway: not an IP address: " + goQuote(*in.gateway)));
    if (isUnspecified(*gw) || isMulticast(*gw))
      return std::unexpected(invalid("gateway: not a unicast address: " + goQuote(*in.gateway)));
    r.gateway = *gw;
  }
  if (in.destination == "default") {
    r.destination = IpAddress{};
    // "default" via fe80::1 becomes an IPv6 route, and without a gateway it is IPv4. Only the
    // latter sets eitherFamily, which lets a delete try IPv6 as well.
    r.destination.size = r.gateway ? r.gateway->size : 4;
    r.prefixLen = 0;
    r.eitherFamily = !r.gateway;
  } else {
    const auto slash = in.destination.find('/');
    std::optional<IpAddress> addr;
    int len = -1;
    if (slash != std::string::npos) {
      addr = parseIp(std::string_view(in.destination).substr(0, slash));
      const std::string_view digits = std::string_view(in.destination).substr(slash + 1);
      // At most three plain digits, so stoi can neither throw nor overflow. "/0" passes; "/024",
      // "/+24" and "/" leave len at -1.
      if (!digits.empty() && digits.size() <= 3 && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) &&
          (digits.size() == 1 || digits[0] != '0'))
        len = std::stoi(std::string(digits));
    }
    if (!addr || len < 0 || len > addr->size * 8)
      return std::unexpected(invalid("destination: expected an address/prefix length or \"default\", got " +
                                     goQuote(in.destination)));
    const IpAddress net = networkOf(*addr, len);
    if (!std::equal(net.bytes.begin(), net.bytes.begin() + net.size, addr->bytes.begin()))
      return std::unexpected(invalid("destination: host bits set, the network is " + formatPrefix(net, len)));
    r.destination = *addr;
    r.prefixLen = len;
  }
  // Only a written-out destination can fail this, since "default" took its size from the gateway.
  if (r.gateway && r.gateway->size != r.destination.size)
    return std::unexpected(invalid(fmt::format("gateway: an IPv{} gateway for an IPv{} destination",
                                               r.gateway->size == 4 ? 4 : 6, r.family())));
  if (in.interfaceGiven && in.interface.empty())
    return std::unexpected(invalid("interface: must not be empty"));
  r.interface = in.interface;
  if (!r.gateway && r.interface.empty())
    return std::unexpected(invalid("gateway: a gateway or an interface is required"));
  if (r.gateway && r.gateway->size == 16 && network::isLinkLocal(*r.gateway) && r.interface.empty())
    return std::unexpected(invalid("interface: required with a link-local gateway, which is only known on its link"));
  if (in.onlink && (!r.gateway || r.interface.empty()))
    return std::unexpected(invalid("onlink: needs both a gateway and an interface"));
  r.onlink = in.onlink;
  if (in.metric) r.metric = static_cast<std::uint32_t>(*in.metric);
  return r;
}

// The index of the named link; invalid when there is none.
Result<std::int32_t> linkIndex(netlink::Client& nl, const std::string& name) {
  // Index 0 stands for no interface given: findRoute then accepts a route on any link.
  if (name.empty()) return 0;
  auto link = nl.linkByName(name);
  if (link) return link->index;
  // A name that does not exist is the caller's mistake; other lookup failures keep the kernel's
  // error.
  if (link.error().code == ENODEV) return std::unexpected(invalid("interface: no interface named " + goQuote(name)));
  return std::unexpected(wrap("looking up " + name, link.error()));
}

// The kernel's answer, with what was being done and what to do about it.
Error refused(const Error& e, std::string_view doing, std::string_view hint, ErrorKind kind) {
  // Reads "message (doing; hint)", or "message (doing)" when there is no hint.
  std::string text = e.message + " (" + std::string(doing);
  if (!hint.empty()) text += "; " + std::string(hint);
  text += ")";
  return Error{std::move(text), e.code, kind};
}

// The main-table route of that identity in the route's own family.
Result<std::optional<netlink::Route>> findRoute(netlink::Client& nl, const StaticRoute& route, std::int32_t index) {
  const std::uint8_t family = route.family() == 4 ? AF_INET : AF_INET6;
  auto routes = nl.dumpRoutes(family);
  if (!routes) return std::unexpected(wrap("reading the routing table", routes.error()));
  // A default route is compared with an empty destination, not with four or sixteen zero bytes;
  // AddStaticRoute leaves dst empty for it in the same way.
  const auto dst = route.prefixLen > 0 ? bytesOf(route.destination) : std::vector<std::uint8_t>{};
  const auto gateway = route.gateway ? bytesOf(*route.gateway) : std::vector<std::uint8_t>{};
  const auto found = std::ranges::find_if(*routes, [&](const netlink::Route& r) {
    // Multipath routes are passed over, since one gateway and interface cannot name them. A sought
    // route without a gateway matches only entries without one. The metric is compared even when
    // not given, as the family's default: 0 or 1024. If several entries fit, the first in the dump
    // is taken.
    return r.family == family && network::inMainTable(r) && r.type == RTN_UNICAST && r.nextHops.empty() &&
           !r.complexNextHop && r.dstLen == route.prefixLen && r.dst == dst && r.srcLen == 0 &&
           r.gateway == gateway && (index == 0 || r.oif == index) &&
           r.priority.value_or(0) == route.metricOrDefault();
  });
  if (found == routes->end()) return std::nullopt;
  return *found;
}

}  // namespace

std::string StaticRoute::destinationText() const {
  return prefixLen == 0 ? "default" : formatPrefix(destination, prefixLen);
}

std::string StaticRoute::describe() const {
  std::string text = destinationText();
  // destinationText gives "default" for both families, so the message has to tell them apart.
  if (prefixLen == 0 && family() == 6) text += " (IPv6)";
  if (gateway) text += " via " + gateway->toString();
  if (!interface.empty()) text += " dev " + interface;
  if (metric) text += fmt::format(" metric {}", *metric);
  if (onlink) text += " onlink";
  return text;
}

Result<StaticRoute> decodeStaticRoute(std::string_view body) {
  auto read = strict::decode<Read>(body, std::function<Read(strict::Value)>(readBody));
  // Whatever the reader objects to is the sender's mistake, so the kind is set to invalid.
  if (!read) return std::unexpected(asKind(ErrorKind::invalid, read.error()));
  return check(*read);
}

Result<void> AddStaticRoute(const StaticRoute& route) {
  netlink::Client nl;
  auto index = linkIndex(nl, route.interface);
  if (!index) return std::unexpected(index.error());

  netlink::Route r;
  r.family = route.family() == 4 ? AF_INET : AF_INET6;
  r.dstLen = static_cast<std::uint8_t>(route.prefixLen);
  r.protocol = RTPROT_STATIC;
  // A route without a gateway reaches its destination on the link itself.
  r.scope = route.gateway || route.family() == 6 ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
  r.type = RTN_UNICAST;
  r.table = RT_TABLE_MAIN;
  if (route.onlink) r.flags = RTNH_F_ONLINK;
  if (route.prefixLen > 0) r.dst = bytesOf(route.destination);
  if (route.gateway) r.gateway = bytesOf(*route.gateway);
  r.oif = *index;
  // Left unset when not given, so that the kernel applies its own default, the one metricOrDefault
  // assumes on deletion.
  if (route.metric) r.priority = *route.metric;

  auto done = nl.addRoute(r);
  if (done) return {};
  const Error& e = done.error();
  const std::string doing = "adding route " + route.describe();
  switch (e.code) {
    case EEXIST:
      return std::unexpected(refused(e, doing, "the table has a route to this destination with this metric",
                                     ErrorKind::conflict));
    case ENETDOWN:
      return std::unexpected(refused(
          e, doing, "the kernel takes a route through a link only while the link is up: set " +
                        (route.interface.empty() ? std::string("it") : route.interface) + " up first",
          ErrorKind::conflict));
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EINVAL:
      if (route.gateway && !route.onlink)
        return std::unexpected(Error{fmt::format("gateway: no network of a link that is up covers {}; when it is on "
                                                 "the link all the same, name the interface and set onlink ({}: {})",
                                                 route.gateway->toString(), doing, e.message),
                                     e.code, ErrorKind::invalid});
      return std::unexpected(refused(e, doing, "", route.gateway ? ErrorKind::invalid : ErrorKind::failed));
    default:
      return std::unexpected(refused(e, doing, "", ErrorKind::failed));
  }
}

Result<void> DeleteStaticRoute(const StaticRoute& route) {
  netlink::Client nl;
  auto index = linkIndex(nl, route.interface);
  if (!index) return std::unexpected(index.error());
  StaticRoute sought = route;
  auto found = findRoute(nl, sought, *index);
  // Only a search that worked and found nothing goes on to IPv6; a failed dump is reported below.
  // Changing the size changes the family, and with it the default metric sought, from 0 to 1024.
  if (found && !*found && route.eitherFamily) {
    sought.destination = IpAddress{};
    sought.destination.size = 16;
    found = findRoute(nl, sought, *index);
  }
  if (!found) return std::unexpected(found.error());
  // Names the route as requested, not sought, since both families may have been searched.
  if (!*found) return std::unexpected(Error{"route " + route.describe() + " not found", ESRCH, ErrorKind::notFound});
  if (auto done = nl.deleteRoute(**found); !done) {
    const Error& e = done.error();
    // ESRCH here means the route went away between the dump and the delete, so it counts as not
    // found.
    return std::unexpected(refused(e, "deleting route " + sought.describe(), "",
                                   e.code == ESRCH ? ErrorKind::notFound : ErrorKind::failed));
  }
  return {};
}

}  // namespace corvane::system
