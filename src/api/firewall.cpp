// Handlers of /api/firewall: configuration, preview, counters, forwarding.
// Configuration bodies are decoded strictly (see common/strict_json), unlike
// the lenient bodies of the older endpoints.
#include <shared_mutex>
#include <string>
#include <utility>

#include "api/json.hpp"
#include "api/server.hpp"
#include "checkpoint/checkpoints.hpp"
#include "common/json_escape.hpp"
#include "common/strict_json.hpp"
#include "firewall/manager.hpp"

namespace corvane::api {
namespace {

constexpr std::string_view kBodyTooLarge = "request body too large";

// Answers whose members nest deeper than api::Object holds; members in
// declaration order, as records are written.
class Record {
 public:
  Record& raw(std::string_view key, std::string_view json) {
    start(key);
    out_ += json;
    return *this;
  }
  Record& str(std::string_view key, std::string_view v) {
    start(key);
    appendJSONString(out_, v);
    return *this;
  }
  Record& boolean(std::string_view key, bool v) { return raw(key, v ? "true" : "false"); }
  Record& number(std::string_view key, std::uint64_t v) { return raw(key, std::to_string(v)); }
  Record& zone(std::string_view key, std::optional<firewall::Zone> z) {
    return z ? str(key, firewall::zoneName(*z)) : raw(key, "null");
  }
  std::string done() {
    out_ += out_.empty() ? "{}" : "}";
    return std::move(out_);
  }

 private:
  void start(std::string_view key) {
    out_ += out_.empty() ? '{' : ',';
    appendJSONString(out_, key);
    out_ += ':';
  }
  std::string out_;
};

void writeRaw(http::Response& w, int status, std::string body) {
  setJSONHeaders(w, status);
  body += '\n';
  w.body = std::move(body);
}

std::string_view sourceName(firewall::ZoneSource s) {
  switch (s) {
    case firewall::ZoneSource::role: return "role";
    case firewall::ZoneSource::configuration: return "configuration";
    case firewall::ZoneSource::none: break;
  }
  return "none";
}

std::string interfacesJSON(const std::vector<firewall::InterfaceZone>& list) {
  std::string out = "[";
  for (const auto& iz : list) {
    if (out.size() > 1) out += ',';
    out += Record()
               .str("name", iz.name)
               .str("role", iz.role)
               .zone("zone", iz.zone)
               .str("zone_from", sourceName(iz.source))
               .boolean("filtered", iz.zone.has_value() && !iz.unsafeName)
               .done();
  }
  out += ']';
  return out;
}

std::string forwardingJSON(const firewall::Forwarding& f) {
  return Record().boolean("ipv4", f.ipv4).boolean("ipv6", f.ipv6).done();
}

std::string planJSON(const firewall::Plan& plan) {
  Record r;
  if (plan.arrivalInterface) {
    r.str("request_interface", *plan.arrivalInterface);
  } else {
    r.raw("request_interface", "null");
  }
  return r.zone("request_zone", plan.arrivalZone)
      .zone("console_zone", plan.consoleZone)
      .str("ruleset", plan.ruleset)
      .done();
}

}  // namespace

void Server::handleGetFirewall(const http::Request&, http::Response& w, const Params&) const {
  auto s = firewall_->GetStatus();
  if (!s) return writeError(w, 500, s.error().message);
  writeRaw(w, 200,
           Record()
               .boolean("enabled", s->enabled)
               .raw("configuration", firewall::encodeConfig(s->config))
               .number("console_port", firewall_->consolePort())
               .zone("console_zone", s->consoleZone)
               .raw("interfaces", interfacesJSON(s->interfaces))
               .raw("forwarding", forwardingJSON(s->forwarding))
               .done());
}

void Server::handleApplyFirewall(const http::Request& r, http::Response& w, const Params&) const {
  if (r.bodyTooLarge) return writeError(w, 400, kBodyTooLarge);
  auto cfg = firewall::decodeConfig(r.body);
  if (!cfg) return writeError(w, 400, cfg.error().message);
  // A checkpoint keeps the firewall: its snapshot or rollback must not run
  // in the middle of an apply.
  auto guard = checkpoints_ != nullptr ? checkpoints_->guardChange() : std::shared_lock<std::shared_mutex>();
  auto plan = firewall_->MakePlan(std::move(*cfg), r.remoteAddress);
  if (!plan) return writeError(w, plan.error().refused ? 400 : 500, plan.error().error.message);
  if (auto applied = firewall_->Apply(*plan); !applied) return writeError(w, 500, applied.error().message);
  writeRaw(w, 200,
           Record()
               .boolean("success", true)
               .raw("configuration", firewall::encodeConfig(plan->config))
               .raw("plan", planJSON(*plan))
               .done());
}

void Server::handleFirewallPreview(const http::Request& r, http::Response& w, const Params&) const {
  std::optional<firewall::Config> cfg;
  if (r.method == "POST") {
    if (r.bodyTooLarge) return writeError(w, 400, kBodyTooLarge);
    auto decoded = firewall::decodeConfig(r.body);
    if (!decoded) return writeError(w, 400, decoded.error().message);
    cfg = std::move(*decoded);
  }
  auto plan = firewall_->MakePlan(std::move(cfg), r.remoteAddress);
  if (!plan) return writeError(w, plan.error().refused ? 400 : 500, plan.error().error.message);
  writeRaw(w, 200, planJSON(*plan));
}

void Server::handleFirewallCounters(const http::Request&, http::Response& w, const Params&) const {
  auto rules = firewall_->Counters();
  if (!rules) return writeError(w, 500, rules.error().message);
  std::string list = "[";
  for (const auto& rc : *rules) {
    if (list.size() > 1) list += ',';
    list += Record()
                .str("chain", rc.chain)
                .str("comment", rc.comment)
                .number("handle", static_cast<std::uint64_t>(rc.handle))
                .number("packets", rc.packets)
                .number("bytes", rc.bytes)
                .done();
  }
  list += ']';
  writeRaw(w, 200, Record().raw("rules", list).done());
}

void Server::handleSetForwarding(const http::Request& r, http::Response& w, const Params&) const {
  if (r.bodyTooLarge) return writeError(w, 400, kBodyTooLarge);
  auto on = strict::decode<bool>(r.body, [](strict::Value root) {
    strict::Object o = root.object();
    const bool v = o.required("enabled").boolean();
    o.finish();
    return v;
  });
  if (!on) return writeError(w, 400, on.error().message);
  auto f = firewall_->SetForwarding(*on);
  if (!f) return writeError(w, 500, f.error().message);
  writeRaw(w, 200, Record().boolean("success", true).boolean("ipv4", f->ipv4).boolean("ipv6", f->ipv6).done());
}

}  // namespace corvane::api
