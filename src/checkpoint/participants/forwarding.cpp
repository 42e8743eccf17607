// The IP forwarding switches.
#include "checkpoint/participants/participants.hpp"
#include "forwarding/forwarding.hpp"

namespace corvane::checkpoint {
namespace {

class Forwarding final : public Participant {
 public:
  explicit Forwarding(forwarding::Switches& switches) : switches_(switches) {}

  Result<void> capture(Snapshot& snap, const network::HostSnapshot&) override {
    // The switches are read straight from the manager; the host reading shared by the other parts
    // is not used here.
    snap.forwarding = switches_.Get();
    return {};
  }

  std::vector<std::string> differs(const OpenCheckpoint& c, const network::HostSnapshot&) override {
    if (!changed(c.snapshot)) return {};
    return {"restore IP forwarding"};
  }

  void restore(const OpenCheckpoint& c, Steps& steps) override {
    if (!changed(c.snapshot)) return;
    // The dereference relies on changed having found a kept record just before.
    auto set = switches_.Set(*c.snapshot.forwarding);
    // Set returns a result of its own type while a step is recorded from a Result<void>, so just
    // its error is passed on.
    steps.record("restore IP forwarding", set ? Result<void>() : std::unexpected(set.error()));
  }

 private:
  // A family absent then or now is no step: there is nothing to put back.
  bool changed(const Snapshot& snap) const {
    // A snapshot without a forwarding record counts as unchanged, so nothing is reported or set.
    // That test comes first because the comparison dereferences the record.
    return snap.forwarding && !forwarding::sameForwarding(switches_.Get(), *snap.forwarding);
  }

  forwarding::Switches& switches_;
};

}  // namespace

std::unique_ptr<Participant> forwardingParticipant(forwarding::Switches& switches) {
  return std::make_unique<Forwarding>(switches);
}

}  // namespace corvane::checkpoint
