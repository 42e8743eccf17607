/*
 * Fills a response in place: the status and content type go in first, then the body, and an error,
 * whether it starts from a status or a kind, ends as JSON through writeJSON.
 */
#include "api/answer.hpp"

namespace corvane::api {

int statusOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid:
      return 400;
    case ErrorKind::notFound:
      return 404;
    case ErrorKind::conflict:
      return 409;
    case ErrorKind::unavailable:
      return 503;
    case ErrorKind::failed:
      // Leaves the switch for the 500 below, which also answers a value outside the enumerators.
      break;
  }
  return 500;
}

void setJSONHeaders(http::Response& w, int status) {
  w.headers.set("Content-Type", "application/json");
  w.status = status;
}

void writeError(http::Response& w, int status, std::string_view message) {
  writeJSON(w, status, Object{{"error", true}, {"message", std::string(message)}});
}

void writeJSONText(http::Response& w, int status, std::string json) {
  setJSONHeaders(w, status);
  json += '\n';
  w.body = std::move(json);
}

}  // namespace corvane::api
