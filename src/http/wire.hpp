#pragma once
// Our Response as the bytes that go on the wire. Pure, so that what goes on
// the wire can be tested without a connection.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace corvane::http {

// What the answer depends on beyond the Response itself.
struct WireContext {
  std::string_view method;  // of the request: HEAD gets no body
  int version = 11;         // of the request: 10 or 11
  bool keepAlive = true;    // whether the connection may stay open
  std::time_t now = 0;      // for the Date header
};

struct Wire {
  std::string head;       // status line and header fields, through the empty line
  std::string_view body;  // points into the Response, which must outlive the write: no copy
  bool keepAlive = false;  // false too when the handler asked to close
};

// Nullopt for a status outside 100 to 999, which cannot be sent. The
// handler's Content-Length, Transfer-Encoding and Connection are replaced by
// the server's own; Date is added unless the handler set one.
std::optional<Wire> toWire(const Response& res, const WireContext& ctx);

// RFC 7231 IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t t);

}  // namespace corvane::http
