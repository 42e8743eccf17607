#pragma once
// The API server: the front door of every request (cross-origin headers,
// preflight, route table) and the handlers of the fourteen API routes.
#include "http/message.hpp"

namespace corvane::network {
class Manager;
class MetadataManager;
class PersistenceManager;
}  // namespace corvane::network

namespace corvane::api {

class Server {
 public:
  // fsHandler may be empty: then there is no catch-all route.
  Server(network::Manager& netMgr, network::PersistenceManager& persistMgr,
         network::MetadataManager& metaMgr, http::Handler fsHandler);

  void ServeHTTP(const http::Request& r, http::Response& w) const;

 private:
  // declared by the implementation
};

}  // namespace corvane::api
