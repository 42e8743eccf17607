/*
 * Takes a snapshot of the host through a list of participants and has the same list put it back
 * unless the operator confirms before the deadline. The open checkpoint lives in open_ and in a
 * JSON file, which is written before open_ changes when opening or extending. The public
 * operations that open, extend or end a checkpoint hold gate_ and changes_ exclusively, and use
 * stateMu_ to guard the state itself. A timer thread sleeps until the deadline and then goes
 * through the same rollback as a request. No deadline is enforced until Start() has run.
 */
#include "checkpoint/checkpoints.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "checkpoint/participants/participants.hpp"
#include "common/atomic_file.hpp"
#include "firewall/manager.hpp"
#include "network/manager.hpp"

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
  // Opened at 12:00:00.4 with 60 seconds, the deadline is 12:00:01 plus 60 seconds, 12:01:01,
  // which is 60.6 seconds away.
  return std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::seconds(seconds);
}

Info infoOf(const OpenCheckpoint& c) {
  return Info{c.id, formatTime(c.created), formatTime(c.expires), c.timeout};
}


// The host in one reading for a capture or a comparison.
Result<network::HostSnapshot> look(network::Manager& netMgr) {
  network::HostSnapshot now = netMgr.Host();
  if (const auto* f = now.firstFailure()) return fail("failed to list " + std::string(f->part) + ": " + f->error.message);
  return now;
}

}  // namespace

std::optional<std::string> checkTimeout(std::int64_t seconds) {
  if (seconds >= kMinTimeout && seconds <= kMaxTimeout) return std::nullopt;
  return fmt::format("timeout must be between {} and {} seconds, got {}", kMinTimeout, kMaxTimeout, seconds);
}

Checkpoints::Checkpoints(network::Manager& netMgr, network::MetadataManager& metaMgr, std::string runDir,
                         Logger log, firewall::Manager* firewall, services::Manager* services,
                         network::PersistenceManager* persist)
    : netMgr_(netMgr), runDir_(std::move(runDir)), log_(std::move(log)) {
  participants_ = participantsOf(Managers{netMgr, metaMgr, firewall,
                                          firewall != nullptr ? &firewall->forwarding() : nullptr, services, persist});
}

// The order here is the order of capture, comparison and restore. Links and masters come before
// the addresses and routes that refer to links by name, so a restore has dealt with the links
// first.
std::vector<std::unique_ptr<Participant>> participantsOf(const Managers& m) {
  std::vector<std::unique_ptr<Participant>> out;
  out.push_back(linksParticipant(m.net));
  out.push_back(mastersParticipant(m.net));
  out.push_back(addressesParticipant(m.net));
  out.push_back(routesParticipant(m.net));
  out.push_back(metadataParticipant(m.metadata));
  if (m.firewall != nullptr) out.push_back(firewallParticipant(*m.firewall));
  if (m.forwarding != nullptr) out.push_back(forwardingParticipant(*m.forwarding));
  if (m.services != nullptr) out.push_back(servicesParticipant(*m.services));
  if (m.persist != nullptr) out.push_back(bootFilesParticipant(*m.persist));
  return out;
}

// stop_ is set under stateMu_ so that the timer thread cannot check it, miss the notification and
// then sleep for good. The lock is dropped before join() because the thread needs it to leave its
// wait. A rollback already running is finished first.
Checkpoints::~Checkpoints() {
  {
    std::lock_guard lk(stateMu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (timer_.joinable()) timer_.join();
}

// A new change has to pass the gate, so once it is held here only the changes already under way
// remain to be waited for. The members are destroyed in reverse order, which frees changes_ before
// gate_.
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
      // rollbackLocked() clears the state and removes the file only when open_ carries the same
      // id, so the loaded checkpoint is put there first.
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
  if (auto bad = checkTimeout(timeoutSeconds)) return refuse(ErrorKind::invalid, *bad);
  // Held to the end, so no guarded change can slip in between the reading of the host and the
  // moment the checkpoint counts as open.
  auto excl = exclusive();
  {
    std::lock_guard lk(stateMu_);
    if (open_)
      return refuse(ErrorKind::conflict, "a checkpoint is already open: " + open_->id);
  }
  auto host = look(netMgr_);
  if (!host) return refuse(ErrorKind::failed, host.error().message);

  OpenCheckpoint c;
  c.id = newId();
  const auto now = Clock::now();
  c.created = std::chrono::floor<std::chrono::seconds>(now);
  c.expires = deadlineAfter(now, timeoutSeconds);
  c.timeout = static_cast<int>(timeoutSeconds);
  for (const auto& p : participants_)
    if (auto r = p->capture(c.snapshot, *host); !r) return refuse(ErrorKind::failed, r.error().message);

  std::lock_guard lk(stateMu_);
  // Without the file a restart would lose the guarantee: no file, no checkpoint.
  if (auto r = persistLocked(c); !r)
    return refuse(ErrorKind::failed, "failed to save checkpoint: " + r.error().message);
  open_ = std::move(c);
  // With nothing open the timer waits without a time limit, so it must be woken to learn the new
  // deadline.
  cv_.notify_all();
  log_(fmt::format("checkpoint {} opened: rolls back at {} unless confirmed", open_->id,
                   formatTime(open_->expires)));
  return infoOf(*open_);
}

// Takes only stateMu_, which a rollback leaves free while it restores, so the status can be read
// meanwhile and still shows the checkpoint as open.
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
  if (!open_) return refuse(ErrorKind::notFound, std::string(kNotOpen));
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
    // A copy lets the restore run without stateMu_. It cannot go stale, since excl keeps out the
    // other operations and the callers that note created links under guardChange().
    c = open_;
  }
  if (!c) return refuse(ErrorKind::notFound, std::string(kNotOpen));
  return rollbackLocked(*c, "request");
}

