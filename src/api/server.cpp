#include "api/server.hpp"

#include <string>
#include <utility>

#include "api/decode.hpp"
#include "api/json.hpp"
#include "api/lower.hpp"
#include "network/manager.hpp"
#include "network/metadata.hpp"
#include "network/persistence.hpp"
#include "system/routes.hpp"
#include "system/status.hpp"

namespace corvane::api {
namespace {

constexpr std::string_view kInvalidBody = "invalid request body";
constexpr std::string_view kInvalidIP = "missing or invalid 'ip' parameter";
constexpr std::string_view kVLANRequired = "parent_name and valid vlan_id (1-4094) are required";
constexpr std::string_view kSavedMessage = "Configuration saved to /etc/network/interfaces.d/vlans.cfg";

std::string text(std::string_view s) { return std::string(s); }

}  // namespace

Server::Server(network::Manager& netMgr, network::PersistenceManager& persistMgr,
               network::MetadataManager& metaMgr, http::Handler fsHandler, services::Manager* services)
    : netMgr_(netMgr),
      persistMgr_(persistMgr),
      metaMgr_(metaMgr),
      fsHandler_(std::move(fsHandler)),
      services_(services) {
  registerRoutes();
}

void Server::registerRoutes() {
  const auto bind = [this](auto method) {
    return RouteHandler([this, method](const http::Request& r, http::Response& w, const Params& p) {
      (this->*method)(r, w, p);
    });
  };
  mux_.handle("GET /api/system/status", bind(&Server::handleSystemStatus));
  mux_.handle("GET /api/routes", bind(&Server::handleRoutes));
  mux_.handle("GET /api/interfaces", bind(&Server::handleListInterfaces));
  mux_.handle("GET /api/interfaces/{name}", bind(&Server::handleGetInterface));
  mux_.handle("POST /api/interfaces/{name}/state", bind(&Server::handleSetInterfaceState));
  mux_.handle("POST /api/interfaces/{name}/mtu", bind(&Server::handleSetInterfaceMTU));
  mux_.handle("POST /api/interfaces/{name}/ip", bind(&Server::handleAddInterfaceIP));
  mux_.handle("DELETE /api/interfaces/{name}/ip", bind(&Server::handleDeleteInterfaceIP));
  mux_.handle("POST /api/interfaces/{name}/metadata", bind(&Server::handleSetInterfaceMetadata));
  mux_.handle("GET /api/vlans", bind(&Server::handleListVLANs));
  mux_.handle("POST /api/vlans", bind(&Server::handleCreateVLAN));
  mux_.handle("DELETE /api/vlans/{name}", bind(&Server::handleDeleteVLAN));
  mux_.handle("GET /api/debian/config", bind(&Server::handleGetDebianConfig));
  mux_.handle("POST /api/debian/apply", bind(&Server::handleSaveDebianConfig));
  if (services_) {
    mux_.handle("GET /api/dhcp", bind(&Server::handleGetDhcp));
    mux_.handle("PUT /api/dhcp", bind(&Server::handleSetDhcp));
    mux_.handle("GET /api/dhcp/leases", bind(&Server::handleDhcpLeases));
    mux_.handle("GET /api/dns", bind(&Server::handleGetDns));
    mux_.handle("PUT /api/dns", bind(&Server::handleSetDns));
    mux_.handle("GET /api/services", bind(&Server::handleServices));
  }
  if (fsHandler_) mux_.handle("/", fsHandler_, Blocking::never);
}

void Server::ServeHTTP(const http::Request& r, http::Response& w) const { serveFrontDoor(mux_, r, w); }

bool Server::MayBlock(const http::Request& r) const { return r.method != "OPTIONS" && mux_.mayBlock(r); }

void Server::handleSystemStatus(const http::Request&, http::Response& w, const Params&) const {
  auto status = system::GetStatus();
  if (!status) return writeError(w, 500, status.error().message);
  // A failed listing leaves the counts at 0 and does not fail the request.
  if (auto list = netMgr_.ListInterfaces(); list && *list) {
    for (const network::InterfaceInfo& iface : **list) {
      ++status->TotalIfaces;
      if (iface.State == "UP") {
        ++status->UpIfaces;
      } else {
        ++status->DownIfaces;
      }
      if (iface.IsVLAN) ++status->VlanIfaces;
    }
  }
  writeJSON(w, 200, *status);
}

void Server::handleRoutes(const http::Request&, http::Response& w, const Params&) const {
  auto routes = system::GetRoutingTable();
  if (!routes) return writeError(w, 500, routes.error().message);
  writeJSON(w, 200, *routes);
}

void Server::handleListInterfaces(const http::Request&, http::Response& w, const Params&) const {
  auto list = netMgr_.ListInterfaces();
  if (!list) return writeError(w, 500, list.error().message);
  writeJSON(w, 200, *list);
}

void Server::handleGetInterface(const http::Request&, http::Response& w, const Params& p) const {
  auto iface = netMgr_.GetInterface(p.get("name"));
  if (!iface) return writeError(w, 404, iface.error().message);
  writeJSON(w, 200, *iface);
}

void Server::handleSetInterfaceState(const http::Request& r, http::Response& w, const Params& p) const {
  const std::string_view name = p.get("name");
  StateRequest req;
  if (!decodeRequest(r, req)) return writeError(w, 400, kInvalidBody);
  const bool up = toLowerUnicode(req.State) == "up";
  if (auto res = netMgr_.SetInterfaceState(name, up); !res) return writeError(w, 500, res.error().message);
  writeJSON(w, 200, Object{{"name", text(name)}, {"state", req.State}, {"success", true}});
}

void Server::handleSetInterfaceMTU(const http::Request& r, http::Response& w, const Params& p) const {
  const std::string_view name = p.get("name");
  MTURequest req;
  if (!decodeRequest(r, req)) return writeError(w, 400, kInvalidBody);
  if (auto res = netMgr_.SetInterfaceMTU(name, req.MTU); !res) return writeError(w, 500, res.error().message);
  writeJSON(w, 200, Object{{"mtu", req.MTU}, {"name", text(name)}, {"success", true}});
}

void Server::handleAddInterfaceIP(const http::Request& r, http::Response& w, const Params& p) const {
  const std::string_view name = p.get("name");
  network::AddIPRequest req;
  if (!decodeRequest(r, req) || req.IP.empty()) return writeError(w, 400, kInvalidIP);
  if (auto res = netMgr_.AddInterfaceIP(name, req.IP); !res) return writeError(w, 500, res.error().message);
  writeJSON(w, 200, Object{{"ip", req.IP}, {"name", text(name)}, {"success", true}});
}

void Server::handleDeleteInterfaceIP(const http::Request& r, http::Response& w, const Params& p) const {
  const std::string_view name = p.get("name");
  network::AddIPRequest req;
  if (!decodeRequest(r, req) || req.IP.empty()) return writeError(w, 400, kInvalidIP);
  if (auto res = netMgr_.DeleteInterfaceIP(name, req.IP); !res) return writeError(w, 500, res.error().message);
  writeJSON(w, 200, Object{{"ip", req.IP}, {"name", text(name)}, {"success", true}});
}

void Server::handleSetInterfaceMetadata(const http::Request& r, http::Response& w, const Params& p) const {
  const std::string_view name = p.get("name");
  MetadataRequest req;
  if (!decodeRequest(r, req)) return writeError(w, 400, kInvalidBody);
  if (auto res = metaMgr_.Set(name, req.Role, req.Description); !res)
    return writeError(w, 500, res.error().message);
  writeJSON(w, 200,
            Object{{"description", req.Description}, {"name", text(name)}, {"role", req.Role}, {"success", true}});
}

void Server::handleListVLANs(const http::Request&, http::Response& w, const Params&) const {
  auto list = netMgr_.ListVLANs();
  if (!list) return writeError(w, 500, list.error().message);
  writeJSON(w, 200, *list);
}

void Server::handleCreateVLAN(const http::Request& r, http::Response& w, const Params&) const {
  network::CreateVLANRequest req;
  if (!decodeRequest(r, req)) return writeError(w, 400, kInvalidBody);
  // Only the lower bound: the manager owns the range check and its message.
  if (req.ParentName.empty() || req.VlanID < 1) return writeError(w, 400, kVLANRequired);
  auto created = netMgr_.CreateVLAN(std::move(req));
  if (!created) return writeError(w, 500, created.error().message);
  writeJSON(w, 201, *created);
}

void Server::handleDeleteVLAN(const http::Request&, http::Response& w, const Params& p) const {
  const std::string_view name = p.get("name");
  if (auto res = netMgr_.DeleteVLAN(name); !res) return writeError(w, 500, res.error().message);
  writeJSON(w, 200, Object{{"name", text(name)}, {"success", true}});
}

void Server::handleGetDebianConfig(const http::Request&, http::Response& w, const Params&) const {
  auto content = persistMgr_.GenerateDebianConfig();
  if (!content) return writeError(w, 500, content.error().message);
  writeJSON(w, 200, Object{{"content", std::move(*content)}, {"path", text(network::kDebianConfigPath)}});
}

void Server::handleSaveDebianConfig(const http::Request&, http::Response& w, const Params&) const {
  auto saved = persistMgr_.SaveDebianConfig();
  if (!saved) return writeError(w, 500, saved.error().message);
  std::string message(kSavedMessage);
  if (saved->includeProblem)
    message += "; but the include line could not be added to " + std::string(network::kDebianInterfacesPath) +
               " (" + saved->includeProblem->message + "), so the VLANs will not come back at boot";
  writeJSON(w, 200,
            Object{{"content", std::move(saved->content)},
                   {"message", std::move(message)},
                   {"path", text(network::kDebianConfigPath)},
                   {"success", true}});
}

}  // namespace corvane::api
