#include "http/reader.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

namespace corvane::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

bool isHttpError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

// The client went away or the deadline closed the socket: nobody to answer.
bool isConnectionGone(const beast::error_code& ec) {
  return !isHttpError(ec) || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message;
}

std::string_view ssv(beast::string_view s) { return {s.data(), s.size()}; }

// Parses straight into our own Request: no Beast field container (whose
// 64 KiB cap per field would undercut the header limit) and no copy.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  Request req;
  int version = 0;
  std::size_t hosts = 0;
  bool expectContinue = false;
  std::size_t bodyLimit = 0;

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int v,
                       beast::error_code&) override {
    req.method.assign(method.data(), method.size());
    req.target.assign(target.data(), target.size());
    version = v;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(bhttp::field f, beast::string_view name, beast::string_view value,
                     beast::error_code&) override {
    if (f == bhttp::field::host) ++hosts;
    if (f == bhttp::field::expect && equalsIgnoreCase(ssv(value), "100-continue")) expectContinue = true;
    req.headers.add(ssv(name), ssv(value));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
    if (length) req.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, bodyLimit)));
  }
  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    req.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
    req.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

// The bytes a connection has already delivered and nothing more: parsing
// from it never waits. Beast completes an asynchronous read that needed no
// I/O through a trip round the scheduler, which would cost each request one
// more than the read that brought it in.
struct HeldBytes {
  template <class Buffers>
  std::size_t read_some(const Buffers&, beast::error_code& ec) {
    ec = net::error::would_block;
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers&) {
    throw beast::system_error(net::error::would_block);
  }
};

Incoming rejected(int status, std::string_view text) {
  Incoming in;
  in.outcome = Incoming::Outcome::rejected;
  in.status = status;
  in.text = text;
  return in;
}

// A read error: the connection is gone, or the request was malformed.
Incoming failed(const beast::error_code& ec) {
  return isConnectionGone(ec) ? Incoming{} : rejected(400, "400 Bad Request");
}

}  // namespace

template <class Stream>
net::awaitable<Incoming> readRequest(Stream& stream, beast::flat_buffer& buffer, const ReadLimits& limits) {
  auto parser = std::make_unique<RequestParser>();
  parser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.header, UINT32_MAX)));
  parser->body_limit(limits.body);
  parser->bodyLimit = limits.body;

  beast::error_code ec;
  HeldBytes held;
  bhttp::read_header(held, buffer, *parser, ec);
  if (ec == net::error::would_block)
    co_await bhttp::async_read_header(stream, buffer, *parser, net::redirect_error(net::use_awaitable, ec));
  const auto headDone = std::chrono::steady_clock::now();
  bool tooLarge = false;
  if (ec == bhttp::error::body_limit) {
    // A declared length beyond the limit: known before any body byte.
    tooLarge = true;
  } else if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    co_return rejected(431, "431 Request Header Fields Too Large");
  } else if (ec) {
    co_return failed(ec);
  }

  if (parser->hosts > 1) co_return rejected(400, "400 Bad Request: too many Host headers");
  if (parser->hosts == 0 && parser->version >= 11)
    co_return rejected(400, "400 Bad Request: missing required Host header");

  if (!tooLarge && !parser->is_done()) {
    if (parser->version >= 11 && parser->expectContinue) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await net::async_write(stream, net::buffer(kContinue.data(), kContinue.size()),
                                net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return Incoming{};
    }
    bhttp::read(held, buffer, *parser, ec);
    if (ec == net::error::would_block)
      co_await bhttp::async_read(stream, buffer, *parser, net::redirect_error(net::use_awaitable, ec));
    if (ec == bhttp::error::body_limit) {
      tooLarge = true;
    } else if (ec) {
      co_return failed(ec);
    }
  }

  Incoming in;
  in.outcome = Incoming::Outcome::request;
  in.request = std::move(parser->req);
  in.version = parser->version;
  in.headDone = headDone;
  if (tooLarge) {
    in.request.bodyTooLarge = true;
    in.request.body = std::string();
  }
  // Beast only knows keep-alive once the head is complete; an oversized
  // declared length stops the parser just before that.
  in.keepAlive = !tooLarge && parser->keep_alive();
  co_return in;
}

template net::awaitable<Incoming> readRequest(PlainStream&, beast::flat_buffer&, const ReadLimits&);
template net::awaitable<Incoming> readRequest(TlsStream&, beast::flat_buffer&, const ReadLimits&);

}  // namespace corvane::http
