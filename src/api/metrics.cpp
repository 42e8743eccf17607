/*
 * Builds the metrics page in two steps: Server::handleMetrics gathers the figures of one scrape
 * into a MetricsInput, and renderMetrics turns that into text without touching the server. Each
 * metric family is written as its header followed by its samples, so a new family must keep its
 * lines together. Text that comes from outside the code, such as link and token names, passes
 * through escapeLabelValue before it is placed between quotes.
 */
#include "api/metrics.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

#include "api/access.hpp"
#include "api/server.hpp"
#include "common/utf8.hpp"
#include "common/version.hpp"
#include "network/manager.hpp"

namespace corvane::api {
namespace {

// Must come once per family, before its first sample. The help text is inserted as it stands, so
// it may hold no line feed or backslash; the callers here pass plain literals.
void header(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// Shortest text that reads back as the same number, as Go's ParseFloat
// (which Prometheus uses) wants it.
std::string number(double v) { return fmt::format("{}", v); }

// Appends to out in place. The format string is checked against its arguments at compile time, and
// a literal brace in it has to be doubled, which is why label sets open with "{{".
template <class... T>
void add(std::string& out, fmt::format_string<T...> f, T&&... args) {
  fmt::format_to(std::back_inserter(out), f, std::forward<T>(args)...);
}

struct InterfaceMetric {
  std::string_view name;
  std::string_view type;
  std::string_view help;
  // A plain function pointer, so the table can be constexpr; only lambdas without captures fit.
  std::uint64_t (*value)(const network::InterfaceInfo&);
};

// Each row becomes one family with one sample per link. The two state gauges spell out their
// return type because their 1 and 0 would otherwise make the lambda return int, which does not
// convert to the pointer type. A negative MTU is shown as 0, since the cast to unsigned would turn
// -1 into 18446744073709551615.
constexpr InterfaceMetric kInterfaceMetrics[] = {
    {"corvane_router_interface_receive_bytes_total", "counter", "Bytes received, as the kernel counts them.",
     [](const network::InterfaceInfo& i) { return i.Stats.RxBytes; }},
    {"corvane_router_interface_transmit_bytes_total", "counter",
     "Bytes transmitted, as the kernel counts them.",
     [](const network::InterfaceInfo& i) { return i.Stats.TxBytes; }},
    {"corvane_router_interface_receive_packets_total", "counter", "Packets received.",
     [](const network::InterfaceInfo& i) { return i.Stats.RxPackets; }},
    {"corvane_router_interface_transmit_packets_total", "counter", "Packets transmitted.",
     [](const network::InterfaceInfo& i) { return i.Stats.TxPackets; }},
    {"corvane_router_interface_receive_errors_total", "counter", "Receive errors.",
     [](const network::InterfaceInfo& i) { return i.Stats.RxErrors; }},
    {"corvane_router_interface_transmit_errors_total", "counter", "Transmit errors.",
     [](const network::InterfaceInfo& i) { return i.Stats.TxErrors; }},
    {"corvane_router_interface_receive_drops_total", "counter", "Received packets dropped.",
     [](const network::InterfaceInfo& i) { return i.Stats.RxDropped; }},
    {"corvane_router_interface_transmit_drops_total", "counter", "Packets dropped on transmit.",
     [](const network::InterfaceInfo& i) { return i.Stats.TxDropped; }},
    {"corvane_router_interface_admin_up", "gauge", "1 when the link is set administratively up, else 0.",
     [](const network::InterfaceInfo& i) -> std::uint64_t { return i.State == "UP" ? 1 : 0; }},
    {"corvane_router_interface_oper_up", "gauge", "1 when the link's operational state is UP, else 0.",
     [](const network::InterfaceInfo& i) -> std::uint64_t { return i.OperState == "UP" ? 1 : 0; }},
    {"corvane_router_interface_mtu_bytes", "gauge", "The link's MTU.",
     [](const network::InterfaceInfo& i) { return static_cast<std::uint64_t>(i.MTU < 0 ? 0 : i.MTU); }},
};

}  // namespace

// Comparing the single byte s[i] is enough: in valid UTF-8 a byte below 0x80 is a whole character
// and never part of a longer one. A raw line feed would end the sample line early, and a raw quote
// would end the value, so a"b is written as a\"b.
std::string escapeLabelValue(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    if (!r.valid) {
      out += "\xEF\xBF\xBD";
    } else if (s[i] == '\\') {
      out += "\\\\";
    } else if (s[i] == '"') {
      out += "\\\"";
    } else if (s[i] == '\n') {
      out += "\\n";
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

std::string renderMetrics(const MetricsInput& in) {
  std::string out;

  header(out, "corvane_router_build_info", "gauge", "The running build; always 1.");
  add(out, "corvane_router_build_info{{version=\"{}\"}} 1\n", escapeLabelValue(in.version));

  static const std::vector<network::InterfaceInfo> kNone;
  // kNone is static and const like the vector pointed to, so links refers to one of the two
  // without a copy. A null pointer renders like an empty list: the counts are 0 and the per-link
  // families have headers but no samples.
  const auto& links = in.interfaces ? *in.interfaces : kNone;
  std::int64_t vlans = 0;
  for (const auto& l : links) vlans += l.IsVLAN ? 1 : 0;
  header(out, "corvane_router_interfaces", "gauge", "Network interfaces of the host.");
  add(out, "corvane_router_interfaces {}\n", links.size());
  header(out, "corvane_router_vlans", "gauge", "VLAN sub-interfaces among them.");
  add(out, "corvane_router_vlans {}\n", vlans);

  // Labels once per link, not once per metric.
  std::vector<std::string> labels;
  labels.reserve(links.size());
  // Entry i belongs to links[i]; the loops below rely on both having the same order. The braces
  // are left out so that the info metric can add further labels.
  for (const auto& l : links)
    labels.push_back(
        fmt::format("interface=\"{}\",role=\"{}\"", escapeLabelValue(l.Name), escapeLabelValue(l.Role)));
  header(out, "corvane_router_interface_info", "gauge", "Kind and operational state of each link; always 1.");
  for (std::size_t i = 0; i < links.size(); ++i)
    add(out, "corvane_router_interface_info{{{},type=\"{}\",operstate=\"{}\"}} 1\n", labels[i],
        escapeLabelValue(links[i].Type), escapeLabelValue(links[i].OperState));
  for (const auto& m : kInterfaceMetrics) {
    header(out, m.name, m.type, m.help);
    // "{}{{{}}} {}" puts the labels between literal braces, giving for example
    // name{interface="eth0",role="lan"} 1500.
    for (std::size_t i = 0; i < links.size(); ++i)
      add(out, "{}{{{}}} {}\n", m.name, labels[i], m.value(links[i]));
  }

  std::vector<std::string> routeLabels;
  routeLabels.reserve(in.routes.size());
  for (const auto& [pattern, stats] : in.routes) routeLabels.push_back(escapeLabelValue(pattern));
  header(out, "corvane_router_http_requests_total", "counter",
         "HTTP requests answered, by route pattern and status.");
  // Status codes that a route has not answered with are left out; otherwise each route would add
  // 500 lines, nearly all of them zero.
  for (std::size_t i = 0; i < in.routes.size(); ++i)
    for (int code = RouteStats::kFirstStatus; code <= RouteStats::kLastStatus; ++code)
      if (const auto n = in.routes[i].second->answered(code))
        add(out, "corvane_router_http_requests_total{{route=\"{}\",code=\"{}\"}} {}\n", routeLabels[i], code,
            n);
  header(out, "corvane_router_http_request_duration_seconds", "histogram",
         "Time taken to produce an answer, by route pattern.");
  for (std::size_t i = 0; i < in.routes.size(); ++i) {
    const RouteStats& s = *in.routes[i].second;
    // RouteStats counts each request in one bucket, while the format wants each bucket to include
    // all smaller ones. Bucket counts of 3, 2 and 0 are thus written as 3, 5 and 5.
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b < RouteStats::kBuckets.size(); ++b) {
      cumulative += s.inBucket(b);
      add(out, "corvane_router_http_request_duration_seconds_bucket{{route=\"{}\",le=\"{}\"}} {}\n",
          routeLabels[i], number(RouteStats::kBuckets[b]), cumulative);
    }
    // The extra bucket holds the requests slower than the last bound, so adding it gives the
    // total.
    cumulative += s.inBucket(RouteStats::kBuckets.size());
    add(out, "corvane_router_http_request_duration_seconds_bucket{{route=\"{}\",le=\"+Inf\"}} {}\n",
        routeLabels[i], cumulative);
    add(out, "corvane_router_http_request_duration_seconds_sum{{route=\"{}\"}} {}\n", routeLabels[i],
        number(s.latencySumSeconds()));
    // Reuses the +Inf total instead of reading the counters again, so the two lines agree even
    // while other requests are being recorded.
    add(out, "corvane_router_http_request_duration_seconds_count{{route=\"{}\"}} {}\n", routeLabels[i],
        cumulative);
  }

  // Without tokens only the header is written.
  header(out, "corvane_router_http_token_requests_total", "counter",
         "Requests let in by an access token, by the token's name and scope.");
  for (const auto& t : in.tokens)
    add(out, "corvane_router_http_token_requests_total{{token=\"{}\",scope=\"{}\"}} {}\n", escapeLabelValue(t.name),
        t.scope, t.count);

  const auto& p = in.process;
  header(out, "process_start_time_seconds", "gauge",
         "Start time of the process since the Unix epoch in seconds.");
  add(out, "process_start_time_seconds {}\n", number(p.startTimeSeconds));
  header(out, "process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.");
  add(out, "process_cpu_seconds_total {}\n", number(p.cpuSeconds));
  header(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  add(out, "process_resident_memory_bytes {}\n", p.residentBytes);
  header(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
  add(out, "process_virtual_memory_bytes {}\n", p.virtualBytes);
  header(out, "process_open_fds", "gauge", "Number of open file descriptors.");
  add(out, "process_open_fds {}\n", p.openFds);
  header(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.");
  add(out, "process_max_fds {}\n", p.maxFds);
  return out;
}

// The router records a request after its handler has returned, so a scrape does not find itself in
// the route figures of its own page.
void Server::handleMetrics(const http::Request&, http::Response& w, const Params&) const {
  // One inventory per scrape, the same that the console's poll takes.
  auto list = netMgr_.ListInterfaces();
  if (!list) return http::writeTextError(w, 500, list.error().message);
  MetricsInput in;
  in.version = version();
  // Points into list, which must therefore outlive the rendering below. An absent inventory is not
  // an error and becomes null; a failed one has already been answered with 500.
  in.interfaces = list->has_value() ? &**list : nullptr;
  in.routes = mux_.stats();
  in.process = system::GetProcessFacts();
  if (access_)
    for (auto& t : access_->requestCounts()) in.tokens.push_back({std::move(t.name), scopeName(t.scope), t.count});
  w.status = 200;
  w.headers.set("Content-Type", kMetricsContentType);
  w.body = renderMetrics(in);
}

}  // namespace corvane::api
