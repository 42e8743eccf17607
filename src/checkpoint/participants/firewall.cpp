// The applied firewall configuration, or none.
#include "checkpoint/participants/participants.hpp"
#include "firewall/manager.hpp"

namespace corvane::checkpoint {
namespace {

// The firewall's state in its saved form, for comparing two; empty when off.
std::string savedText(const std::optional<firewall::Saved>& s) {
  return s ? firewall::encodeSaved(s->config, s->consoleZone) : std::string();
}

class Firewall final : public Participant {
 public:
  explicit Firewall(firewall::Manager& fw) : fw_(fw) {}

  Result<void> capture(Snapshot& snap, const network::HostSnapshot&) override {
    snap.firewall = FirewallRecord{fw_.Applied()};
    return {};
  }

  std::vector<std::string> differs(const OpenCheckpoint& c, const network::HostSnapshot&) override {
    if (!changed(c.snapshot)) return {};
    return {step(c.snapshot)};
  }

  void restore(const OpenCheckpoint& c, Steps& steps) override {
    if (changed(c.snapshot)) steps.record(step(c.snapshot), fw_.Restore(c.snapshot.firewall->applied));
  }

 private:
  // A snapshot without the firewall (an older file's) leaves it alone.
  bool changed(const Snapshot& snap) { return snap.firewall && savedText(fw_.Applied()) != savedText(snap.firewall->applied); }
  static std::string step(const Snapshot& snap) {
    return snap.firewall->applied ? "restore firewall" : "remove firewall";
  }

  firewall::Manager& fw_;
};

}  // namespace

std::unique_ptr<Participant> firewallParticipant(firewall::Manager& fw) { return std::make_unique<Firewall>(fw); }

}  // namespace corvane::checkpoint
