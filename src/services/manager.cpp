/*
 * Holds the DHCP and DNS configuration and carries each change through to the running dnsmasq. A
 * change copies the current configuration, replaces its part, is compared with the interfaces
 * where DHCP is concerned, and ends in apply(), which tests, saves, publishes and runs it.
 * applyMu_ is held along that path so that changes follow one another, while mu_ guards just
 * config_, so that readers need not wait for dnsmasq. The constructor loads the saved file and
 * Start() puts it to work.
 */
#include "services/manager.hpp"

#include <unistd.h>

#include <cerrno>

#include "common/atomic_file.hpp"
#include "services/dnsmasq_conf.hpp"

namespace corvane::services {
namespace {

Error invalid(Error e) { return asKind(ErrorKind::invalid, std::move(e)); }
Error failed(Error e) { return asKind(ErrorKind::failed, std::move(e)); }

// Paths go into the generated file one per line.
bool safePath(std::string_view p) {
  // Without the cast, a UTF-8 byte such as 0xc3 would be negative where char is signed and count
  // as a control character.
  for (char c : p)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return !p.empty();
}

}  // namespace

Manager::Manager(Settings settings, LinkSource links, const Logger& log)
    : settings_(std::move(settings)), links_(std::move(links)), log_(log) {
  // These must be set before the Supervisor is made from them; what the caller put in the three
  // members is overwritten.
  settings_.supervisor.binary = settings_.dnsmasq;
  settings_.supervisor.confFile = confPath();
  settings_.supervisor.pidFile = pidPath();
  supervisor_ = std::make_unique<Supervisor>(settings_.supervisor, log_);

  removeStaleTemporaries(settings_.configPath);
  auto text = readFile(settings_.configPath);
  if (!text) {
    // No file yet is the normal first start: config_ keeps its defaults and no error is recorded.
    if (text.error().code != ENOENT) loadError_ = text.error();
    return;
  }
  auto cfg = decodeConfig(*text);
  if (!cfg) {
    loadError_ = wrap(settings_.configPath, cfg.error());
    return;
  }
  config_ = std::move(*cfg);
}

Manager::~Manager() { Shutdown(); }

std::string Manager::confPath() const { return settings_.runDir + "/dnsmasq.conf"; }
std::string Manager::leasePath() const { return settings_.runDir + "/dnsmasq.leases"; }
std::string Manager::pidPath() const { return settings_.runDir + "/dnsmasq.pid"; }

// Goes through apply() as a change does, so the generated text is tested again, and the saved file
// rewritten, before dnsmasq runs.
Result<void> Manager::Start() {
  std::lock_guard guard(applyMu_);
  const Config cfg = Current();
  if (!needsDnsmasq(cfg)) return {};
  if (links_) {
    // Only a warning: interfaces may come later, and dnsmasq follows them.
    if (auto links = links_(); links) {
      if (auto v = validateAgainst(cfg, *links); !v)
        log_.warning("DHCP configuration does not fit the interfaces now: " + v.error().message);
    }
  }
  auto started = apply(cfg);
  if (!started) return std::unexpected(started.error());
  return {};
}

void Manager::Shutdown() {
  if (supervisor_) supervisor_->shutdown();
}

// Returns a copy taken under the lock, which the caller can go on using while a change replaces
// config_.
Config Manager::Current() const {
  std::lock_guard lock(mu_);
  return config_;
}

// applyMu_ is taken before Current() is read; otherwise a SetDns finishing in between would be
// undone by the older copy. Rules that need no interfaces, such as overlapping pools, are
// decodeDhcp's and are not repeated here.
ChangeResult<> Manager::SetDhcp(DhcpConfig dhcp) {
  std::lock_guard guard(applyMu_);
  Config next = Current();
  next.dhcp = std::move(dhcp);
  auto links = links_();
  if (!links) return std::unexpected(failed(wrap("cannot list the interfaces", links.error())));
  if (auto v = validateAgainst(next.dhcp, *links); !v) return std::unexpected(invalid(v.error()));
  return apply(std::move(next));
}

// No links are asked for, because validateAgainst reads just the DHCP part.
ChangeResult<> Manager::SetDns(DnsConfig dns) {
  std::lock_guard guard(applyMu_);
  Config next = Current();
  next.dns = std::move(dns);
  return apply(std::move(next));
}

std::string Manager::Snapshot() const { return encodeConfig(Current()); }

// The document is decoded before the lock is taken, so a malformed one is refused without waiting
// for a change in progress.
ChangeResult<> Manager::Restore(std::string_view json) {
  auto cfg = decodeConfig(json);
  if (!cfg) return std::unexpected(invalid(cfg.error()));
  std::lock_guard guard(applyMu_);
  auto links = links_();
  if (!links) return std::unexpected(failed(wrap("cannot list the interfaces", links.error())));
  if (auto v = validateAgainst(*cfg, *links); !v) return std::unexpected(invalid(v.error()));
  return apply(std::move(*cfg));
}

// Checked, then saved, then run: dnsmasq only ever sees a configuration
// that passed our checks and its own --test.
ChangeResult<> Manager::apply(Config next) {
  const bool needed = needsDnsmasq(next);
  std::string text;
  if (needed) {
    // Asked only when something is to run, so a configuration with everything off can be saved on
    // a host without dnsmasq.
    if (!supervisor_->installed())
      return std::unexpected(Error{"dnsmasq is not installed (no program " + settings_.dnsmasq +
                                       "): install the dnsmasq-base package to serve DHCP and DNS",
                                   ENOENT, ErrorKind::unavailable});
    if (!safePath(settings_.runDir) || !safePath(settings_.resolvConf))
      return std::unexpected(
          failed(Error{"the dnsmasq directory and resolver paths must not hold control characters"}));
    if (auto made = makeDirectories(settings_.runDir); !made) return std::unexpected(failed(made.error()));
    text = dnsmasqConfig(next, DnsmasqFiles{leasePath(), pidPath(), settings_.resolvConf});
    // The test reads a file of its own, so a refused text leaves the one dnsmasq runs from
    // untouched.
    const std::string candidate = confPath() + ".check";
    if (auto w = writeFileAtomic(candidate, text); !w) return std::unexpected(failed(w.error()));
    auto tested = supervisor_->test(candidate);
    ::unlink(candidate.c_str());
    if (!tested) return std::unexpected(failed(tested.error()));
  }
  if (auto made = makeDirectories(directoryOf(settings_.configPath)); !made)
    return std::unexpected(failed(made.error()));
  // Saved before it is published: when the write fails, config_ still holds the old configuration
  // and dnsmasq has not been touched.
  if (auto saved = writeFileAtomic(settings_.configPath, encodeConfig(next) + "\n"); !saved)
    return std::unexpected(failed(saved.error()));
  {
    std::lock_guard lock(mu_);
    config_ = next;
  }
  if (!needed) {
    supervisor_->stop();
    return {};
  }
  // The same dnsmasq text needs no restart, which would drop queries.
  if (auto running = readFile(confPath()); running && *running == text && supervisor_->status().running)
    return {};
  if (auto w = writeFileAtomic(confPath(), text); !w) return std::unexpected(failed(w.error()));
  // A start that fails is retried by the supervisor and shows in Status().
  if (auto r = supervisor_->restart(); !r) log_.warning("dnsmasq did not start: " + r.error().message);
  return {};
}

Result<std::vector<Lease>> Manager::Leases() const {
  auto text = readFile(leasePath());
  if (!text) {
    if (text.error().code == ENOENT) return std::vector<Lease>{};
    return std::unexpected(text.error());
  }
  LeaseFile parsed = parseLeases(*text);
  const Config cfg = Current();
  markStatic(parsed.leases, cfg.dhcp.staticLeases);
  // A member of a local variable is not moved implicitly on return, so without std::move the list
  // would be copied.
  return std::move(parsed.leases);
}

ServiceStatus Manager::Status() const { return supervisor_->status(); }

}  // namespace corvane::services
