#pragma once
// The API's OpenAPI 3.1 document, built into the binary with this build's
// version as info.version (src/api/openapi.json; cmake/embed_text.cmake).
#include <string_view>

namespace corvane::api {

std::string_view openapiDocument();

}  // namespace corvane::api
