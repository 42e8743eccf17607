#include "checkpoint/checkpoints.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "common/atomic_file.hpp"
#include "firewall/manager.hpp"
#include "network/manager.hpp"
#include "network/metadata.hpp"
#include "services/manager.hpp"

namespace corvane::checkpoint {
namespace {

constexpr std::string_view kFileName = "checkpoint.json";
constexpr std::string_view kNotOpen = "no checkpoint is open";

using Clock = std::chrono::system_clock;

std::string newId() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

// Times travel in whole seconds: round the deadline up, so that the
// operator never gets less time than asked for.
Clock::time_point deadlineAfter(Clock::time_point now, std::int64_t seconds) {
  return std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::seconds(seconds);
}

Info infoOf(const OpenCheckpoint& c) {
  return Info{c.id, formatTime(c.created), formatTime(c.expires), c.timeout};
}

// Whether two JSON texts hold the same value: a kept one went through the
// checkpoint file, which spells it its own way.
bool sameJson(std::string_view a, std::string_view b) {
  return nlohmann::json::parse(a, nullptr, false) == nlohmann::json::parse(b, nullptr, false);
}

// The firewall's state in its saved form, for comparing two; empty when off.
std::string savedText(const std::optional<firewall::Saved>& s) {
  return s ? firewall::encodeSaved(s->config, s->consoleZone) : std::string();
}

Error refused(ErrorKind kind, std::string message) { return Error{std::move(message), 0, kind}; }

// Which dump failed ("links", "addresses", "routes") and why.
struct LookFailure {
  std::string what;
  Error error;
};

// The kernel's links, and its addresses and routes where asked for.
std::expected<KernelState, LookFailure> look(network::Manager& netMgr, bool addresses, bool routes) {
  KernelState now;
  auto links = netMgr.DumpLinks();
  if (!links) return std::unexpected(LookFailure{"links", links.error()});
  now.links = std::move(*links);
  if (addresses) {
    auto a = netMgr.DumpAddressDetails();
    if (!a) return std::unexpected(LookFailure{"addresses", a.error()});
    now.addresses = std::move(*a);
  }
  if (routes) {
    auto r = netMgr.DumpRoutes();
    if (!r) return std::unexpected(LookFailure{"routes", r.error()});
    now.routes = std::move(*r);
  }
  return now;
}

std::string ipText(const std::optional<IpAddress>& ip) { return ip ? ip->toString() : std::string(); }

bool addressPresent(network::Manager& netMgr, const netlink::AddressDetail& a) {
  auto now = netMgr.DumpAddressDetails();
  if (!now) return false;
  return std::ranges::any_of(*now, [&](const netlink::AddressDetail& b) {
    return b.index == a.index && b.family == a.family && b.prefixLen == a.prefixLen &&
           b.local.toString() == a.local.toString() && ipText(b.peer) == ipText(a.peer);
  });
}

}  // namespace

std::optional<std::string> checkTimeout(std::int64_t seconds) {
  if (seconds >= kMinTimeout && seconds <= kMaxTimeout) return std::nullopt;
  return fmt::format("timeout must be between {} and {} seconds, got {}", kMinTimeout, kMaxTimeout, seconds);
}

Checkpoints::Checkpoints(network::Manager& netMgr, network::MetadataManager& metaMgr, std::string runDir,
                         Logger log, firewall::Manager* firewall, services::Manager* services)
    : netMgr_(netMgr),
      metaMgr_(metaMgr),
      firewall_(firewall),
      services_(services),
      runDir_(std::move(runDir)),
      log_(std::move(log)) {}

Checkpoints::~Checkpoints() {
  {
    std::lock_guard lk(stateMu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (timer_.joinable()) timer_.join();
}

Checkpoints::Exclusive Checkpoints::exclusive() const {
  Exclusive e{std::unique_lock(gate_), {}};
  e.changes = std::unique_lock(changes_);
  return e;
}

std::string Checkpoints::filePath() const { return runDir_ + "/" + std::string(kFileName); }

void Checkpoints::Start() {
  auto text = readFile(filePath());
  if (!text) {
    if (text.error().code != ENOENT) log_("cannot read checkpoint: " + text.error().message);
  } else if (auto c = parseCheckpoint(*text); !c) {
    // Nothing in it can be restored; keeping it would only repeat this.
    log_(fmt::format("ignoring checkpoint file {}: {}", filePath(), c.error().message));
    std::lock_guard lk(stateMu_);
    forgetLocked();
  } else if (Clock::now() >= c->expires) {
    auto excl = exclusive();
    {
      std::lock_guard lk(stateMu_);
      open_ = *c;
    }
    (void)rollbackLocked(*c, "start-up");
  } else {
    std::lock_guard lk(stateMu_);
    log_(fmt::format("checkpoint {} stays open until {}", c->id, formatTime(c->expires)));
    open_ = std::move(*c);
  }
  timer_ = std::thread([this] { timerLoop(); });
}

Answer<Info> Checkpoints::Open(std::int64_t timeoutSeconds) {
  if (auto bad = checkTimeout(timeoutSeconds)) return std::unexpected(refused(ErrorKind::invalid, *bad));
  auto excl = exclusive();
  {
    std::lock_guard lk(stateMu_);
    if (open_)
      return std::unexpected(refused(ErrorKind::conflict, "a checkpoint is already open: " + open_->id));
  }
  auto state = look(netMgr_, true, true);
  if (!state) {
    const LookFailure& f = state.error();
    return std::unexpected(refused(ErrorKind::failed, "failed to list " + f.what + ": " + f.error.message));
  }

  OpenCheckpoint c;
  c.id = newId();
  const auto now = Clock::now();
  c.created = std::chrono::floor<std::chrono::seconds>(now);
  c.expires = deadlineAfter(now, timeoutSeconds);
  c.timeout = static_cast<int>(timeoutSeconds);
  c.snapshot = takeSnapshot(*state, metaMgr_.All());
  if (firewall_ != nullptr) c.snapshot.firewall = FirewallRecord{firewall_->Applied(), firewall_->GetForwarding()};
  if (services_ != nullptr) c.snapshot.services = services_->Snapshot();

  std::lock_guard lk(stateMu_);
  // Without the file a restart would lose the guarantee: no file, no checkpoint.
  if (auto r = persistLocked(c); !r)
    return std::unexpected(refused(ErrorKind::failed, "failed to save checkpoint: " + r.error().message));
  open_ = std::move(c);
  cv_.notify_all();
  log_(fmt::format("checkpoint {} opened: rolls back at {} unless confirmed", open_->id,
                   formatTime(open_->expires)));
  return infoOf(*open_);
}

Status Checkpoints::Get() const {
  std::lock_guard lk(stateMu_);
  Status s;
  if (open_) s.open = infoOf(*open_);
  s.lastRollback = last_;
  return s;
}

Answer<Info> Checkpoints::Confirm() {
  auto excl = exclusive();
  std::lock_guard lk(stateMu_);
  if (!open_) return std::unexpected(refused(ErrorKind::notFound, std::string(kNotOpen)));
  Info info = infoOf(*open_);
  forgetLocked();
  cv_.notify_all();
  log_(fmt::format("checkpoint {} confirmed", info.id));
  return info;
}

Answer<Outcome> Checkpoints::Rollback() {
  auto excl = exclusive();
  std::optional<OpenCheckpoint> c;
  {
    std::lock_guard lk(stateMu_);
    c = open_;
  }
  if (!c) return std::unexpected(refused(ErrorKind::notFound, std::string(kNotOpen)));
  return rollbackLocked(*c, "request");
}

Answer<Info> Checkpoints::Extend(std::int64_t timeoutSeconds) {
  if (auto bad = checkTimeout(timeoutSeconds)) return std::unexpected(refused(ErrorKind::invalid, *bad));
  auto excl = exclusive();
  std::lock_guard lk(stateMu_);
  if (!open_) return std::unexpected(refused(ErrorKind::notFound, std::string(kNotOpen)));
  OpenCheckpoint c = *open_;
  c.expires = deadlineAfter(Clock::now(), timeoutSeconds);
  c.timeout = static_cast<int>(timeoutSeconds);
  if (auto r = persistLocked(c); !r)
    return std::unexpected(refused(ErrorKind::failed, "failed to save checkpoint: " + r.error().message));
  open_ = std::move(c);
  cv_.notify_all();
  log_(fmt::format("checkpoint {} extended: rolls back at {}", open_->id, formatTime(open_->expires)));
  return infoOf(*open_);
}

Answer<Info> Checkpoints::Close(std::optional<std::string_view> id) {
  auto excl = exclusive();
  std::optional<OpenCheckpoint> c;
  {
    std::lock_guard lk(stateMu_);
    c = open_;
  }
  if (!c) return std::unexpected(refused(ErrorKind::notFound, std::string(kNotOpen)));
  if (id && *id != c->id)
    return std::unexpected(
        refused(ErrorKind::conflict, fmt::format("checkpoint {} is open, not {}", c->id, *id)));
  auto pending = pendingLocked(*c);
  if (!pending) return std::unexpected(refused(ErrorKind::failed, pending.error().message));
  if (!pending->empty()) {
    std::string first = pending->front();
    if (pending->size() > 1) first += fmt::format(" (and {} more)", pending->size() - 1);
    return std::unexpected(refused(
        ErrorKind::conflict,
        fmt::format("checkpoint {} holds changes to keep or revert: a rollback would {}", c->id, first)));
  }
  std::lock_guard lk(stateMu_);
  Info info = infoOf(*c);
  if (open_ && open_->id == c->id) forgetLocked();
  cv_.notify_all();
  log_(fmt::format("checkpoint {} closed: nothing had changed since it opened", info.id));
  return info;
}

void Checkpoints::noteVLANCreated(std::string_view name) {
  std::lock_guard lk(stateMu_);
  if (!open_) return;
  open_->createdVLANs.emplace(name);
  if (auto r = persistLocked(*open_); !r)
    log_(fmt::format("checkpoint {}: cannot record VLAN {}: {}", open_->id, name, r.error().message));
}

Result<void> Checkpoints::persistLocked(const OpenCheckpoint& c) {
  if (auto r = makeDirectories(runDir_); !r) return r;
  return writeFileAtomic(filePath(), serializeCheckpoint(c));
}

void Checkpoints::forgetLocked() {
  open_.reset();
  if (std::remove(filePath().c_str()) != 0 && errno != ENOENT)
    log_("cannot remove checkpoint file: " + pathError("remove", filePath(), errno).message);
}

void Checkpoints::timerLoop() {
  std::unique_lock lk(stateMu_);
  while (!stop_) {
    if (!open_) {
      cv_.wait(lk);
      continue;
    }
    if (Clock::now() < open_->expires) {
      cv_.wait_until(lk, open_->expires);
      continue;
    }
    lk.unlock();
    rollbackIfExpired();
    lk.lock();
  }
}

void Checkpoints::rollbackIfExpired() {
  auto excl = exclusive();
  std::optional<OpenCheckpoint> c;
  {
    std::lock_guard lk(stateMu_);
    // Confirmed or extended while this thread waited for the lock.
    if (!open_ || Clock::now() < open_->expires) return;
    c = open_;
  }
  (void)rollbackLocked(*c, "timeout");
}

bool Checkpoints::metadataChanged(const Snapshot& snap) const {
  return network::serializeMetadata(metaMgr_.All()) != network::serializeMetadata(snap.metadata);
}

bool Checkpoints::firewallChanged(const Snapshot& snap) const {
  return firewall_ != nullptr && snap.firewall && savedText(firewall_->Applied()) != savedText(snap.firewall->applied);
}

bool Checkpoints::forwardingChanged(const Snapshot& snap) const {
  // A family absent then or now is no step: there is nothing to put back.
  return firewall_ != nullptr && snap.firewall && snap.firewall->forwarding &&
         !firewall::sameForwarding(firewall_->GetForwarding(), *snap.firewall->forwarding);
}

bool Checkpoints::servicesChanged(const Snapshot& snap) const {
  return services_ != nullptr && snap.services && !sameJson(services_->Snapshot(), *snap.services);
}

Result<std::vector<std::string>> Checkpoints::pendingLocked(const OpenCheckpoint& c) {
  auto now = look(netMgr_, true, true);
  if (!now) return fail("failed to list " + now.error().what + ": " + now.error().error.message);
  const Snapshot& snap = c.snapshot;
  std::vector<std::string> out;
  // Each plan on the same look: only whether one is empty matters here.
  for (const auto& plan : {planLinks(snap, now->links, c.createdVLANs), planAddresses(snap, *now),
                           planRoutes(snap, *now)})
    for (const Step& s : plan) out.push_back(describe(s));
  if (metadataChanged(snap)) out.emplace_back("restore metadata");
  if (firewallChanged(snap)) out.emplace_back(snap.firewall->applied ? "restore firewall" : "remove firewall");
  if (forwardingChanged(snap)) out.emplace_back("restore IP forwarding");
  if (servicesChanged(snap)) out.emplace_back("restore DHCP and DNS");
  return out;
}

Outcome Checkpoints::rollbackLocked(const OpenCheckpoint& c, std::string_view reason) {
  Outcome out;
  out.id = c.id;
  out.at = formatTime(Clock::now());
  out.reason = std::string(reason);
  const Snapshot& snap = c.snapshot;

  auto record = [&](std::string step, const Result<void>& r) {
    ++out.steps;
    if (!r) out.failed.push_back({std::move(step), r.error().message});
  };
  auto apply = [&](const Step& s) -> Result<void> {
    switch (s.kind) {
      case Step::Kind::deleteVLAN:
        return netMgr_.DeleteVLAN(s.link.name);
      case Step::Kind::createVLAN: {
        network::CreateVLANRequest req;
        req.ParentName = s.link.parent;
        req.VlanID = s.link.vlanId;
        req.Name = s.link.name;
        req.MTU = s.link.mtu;
        auto made = netMgr_.CreateVLAN(std::move(req));
        if (!made) return std::unexpected(made.error());
        return {};
      }
      case Step::Kind::recreateLink:
        return fail("only VLANs can be made again");
      case Step::Kind::setMTU:
        return netMgr_.SetInterfaceMTU(s.link.name, s.link.mtu);
      case Step::Kind::setState:
        return netMgr_.SetInterfaceState(s.link.name, s.link.up);
      case Step::Kind::deleteAddress:
        return netMgr_.DeleteAddressDetail(s.address.address);
      case Step::Kind::addAddress: {
        if (s.address.address.index == 0) return fail("link not found");
        auto added = netMgr_.AddAddressDetail(s.address.address);
        // The kernel makes a link's link-local address again by itself once
        // the link it was set up on has a carrier, which may come between the
        // look and this add: one that is there now, as it was, is back.
        if (!added && added.error().code == EEXIST && addressPresent(netMgr_, s.address.address)) return {};
        return added;
      }
      case Step::Kind::addRoute:
        if (!s.route.link.empty() && s.route.route.oif == 0) return fail("link not found");
        return netMgr_.AddRoute(s.route.route);
    }
    return {};
  };
  // A fresh look at the kernel before each phase; a failed dump skips it.
  auto lookNow = [&](bool addresses, bool routes) -> std::optional<KernelState> {
    auto now = look(netMgr_, addresses, routes);
    if (!now) return record("list " + now.error().what, std::unexpected(now.error().error)), std::nullopt;
    return std::move(*now);
  };
  auto runPlan = [&](const std::vector<Step>& plan, std::optional<Step::Kind> only = std::nullopt) {
    for (const Step& s : plan)
      if (!only || s.kind == *only) record(describe(s), apply(s));
  };

  if (auto now = lookNow(false, false)) runPlan(planLinks(snap, now->links, c.createdVLANs));
  // Removing a primary IPv4 address can take its secondaries along, so the
  // additions are planned after the removals have run.
  if (auto now = lookNow(true, false)) runPlan(planAddresses(snap, *now), Step::Kind::deleteAddress);
  if (auto now = lookNow(true, false)) runPlan(planAddresses(snap, *now), Step::Kind::addAddress);
  if (auto now = lookNow(false, true)) runPlan(planRoutes(snap, *now));
  // Last: deleting and creating VLANs above changed the store too.
  if (metadataChanged(snap)) record("restore metadata", metaMgr_.Replace(snap.metadata));
  // After the metadata: a configuration's zones follow the interfaces' roles.
  if (firewallChanged(snap)) {
    const auto& kept = snap.firewall->applied;
    record(kept ? "restore firewall" : "remove firewall", firewall_->Restore(kept));
  }
  if (forwardingChanged(snap)) {
    auto set = firewall_->SetForwarding(*snap.firewall->forwarding);
    record("restore IP forwarding", set ? Result<void>() : std::unexpected(set.error()));
  }
  // Its pools must fit the interfaces' addresses, which are back by now.
  if (servicesChanged(snap)) {
    auto restored = services_->Restore(*snap.services);
    record("restore DHCP and DNS", restored);
  }

  // A rollback that found nothing to undo reverted nothing, and says so.
  if (out.steps == 0)
    log_(fmt::format("checkpoint {} ended ({}): nothing had changed since it opened, nothing was reverted", out.id,
                     out.reason));
  else
    log_(fmt::format("checkpoint {} rolled back ({}): {} changes, {} failed", out.id, out.reason, out.steps,
                     out.failed.size()));
  for (const auto& f : out.failed) log_(fmt::format("checkpoint {}: {}: {}", out.id, f.step, f.error));

  std::lock_guard lk(stateMu_);
  last_ = out;
  if (open_ && open_->id == c.id) forgetLocked();
  cv_.notify_all();
  return out;
}

}  // namespace corvane::checkpoint
