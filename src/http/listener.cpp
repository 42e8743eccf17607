/*
 * Opens the server's listening socket in a fixed order: resolve, open, set options, bind, listen.
 * The first step that fails ends the call with its name and system error code. The acceptor is a
 * local object until the end, so an early return closes its socket.
 */
#include "http/listener.hpp"

#include <algorithm>
#include <string>

#include <boost/asio/ip/v6_only.hpp>

#include "http/address.hpp"

namespace corvane::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;

Result<tcp::acceptor> openListener(net::io_context& ioc, std::string_view address) {
  auto addr = resolveListenAddress(address);
  if (!addr) return std::unexpected(wrap("listen tcp", addr.error()));
  auto fail = [&](std::string_view step, const boost::system::error_code& ec) {
    return std::unexpected(Error{"listen tcp " + addr->text + ": " + std::string(step) + ": " +
                                     errnoText(ec.value()),
                                 ec.value()});
  };

  bool unspecified = addr->family == ListenAddress::Family::any ||
                     std::all_of(addr->ip.begin(), addr->ip.end(), [](auto b) { return b == 0; });
  tcp::endpoint endpoint;
  if (unspecified) {
    endpoint = tcp::endpoint(tcp::v6(), addr->port);
  } else if (addr->family == ListenAddress::Family::v4) {
    net::ip::address_v4::bytes_type b;
    std::copy_n(addr->ip.begin(), 4, b.begin());
    endpoint = tcp::endpoint(net::ip::address_v4(b), addr->port);
  } else {
    net::ip::address_v6::bytes_type b;
    std::copy_n(addr->ip.begin(), 16, b.begin());
    endpoint = tcp::endpoint(net::ip::address_v6(b, addr->scope), addr->port);
  }

  tcp::acceptor acceptor(ioc);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec && unspecified) {
    // No IPv6 on this host: every IPv4 address then.
    endpoint = tcp::endpoint(tcp::v4(), addr->port);
    ec.clear();
    acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return fail("socket", ec);
  // False after the IPv4 fallback, which has changed the endpoint's protocol.
  if (endpoint.protocol() == tcp::v6() && unspecified) {
    // One socket for both families, as the empty host promises.
    acceptor.set_option(net::ip::v6_only(false), ec);
    // A refusal is not fatal: the socket keeps the system's default.
    ec.clear();
  }
  // Has to come before bind to let a restarted server reuse a port with connections in TIME_WAIT.
  acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (ec) return fail("setsockopt", ec);
  acceptor.bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  return acceptor;
}

}  // namespace corvane::http
