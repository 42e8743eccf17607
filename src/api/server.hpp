#pragma once
// The API server: the front door of every request (cross-origin headers,
// preflight, route table) and the handlers of every API route.
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "api/router.hpp"
#include "api/sites.hpp"
#include "checkpoint/managers.hpp"
#include "http/message.hpp"

namespace corvane::network {
enum class MasterKind;
}  // namespace corvane::network

namespace corvane::checkpoint {
class Checkpoints;
}  // namespace corvane::checkpoint

namespace corvane::backup {
struct Sources;
}  // namespace corvane::backup

namespace corvane::api {

class Server {
 public:
  // fsHandler may be empty: then there is no catch-all route. It must never
  // block, since it runs on the HTTP server's I/O threads (see Resolve).
  // Without checkpoints there are no checkpoint routes and changes are not
  // guarded; without a firewall manager the /api/firewall routes, and
  // without a services manager the DHCP, DNS and services routes, are not
  // served.
  Server(network::Manager& netMgr, network::PersistenceManager& persistMgr,
         network::MetadataManager& metaMgr, http::Handler fsHandler,
         checkpoint::Checkpoints* checkpoints = nullptr, firewall::Manager* firewall = nullptr,
         services::Manager* services = nullptr);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The HTTP server's entry: the front door's answer to r, which may block
  // for the API handlers (they talk to the kernel and write files) and never
  // for preflights, console files and the route table's own answers.
  http::Dispatch Resolve(const http::Request& r) const;
  // From now on /api and /metrics need one of access's tokens; call before
  // serving starts. access must outlive the server.
  void RequireTokens(Access* access) { access_ = access; }
  // Without tokens, who may change the router (see api/sites.hpp); by
  // default only this host's own pages under its own names. Call before
  // serving starts.
  void AllowSites(SiteRules rules) { sites_ = SiteGuard(std::move(rules)); }
  // Resolve and answer in one go.
  void ServeHTTP(const http::Request& r, http::Response& w) const;

  // Where the audit trail goes: one line for every answered request that
  // changes something (see api/audit.hpp). Set before serving starts.
  void Audit(std::function<void(std::string_view line)> sink);

 private:
  using Params = PathValues;

  void registerRoutes();
  // Held while a request changes the host, so that a checkpoint's snapshot
  // or rollback never runs in the middle of it; empty without checkpoints.
  std::shared_lock<std::shared_mutex> guardChange() const;

  void handleSystemStatus(const http::Request& r, http::Response& w, const Params& p) const;
  void handleRoutes(const http::Request& r, http::Response& w, const Params& p) const;
  // In api/static_routes.cpp.
  void handleAddRoute(const http::Request& r, http::Response& w, const Params& p) const;
  void handleDeleteRoute(const http::Request& r, http::Response& w, const Params& p) const;
  void handleListInterfaces(const http::Request& r, http::Response& w, const Params& p) const;
  void handleGetInterface(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetInterfaceState(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetInterfaceMTU(const http::Request& r, http::Response& w, const Params& p) const;
  void handleAddInterfaceIP(const http::Request& r, http::Response& w, const Params& p) const;
  void handleDeleteInterfaceIP(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetInterfaceMetadata(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetInterfaceManaged(const http::Request& r, http::Response& w, const Params& p) const;
  void markManaged(std::string_view name) const;
  void markMembership(std::string_view master, const std::vector<std::string>& members) const;
  void handleListVLANs(const http::Request& r, http::Response& w, const Params& p) const;
  void handleCreateVLAN(const http::Request& r, http::Response& w, const Params& p) const;
  void handleDeleteVLAN(const http::Request& r, http::Response& w, const Params& p) const;
  // In api/bridges.cpp.
  void handleCreateBridge(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetBridgePorts(const http::Request& r, http::Response& w, const Params& p) const;
  void handleDeleteBridge(const http::Request& r, http::Response& w, const Params& p) const;
  void handleCreateBond(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetBondMembers(const http::Request& r, http::Response& w, const Params& p) const;
  void handleDeleteBond(const http::Request& r, http::Response& w, const Params& p) const;
  void handleDeleteMaster(const http::Request& r, http::Response& w, const Params& p, network::MasterKind kind) const;
  void handleGetDebianConfig(const http::Request& r, http::Response& w, const Params& p) const;
  void handleDebianPreview(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSaveDebianConfig(const http::Request& r, http::Response& w, const Params& p) const;
  void handleGetCheckpoint(const http::Request& r, http::Response& w, const Params& p) const;
  void handleOpenCheckpoint(const http::Request& r, http::Response& w, const Params& p) const;
  void handleConfirmCheckpoint(const http::Request& r, http::Response& w, const Params& p) const;
  void handleRollbackCheckpoint(const http::Request& r, http::Response& w, const Params& p) const;
  void handleExtendCheckpoint(const http::Request& r, http::Response& w, const Params& p) const;
  void handleCloseCheckpoint(const http::Request& r, http::Response& w, const Params& p) const;
  // In api/firewall.cpp.
  void handleGetFirewall(const http::Request& r, http::Response& w, const Params& p) const;
  void handleApplyFirewall(const http::Request& r, http::Response& w, const Params& p) const;
  void handleFirewallPreview(const http::Request& r, http::Response& w, const Params& p) const;
  void handleFirewallCounters(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetForwarding(const http::Request& r, http::Response& w, const Params& p) const;
  // In api/dhcp.cpp.
  void handleGetDhcp(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetDhcp(const http::Request& r, http::Response& w, const Params& p) const;
  void handleDhcpLeases(const http::Request& r, http::Response& w, const Params& p) const;
  void handleGetDns(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSetDns(const http::Request& r, http::Response& w, const Params& p) const;
  void handleServices(const http::Request& r, http::Response& w, const Params& p) const;
  // In api/backup.cpp.
  backup::Sources backupSources(std::string peer, std::string local) const;
  void handleBackup(const http::Request& r, http::Response& w, const Params& p) const;
  void handleRestore(const http::Request& r, http::Response& w, const Params& p) const;
  // In api/metrics.cpp and api/openapi.cpp.
  void handleMetrics(const http::Request& r, http::Response& w, const Params& p) const;
  void handleOpenAPI(const http::Request& r, http::Response& w, const Params& p) const;
  void handleSession(const http::Request& r, http::Response& w, const Params& p) const;

  network::Manager& netMgr_;
  network::PersistenceManager& persistMgr_;
  network::MetadataManager& metaMgr_;
  Router mux_;
  http::Handler fsHandler_;
  checkpoint::Checkpoints* checkpoints_;
  firewall::Manager* firewall_;
  services::Manager* services_;
  Access* access_ = nullptr;
  SiteGuard sites_{SiteRules::forThisHost()};
};

}  // namespace corvane::api
