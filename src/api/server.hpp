#pragma once
// The API server: the front door of every request (cross-origin headers,
// preflight, route table) and the handlers of the fourteen API routes.
#include "api/router.hpp"
#include "http/message.hpp"

namespace corvane::network {
class Manager;
class MetadataManager;
class PersistenceManager;
}  // namespace corvane::network

namespace corvane::services {
class Manager;
}  // namespace corvane::services

namespace corvane::api {

class Server {
 public:
  // fsHandler may be empty: then there is no catch-all route. It must never
  // block, since it runs on the HTTP server's I/O threads (see MayBlock).
  // Without a services manager the DHCP, DNS and services routes are not
  // served.
  Server(network::Manager& netMgr, network::PersistenceManager& persistMgr,
         network::MetadataManager& metaMgr, http::Handler fsHandler,
         services::Manager* services = nullptr);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void ServeHTTP(const http::Request& r, http::Response& w) const;
  // Whether ServeHTTP may block on r: true for the API handlers, which talk
  // to the kernel and write files; false for preflights and console files.
  bool MayBlock(const http::Request& r) const;

 private:
  using Params = PathValues;

  void registerRoutes();

  void handleSystemStatus(const http::Request& r, http::Response& w, const Params& p) const;
  void handleRoutes(const http::Request& r, http::Response& w, const Params& p) const;
  void handleListInterfaces(const http::Request& r, http::Response& w, const Params& p) const;
  void handleGetInterface(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetInterfaceState(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetInterfaceMTU(const http::Request& r, http::Response& w, const Params& p) const;
  void handleAddInterfaceIP(const http::Request& r, http::Response& w, const Params& p) const;
  void handleDeleteInterfaceIP(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetInterfaceMetadata(const http::Request& r, http::Response& w, const Params& p) const;
  void handleListVLANs(const http::Request& r, http::Response& w, const Params& p) const;
  void handleCreateVLAN(const http::Request& r, http::Response& w, const Params& p) const;
  void handleDeleteVLAN(const http::Request& r, http::Response& w, const Params& p) const;
  void handleGetDebianConfig(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSaveDebianConfig(const http::Request& r, http::Response& w, const Params& p) const;
  // In api/dhcp.cpp.
  void handleGetDhcp(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetDhcp(const http::Request& r, http::Response& w, const Params& p) const;
  void handleDhcpLeases(const http::Request& r, http::Response& w, const Params& p) const;
  void handleGetDns(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetDns(const http::Request& r, http::Response& w, const Params& p) const;
  void handleServices(const http::Request& r, http::Response& w, const Params& p) const;

  network::Manager& netMgr_;
  network::PersistenceManager& persistMgr_;
  network::MetadataManager& metaMgr_;
  Router mux_;
  http::Handler fsHandler_;
  services::Manager* services_;
};

}  // namespace corvane::api
