#pragma once
// The single writer of API answers: compact JSON with our output rules
// (records in declaration order, map keys in byte order, HTML-safe strings,
// Go's shortest float form, null for absent lists) and one line feed.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "checkpoint/status.hpp"
#include "http/message.hpp"
#include "network/types.hpp"
#include "system/routes.hpp"
#include "system/status.hpp"

namespace corvane::api {

// A member of a body built from a map (error, success and config bodies).
using Value = std::variant<bool, std::int64_t, std::string, std::nullptr_t>;
// std::less<std::string> compares as unsigned bytes: keys come out in byte order.
using Object = std::map<std::string, Value, std::less<>>;

// Appends JSON text; an encoding failure (a non-finite float) clears ok.
class Encoder {
 public:
  explicit Encoder(std::string& out) : out_(out) {}
  bool ok() const { return ok_; }

  void write(bool v) { out_ += v ? "true" : "false"; }
  void write(std::nullptr_t) { out_ += "null"; }
  void write(std::int64_t v);
  void write(std::uint64_t v);
  void write(int v) { write(static_cast<std::int64_t>(v)); }
  void write(double v);
  void write(std::string_view v);
  void write(const std::string& v) { write(std::string_view(v)); }
  void write(const char* v) { write(std::string_view(v)); }
  void write(const Value& v);
  void write(const Object& v);
  void write(const network::NetStats& v);
  void write(const network::TrafficRate& v);
  void write(const network::InterfaceInfo& v);
  void write(const system::SystemStatus& v);
  void write(const system::RouteInfo& v);
  void write(const checkpoint::Info& v);
  void write(const checkpoint::FailedStep& v);
  void write(const checkpoint::Outcome& v);
  void write(const checkpoint::Status& v);

  template <class T>
  void write(const std::vector<T>& list) {
    out_ += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out_ += ',';
      write(list[i]);
    }
    out_ += ']';
  }
  template <class T>
  void write(const std::optional<T>& v) {
    if (v) {
      write(*v);
    } else {
      out_ += "null";
    }
  }

 private:
  // Writes '{' (first member) or ',' and then "key":.
  void key(std::string_view k, bool first = false);

  std::string& out_;
  bool ok_ = true;
};

// The body of an answer: the JSON text and a line feed, or empty text when
// the value cannot be encoded.
template <class T>
std::string encodeBody(const T& data) {
  std::string out;
  Encoder enc(out);
  enc.write(data);
  if (!enc.ok()) return {};
  out += '\n';
  return out;
}

void setJSONHeaders(http::Response& w, int status);

template <class T>
void writeJSON(http::Response& w, int status, const T& data) {
  setJSONHeaders(w, status);
  w.body = encodeBody(data);
}

// {"error":true,"message":...}
void writeError(http::Response& w, int status, std::string_view message);

// A record written member by member in the order given: for answers put
// together from parts, some of which are JSON text already.
class Members {
 public:
  template <class T>
  Members& add(std::string_view key, const T& value) {
    Encoder enc(start(key));
    enc.write(value);
    return *this;
  }
  // json is JSON text already.
  Members& raw(std::string_view key, std::string_view json) {
    start(key) += json;
    return *this;
  }
  // The record's text; "{}" when no member was added.
  std::string done();

 private:
  std::string& start(std::string_view key);
  std::string out_;
};

// An answer whose body is the JSON text json and a line feed.
void writeJSONText(http::Response& w, int status, std::string json);

}  // namespace corvane::api
