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

namespace corvane::checkpoint {
class Checkpoints;
}  // namespace corvane::checkpoint
namespace corvane::firewall {
class Manager;
}  // namespace corvane::firewall

namespace corvane::api {

class Server {
 public:
  // fsHandler may be empty: then there is no catch-all route. It must never
  // block, since it runs on the HTTP server's I/O threads (see Resolve).
  // Without checkpoints there are no checkpoint routes and changes are not
  // guarded; without a firewall manager the /api/firewall routes are not
  // served.
  Server(network::Manager& netMgr, network::PersistenceManager& persistMgr,
         network::MetadataManager& metaMgr, http::Handler fsHandler,
         checkpoint::Checkpoints* checkpoints = nullptr, firewall::Manager* firewall = nullptr);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The HTTP server's entry: the front door's answer to r, which may block
  // for the API handlers (they talk to the kernel and write files) and never
  // for preflights, console files and the route table's own answers.
  http::Dispatch Resolve(const http::Request& r) const;
  // From now on /api and /metrics need one of access's tokens; call before
  // serving starts. access must outlive the server.
  void RequireTokens(Access* access) { access_ = access; }
  // Resolve and answer in one go.
  void ServeHTTP(const http::Request& r, http::Response& w) const;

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
  void handleGetCheckpoint(const http::Request& r, http::Response& w, const Params& p) const;
  void handleOpenCheckpoint(const http::Request& r, http::Response& w, const Params& p) const;
  void handleConfirmCheckpoint(const http::Request& r, http::Response& w, const Params& p) const;
  void handleRollbackCheckpoint(const http::Request& r, http::Response& w, const Params& p) const;
  void handleExtendCheckpoint(const http::Request& r, http::Response& w, const Params& p) const;
  // In api/firewall.cpp.
  void handleGetFirewall(const http::Request& r, http::Response& w, const Params& p) const;
  void handleApplyFirewall(const http::Request& r, http::Response& w, const Params& p) const;
  void handleFirewallPreview(const http::Request& r, http::Response& w, const Params& p) const;
  void handleFirewallCounters(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetForwarding(const http::Request& r, http::Response& w, const Params& p) const;

  network::Manager& netMgr_;
  network::PersistenceManager& persistMgr_;
  network::MetadataManager& metaMgr_;
  Router mux_;
  http::Handler fsHandler_;
  checkpoint::Checkpoints* checkpoints_;
  firewall::Manager* firewall_;
  Access* access_ = nullptr;
};

}  // namespace corvane::api
