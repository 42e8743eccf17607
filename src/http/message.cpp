#include "http/message.hpp"

#include <algorithm>

namespace corvane::http {

std::string_view Fields::get(std::string_view name) const {
  for (const auto& f : fields_)
    if (equalsIgnoreCase(f.name, name)) return f.value;
  return {};
}

bool Fields::has(std::string_view name) const {
  return std::ranges::any_of(fields_, [&](const Field& f) { return equalsIgnoreCase(f.name, name); });
}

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

std::string_view Request::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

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
  w.headers.erase("Content-Length");
  writePlainText(w, status, std::string(message) + "\n");
  w.headers.set("X-Content-Type-Options", "nosniff");
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return {};
  }
}

}  // namespace corvane::http
