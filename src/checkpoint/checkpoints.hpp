#pragma once
// Checkpoints: a snapshot of everything the server can change, restored
// unless the operator confirms in time. One checkpoint is open at a time; it
// is kept in the run directory so that a restarted server still keeps it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "checkpoint/managers.hpp"
#include "checkpoint/snapshot.hpp"
#include "checkpoint/status.hpp"
#include "common/error.hpp"

namespace corvane::checkpoint {

class Participant;

inline constexpr std::string_view kDefaultRunDir = "/run/corvane-router";
inline constexpr int kMinTimeout = 10;
inline constexpr int kMaxTimeout = 600;
inline constexpr int kDefaultTimeout = 60;

// How an operation failed, by its error's kind: a bad timeout (invalid),
// none open (notFound), one already open, another one open or one holding
// changes (conflict), the host failed us (failed).
template <class T>
using Answer = Result<T>;

// "timeout must be between 10 and 600 seconds, got %d", or nothing.
std::optional<std::string> checkTimeout(std::int64_t seconds);

class Checkpoints {
 public:
  using Logger = std::function<void(std::string_view)>;

  // Without a firewall or services manager, snapshots leave that part out
  // (the firewall's forwarding switches too).
  Checkpoints(network::Manager& netMgr, network::MetadataManager& metaMgr, std::string runDir, Logger log,
              firewall::Manager* firewall = nullptr, services::Manager* services = nullptr,
              network::PersistenceManager* persist = nullptr);
  ~Checkpoints();
  Checkpoints(const Checkpoints&) = delete;
  Checkpoints& operator=(const Checkpoints&) = delete;

  // Takes up a checkpoint left in the run directory by an earlier run:
  // rolls it back when its deadline has passed, else keeps its deadline.
  // Then starts the deadline timer.
  void Start();

  Answer<Info> Open(std::int64_t timeoutSeconds);
  Status Get() const;
  Answer<Info> Confirm();
  Answer<Outcome> Rollback();
  Answer<Info> Extend(std::int64_t timeoutSeconds);
  // Closes the open checkpoint (that one, when an id is given) only when a
  // rollback would change nothing: there is nothing to keep or revert, as
  // after a change that was refused. Otherwise it stays open.
  Answer<Info> Close(std::optional<std::string_view> id);

  // Held (shared) by every request that changes the host, so that a
  // snapshot or a rollback never interleaves with one.
  std::shared_lock<std::shared_mutex> guardChange() const {
    std::lock_guard gate(gate_);
    return std::shared_lock(changes_);
  }
  // A VLAN made through the API while the caller holds guardChange(): a
  // rollback deletes it.
  void noteVLANCreated(std::string_view name);
  // The same for a bridge or a bond.
  void noteMasterCreated(std::string_view name);

  std::string filePath() const;

 private:
  // A checkpoint operation's hold on changes: it passes the gate first, so
  // a steady stream of changes cannot keep a rollback waiting.
  struct Exclusive {
    std::unique_lock<std::mutex> gate;
    std::unique_lock<std::shared_mutex> changes;
  };
  Exclusive exclusive() const;
  void timerLoop();
  // Caller holds changes_ exclusively.
  Outcome rollbackLocked(const OpenCheckpoint& c, std::string_view reason);
  // What a rollback would do now, in the words of its report; empty when
  // the host is as the snapshot keeps it. Caller holds changes_ exclusively.
  Result<std::vector<std::string>> pendingLocked(const OpenCheckpoint& c);
  Result<void> persistLocked(const OpenCheckpoint& c);  // caller holds stateMu_
  void forgetLocked();                                  // caller holds stateMu_
  void rollbackIfExpired();

  network::Manager& netMgr_;
  std::vector<std::unique_ptr<Participant>> participants_;  // in rollback order
  std::string runDir_;
  Logger log_;

  // Order: gate_, changes_, stateMu_.
  mutable std::mutex gate_;
  mutable std::shared_mutex changes_;
  mutable std::mutex stateMu_;
  std::condition_variable cv_;
  std::optional<OpenCheckpoint> open_;
  std::optional<Outcome> last_;
  bool stop_ = false;
  std::thread timer_;
};

}  // namespace corvane::checkpoint
