// The JSON form of the host's records, in API answers.
#include "common/json.hpp"
#include "system/routes.hpp"
#include "system/status.hpp"

namespace corvane::system {

// The keys are spelled apart from the members, so renaming a member leaves the answers as they
// are, while editing a string here changes them for clients. The uptime has to be finite for JSON,
// which parseUptime sees to.
void encodeJSON(json::Encoder& e, const SystemStatus& v) {
  e.open();
  e.field("hostname", v.Hostname)
      .field("os", v.OS)
      .field("kernel", v.Kernel)
      .field("uptime_seconds", v.UptimeSeconds)
      .field("uptime_human", v.UptimeHuman)
      .field("cpu_load", v.CPULoad)
      .field("mem_total_mb", v.MemTotalMB)
      .field("mem_used_mb", v.MemUsedMB)
      .field("mem_usage_pct", v.MemUsagePct)
      .field("total_ifaces", v.TotalIfaces)
      .field("up_ifaces", v.UpIfaces)
      .field("down_ifaces", v.DownIfaces)
      .field("vlan_ifaces", v.VlanIfaces)
      .field("default_gateway", v.DefaultGateway)
      .field("version", v.Version);
  e.close();
}

// Family is left out, so an IPv4 and an IPv6 default route are both written as "default".
void encodeJSON(json::Encoder& e, const RouteInfo& v) {
  e.open();
  e.field("destination", v.Destination)
      .field("gateway", v.Gateway)
      .field("interface", v.Interface)
      .field("protocol", v.Protocol)
      .field("scope", v.Scope)
      .field("metric", v.Metric);
  e.close();
}

}  // namespace corvane::system
