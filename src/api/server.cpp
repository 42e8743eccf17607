/*
 * Fills the route table and answers the system, interface, VLAN, saved-configuration, checkpoint
 * and session routes, turning requests into calls on the managers and their results into JSON. The
 * constructor builds the table once; Resolve passes each request through the front door with the
 * token and site settings, and the match it finds reaches a handler through the closures made in
 * registerRoutes. A handler that changes the network checks its input first, then takes the change
 * guard, calls the manager, marks the link where that applies and writes the answer with the guard
 * still held. A failed step answers with an error and returns at once, apart from side jobs whose
 * failure leaves the answer standing. Handlers are const and keep what belongs to one request in
 * locals.
 */
#include "api/server.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "api/access.hpp"
#include "api/answer.hpp"
#include "api/audit.hpp"
#include "api/lenient_json.hpp"
#include "api/lower.hpp"
#include "api/strict_body.hpp"
#include "checkpoint/checkpoints.hpp"
#include "common/quote.hpp"
#include "common/strict_json.hpp"
#include "network/manager.hpp"
#include "network/metadata.hpp"
#include "network/persistence.hpp"
#include "system/routes.hpp"
#include "system/status.hpp"

namespace corvane::api {
namespace {

constexpr std::string_view kInvalidBody = "invalid request body";
constexpr std::string_view kInvalidIP = "missing or invalid 'ip' parameter";
// The range is only wording here. handleCreateVLAN tests for an empty parent and an id below 1, so
// id 0 gets this message while 5000 goes on to the manager.
constexpr std::string_view kVLANRequired = "parent_name and valid vlan_id (1-4094) are required";

// Makes an owned copy, so that a name viewed in the path values can be put into a JSON object as a
// string.
std::string text(std::string_view s) { return std::string(s); }

// {"timeout": N}; an empty body or a missing member means the default.
bool decodeTimeout(const http::Request& r, std::int64_t& timeout) {
  // Set before any return, so the paths that store nothing leave the default: a blank body and
  // "{}" both give it, while {"timeout": 30} overwrites it with 30. No range is checked here; Open
  // and Extend get the number as sent.
  timeout = checkpoint::kDefaultTimeout;
  // Tested before the blank check, so that an oversized body is refused whatever the body string
  // holds.
  if (r.bodyTooLarge) return false;
  // A body of only JSON whitespace, such as a lone line break, counts as empty; it would not parse
  // as an object.
  if (r.body.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  const std::array<Field, 1> fields{{{"timeout", &timeout}}};
  return decodeFields(r.body, fields);
}

// {"id": "..."}: the checkpoint meant; an empty body or no member means
// whichever is open.
bool decodeCheckpointId(const http::Request& r, std::optional<std::string>& id) {
  // The caller passes an empty optional, since this function assigns it only when there is an id
  // to give and otherwise leaves it alone.
  if (r.bodyTooLarge) return false;
  if (r.body.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  std::string text;
  const std::array<Field, 1> fields{{{"id", &text}}};
  if (!decodeFields(r.body, fields)) return false;
  // {"id": ""} is treated like a missing member: id stays unset instead of naming a checkpoint
  // with an empty name.
  if (!text.empty()) id = std::move(text);
  return true;
}

}  // namespace

// The managers are borrowed, not owned, so they must outlive the server. A null checkpoints,
// firewall or services pointer switches off its routes for the server's whole life.
Server::Server(network::Manager& netMgr, network::PersistenceManager& persistMgr,
               network::MetadataManager& metaMgr, http::Handler fsHandler, checkpoint::Checkpoints* checkpoints,
               firewall::Manager* firewall, services::Manager* services)
    : netMgr_(netMgr),
      persistMgr_(persistMgr),
      metaMgr_(metaMgr),
      fsHandler_(std::move(fsHandler)),
      checkpoints_(checkpoints),
      firewall_(firewall),
      services_(services) {
  // Called from the body because it reads the optional pointers and fsHandler_, which must already
  // be set.
  registerRoutes();
}

// The null tests below are also what lets the checkpoint handlers use their pointer unchecked:
// without a manager, no request can reach them. A new handler that needs an optional manager
// belongs inside the matching block.
void Server::registerRoutes() {
  // Wraps a member function as a RouteHandler. The closure keeps this, so the server must stay at
  // its address while the table is in use; a copied table would still call the old object.
  const auto bind = [this](auto method) {
    return RouteHandler([this, method](const http::Request& r, http::Response& w, const Params& p) {
      (this->*method)(r, w, p);
    });
  };
  mux_.handle("GET /api/system/status", bind(&Server::handleSystemStatus));
  mux_.handle("GET /api/routes", bind(&Server::handleRoutes));
  mux_.handle("POST /api/routes", bind(&Server::handleAddRoute));
  mux_.handle("DELETE /api/routes", bind(&Server::handleDeleteRoute));
  mux_.handle("GET /api/interfaces", bind(&Server::handleListInterfaces));
  mux_.handle("GET /api/interfaces/{name}", bind(&Server::handleGetInterface));
  mux_.handle("POST /api/interfaces/{name}/state", bind(&Server::handleSetInterfaceState));
  mux_.handle("POST /api/interfaces/{name}/mtu", bind(&Server::handleSetInterfaceMTU));
  mux_.handle("POST /api/interfaces/{name}/ip", bind(&Server::handleAddInterfaceIP));
  mux_.handle("DELETE /api/interfaces/{name}/ip", bind(&Server::handleDeleteInterfaceIP));
  mux_.handle("POST /api/interfaces/{name}/metadata", bind(&Server::handleSetInterfaceMetadata));
  mux_.handle("PUT /api/interfaces/{name}/managed", bind(&Server::handleSetInterfaceManaged));
  mux_.handle("GET /api/vlans", bind(&Server::handleListVLANs));
  mux_.handle("POST /api/vlans", bind(&Server::handleCreateVLAN));
  mux_.handle("DELETE /api/vlans/{name}", bind(&Server::handleDeleteVLAN));
  mux_.handle("POST /api/bridges", bind(&Server::handleCreateBridge));
  mux_.handle("PUT /api/bridges/{name}/ports", bind(&Server::handleSetBridgePorts));
  mux_.handle("DELETE /api/bridges/{name}", bind(&Server::handleDeleteBridge));
  mux_.handle("POST /api/bonds", bind(&Server::handleCreateBond));
  mux_.handle("PUT /api/bonds/{name}/members", bind(&Server::handleSetBondMembers));
  mux_.handle("DELETE /api/bonds/{name}", bind(&Server::handleDeleteBond));
  mux_.handle("GET /api/debian/config", bind(&Server::handleGetDebianConfig));
  mux_.handle("GET /api/debian/preview", bind(&Server::handleDebianPreview));
  mux_.handle("POST /api/debian/apply", bind(&Server::handleSaveDebianConfig));
  if (checkpoints_ != nullptr) {
    mux_.handle("GET /api/checkpoint", bind(&Server::handleGetCheckpoint));
    mux_.handle("POST /api/checkpoint", bind(&Server::handleOpenCheckpoint));
    mux_.handle("POST /api/checkpoint/confirm", bind(&Server::handleConfirmCheckpoint));
    mux_.handle("POST /api/checkpoint/rollback", bind(&Server::handleRollbackCheckpoint));
    mux_.handle("POST /api/checkpoint/extend", bind(&Server::handleExtendCheckpoint));
    mux_.handle("POST /api/checkpoint/close", bind(&Server::handleCloseCheckpoint));
  }
  if (firewall_) {
    mux_.handle("GET /api/firewall", bind(&Server::handleGetFirewall));
    mux_.handle("PUT /api/firewall", bind(&Server::handleApplyFirewall));
    mux_.handle("GET /api/firewall/preview", bind(&Server::handleFirewallPreview));
    mux_.handle("POST /api/firewall/preview", bind(&Server::handleFirewallPreview));
    mux_.handle("GET /api/firewall/counters", bind(&Server::handleFirewallCounters));
    mux_.handle("PUT /api/firewall/forwarding", bind(&Server::handleSetForwarding));
  }
  if (services_) {
    mux_.handle("GET /api/dhcp", bind(&Server::handleGetDhcp));
    mux_.handle("PUT /api/dhcp", bind(&Server::handleSetDhcp));
    mux_.handle("GET /api/dhcp/leases", bind(&Server::handleDhcpLeases));
    mux_.handle("GET /api/dns", bind(&Server::handleGetDns));
    mux_.handle("PUT /api/dns", bind(&Server::handleSetDns));
    mux_.handle("GET /api/services", bind(&Server::handleServices));
  }
  mux_.handle("GET /api/backup", bind(&Server::handleBackup));
  // Restoring depends on checkpoints and is left out without them, while a backup can be taken
  // either way.
  if (checkpoints_ != nullptr) mux_.handle("POST /api/restore", bind(&Server::handleRestore));
  mux_.handle("GET /metrics", bind(&Server::handleMetrics));
  // Blocking::never puts a handler straight on an I/O thread, where a slow call would hold up
  // other connections. The routes registered without it default to Blocking::may and go to the
  // worker pool.
  mux_.handle("GET /api/openapi.json", bind(&Server::handleOpenAPI), Blocking::never);
  mux_.handle("GET /api/session", bind(&Server::handleSession), Blocking::never);
  // Names no method and matches every path. As the least specific pattern it gets only what the
  // routes above do not match.
  if (fsHandler_) mux_.handle("/", fsHandler_, Blocking::never);
}

// A second call replaces the first sink. The sink must not be empty, as it is called without a
// test, and it should bear calls from several threads, since answers come from both the workers
// and the I/O threads.
void Server::Audit(std::function<void(std::string_view line)> sink) {
  mux_.onAnswer([sink = std::move(sink)](const http::Request& r, const http::Response& w, std::string_view pattern,
                                         const Token* who) {
    // A request without a right token is still logged if it changes state, with an empty name.
    if (changesState(r.method, pattern)) sink(auditLine(r, w, who ? who->name : std::string_view{}));
  });
}

// The result must be kept in a named variable until the handler returns; a discarded one would
// unlock at once. The lock is shared, so changes do not exclude each other, only a holder of the
// exclusive side. Without checkpoints it is a lock that owns nothing, so callers need no branch.
std::shared_lock<std::shared_mutex> Server::guardChange() const {
  return checkpoints_ != nullptr ? checkpoints_->guardChange() : std::shared_lock<std::shared_mutex>();
}

// access_ is null until RequireTokens is called, and that is how the front door learns that tokens
// are not in use. No handler runs yet.
http::Dispatch Server::Resolve(const http::Request& r) const { return resolveFrontDoor(mux_, r, access_, &sites_); }

void Server::ServeHTTP(const http::Request& r, http::Response& w) const { Resolve(r).respond(r, w); }

// Who the bearer is. Without tokens there is no one to name, and anyone
// who reaches the port may change everything.
void Server::handleSession(const http::Request& r, http::Response& w, const Params&) const {
  // The null name tells this case from a token holder, whose name is a string.
  if (!access_) return writeJSON(w, 200, Object{{"name", nullptr}, {"scope", text(scopeName(Scope::admin))}});
  // The token is looked up again from the header because a handler is given only the request, the
  // response and the path values, not the token found at the front door.
  const auto who = access_->identify(r.headers.get("Authorization"));
  // Let in, then reloaded away.
  if (!who) {
    // HTTP expects a 401 to name the scheme the client should use.
    w.headers.set("WWW-Authenticate", "Bearer");
    return writeError(w, 401, "Unauthorized: a valid access token is required");
  }
  writeJSON(w, 200, Object{{"name", who->name}, {"scope", text(scopeName(who->scope))}});
}

void Server::handleSystemStatus(const http::Request&, http::Response& w, const Params&) const {
  auto status = system::GetStatus();
  if (!status) return writeError(w, ErrorKind::failed, status.error().message);
  // A failed listing leaves the counts at 0 and does not fail the request.
  if (auto inv = netMgr_.Inventory(); inv && **inv) {
    // The list lies behind the call's result and the object that holds it, and may itself be
    // absent; the condition tests the result and the list's presence before this loop goes through
    // all the layers.
    for (const network::InterfaceInfo& iface : ***inv) {
      ++status->TotalIfaces;
      // Any state but exactly "UP" counts as down, so the two add up to the total: one link UP,
      // one DOWN and one UNKNOWN give 3 total, 1 up, 2 down. A VLAN is counted here as well as in
      // VlanIfaces.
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
  if (!routes) return writeError(w, ErrorKind::failed, routes.error().message);
  writeJSON(w, 200, *routes);
}

void Server::handleListInterfaces(const http::Request&, http::Response& w, const Params&) const {
  auto inv = netMgr_.Inventory();
  if (!inv) return writeError(w, ErrorKind::failed, inv.error().message);
  writeJSON(w, 200, **inv);
}

void Server::handleGetInterface(const http::Request&, http::Response& w, const Params& p) const {
  // Any failure of the lookup answers as not found, whatever its cause; the manager's message
  // carries the detail.
  auto iface = netMgr_.GetInterface(p.get("name"));
  if (!iface) return writeError(w, ErrorKind::notFound, iface.error().message);
  writeJSON(w, 200, *iface);
}

void Server::handleSetInterfaceState(const http::Request& r, http::Response& w, const Params& p) const {
  const std::string_view name = p.get("name");
  StateRequest req;
  if (!decodeRequest(r, req)) return writeError(w, ErrorKind::invalid, kInvalidBody);
  // Case is ignored for the decision but kept in the answer: "UP" sets the link up and comes back
  // as "UP".
  const std::string state = toLowerUnicode(req.State);
  // Anything else used to set the link down: a typo must change nothing.
  if (state != "up" && state != "down")
    return writeError(w, ErrorKind::invalid,
                      fmt::format("state must be \"up\" or \"down\", got {}", goQuote(req.State)));
  const bool up = state == "up";
  // Taken after the checks, so a bad request is refused without waiting for a snapshot or
  // rollback. Held until the return, so the change and its mark fall on the same side of a
  // snapshot.
  auto guard = guardChange();
  if (auto res = netMgr_.SetInterfaceState(name, up); !res)
    return writeError(w, ErrorKind::failed, res.error().message);
  markManaged(name);
  writeJSON(w, 200, Object{{"name", text(name)}, {"state", req.State}, {"success", true}});
}

void Server::handleSetInterfaceMTU(const http::Request& r, http::Response& w, const Params& p) const {
  const std::string_view name = p.get("name");
  MTURequest req;
  if (!decodeRequest(r, req)) return writeError(w, ErrorKind::invalid, kInvalidBody);
  auto guard = guardChange();
  // The number is not checked here; a value the manager refuses is reported as a failed change,
  // not as an invalid request.
  if (auto res = netMgr_.SetInterfaceMTU(name, req.MTU); !res)
    return writeError(w, ErrorKind::failed, res.error().message);
  markManaged(name);
  writeJSON(w, 200, Object{{"mtu", req.MTU}, {"name", text(name)}, {"success", true}});
}

void Server::handleAddInterfaceIP(const http::Request& r, http::Response& w, const Params& p) const {
  const std::string_view name = p.get("name");
  network::AddIPRequest req;
  // The empty test covers both a missing member and "". The form of the address is left to the
  // manager.
  if (!decodeRequest(r, req) || req.IP.empty()) return writeError(w, ErrorKind::invalid, kInvalidIP);
  auto guard = guardChange();
  if (auto res = netMgr_.AddInterfaceIP(name, req.IP); !res)
    return writeError(w, ErrorKind::failed, res.error().message);
  markManaged(name);
  writeJSON(w, 200, Object{{"ip", req.IP}, {"name", text(name)}, {"success", true}});
}

void Server::handleDeleteInterfaceIP(const http::Request& r, http::Response& w, const Params& p) const {
  const std::string_view name = p.get("name");
  network::AddIPRequest req;
  // The address comes from the body of the DELETE request, in the same shape as for adding one,
  // and not from the path.
  if (!decodeRequest(r, req) || req.IP.empty()) return writeError(w, ErrorKind::invalid, kInvalidIP);
  auto guard = guardChange();
  if (auto res = netMgr_.DeleteInterfaceIP(name, req.IP); !res)
    return writeError(w, ErrorKind::failed, res.error().message);
  // Removing an address marks the link too, because the removal is also a change that has to be
  // saved to last past a reboot.
  markManaged(name);
  writeJSON(w, 200, Object{{"ip", req.IP}, {"name", text(name)}, {"success", true}});
}

void Server::handleSetInterfaceMetadata(const http::Request& r, http::Response& w, const Params& p) const {
  const std::string_view name = p.get("name");
  MetadataRequest req;
  if (!decodeRequest(r, req)) return writeError(w, ErrorKind::invalid, kInvalidBody);
  auto guard = guardChange();
  // Role and description are stored together, and neither the link nor its managed mark is
  // touched. The name is not looked up first, unlike when a link is marked managed.
  if (auto res = metaMgr_.Set(name, req.Role, req.Description); !res)
    return writeError(w, ErrorKind::failed, res.error().message);
  writeJSON(w, 200,
            Object{{"description", req.Description}, {"name", text(name)}, {"role", req.Role}, {"success", true}});
}

// What the operator changed through us comes back at boot once saved. The
// change is made whether or not the mark can be written. VLANs are saved
// whatever their mark and loopback never is, so neither is marked: a VLAN's
// mark would also be lost with it when a rollback makes it again.
void Server::markManaged(std::string_view name) const {
  // The handlers here call this only after the change has succeeded and with the guard still held.
  // The result is dropped on purpose: an error answer would say that a change already made had
  // failed.
  if (netMgr_.TakesManagedMark(name)) (void)metaMgr_.SetManaged(name, true);
}

void Server::handleSetInterfaceManaged(const http::Request& r, http::Response& w, const Params& p) const {
  const std::string_view name = p.get("name");
  auto managed = decodeStrictBody(r, w, [](std::string_view body) {
    return strict::decode<bool>(body, [](strict::Value root) {
      strict::Object o = root.object();
      const bool v = o.required("managed").boolean();
      o.finish();
      return v;
    });
  });
  // This asks whether a body was decoded, not what it said: {"managed": false} passes and goes on
  // to unmark the link. On a refusal the decoder, which was given w, has written the answer.
  if (!managed) return;
  // Unmarking a link that is gone is allowed: its mark would linger.
  if (*managed) {
    if (auto iface = netMgr_.GetInterface(name); !iface)
      return writeError(w, ErrorKind::notFound, iface.error().message);
  }
  auto guard = guardChange();
  if (auto res = metaMgr_.SetManaged(name, *managed); !res)
    return writeError(w, ErrorKind::failed, res.error().message);
  writeJSON(w, 200, Object{{"managed", *managed}, {"name", text(name)}, {"success", true}});
}

void Server::handleListVLANs(const http::Request&, http::Response& w, const Params&) const {
  auto list = netMgr_.ListVLANs();
  if (!list) return writeError(w, ErrorKind::failed, list.error().message);
  writeJSON(w, 200, *list);
}

void Server::handleCreateVLAN(const http::Request& r, http::Response& w, const Params&) const {
  network::CreateVLANRequest req;
  if (!decodeRequest(r, req)) return writeError(w, ErrorKind::invalid, kInvalidBody);
  // Only the lower bound: the manager owns the range check and its message.
  if (req.ParentName.empty() || req.VlanID < 1) return writeError(w, ErrorKind::invalid, kVLANRequired);
  auto guard = guardChange();
  // The request is moved away here, so what follows reads the name from the result, which is the
  // one the link really got.
  auto created = netMgr_.CreateVLAN(std::move(req));
  if (!created) return writeError(w, ErrorKind::failed, created.error().message);
  // Noted before the guard is let go, so that no rollback can run between the VLAN's creation and
  // the checkpoint learning of it.
  if (checkpoints_ != nullptr) checkpoints_->noteVLANCreated(created->Name);
  writeJSON(w, 201, *created);
}

void Server::handleDeleteVLAN(const http::Request&, http::Response& w, const Params& p) const {
  const std::string_view name = p.get("name");
  auto guard = guardChange();
  if (auto res = netMgr_.DeleteVLAN(name); !res) return writeError(w, ErrorKind::failed, res.error().message);
  writeJSON(w, 200, Object{{"name", text(name)}, {"success", true}});
}

void Server::handleGetDebianConfig(const http::Request&, http::Response& w, const Params&) const {
  auto content = persistMgr_.GenerateDebianConfig();
  if (!content) return writeError(w, ErrorKind::failed, content.error().message);
  // What is on disk beside the preview, so the console can tell what a save
  // would change; null when the file was never written or cannot be read.
  auto saved = persistMgr_.ReadSavedConfig();
  // Starts as null and is replaced only when the read worked and found a file, so an empty text
  // stays "" and differs from null. A failure here does not fail the request, while a failed
  // preview above does.
  Value savedText = nullptr;
  if (saved && *saved) savedText = std::move(**saved);
  writeJSON(w, 200, Object{{"content", std::move(*content)},
                           {"path", text(persistMgr_.paths().file)},
                           {"saved", std::move(savedText)}});
}

void Server::handleDebianPreview(const http::Request&, http::Response& w, const Params&) const {
  auto diffs = persistMgr_.Preview();
  if (!diffs) return writeError(w, ErrorKind::failed, diffs.error().message);
  std::vector<Object> files;
  for (auto& d : *diffs) files.push_back(Object{{"diff", std::move(d.diff)}, {"path", std::move(d.path)}});
  // Every link marked, also one that is gone, and every VLAN, which the
  // VLAN file keeps without a mark; the plan's are those written.
  std::set<std::string> names;
  // The set drops duplicates and sorts: marks on eth0 and eth0.10 with VLANs eth0.10 and eth0.20
  // give eth0, eth0.10, eth0.20.
  for (const auto& [name, md] : metaMgr_.All().Interfaces)
    if (md.Managed) names.insert(name);
  // If the VLANs cannot be listed, the answer still goes out with the marked names alone.
  if (auto vlans = netMgr_.ListVLANs(); vlans && *vlans)
    for (const auto& v : **vlans) names.insert(v.Name);
  const std::vector<std::string> managed(names.begin(), names.end());
  writeJSONText(w, 200, json::Members().add("files", files).add("managed", managed).done());
}

void Server::handleSaveDebianConfig(const http::Request&, http::Response& w, const Params&) const {
  // A save under a checkpoint is kept by it: the files a rollback restores.
  auto guard = guardChange();
  auto saved = persistMgr_.SaveDebianConfig();
  if (!saved) return writeError(w, ErrorKind::failed, saved.error().message);
  std::string message = "Configuration saved to " + persistMgr_.paths().file;
  // The files are written by now, so a missing include line is told in the message and the answer
  // stays 200 with success true. A client that looks only at success will not see it.
  if (saved->includeProblem)
    message += "; but the include line could not be added to " + persistMgr_.paths().interfaces +
               " (" + saved->includeProblem->message + "), so the VLANs will not come back at boot";
  writeJSONText(w, 200,
                json::Members()
                    .add("content", saved->content)
                    .add("files", saved->written)
                    .add("message", message)
                    .add("path", persistMgr_.paths().file)
                    .add("success", true)
                    .done());
}

void Server::handleGetCheckpoint(const http::Request&, http::Response& w, const Params&) const {
  writeJSON(w, 200, checkpoints_->Get());
}

void Server::handleOpenCheckpoint(const http::Request& r, http::Response& w, const Params&) const {
  // The 0 does not reach Open: decodeTimeout puts the default or the client's number in its place,
  // or the request is refused.
  std::int64_t timeout = 0;
  if (!decodeTimeout(r, timeout)) return writeError(w, ErrorKind::invalid, kInvalidBody);
  // No guardChange here or in the other checkpoint handlers: its shared lock keeps snapshots and
  // rollbacks out, so a handler holding it would wait for itself.
  auto opened = checkpoints_->Open(timeout);
  // Checkpoint errors are passed on whole and carry their own kind, where the network handlers
  // choose the kind themselves.
  if (!opened) return writeError(w, opened.error());
  writeJSON(w, 201, *opened);
}

void Server::handleConfirmCheckpoint(const http::Request&, http::Response& w, const Params&) const {
  // The body is not read, so a client cannot say which checkpoint it means; only closing takes an
  // id.
  auto confirmed = checkpoints_->Confirm();
  if (!confirmed) return writeError(w, confirmed.error());
  writeJSON(w, 200, Object{{"id", confirmed->id}, {"success", true}});
}

void Server::handleRollbackCheckpoint(const http::Request&, http::Response& w, const Params&) const {
  auto outcome = checkpoints_->Rollback();
  if (!outcome) return writeError(w, outcome.error());
  // A rollback that ran answers 200 whatever its outcome holds, so the client must read the body
  // to learn how it went.
  writeJSON(w, 200, *outcome);
}

void Server::handleExtendCheckpoint(const http::Request& r, http::Response& w, const Params&) const {
  std::int64_t timeout = 0;
  if (!decodeTimeout(r, timeout)) return writeError(w, ErrorKind::invalid, kInvalidBody);
  // A blank body extends with the same default that opening uses.
  auto extended = checkpoints_->Extend(timeout);
  if (!extended) return writeError(w, extended.error());
  writeJSON(w, 200, *extended);
}

void Server::handleCloseCheckpoint(const http::Request& r, http::Response& w, const Params&) const {
  std::optional<std::string> id;
  if (!decodeCheckpointId(r, id)) return writeError(w, ErrorKind::invalid, kInvalidBody);
  auto closed = checkpoints_->Close(id);
  if (!closed) return writeError(w, closed.error());
  // The id is that of the checkpoint closed, which tells a client that sent none which one it was.
  writeJSON(w, 200, Object{{"id", closed->id}, {"success", true}});
}

}  // namespace corvane::api
