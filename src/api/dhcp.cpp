// Handlers of /api/dhcp, /api/dns and /api/services. Configuration bodies
// are decoded strictly (common/strict_json): an unknown member, a value of
// the wrong kind or a missing member is refused with its name.
#include <ctime>
#include <string>
#include <utility>

#include "api/json.hpp"
#include "api/server.hpp"
#include "common/json_escape.hpp"
#include "services/manager.hpp"

namespace corvane::api {
namespace {

constexpr std::string_view kBodyTooLarge = "request body too large";

// Members appended in the order written; values are JSON text.
class Members {
 public:
  Members& json(std::string_view key, std::string_view value) {
    out_ += out_.empty() ? '{' : ',';
    appendJSONString(out_, key);
    out_ += ':';
    out_ += value;
    return *this;
  }
  Members& text(std::string_view key, std::string_view value) {
    std::string v;
    appendJSONString(v, value);
    return json(key, v);
  }
  // null for an empty text: "not given".
  Members& textOrNull(std::string_view key, std::string_view value) {
    return value.empty() ? json(key, "null") : text(key, value);
  }
  Members& flag(std::string_view key, bool value) { return json(key, value ? "true" : "false"); }
  Members& number(std::string_view key, std::int64_t value) { return json(key, std::to_string(value)); }
  std::string str() {
    out_ += out_.empty() ? "{}" : "}";
    return std::move(out_);
  }

 private:
  std::string out_;
};

void writeBody(http::Response& w, int status, std::string body) {
  setJSONHeaders(w, status);
  body += '\n';
  w.body = std::move(body);
}

// RFC 3339 in UTC, as the console shows times.
std::string utcTime(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

std::string serviceJSON(const services::ServiceStatus& s, const std::optional<Error>& configError) {
  Members m;
  m.flag("installed", s.installed).flag("running", s.running);
  if (s.pid) {
    m.number("pid", *s.pid);
  } else {
    m.json("pid", "null");
  }
  if (s.startedAt && s.running) {
    m.text("started_at", utcTime(*s.startedAt));
  } else {
    m.json("started_at", "null");
  }
  m.textOrNull("last_error", s.lastError).number("restarts", static_cast<std::int64_t>(s.restarts));
  m.textOrNull("config_error", configError ? configError->message : std::string());
  return m.str();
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
  writeBody(w, 200, services::encodeDhcp(services_->Current().dhcp));
}

void Server::handleSetDhcp(const http::Request& r, http::Response& w, const Params&) const {
  if (r.bodyTooLarge) return writeError(w, 400, kBodyTooLarge);
  auto cfg = services::decodeDhcp(r.body);
  if (!cfg) return writeError(w, 400, cfg.error().message);
  if (auto done = services_->SetDhcp(std::move(*cfg)); !done)
    return writeError(w, statusOf(done.error()), done.error().error.message);
  writeBody(w, 200,
            Members()
                .flag("success", true)
                .json("dhcp", services::encodeDhcp(services_->Current().dhcp))
                .json("service", serviceJSON(services_->Status(), std::nullopt))
                .str());
}

void Server::handleDhcpLeases(const http::Request&, http::Response& w, const Params&) const {
  auto leases = services_->Leases();
  if (!leases) return writeError(w, 500, leases.error().message);
  std::string out = "[";
  for (const services::Lease& l : *leases) {
    if (out.size() > 1) out += ',';
    Members m;
    m.text("mac", l.mac).text("address", l.address).textOrNull("hostname", l.hostname);
    m.textOrNull("client_id", l.clientId);
    if (l.expires) {
      m.text("expires", utcTime(static_cast<std::time_t>(*l.expires)));
    } else {
      m.json("expires", "null");
    }
    out += m.flag("static", l.isStatic).str();
  }
  out += ']';
  writeBody(w, 200, std::move(out));
}

void Server::handleGetDns(const http::Request&, http::Response& w, const Params&) const {
  writeBody(w, 200, services::encodeDns(services_->Current().dns));
}

void Server::handleSetDns(const http::Request& r, http::Response& w, const Params&) const {
  if (r.bodyTooLarge) return writeError(w, 400, kBodyTooLarge);
  auto cfg = services::decodeDns(r.body);
  if (!cfg) return writeError(w, 400, cfg.error().message);
  if (auto done = services_->SetDns(std::move(*cfg)); !done)
    return writeError(w, statusOf(done.error()), done.error().error.message);
  writeBody(w, 200,
            Members()
                .flag("success", true)
                .json("dns", services::encodeDns(services_->Current().dns))
                .json("service", serviceJSON(services_->Status(), std::nullopt))
                .str());
}

void Server::handleServices(const http::Request&, http::Response& w, const Params&) const {
  writeBody(w, 200,
            Members().json("dnsmasq", serviceJSON(services_->Status(), services_->loadError())).str());
}

}  // namespace corvane::api
