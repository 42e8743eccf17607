#pragma once
// The lenient JSON reading of the older endpoints' request bodies, as they
// have always been read: the first JSON value only, an object or null; keys
// matched exactly, else case-insensitively; unknown keys skipped; the last
// of duplicate keys wins; members of the wrong kind fail. The newer
// endpoints read their bodies strictly (api/strict_body.hpp).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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

}  // namespace corvane::api
