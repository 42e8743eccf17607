// Handlers of /api/bridges and /api/bonds. Bodies are decoded strictly
// (common/strict_json); each error names the member at fault.
#include <string>
#include <utility>

#include "api/answer.hpp"
#include "api/server.hpp"
#include "api/strict_body.hpp"
#include "checkpoint/checkpoints.hpp"
#include "network/manager.hpp"

namespace corvane::api {
namespace {

// The request's own local address, for the checks that keep it reachable.
network::Origin originOf(const http::Request& r) {
  std::string_view local = r.localAddress;
  if (auto pct = local.find('%'); pct != std::string_view::npos) local = local.substr(0, pct);
  return network::Origin{parseIp(local)};
}

std::string memberAddressesJSON(const std::vector<network::MemberAddresses>& list) {
  std::string out;
  json::Encoder(out).writeEach(list, [](json::Encoder& e, const network::MemberAddresses& m) {
    e.open();
    e.field("name", m.member).field("addresses", m.addresses).field("moved", m.moved);
    e.close();
  });
  return out;
}

std::string changeJSON(const network::MasterChange& c) {
  return Members()
      .add("success", true)
      .add("interface", c.record)
      .raw("member_addresses", memberAddressesJSON(c.addresses))
      .add("released", c.released)
      .done();
}

}  // namespace

void Server::handleCreateBridge(const http::Request& r, http::Response& w, const Params&) const {
  auto req = decodeStrictBody(r, w, network::decodeBridgeRequest);
  if (!req) return;
  auto guard = guardChange();
  auto made = netMgr_.CreateBridge(*req, originOf(r));
  if (!made) return writeError(w, made.error());
  if (checkpoints_ != nullptr) checkpoints_->noteMasterCreated(made->record.Name);
  markMembership(made->record.Name, req->Ports);
  writeJSONText(w, 201, changeJSON(*made));
}

void Server::handleCreateBond(const http::Request& r, http::Response& w, const Params&) const {
  auto req = decodeStrictBody(r, w, network::decodeBondRequest);
  if (!req) return;
  auto guard = guardChange();
  auto made = netMgr_.CreateBond(*req, originOf(r));
  if (!made) return writeError(w, made.error());
  if (checkpoints_ != nullptr) checkpoints_->noteMasterCreated(made->record.Name);
  markMembership(made->record.Name, req->Members);
  writeJSONText(w, 201, changeJSON(*made));
}

void Server::handleSetBridgePorts(const http::Request& r, http::Response& w, const Params& p) const {
  auto req = decodeStrictBody(
      r, w, [](std::string_view body) { return network::decodeMembersRequest(body, "ports"); });
  if (!req) return;
  auto guard = guardChange();
  auto changed = netMgr_.SetMembers(network::MasterKind::bridge, p.get("name"), *req, originOf(r));
  if (!changed) return writeError(w, changed.error());
  markMembership(changed->record.Name, req->Members);
  writeJSONText(w, 200, changeJSON(*changed));
}

void Server::handleSetBondMembers(const http::Request& r, http::Response& w, const Params& p) const {
  auto req = decodeStrictBody(
      r, w, [](std::string_view body) { return network::decodeMembersRequest(body, "members"); });
  if (!req) return;
  auto guard = guardChange();
  auto changed = netMgr_.SetMembers(network::MasterKind::bond, p.get("name"), *req, originOf(r));
  if (!changed) return writeError(w, changed.error());
  markMembership(changed->record.Name, req->Members);
  writeJSONText(w, 200, changeJSON(*changed));
}

// A bridge or bond made or changed through us is saved for boot with its
// members, whose own stanzas give way to it; a member released later keeps
// its mark and is saved as it then is.
void Server::markMembership(std::string_view master, const std::vector<std::string>& members) const {
  markManaged(master);
  for (const auto& m : members) markManaged(m);
}

void Server::handleDeleteMaster(const http::Request& r, http::Response& w, const Params& p,
                                network::MasterKind kind) const {
  const std::string name(p.get("name"));
  auto guard = guardChange();
  auto released = netMgr_.DeleteMaster(kind, name, originOf(r));
  if (!released) return writeError(w, released.error());
  // The deletion forgot the link's metadata; its mark comes back alone, so
  // that the next save takes out the stanzas that would make it at boot.
  (void)metaMgr_.SetManaged(name, true);
  writeJSONText(w, 200, Members().add("name", name).add("released", *released).add("success", true).done());
}

void Server::handleDeleteBridge(const http::Request& r, http::Response& w, const Params& p) const {
  handleDeleteMaster(r, w, p, network::MasterKind::bridge);
}

void Server::handleDeleteBond(const http::Request& r, http::Response& w, const Params& p) const {
  handleDeleteMaster(r, w, p, network::MasterKind::bond);
}

}  // namespace corvane::api
