// Handlers that add routes to the main table and delete them. Bodies are
// read strictly (api/strict_body.hpp); DELETE names the route in its body,
// as the address removal does.
#include "api/answer.hpp"
#include "api/server.hpp"
#include "api/strict_body.hpp"
#include "system/static_routes.hpp"

namespace corvane::api {
namespace {

Object routeAnswer(const system::StaticRoute& r) {
  return Object{{"destination", r.destinationText()},
                {"gateway", r.gateway ? r.gateway->toString() : std::string()},
                {"interface", r.interface},
                {"metric", std::int64_t{r.metricOrDefault()}},
                {"success", true}};
}

}  // namespace

void Server::handleAddRoute(const http::Request& r, http::Response& w, const Params&) const {
  auto route = decodeStrictBody(r, w, system::decodeStaticRoute);
  if (!route) return;
  auto guard = guardChange();
  if (auto done = system::AddStaticRoute(*route); !done) return writeError(w, done.error());
  writeJSON(w, 201, routeAnswer(*route));
}

void Server::handleDeleteRoute(const http::Request& r, http::Response& w, const Params&) const {
  auto route = decodeStrictBody(r, w, system::decodeStaticRoute);
  if (!route) return;
  auto guard = guardChange();
  if (auto done = system::DeleteStaticRoute(*route); !done) return writeError(w, done.error());
  writeJSON(w, 200, routeAnswer(*route));
}

}  // namespace corvane::api
