#pragma once
// The server's own request and response types: handlers see these, never a
// socket or a Beast type, so they can be tested without a connection.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.hpp"

namespace corvane::http {

struct Field {
  std::string name;
  std::string value;
};

// Case-insensitive header list; set() replaces every earlier value.
class Fields {
 public:
  std::string_view get(std::string_view name) const;  // empty when absent
  bool has(std::string_view name) const;
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);
  const std::vector<Field>& all() const { return fields_; }

 private:
  static constexpr std::size_t kUsualCount = 12;
  std::vector<Field> fields_;
};

struct Request {
  std::string method;  // as sent, case kept
  std::string target;  // request target as sent: escaped path and query
  Fields headers;
  std::string body;
  // The body was longer than the server's body limit and was not kept.
  bool bodyTooLarge = false;
  // The connection's two ends, as address text without port ("10.0.0.2",
  // "fe80::1%eth0"); empty for requests made without a socket.
  std::string remoteAddress;
  std::string localAddress;

  std::string_view path() const;   // escaped path part of target
  std::string_view query() const;  // without '?', empty when none
};

struct Response {
  int status = 200;
  Fields headers;
  std::string body;  // the server drops it for HEAD requests, keeping its length
  // Sent in place of body when set: bytes that outlive the server, such as
  // the console files built into the binary, so they need no copy.
  std::string_view staticBody;

  // The bytes to send: staticBody when set, else body.
  std::string_view content() const { return staticBody.data() ? staticBody : std::string_view(body); }
};

// Writes the answer to a request.
using Handler = std::function<void(const Request&, Response&)>;

// How a request is to be answered, decided before anything runs.
struct Dispatch {
  // Whether respond may block (netlink, files): the server then runs it on
  // its worker pool, else at once on the I/O thread, which spares two thread
  // switches per request (most of the cost of a small static file).
  bool mayBlock = true;
  // Called with the same request; small captures (up to three pointers)
  // cost no allocation.
  std::move_only_function<void(const Request&, Response&) const> respond;
};

// The server's entry for every request. It runs on an I/O thread, so it
// must be cheap and never block: it only decides, respond does the work.
using Resolver = std::function<Dispatch(const Request&)>;

// Header names and tokens compare without regard to ASCII case.
using corvane::equalsIgnoreCase;

inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// A plain-text answer: status, Content-Type and text as the body.
void writePlainText(Response& w, int status, std::string_view text);

// Go's http.Error: a plain-text answer with the message and a line feed,
// marked nosniff, without any length set earlier.
void writeTextError(Response& w, int status, std::string_view message);

// Standard reason phrase ("Not Found"); empty for unknown codes.
std::string_view reasonPhrase(int status);

}  // namespace corvane::http
