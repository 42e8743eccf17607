#pragma once
// One thing a checkpoint keeps. Each captures its part of a new snapshot,
// says what a rollback would change, and puts its part back; Checkpoints
// walks them in the order a rollback must take.
#include <memory>
#include <string>
#include <vector>

#include "checkpoint/snapshot.hpp"
#include "checkpoint/status.hpp"
#include "common/error.hpp"
#include "network/host.hpp"

namespace corvane::checkpoint {

// A rollback's report, step by step.
class Steps {
 public:
  explicit Steps(Outcome& out) : out_(out) {}
  void record(std::string step, const Result<void>& r) {
    ++out_.steps;
    if (!r) out_.failed.push_back({std::move(step), r.error().message});
  }

 private:
  Outcome& out_;
};

class Participant {
 public:
  virtual ~Participant() = default;
  // Fills its part of a new snapshot from the host as read once for all
  // parts; an error refuses the checkpoint.
  virtual Result<void> capture(Snapshot& snap, const network::HostSnapshot& host) = 0;
  // What a rollback would do now, in the words of its report; nothing when
  // its part is as kept.
  virtual std::vector<std::string> differs(const OpenCheckpoint& c, const network::HostSnapshot& now) = 0;
  // Puts its part back, reading the host afresh where it needs to.
  virtual void restore(const OpenCheckpoint& c, Steps& steps) = 0;
};

}  // namespace corvane::checkpoint