Answer<Info> Checkpoints::Extend(std::int64_t timeoutSeconds) {
  if (auto bad = checkTimeout(timeoutSeconds)) return refuse(ErrorKind::invalid, *bad);
  auto excl = exclusive();
  std::lock_guard lk(stateMu_);
  if (!open_) return refuse(ErrorKind::notFound, std::string(kNotOpen));
  // Changed on a copy, so a failed save leaves open_ with its old deadline.
  OpenCheckpoint c = *open_;
  // Counts from now, not from the old deadline, so it can also shorten the wait: 600 seconds asked
  // at first and 10 asked a minute later end the checkpoint after about 70.
  c.expires = deadlineAfter(Clock::now(), timeoutSeconds);
  c.timeout = static_cast<int>(timeoutSeconds);
  if (auto r = persistLocked(c); !r)
    return refuse(ErrorKind::failed, "failed to save checkpoint: " + r.error().message);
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
  if (!c) return refuse(ErrorKind::notFound, std::string(kNotOpen));
  if (id && *id != c->id)
    return refuse(ErrorKind::conflict, fmt::format("checkpoint {} is open, not {}", c->id, *id));
  auto pending = pendingLocked(*c);
  if (!pending) return refuse(ErrorKind::failed, pending.error().message);
  if (!pending->empty()) {
    std::string first = pending->front();
    // Names the first step and counts the rest: three pending steps give the first one and "(and 2
    // more)".
    if (pending->size() > 1) first += fmt::format(" (and {} more)", pending->size() - 1);
    return refuse(
        ErrorKind::conflict,
        fmt::format("checkpoint {} holds changes to keep or revert: a rollback would {}", c->id, first));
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
  // Saved at once, so that a restarted server also knows of the VLAN. When the save fails, the
  // name still stays in open_ for a rollback by this process.
  open_->createdVLANs.emplace(name);
  if (auto r = persistLocked(*open_); !r)
    log_(fmt::format("checkpoint {}: cannot record VLAN {}: {}", open_->id, name, r.error().message));
}

void Checkpoints::noteMasterCreated(std::string_view name) {
  std::lock_guard lk(stateMu_);
  if (!open_) return;
  open_->createdMasters.emplace(name);
  if (auto r = persistLocked(*open_); !r)
    log_(fmt::format("checkpoint {}: cannot record {}: {}", open_->id, name, r.error().message));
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
  // Each wake-up, spurious ones included, goes back to the top of the loop and judges the state
  // afresh.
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
    // rollbackIfExpired() takes gate_ and changes_ before stateMu_; keeping stateMu_ here would
    // reverse that order and could deadlock with a request.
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

Result<std::vector<std::string>> Checkpoints::pendingLocked(const OpenCheckpoint& c) {
  auto now = look(netMgr_);
  if (!now) return std::unexpected(now.error());
  std::vector<std::string> out;
  for (const auto& p : participants_)
    for (std::string& step : p->differs(c, *now)) out.push_back(std::move(step));
  return out;
}

Outcome Checkpoints::rollbackLocked(const OpenCheckpoint& c, std::string_view reason) {
  Outcome out;
  out.id = c.id;
  out.at = formatTime(Clock::now());
  out.reason = std::string(reason);
  // The participants report through steps, which fills out. restore() returns nothing to check, so
  // the loop goes on to the later participants whatever failed.
  Steps steps(out);
  for (const auto& p : participants_) p->restore(c, steps);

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
  // The checkpoint ends here even when some steps failed; the failures remain readable in last_.
  if (open_ && open_->id == c.id) forgetLocked();
  cv_.notify_all();
  return out;
}

}  // namespace corvane::checkpoint
