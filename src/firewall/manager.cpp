/*
 * Holds the applied firewall configuration and carries changes to the kernel, to disk and to
 * memory. A change starts as a Plan: MakePlan builds one for a request and refuses it if it would
 * cut the requester off, while planOf builds one from saved state without that check. Apply then
 * loads the plan's ruleset, saves it and only at the end updates the members, which mu_ guards.
 * The constructor merely reads the saved file; ApplySaved has to be called to bring that state
 * into force.
 */
#include "firewall/manager.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/atomic_file.hpp"
#include "common/json.hpp"

namespace corvane::firewall {
namespace {

// An explicit ruleset path wins; otherwise the file is placed beside the configuration. An empty
// directory stays empty, so that the result is a relative path and not one at the root.
std::string rulesetPathFor(const Paths& p) {
  if (!p.ruleset.empty()) return p.ruleset;
  std::string dir = directoryOf(p.config);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "firewall.nft";
}

// The ruleset file while the firewall is off: nftables.conf may still
// include it at boot, and it must then leave our table out.
std::string offRuleset() {
  return "# Firewall of corvane-router: off, no configuration applied.\n" + removeOurTableScript();
}

}  // namespace

std::string encodeSaved(const Config& c, std::optional<Zone> consoleZone) {
  std::optional<std::string_view> zone;
  if (consoleZone) zone = zoneName(*consoleZone);
  return json::Members().raw("configuration", encodeConfig(c)).add("console_zone", zone).done() + "\n";
}

// Reads what encodeSaved writes. console_zone must be present but may be null, which means no zone
// is held open for the console. validateConfig runs only once the whole text has been read without
// a failure.
Result<Saved> decodeSaved(std::string_view text) {
  const auto read = [](strict::Value root) {
    Saved s;
    strict::Object o = root.object();
    s.config = readConfig(o.required("configuration"));
    strict::Value zone = o.required("console_zone");
    if (!zone.isNull()) {
      std::string name = zone.string();
      s.consoleZone = parseZone(name);
      if (!s.consoleZone && zone.ok()) zone.fail("unknown zone");
    }
    o.finish();
    return s;
  };
  return strict::decode<Saved>(text, read, [](const Saved& s) { return validateConfig(s.config); });
}

Result<void> ensureNftInclude(const std::string& nftablesConf, const std::string& rulesetPath) {
  auto text = readFile(nftablesConf);
  if (!text) {
    // Without an nftables.conf there is nothing to extend, which counts as success; the file is
    // not created.
    if (text.error().code == ENOENT) return {};
    return std::unexpected(text.error());
  }
  const std::string line = "include \"" + rulesetPath + "\"";
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view l(text->data() + start, end - start);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.remove_suffix(1);
    // The whole trimmed line must match, so running this again adds nothing, while a commented-out
    // include does not count and a new one is appended.
    if (l == line) return {};
    start = end + 1;
  }
  std::string addition;
  // Ends an unfinished last line first, so that the added text does not run into it.
  if (!text->empty() && text->back() != '\n') addition += '\n';
  addition += "\n# Firewall and NAT of corvane-router\n" + line + "\n";
  // Appended in place, not replaced by a rename: the service may write this
  // one file of /etc but not create files beside it, and a file the unit
  // mounts writable cannot be renamed over. One write of a few bytes at
  // the end leaves the lines above it as they were whatever happens.
  const int fd = ::open(nftablesConf.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return std::unexpected(pathError("open", nftablesConf, errno));
  const ssize_t n = ::write(fd, addition.data(), addition.size());
  // A short write sets no errno, so it is reported as EIO. The steps below keep the first error,
  // and the descriptor is closed in every case.
  int err = n < 0 ? errno : (static_cast<std::size_t>(n) != addition.size() ? EIO : 0);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return std::unexpected(pathError("write", nftablesConf, err));
  return {};
}

Manager::Manager(Paths paths, std::uint16_t consolePort, Host host)
    : paths_(std::move(paths)),
      forwarding_(forwarding::Paths{paths_.sysctlFile, paths_.ipv4Forwarding, paths_.ipv6Forwarding}),
      consolePort_(consolePort),
      host_(std::move(host)) {
  if (paths_.ruleset.empty()) paths_.ruleset = rulesetPathFor(paths_);
  config_ = defaultConfig();
  auto text = readFile(paths_.config);
  if (!text) {
    // A missing file is the normal state of a firewall that is off. Any other error is kept in
    // loadError_, and the manager still starts, disabled and with the default configuration.
    if (text.error().code != ENOENT) loadError_ = wrap("failed to read " + paths_.config, text.error());
    return;
  }
  auto saved = decodeSaved(*text);
  if (!saved) {
    loadError_ = wrap("failed to read " + paths_.config, saved.error());
    return;
  }
  enabled_ = true;
  config_ = std::move(saved->config);
  consoleZone_ = saved->consoleZone;
}

// A Host without a links callback counts as one with no interfaces, not as an error.
Result<std::vector<Link>> Manager::links() {
  if (!host_.links) return std::vector<Link>{};
  return host_.links();
}

// Interfaces are listed anew and the ruleset is generated from them, so a saved configuration
// follows interfaces that changed since it was saved.
Result<Plan> Manager::planOf(Saved state) {
  Plan plan;
  plan.config = std::move(state.config);
  plan.consoleZone = state.consoleZone;
  auto ls = links();
  if (!ls) return std::unexpected(wrap("failed to list interfaces", ls.error()));
  plan.zones = assignZones(plan.config, *ls);
  plan.ruleset = generateRuleset({plan.config, plan.zones, consolePort_, plan.consoleZone});
  return plan;
}

// Returns false when no configuration is in force, which includes one that failed to load.
// Otherwise it goes through Apply, so the files are written again along with the kernel's rules.
Result<bool> Manager::ApplySaved() {
  auto saved = Applied();
  if (!saved) return false;
  auto plan = planOf(std::move(*saved));
  if (!plan) return std::unexpected(plan.error());
  if (auto r = Apply(*plan); !r) return std::unexpected(r.error());
  return true;
}

std::optional<Saved> Manager::Applied() {
  std::lock_guard lock(mu_);
  if (!enabled_) return std::nullopt;
  return Saved{config_, consoleZone_};
}

// With a state, this applies it again; without one, it turns the firewall off. Apply takes mu_
// itself, so the lock is taken here only for the second case.
Result<void> Manager::Restore(const std::optional<Saved>& state) {
  if (state) {
    auto plan = planOf(*state);
    if (!plan) return std::unexpected(plan.error());
    return Apply(*plan);
  }
  std::lock_guard lock(mu_);
  // The saved configuration goes first: were the table gone and the file
  // left, the next start would bring the firewall back.
  if (std::remove(paths_.config.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(pathError("remove", paths_.config, errno));
  enabled_ = false;
  config_ = defaultConfig();
  consoleZone_.reset();
  ruleset_.clear();
  // Only a ruleset file that already exists is rewritten; a firewall that never had one gets none.
  if (::access(paths_.ruleset.c_str(), F_OK) == 0) {
    if (auto r = writeFileAtomic(paths_.ruleset, offRuleset()); !r)
      return std::unexpected(wrap("failed to write " + paths_.ruleset, r.error()));
  }
  if (auto r = deleteOurTable(); !r) return std::unexpected(wrap("failed to remove the ruleset", r.error()));
  return {};
}

Result<Status> Manager::GetStatus() {
  Status s;
  {
    // The state is copied under the lock and the host is queried after its release, so a slow
    // listing does not hold up other callers.
    std::lock_guard lock(mu_);
    s.enabled = enabled_;
    s.config = config_;
    s.consoleZone = consoleZone_;
  }
  auto ls = links();
  if (!ls) return std::unexpected(wrap("failed to list interfaces", ls.error()));
  s.interfaces = assignZones(s.config, *ls);
  s.forwarding = forwarding_.Get();
  return s;
}

// Without cfg, the plan describes the current configuration. While the firewall is off that is the
// default one, which goes through the same checks as a new one because current stays false.
Result<Plan> Manager::MakePlan(std::optional<Config> cfg, std::string_view peer) {
  Plan plan;
  bool current = false;
  if (cfg) {
    plan.config = std::move(*cfg);
  } else {
    std::lock_guard lock(mu_);
    plan.config = config_;
    if (enabled_) {
      // What runs now, with the guard it was applied with.
      current = true;
      plan.consoleZone = consoleZone_;
    }
  }
  auto ls = links();
  if (!ls) return std::unexpected(asKind(ErrorKind::failed, wrap("failed to list interfaces", ls.error())));
  plan.zones = assignZones(plan.config, *ls);
  std::vector<Route> routes;
  if (host_.routes) {
    auto rs = host_.routes();
    if (!rs) return std::unexpected(asKind(ErrorKind::failed, wrap("failed to read routes", rs.error())));
    routes = std::move(*rs);
  }
  // The peer address leads to the interface the request came in on, and that interface to its
  // zone. Either may remain unknown, and then the checks that need a zone have nothing to compare.
  plan.arrivalInterface = arrivalInterface(peer, *ls, routes);
  if (plan.arrivalInterface) plan.arrivalZone = zoneOf(plan.zones, *plan.arrivalInterface);
  // A configuration already in force is shown as it is: refusing it or changing its console zone
  // would misreport what was applied.
  if (!current) {
    if (!consoleReachable(plan.config, plan.arrivalZone)) {
      return refuse(ErrorKind::invalid,
                    "configuration would cut this request off: the console port is closed to zone " +
                        std::string(zoneName(*plan.arrivalZone)) + " (interface " + *plan.arrivalInterface +
                        "), which this request came from; open it with the console service or "
                        "keep_console_reachable");
    }
    // The forward's address translation comes before the input chain: the
    // console port would lead to the inside host, not to the console.
    if (plan.arrivalZone) {
      if (auto i = forwardOfConsolePort(plan.config, *plan.arrivalZone, consolePort_)) {
        const PortForward& f = plan.config.portForwards[*i];
        return refuse(ErrorKind::invalid,
                      "configuration would cut this request off: port_forwards[" + std::to_string(*i) +
                          "] (" + f.name + ") forwards the console port " + std::to_string(consolePort_) +
                          " of zone " + std::string(zoneName(*plan.arrivalZone)) + " (interface " +
                          *plan.arrivalInterface + "), which this request came from, to " + f.toAddress);
      }
    }
    // Has to be set before the ruleset is generated, since the generator takes the console zone as
    // input. Apply saves it with the configuration, so later plans from saved state keep it
    // without a request to derive it from.
    if (plan.config.keepConsoleReachable) plan.consoleZone = plan.arrivalZone;
  }
  plan.ruleset = generateRuleset({plan.config, plan.zones, consolePort_, plan.consoleZone});
  return plan;
}

// Called by Apply with mu_ held. The include comes last, so nftables.conf is not pointed at the
// ruleset before that file has been written.
Result<void> Manager::save(const Plan& plan) {
  if (auto r = makeDirectories(directoryOf(paths_.config)); !r)
    return std::unexpected(wrap("failed to create directory " + directoryOf(paths_.config), r.error()));
  if (auto r = writeFileAtomic(paths_.ruleset, plan.ruleset); !r)
    return std::unexpected(wrap("failed to write " + paths_.ruleset, r.error()));
  if (auto r = writeFileAtomic(paths_.config, encodeSaved(plan.config, plan.consoleZone)); !r)
    return std::unexpected(wrap("failed to write " + paths_.config, r.error()));
  if (auto r = ensureNftInclude(paths_.nftablesConf, paths_.ruleset); !r)
    return std::unexpected(wrap("failed to update " + paths_.nftablesConf, r.error()));
  return {};
}

Result<void> Manager::Apply(const Plan& plan) {
  std::lock_guard lock(mu_);
  // The kernel judges the ruleset first: if nft refuses it, neither the files nor the members have
  // changed.
  if (auto r = runNft(plan.ruleset); !r) return std::unexpected(wrap("failed to apply the ruleset", r.error()));
  if (auto saved = save(plan); !saved) {
    // Running what cannot be kept would be lost at the next boot without
    // anyone knowing; put back what ran before.
    if (enabled_) {
      (void)runNft(ruleset_);
    } else {
      (void)deleteOurTable();
    }
    return std::unexpected(saved.error());
  }
  // Reached only when both loading and saving worked. ruleset_ is kept so that a later Apply whose
  // save fails can load it again.
  enabled_ = true;
  config_ = plan.config;
  consoleZone_ = plan.consoleZone;
  ruleset_ = plan.ruleset;
  return {};
}

Result<std::vector<RuleCounter>> Manager::Counters() {
  auto listing = listOurTable();
  if (!listing) return std::unexpected(wrap("failed to list the ruleset", listing.error()));
  // An absent table, as when the firewall is off, gives an empty list rather than an error.
  if (!*listing) return std::vector<RuleCounter>{};
  return parseCounters(**listing);
}

}  // namespace corvane::firewall
