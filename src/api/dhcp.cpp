// Handlers of /api/dhcp, /api/dns and /api/services. Configuration bodies
// are decoded strictly (common/strict_json): an unknown member, a value of
// the wrong kind or a missing member is refused with its name.
#include <ctime>
#include <string>
#include <utility>

#include "api/answer.hpp"
#include "api/server.hpp"
#include "api/strict_body.hpp"
#include "common/time.hpp"
#include "services/manager.hpp"

namespace corvane::api {
namespace {

// null for an empty text: "not given".
std::optional<std::string_view> textOrNull(std::string_view s) {
  // The result views the caller's text without copying it, so that text must outlive the answer
  // being built. In serviceJSON both sources are reference parameters, which last until done()
  // returns.
  return s.empty() ? std::nullopt : std::optional(s);
}

// One record serves the two save answers and handleServices. The save handlers pass nullopt for
// configError, so "config_error" reads null there; only handleServices hands in the load error.
std::string serviceJSON(const services::ServiceStatus& s, const std::optional<Error>& configError) {
  // A start time counts only while the service runs: with startedAt set but running false,
  // "started_at" is null rather than the time of an earlier run.
  const bool started = s.startedAt && s.running;
  return Members()
      .add("installed", s.installed)
      .add("running", s.running)
      .add("pid", s.pid)
      .add("started_at", started ? std::optional(formatRFC3339(*s.startedAt)) : std::nullopt)
      .add("last_error", textOrNull(s.lastError))
      .add("restarts", s.restarts)
      .add("config_error", textOrNull(configError ? std::string_view(configError->message) : std::string_view()))
      .done();
}

}  // namespace

void Server::handleGetDhcp(const http::Request&, http::Response& w, const Params&) const {
  writeJSONText(w, 200, services::encodeDhcp(services_->Current().dhcp));
}

void Server::handleSetDhcp(const http::Request& r, http::Response& w, const Params&) const {
  auto cfg = decodeStrictBody(r, w, services::decodeDhcp);
  // decodeStrictBody has already written the 400 answer, so returning leaves it in place. Decoding
  // comes before the guard, so a refused body never takes it.
  if (!cfg) return;
  auto guard = guardChange();  // a checkpoint's snapshot or rollback runs whole
  if (auto done = services_->SetDhcp(std::move(*cfg)); !done) return writeError(w, done.error());
  // The saved configuration is read back from Current(), since cfg was moved into SetDhcp and may
  // no longer be read. The guard is still alive here, as it lasts to the end of the function.
  writeJSONText(w, 200,
                Members()
                    .add("success", true)
                    .raw("dhcp", services::encodeDhcp(services_->Current().dhcp))
                    .raw("service", serviceJSON(services_->Status(), std::nullopt))
                    .done());
}

void Server::handleDhcpLeases(const http::Request&, http::Response& w, const Params&) const {
  auto leases = services_->Leases();
  if (!leases) return writeError(w, ErrorKind::failed, leases.error().message);
  std::string out;
  json::Encoder(out).writeEach(*leases, [](json::Encoder& e, const services::Lease& l) {
    // Stays empty, and so is written as null, for a lease without an expiry.
    std::optional<std::string> expires;
    if (l.expires) expires = formatRFC3339(static_cast<std::time_t>(*l.expires));
    e.open();
    // The family is derived from iaid alone: a lease that has one is listed as "ipv6" with its
    // number, any other as "ipv4" with a null "iaid".
    e.field("family", l.iaid ? "ipv6" : "ipv4")
        .field("mac", textOrNull(l.mac))
        .field("address", l.address)
        .field("iaid", l.iaid ? std::optional<std::int64_t>(*l.iaid) : std::nullopt)
        .field("hostname", textOrNull(l.hostname))
        .field("client_id", textOrNull(l.clientId))
        .field("expires", expires)
        .field("static", l.isStatic);
    e.close();
  });
  writeJSONText(w, 200, std::move(out));
}

void Server::handleGetDns(const http::Request&, http::Response& w, const Params&) const {
  writeJSONText(w, 200, services::encodeDns(services_->Current().dns));
}

void Server::handleSetDns(const http::Request& r, http::Response& w, const Params&) const {
  auto cfg = decodeStrictBody(r, w, services::decodeDns);
  if (!cfg) return;
  // Taken for the same reason as in handleSetDhcp, and likewise only once the body has been
  // accepted.
  auto guard = guardChange();
  if (auto done = services_->SetDns(std::move(*cfg)); !done) return writeError(w, done.error());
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
