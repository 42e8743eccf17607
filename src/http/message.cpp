/*
 * Implements the header list, the splitting of a request target and the server's plain-text
 * answers. Headers stay in a vector in the order they were added, and lookups scan it from the
 * front. The views handed out by get, path and query point into the owning object's strings, so
 * they hold only until those strings change or go away.
 */
#include "http/message.hpp"

#include <algorithm>

namespace corvane::http {

// With repeated names the first one added wins. A field with an empty value looks the same as an
// absent one here; has() tells them apart.
std::string_view Fields::get(std::string_view name) const {
  for (const auto& f : fields_)
    if (equalsIgnoreCase(f.name, name)) return f.value;
  return {};
}

bool Fields::has(std::string_view name) const {
  return std::ranges::any_of(fields_, [&](const Field& f) { return equalsIgnoreCase(f.name, name); });
}

// The field moves to the end of the list. Neither argument may be a view into this list, since
// erase runs before add copies them.
void Fields::set(std::string_view name, std::string_view value) {
  erase(name);
  add(name, value);
}

void Fields::add(std::string_view name, std::string_view value) {
  // Room for a usual request's or answer's fields at once, not by doubling.
  if (fields_.capacity() == 0) fields_.reserve(kUsualCount);
  fields_.push_back({std::string(name), std::string(value)});
}

void Fields::erase(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equalsIgnoreCase(f.name, name); });
}

// Without a '?' find gives npos, and substr then returns the whole target.
std::string_view Request::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

// Splits at the first '?' only: "/a?b?c" gives "b?c", while "/a" and "/a?" both give an empty
// view.
std::string_view Request::query() const {
  std::string_view t = target;
  auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

void writePlainText(Response& w, int status, std::string_view text) {
  w.headers.set("Content-Type", kPlainText);
  w.status = status;
  w.body = text;
}

void writeTextError(Response& w, int status, std::string_view message) {
  // A length set for an abandoned body would not match the message.
  w.headers.erase("Content-Length");
  // The joined string is a temporary, which is fine because the body copies it: "not found" is
  // stored as 10 bytes.
  writePlainText(w, status, std::string(message) + "\n");
  // Keeps browsers from guessing another type, such as HTML, for the message.
  w.headers.set("X-Content-Type-Options", "nosniff");
}

// The views refer to string literals, so they stay valid for the whole run.
std::string_view reasonPhrase(int status) {
  // RFC 9110 and RFC 6585, in the wording of RFC 7231 where RFC 9110 renamed
  // one (413, 416, 422) and clients may still compare the older text.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace corvane::http
