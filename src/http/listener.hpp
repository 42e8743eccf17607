#pragma once
// The listening socket: the address resolved, a socket opened, bound and
// listening, each step named in its error.
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/error.hpp"

namespace corvane::http {

// A listening acceptor for a host:port address (see address.hpp); errors
// read as Go's, e.g. "listen tcp :80: bind: permission denied".
Result<boost::asio::ip::tcp::acceptor> openListener(boost::asio::io_context& ioc, std::string_view address);

}  // namespace corvane::http
