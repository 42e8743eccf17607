// Handlers of /api/firewall: configuration, preview, counters, forwarding.
// Configuration bodies are decoded strictly (see common/strict_json), unlike
// the lenient bodies of the older endpoints.
#include <optional>
#include <string>
#include <utility>

#include "api/answer.hpp"
#include "api/server.hpp"
#include "api/strict_body.hpp"
#include "checkpoint/checkpoints.hpp"
#include "common/strict_json.hpp"
#include "firewall/manager.hpp"

namespace corvane::api {
namespace {

// An interface or request without a zone becomes JSON null, not an empty name.
std::optional<std::string_view> zoneText(std::optional<firewall::Zone> z) {
  return z ? std::optional(firewall::zoneName(*z)) : std::nullopt;
}

std::string_view sourceName(firewall::ZoneSource s) {
  // There is no default case, so a compiler that checks switches can point out an enumerator added
  // later. Until it gets a case of its own, such a value reads as "none".
  switch (s) {
    case firewall::ZoneSource::role: return "role";
    case firewall::ZoneSource::configuration: return "configuration";
    case firewall::ZoneSource::none: break;
  }
  return "none";
}

// Returns an owned string, not a view, because the text is a local of this function. An empty
// reason becomes null.
std::optional<std::string> reasonOf(const firewall::InterfaceZone& iz) {
  std::string why = firewall::unfilteredReason(iz);
  if (why.empty()) return std::nullopt;
  return why;
}

std::string interfacesJSON(const std::vector<firewall::InterfaceZone>& list) {
  std::string out;
  json::Encoder(out).writeEach(list, [](json::Encoder& e, const firewall::InterfaceZone& iz) {
    e.open();
    e.field("name", iz.name)
        .field("role", iz.role)
        .field("zone", zoneText(iz.zone))
        .field("zone_from", sourceName(iz.source))
        .field("filtered", firewall::filtered(iz))
        .field("unfiltered_reason", reasonOf(iz));
    e.close();
  });
  return out;
}

// A family the host lacks reads as off and is named in "absent".
Members& addForwarding(Members& m, const firewall::Forwarding& f) {
  // Because a missing family also reads false, a client needs "absent" to tell "off" from "not
  // there". Returning m lets the caller finish the record, whether it is nested, as in
  // forwardingJSON, or the answer itself, as in handleSetForwarding.
  return m.add("ipv4", f.ipv4.value_or(false))
      .add("ipv6", f.ipv6.value_or(false))
      .add("absent", forwarding::absentFamilies(f));
}

std::string forwardingJSON(const firewall::Forwarding& f) {
  Members m;
  return addForwarding(m, f).done();
}

// Used by both apply and preview, so the record a client previews has the same form as the "plan"
// member it gets after applying.
std::string planJSON(const firewall::Plan& plan) {
  return Members()
      .add("request_interface", plan.arrivalInterface)
      .add("request_zone", zoneText(plan.arrivalZone))
      .add("console_zone", zoneText(plan.consoleZone))
      .add("ruleset", plan.ruleset)
      .done();
}

}  // namespace

void Server::handleGetFirewall(const http::Request&, http::Response& w, const Params&) const {
  auto s = firewall_->GetStatus();
  if (!s) return writeError(w, ErrorKind::failed, s.error().message);
  // The interface list and the warning are built from the same status, so they cannot disagree
  // within one answer.
  writeJSONText(w, 200,
                Members()
                    .add("enabled", s->enabled)
                    .raw("configuration", firewall::encodeConfig(s->config))
                    .add("console_port", std::uint64_t{firewall_->consolePort()})
                    .add("console_zone", zoneText(s->consoleZone))
                    .raw("interfaces", interfacesJSON(s->interfaces))
                    .add("warning", firewall::unfilteredWarning(s->interfaces))
                    .raw("forwarding", forwardingJSON(s->forwarding))
                    .done());
}

void Server::handleApplyFirewall(const http::Request& r, http::Response& w, const Params&) const {
  auto cfg = decodeStrictBody(r, w, firewall::decodeConfig);
  if (!cfg) return;
  // A checkpoint keeps the firewall: its snapshot or rollback must not run
  // in the middle of an apply.
  auto guard = guardChange();
  // Planning happens under the guard too, so the plan and its apply form one guarded step. cfg is
  // moved from here; the answer below takes the configuration from the plan instead.
  auto plan = firewall_->MakePlan(std::move(*cfg), r.remoteAddress);
  if (!plan) return writeError(w, plan.error());
  // A planning error is passed on whole with its own kind, while an apply error keeps only its
  // message and is answered as failed.
  if (auto applied = firewall_->Apply(*plan); !applied)
    return writeError(w, ErrorKind::failed, applied.error().message);
  writeJSONText(w, 200,
                Members()
                    .add("success", true)
                    .raw("configuration", firewall::encodeConfig(plan->config))
                    .raw("plan", planJSON(*plan))
                    .raw("interfaces", interfacesJSON(plan->zones))
                    .add("warning", firewall::unfilteredWarning(plan->zones))
                    .done());
}

void Server::handleFirewallPreview(const http::Request& r, http::Response& w, const Params&) const {
  // Stays empty for methods other than POST, so MakePlan is then called without a configuration.
  std::optional<firewall::Config> cfg;
  if (r.method == "POST") {
    cfg = decodeStrictBody(r, w, firewall::decodeConfig);
    // A refused POST must stop here: cfg is empty in that case too, and going on would plan as if
    // no configuration had been sent and overwrite the 400 answer.
    if (!cfg) return;
  }
  // Only the plan is made; Apply is not called, and no change guard is taken.
  auto plan = firewall_->MakePlan(std::move(cfg), r.remoteAddress);
  if (!plan) return writeError(w, plan.error());
  writeJSONText(w, 200, planJSON(*plan));
}

void Server::handleFirewallCounters(const http::Request&, http::Response& w, const Params&) const {
  auto rules = firewall_->Counters();
  if (!rules) return writeError(w, ErrorKind::failed, rules.error().message);
  std::string list;
  json::Encoder(list).writeEach(*rules, [](json::Encoder& e, const auto& rc) {
    e.open();
    e.field("chain", rc.chain)
        .field("comment", rc.comment)
        .field("handle", static_cast<std::uint64_t>(rc.handle))
        .field("packets", rc.packets)
        .field("bytes", rc.bytes);
    e.close();
  });
  // The list is already JSON text, so it goes in through raw; add would write it as a quoted
  // string.
  writeJSONText(w, 200, Members().raw("rules", list).done());
}

void Server::handleSetForwarding(const http::Request& r, http::Response& w, const Params&) const {
  auto on = decodeStrictBody(r, w, [](std::string_view body) {
    return strict::decode<bool>(body, [](strict::Value root) {
      strict::Object o = root.object();
      const bool v = o.required("enabled").boolean();
      o.finish();
      return v;
    });
  });
  // This tests whether the body was accepted, not the value sent: {"enabled":false} gives an
  // optional holding false, which passes here and reaches Set as false.
  if (!on) return;
  auto guard = guardChange();
  auto f = firewall_->forwarding().Set(*on);
  if (!f) return writeError(w, ErrorKind::failed, f.error().message);
  Members m;
  m.add("success", true);
  // The answer reports the state Set returned, not the value asked for, with the families beside
  // "success" rather than in a nested object.
  writeJSONText(w, 200, addForwarding(m, *f).done());
}

}  // namespace corvane::api
