/*
 * Turns values and records into compact JSON text and places it in HTTP answers. Encoder appends
 * to a string owned by its caller: key() writes the opening brace or comma along with the name, an
 * overload of write() adds the value, and each record's write() closes its own brace. A number
 * that JSON cannot express clears the encoder's ok flag, on which encodeBody returns an empty
 * body. Members builds a record from separate parts, and writeJSONText sends such finished text.
 */
#include "api/json.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "common/json_escape.hpp"

namespace corvane::api {

void Encoder::write(std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and its error code needs no check. to_chars writes no terminator; res.ptr marks the
  // end.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Encoder::write(std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

// Shortest text that reads back as v: plain notation for zero and for
// 1e-6 <= |v| < 1e21, else exponent notation with the exponent's leading
// zero dropped (1e-7, 1e+21), as Go's encoder writes them.
void Encoder::write(double v) {
  // Nothing is appended for NaN or an infinity, so the text is left without a value at this point
  // and must not be used once ok() is false.
  if (!std::isfinite(v)) {
    ok_ = false;
    return;
  }
  char buf[400];  // fixed notation of 1e21 - 1 ulp or 1e-6 fits easily
  const double a = std::fabs(v);
  const bool plain = a == 0 || (a >= 1e-6 && a < 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::size_t n = static_cast<std::size_t>(res.ptr - buf);
  // to_chars writes at least two exponent digits: 1e-7 comes as "1e-07" with n = 5, and moving the
  // 7 over the 0 leaves "1e-7" with n = 4. "1e-10" has a 1 in that place and stays. Positive
  // exponents here start at 21, so they have no leading zero.
  if (!plain && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out_.append(buf, n);
}

void Encoder::write(std::string_view v) { appendJSONString(out_, v); }

void Encoder::write(const Value& v) {
  // Calls the overload for whichever alternative the variant holds.
  std::visit([this](const auto& x) { write(x); }, v);
}

void Encoder::write(const Object& v) {
  // The opening brace comes from the first key, so without this case an empty map would give a
  // lone "}".
  if (v.empty()) {
    out_ += "{}";
    return;
  }
  bool first = true;
  for (const auto& [k, val] : v) {
    key(k, first);
    first = false;
    write(val);
  }
  out_ += '}';
}

// Each record must pass first = true for its first member and append the closing brace itself. A
// member that may be left out therefore cannot come first.
void Encoder::key(std::string_view k, bool first) {
  out_ += first ? '{' : ',';
  appendJSONString(out_, k);
  out_ += ':';
}

void Encoder::write(const network::NetStats& v) {
  key("rx_bytes", true), write(v.RxBytes);
  key("tx_bytes"), write(v.TxBytes);
  key("rx_packets"), write(v.RxPackets);
  key("tx_packets"), write(v.TxPackets);
  key("rx_errors"), write(v.RxErrors);
  key("tx_errors"), write(v.TxErrors);
  key("rx_dropped"), write(v.RxDropped);
  key("tx_dropped"), write(v.TxDropped);
  out_ += '}';
}

void Encoder::write(const network::TrafficRate& v) {
  key("rx_bytes_sec", true), write(v.RxBytesPerSec);
  key("tx_bytes_sec"), write(v.TxBytesPerSec);
  key("rx_human"), write(v.RxHuman);
  key("tx_human"), write(v.TxHuman);
  out_ += '}';
}

void Encoder::write(const network::InterfaceInfo& v) {
  key("index", true), write(v.Index);
  key("name"), write(v.Name);
  key("type"), write(v.Type);
  key("state"), write(v.State);
  key("operstate"), write(v.OperState);
  key("mac"), write(v.MAC);
  key("mtu"), write(v.MTU);
  key("ipv4"), write(v.IPv4);
  key("ipv6"), write(v.IPv6);
  key("flags"), write(v.Flags);
  key("is_vlan"), write(v.IsVLAN);
  // The comma operator puts the key and its value under the one condition, in that order. A zero
  // id or index, or an empty parent name, drops the whole member; the other members are written
  // even when empty.
  if (v.VlanID != 0) key("vlan_id"), write(v.VlanID);
  if (!v.ParentName.empty()) key("parent_name"), write(v.ParentName);
  if (v.ParentIndex != 0) key("parent_index"), write(v.ParentIndex);
  key("role"), write(v.Role);
  key("description"), write(v.Description);
  key("stats"), write(v.Stats);
  key("rate"), write(v.Rate);
  out_ += '}';
}

void Encoder::write(const system::SystemStatus& v) {
  key("hostname", true), write(v.Hostname);
  key("os"), write(v.OS);
  key("kernel"), write(v.Kernel);
  key("uptime_seconds"), write(v.UptimeSeconds);
  key("uptime_human"), write(v.UptimeHuman);
  key("cpu_load"), write(v.CPULoad);
  key("mem_total_mb"), write(v.MemTotalMB);
  key("mem_used_mb"), write(v.MemUsedMB);
  key("mem_usage_pct"), write(v.MemUsagePct);
  key("total_ifaces"), write(v.TotalIfaces);
  key("up_ifaces"), write(v.UpIfaces);
  key("down_ifaces"), write(v.DownIfaces);
  key("vlan_ifaces"), write(v.VlanIfaces);
  key("default_gateway"), write(v.DefaultGateway);
  key("version"), write(v.Version);
  out_ += '}';
}

void Encoder::write(const system::RouteInfo& v) {
  key("destination", true), write(v.Destination);
  key("gateway"), write(v.Gateway);
  key("interface"), write(v.Interface);
  key("protocol"), write(v.Protocol);
  key("scope"), write(v.Scope);
  out_ += '}';
}

void Encoder::write(const checkpoint::Info& v) {
  key("id", true), write(v.id);
  key("created"), write(v.created);
  key("expires"), write(v.expires);
  key("timeout"), write(v.timeout);
  out_ += '}';
}

void Encoder::write(const checkpoint::FailedStep& v) {
  key("step", true), write(v.step);
  key("error"), write(v.error);
  out_ += '}';
}

// "failed" is a list even when empty: a script tests its length.
void Encoder::write(const checkpoint::Outcome& v) {
  key("checkpoint", true), write(v.id);
  key("at"), write(v.at);
  key("reason"), write(v.reason);
  key("steps"), write(v.steps);
  key("failed"), write(v.failed);
  out_ += '}';
}

void Encoder::write(const checkpoint::Status& v) {
  key("checkpoint", true), write(v.open);
  key("last_rollback"), write(v.lastRollback);
  out_ += '}';
}

void setJSONHeaders(http::Response& w, int status) {
  w.headers.set("Content-Type", "application/json");
  w.status = status;
}

void writeError(http::Response& w, int status, std::string_view message) {
  // The message is copied into a std::string because Value holds owned text. The map's key order
  // puts "error" before "message".
  writeJSON(w, status, Object{{"error", true}, {"message", std::string(message)}});
}

// An empty buffer means no member has been written yet, which decides between brace and comma. The
// buffer is returned so that add and raw can append the value right behind the colon.
std::string& Members::start(std::string_view key) {
  out_ += out_.empty() ? '{' : ',';
  appendJSONString(out_, key);
  out_ += ':';
  return out_;
}

// Moves the text out, so the record is used up: call this once, after the last member.
std::string Members::done() {
  out_ += out_.empty() ? "{}" : "}";
  return std::move(out_);
}

// Takes the text by value so that a caller can move a large body in. The text is sent as given,
// without being parsed or checked.
void writeJSONText(http::Response& w, int status, std::string json) {
  setJSONHeaders(w, status);
  json += '\n';
  w.body = std::move(json);
}

}  // namespace corvane::api
