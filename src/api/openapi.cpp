/*
 * Hands the built-in OpenAPI document to the response as staticBody, labelled as JSON.
 */
#include "api/openapi.hpp"

#include "api/server.hpp"

namespace corvane::api {

void Server::handleOpenAPI(const http::Request&, http::Response& w, const Params&) const {
  w.status = 200;
  w.headers.set("Content-Type", "application/json");
  w.staticBody = openapiDocument();
}

}  // namespace corvane::api
