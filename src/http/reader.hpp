#pragma once
// Reading one request off a connection: the parser's limits, the Host and
// Expect rules, and the answers the server gives on its own.
#include <chrono>
#include <cstddef>
#include <string_view>

// <utility> must precede Asio's awaitable header on Boost 1.74 with GCC 12.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/message.hpp"
#include "http/tls_stream.hpp"

namespace corvane::http {

struct ReadLimits {
  std::size_t header = 1 << 20;  // beyond: 431
  std::size_t body = 1 << 20;    // beyond: Request::bodyTooLarge
};

struct Incoming {
  enum class Outcome {
    request,   // a request to answer
    rejected,  // answer status with text, then close
    gone,      // the client left or the deadline passed: nobody to answer
  };
  Outcome outcome = Outcome::gone;
  Request request;
  int version = 11;  // 10 or 11
  // As the client asked; false for a body over the limit, which is not read.
  bool keepAlive = false;
  // End of the head: the answer's write deadline counts from here.
  std::chrono::steady_clock::time_point headDone;
  int status = 0;
  std::string_view text;
};

// Reads a request whose first bytes may already be in buffer; bytes of the
// next one stay there. Answers "Expect: 100-continue" itself before the body.
// Stream is PlainStream or TlsStream.
template <class Stream>
boost::asio::awaitable<Incoming> readRequest(Stream& stream, boost::beast::flat_buffer& buffer,
                                             const ReadLimits& limits);

}  // namespace corvane::http
