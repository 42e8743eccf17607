// Handlers of /api/dhcp, /api/dns and /api/services. Configuration bodies
// are decoded strictly (common/strict_json): an unknown member, a value of
// the wrong kind or a missing member is refused with its name.
#include <ctime>
#include <string>
#include <utility>

#include "api/decode.hpp"
#include "api/json.hpp"
#include "api/server.hpp"
#include "services/manager.hpp"

namespace corvane::api {
namespace {

// RFC 3339 in UTC, as the console shows times.
std::string utcTime(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

// null for an empty text: "not given".
std::optional<std::string_view> textOrNull(std::string_view s) {
  return s.empty() ? std::nullopt : std::optional(s);
}

std::string serviceJSON(const services::ServiceStatus& s, const std::optional<Error>& configError) {
  const bool started = s.startedAt && s.running;
  return Members()
      .add("installed", s.installed)
      .add("running", s.running)
      .add("pid", s.pid)
      .add("started_at", started ? std::optional(utcTime(*s.startedAt)) : std::nullopt)
      .add("last_error", textOrNull(s.lastError))
      .add("restarts", s.restarts)
      .add("config_error", textOrNull(configError ? std::string_view(configError->message) : std::string_view()))
      .done();
}

int statusOf(const services::ChangeError& e) {
  switch (e.kind) {
    case services::ChangeError::Kind::invalid:
      return 400;
    case services::ChangeError::Kind::unavailable:
      return 503;
    case services::ChangeError::Kind::failed:
      break;
  }
  return 500;
}

}  // namespace

void Server::handleGetDhcp(const http::Request&, http::Response& w, const Params&) const {
  writeJSONText(w, 200, services::encodeDhcp(services_->Current().dhcp));
}

void Server::handleSetDhcp(const http::Request& r, http::Response& w, const Params&) const {
  auto cfg = decodeStrictBody(r, w, services::decodeDhcp);
  if (!cfg) return;
  auto guard = guardChange();  // a checkpoint's snapshot or rollback runs whole
  if (auto done = services_->SetDhcp(std::move(*cfg)); !done)
    return writeError(w, statusOf(done.error()), done.error().error.message);
  writeJSONText(w, 200,
                Members()
                    .add("success", true)
                    .raw("dhcp", services::encodeDhcp(services_->Current().dhcp))
                    .raw("service", serviceJSON(services_->Status(), std::nullopt))
                    .done());
}

void Server::handleDhcpLeases(const http::Request&, http::Response& w, const Params&) const {
  auto leases = services_->Leases();
  if (!leases) return writeError(w, 500, leases.error().message);
  std::string out = "[";
  for (const services::Lease& l : *leases) {
    if (out.size() > 1) out += ',';
    out += Members()
               .add("mac", l.mac)
               .add("address", l.address)
               .add("hostname", textOrNull(l.hostname))
               .add("client_id", textOrNull(l.clientId))
               .add("expires", l.expires ? std::optional(utcTime(static_cast<std::time_t>(*l.expires))) : std::nullopt)
               .add("static", l.isStatic)
               .done();
  }
  out += ']';
  writeJSONText(w, 200, std::move(out));
}

void Server::handleGetDns(const http::Request&, http::Response& w, const Params&) const {
  writeJSONText(w, 200, services::encodeDns(services_->Current().dns));
}

void Server::handleSetDns(const http::Request& r, http::Response& w, const Params&) const {
  auto cfg = decodeStrictBody(r, w, services::decodeDns);
  if (!cfg) return;
  auto guard = guardChange();
  if (auto done = services_->SetDns(std::move(*cfg)); !done)
    return writeError(w, statusOf(done.error()), done.error().error.message);
  writeJSONText(w, 200,
                Members()
                    .add("success", true)
                    .raw("dns", services::encodeDns(services_->Current().dns))
                    .raw("service", serviceJSON(services_->Status(), std::nullopt))
                    .done());
}

void Server::handleServices(const http::Request&, http::Response& w, const Params&) const {
  writeJSONText(w, 200, Members().raw("dnsmasq", serviceJSON(services_->Status(), services_->loadError())).done());
}

}  // namespace corvane::api
