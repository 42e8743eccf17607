#pragma once
// Strict reading of configuration bodies. Unlike the lenient request
// decoding of the older endpoints, a configuration is refused when it has a
// member we do not know, a value of the wrong kind, a missing required
// member or a duplicate key, and the error names the member:
// "zones.WAN.input: must be one of accept, drop".
//
// Reading never stops early: after the first failure every reader returns
// an empty value and records nothing more, so decoding code reads straight
// through and the first failure in reading order is the one reported.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/error.hpp"

namespace corvane::strict {

class Object;

// The first failure of one decode.
struct Failure {
  std::optional<Error> error;
};

// One JSON value and its path from the root ("zones.WAN.input",
// "port_forwards[2].port"); the root's path is empty.
class Value {
 public:
  Value(const nlohmann::json* node, std::string path, Failure* failure)
      : node_(node), path_(std::move(path)), failure_(failure) {}

  const std::string& path() const { return path_; }
  // Whether the value is there and is JSON null.
  bool isNull() const;
  // False once any failure has been recorded in this decode.
  bool ok() const { return !failure_->error; }

  // Each reader records "<path>: expected a string" (and so on) when the
  // value has another kind, and then returns an empty value.
  std::string string() const;
  bool boolean() const;
  // A whole number within [min, max]; else "must be between min and max".
  std::int64_t integer(std::int64_t min, std::int64_t max) const;
  std::vector<Value> array() const;
  Object object() const;
  // The index of the text among choices; else "must be one of a, b, c".
  std::optional<std::size_t> oneOf(std::span<const std::string_view> choices) const;
  // The value of any kind as compact JSON text, for a part that another
  // reader decodes from its own text; empty after a failure.
  std::string text() const;

  // Records "<path>: reason" unless a failure was recorded before.
  void fail(std::string_view reason) const;

 private:
  bool expect(bool isKind, std::string_view kind) const;

  const nlohmann::json* node_;  // null after a failure: reads give empty values
  std::string path_;
  Failure* failure_;
};

class Object {
 public:
  Object(const nlohmann::json* node, std::string path, Failure* failure)
      : node_(node), path_(std::move(path)), failure_(failure) {}

  // A member that must be there: "<path>: required member is missing".
  Value required(std::string_view key);
  // A member that may be left out; null counts as a value, of the wrong kind.
  std::optional<Value> optional(std::string_view key);
  // Every member in document order, for objects that map names to values.
  std::vector<std::pair<std::string, Value>> members();
  // Call after reading: the first member never asked for is an error,
  // "<path>: unknown member".
  void finish();

 private:
  std::string memberPath(std::string_view key) const;

  const nlohmann::json* node_;
  std::string path_;
  Failure* failure_;
  std::vector<std::string> read_;
  bool all_ = false;
};

// Parses text as exactly one JSON value (white space around it only; no
// duplicate keys; valid UTF-8) and hands its root to read. The result of
// read, unless a failure was recorded; an unparsable text gives
// "invalid JSON".
Result<void> decode(std::string_view text, const std::function<void(Value)>& read);

template <class T>
Result<T> decode(std::string_view text, const std::function<T(Value)>& read) {
  std::optional<T> out;
  auto r = decode(text, [&](Value root) { out.emplace(read(std::move(root))); });
  if (!r) return std::unexpected(r.error());
  return std::move(*out);
}

// The same, then check on what was read: the rules that the JSON kinds
// cannot say (ranges across members, overlaps, duplicates).
template <class T>
Result<T> decode(std::string_view text, const std::function<T(Value)>& read,
                 const std::function<Result<void>(const T&)>& check) {
  auto out = decode<T>(text, read);
  if (!out) return out;
  if (auto r = check(*out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace corvane::strict
