#pragma once
// Reading a request body into a record: the first JSON value only, an object
// or null; keys matched exactly, else case-insensitively; unknown keys
// skipped; the last of duplicate keys wins; members of the wrong kind fail.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "api/json.hpp"
#include "http/message.hpp"
#include "network/types.hpp"

namespace corvane::api {

// One member of a record: its JSON key and where its value goes.
struct Field {
  std::string_view key;
  std::variant<std::string*, std::int64_t*, bool*> target;
};

// Decodes body into the fields. False when the body cannot be decoded; the
// fields may then hold part of the body.
bool decodeFields(std::string_view body, std::span<const Field> fields);

// Request records local to the interface handlers.
struct StateRequest {
  std::string State;  // "state"
};
struct MTURequest {
  std::int64_t MTU = 0;  // "mtu"
};
struct MetadataRequest {
  std::string Role;         // "role"
  std::string Description;  // "description"
};

bool decodeBody(std::string_view body, StateRequest& req);
bool decodeBody(std::string_view body, MTURequest& req);
bool decodeBody(std::string_view body, MetadataRequest& req);
bool decodeBody(std::string_view body, network::AddIPRequest& req);
bool decodeBody(std::string_view body, network::CreateVLANRequest& req);

// The request's body, or false when it was too large to keep: an oversized
// body is refused like an undecodable one.
template <class T>
bool decodeRequest(const http::Request& r, T& req) {
  return !r.bodyTooLarge && decodeBody(r.body, req);
}

// The bodies of the newer endpoints are decoded strictly (common/strict_json)
// by decode, which returns a Result naming what it refused. Nullopt when the
// body is refused, with the 400 answer then written to w.
template <class Decode>
auto decodeStrictBody(const http::Request& r, http::Response& w, Decode decode)
    -> std::optional<typename std::invoke_result_t<Decode, std::string_view>::value_type> {
  if (r.bodyTooLarge) {
    writeError(w, 400, "request body too large");
    return std::nullopt;
  }
  auto value = decode(std::string_view(r.body));
  if (!value) {
    writeError(w, 400, value.error().message);
    return std::nullopt;
  }
  return std::move(*value);
}

}  // namespace corvane::api
