#pragma once
// The bodies of the newer endpoints, read strictly (common/strict_json):
// anything the decoder refuses is answered 400 with the member it names.
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "api/answer.hpp"
#include "http/message.hpp"

namespace corvane::api {

// The body decoded by decode, which returns a Result naming what it
// refused. Nullopt when the body is refused, with the 400 answer then
// written to w.
template <class Decode>
auto decodeStrictBody(const http::Request& r, http::Response& w, Decode decode)
    -> std::optional<typename std::invoke_result_t<Decode, std::string_view>::value_type> {
  if (r.bodyTooLarge) {
    writeError(w, ErrorKind::invalid, "request body too large");
    return std::nullopt;
  }
  auto value = decode(std::string_view(r.body));
  if (!value) {
    writeError(w, ErrorKind::invalid, value.error().message);
    return std::nullopt;
  }
  return std::move(*value);
}

}  // namespace corvane::api
