#pragma once
// API answers: JSON bodies through the one writer (common/json.hpp) with
// one line feed, the error body, and the one mapping from an error's kind to
// its status.
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"
#include "http/message.hpp"

namespace corvane::api {

using json::Members;
using json::Object;
using json::Value;

// The body of an answer: the JSON text and a line feed, or empty text when
// the value cannot be encoded.
template <class T>
std::string encodeBody(const T& data) {
  std::string out = json::encode(data);
  if (!out.empty()) out += '\n';
  return out;
}

void setJSONHeaders(http::Response& w, int status);

template <class T>
void writeJSON(http::Response& w, int status, const T& data) {
  setJSONHeaders(w, status);
  w.body = encodeBody(data);
}

// An answer whose body is the JSON text json and a line feed.
void writeJSONText(http::Response& w, int status, std::string json);

// The status that answers a failure of this kind: invalid 400, notFound
// 404, conflict 409, unavailable 503, failed 500. The older endpoints name
// the kind of the step that failed (a body 400, the lookup of one interface
// 404, every operation 500), whatever the error says inside; the newer ones
// pass their error's own kind.
int statusOf(ErrorKind kind);

// {"error":true,"message":...}
void writeError(http::Response& w, int status, std::string_view message);
inline void writeError(http::Response& w, ErrorKind kind, std::string_view message) {
  writeError(w, statusOf(kind), message);
}
inline void writeError(http::Response& w, const Error& e) { writeError(w, e.kind, e.message); }

}  // namespace corvane::api
