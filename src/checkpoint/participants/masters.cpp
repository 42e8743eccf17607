// Bridges and bonds: members put back under the masters they had, masters
// made through the API deleted, vanished ones made again.
#include <linux/if.h>

#include <map>

#include "checkpoint/participants/participants.hpp"
#include "network/manager.hpp"

namespace corvane::checkpoint {
namespace {

class Masters final : public Participant {
 public:
  explicit Masters(network::Manager& netMgr) : netMgr_(netMgr) {}

  Result<void> capture(Snapshot& snap, const network::HostSnapshot& host) override {
    snap.masters = keptMasters(host);
    return {};
  }

  std::vector<std::string> differs(const OpenCheckpoint& c, const network::HostSnapshot& now) override {
    std::vector<std::string> out;
    // A snapshot may hold no masters record. This part then plans nothing, and planLinks reports
    // vanished bridges and bonds as links to recreate.
    if (!c.snapshot.masters) return out;
    for (const MasterStep& s : planMasters(*c.snapshot.masters, now.links, c.createdMasters))
      out.push_back(describe(s));
    return out;
  }

  void restore(const OpenCheckpoint& c, Steps& steps) override {
    if (!c.snapshot.masters) return;
    auto now = lookForRestore(netMgr_, network::kHostLinks, steps);
    if (!now) return;
    // The create steps point into the records of c.snapshot, so the plan must not outlive the
    // checkpoint it was made from.
    const auto plan = planMasters(*c.snapshot.masters, now->links, c.createdMasters);
    if (plan.empty()) return;
    for (const MasterStep& s : plan) steps.record(describe(s), apply(s));
    // Joining and leaving a bond sets members up or down, deleting one
    // releases its members down: each link whose master changed gets the
    // state it was kept with.
    auto after = lookForRestore(netMgr_, network::kHostLinks, steps);
    if (!after) return;
    std::map<std::string, std::string, std::less<>> masterBefore;
    // This is taken from the look before the steps ran. A link without a master maps to the empty
    // string, so one that joined br0 shows as a change from "" to "br0".
    for (const auto& l : now->links) masterBefore.emplace(l.name, now->nameOf(l.masterIndex));
    std::map<std::string, bool, std::less<>> keptUp;
    for (const auto& l : c.snapshot.links) keptUp.emplace(l.name, l.up);
    for (const auto& l : after->links) {
      auto before = masterBefore.find(l.name);
      // A link the first look did not list, such as a vanished master just made again, goes on to
      // the state check too.
      if (before != masterBefore.end() && before->second == after->nameOf(l.masterIndex)) continue;
      auto it = keptUp.find(l.name);
      // Links absent from the snapshot are left alone, and one already in its kept state gets no
      // step.
      if (it == keptUp.end() || ((l.flags & IFF_UP) != 0) == it->second) continue;
      steps.record(std::string("set ") + l.name + (it->second ? " up" : " down"),
                   netMgr_.SetInterfaceState(l.name, it->second));
    }
  }

 private:
  Result<void> apply(const MasterStep& s) {
    switch (s.kind) {
      case MasterStep::Kind::release:
        // An empty master name takes the link out of the master it is in.
        return netMgr_.SetLinkMaster(s.link, "");
      case MasterStep::Kind::deleteMaster:
        return netMgr_.DeleteLinkByName(s.link);
      case MasterStep::Kind::createMaster: {
        // planMasters fills in the record for each create step, which this dereference relies on.
        const MasterRecord& m = *s.record;
        // The record carries options for both kinds, those of the other kind being defaults, so
        // the kind picks the set that is passed on.
        if (m.kind == "bridge") return netMgr_.RecreateMaster(m.name, m.bridge, std::nullopt);
        return netMgr_.RecreateMaster(m.name, std::nullopt, m.bond);
      }
      case MasterStep::Kind::setUp:
        return netMgr_.SetInterfaceState(s.link, true);
      case MasterStep::Kind::join:
        return netMgr_.SetLinkMaster(s.link, s.master);
    }
    return fail("not a master step");
  }

  network::Manager& netMgr_;
};

}  // namespace

std::unique_ptr<Participant> mastersParticipant(network::Manager& netMgr) {
  return std::make_unique<Masters>(netMgr);
}

}  // namespace corvane::checkpoint
