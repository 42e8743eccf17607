// Links and VLANs: MTUs and states set back, VLANs made through the API
// deleted, vanished VLANs made again.
#include "checkpoint/participants/participants.hpp"
#include "network/manager.hpp"

namespace corvane::checkpoint {
namespace {

class Links final : public Participant {
 public:
  explicit Links(network::Manager& netMgr) : netMgr_(netMgr) {}

  Result<void> capture(Snapshot& snap, const network::HostSnapshot& host) override {
    snap.links = keptLinks(host);
    return {};
  }

  std::vector<std::string> differs(const OpenCheckpoint& c, const network::HostSnapshot& now) override {
    std::vector<std::string> out;
    for (const Step& s : planLinks(c.snapshot, now.links, c.createdVLANs)) out.push_back(describe(s));
    return out;
  }

  void restore(const OpenCheckpoint& c, Steps& steps) override {
    // All steps are planned from this one look. They name links rather than number them, so a VLAN
    // deleted and made again under another index is still found by the state step that follows.
    auto now = lookForRestore(netMgr_, network::kHostLinks, steps);
    if (!now) return;
    for (const Step& s : planLinks(c.snapshot, now->links, c.createdVLANs)) steps.record(describe(s), apply(s));
  }

 private:
  Result<void> apply(const Step& s) {
    switch (s.kind) {
      case Step::Kind::deleteVLAN:
        return netMgr_.DeleteVLAN(s.link.name);
      case Step::Kind::createVLAN: {
        network::CreateVLANRequest req;
        req.ParentName = s.link.parent;
        req.VlanID = s.link.vlanId;
        req.Name = s.link.name;
        req.MTU = s.link.mtu;
        // The kept MTU goes in with the creation, so planLinks adds no MTU step for a VLAN it
        // makes again; it does add a state step if the VLAN was kept up.
        auto made = netMgr_.CreateVLAN(std::move(req));
        if (!made) return std::unexpected(made.error());
        return {};
      }
      case Step::Kind::recreateLink:
        // planLinks plans this step for a vanished link that cannot be made here, so that the loss
        // shows in the report as a failed step.
        return fail("only VLANs, bridges and bonds can be made again");
      case Step::Kind::setMTU:
        return netMgr_.SetInterfaceMTU(s.link.name, s.link.mtu);
      case Step::Kind::setState:
        return netMgr_.SetInterfaceState(s.link.name, s.link.up);
      default:
        return fail("not a link step");
    }
  }

  network::Manager& netMgr_;
};

}  // namespace

std::unique_ptr<Participant> linksParticipant(network::Manager& netMgr) { return std::make_unique<Links>(netMgr); }

std::optional<network::HostSnapshot> lookForRestore(network::Manager& netMgr, unsigned parts, Steps& steps) {
  network::HostSnapshot now = netMgr.Host({parts});
  // One part that cannot be read makes the whole look unusable: a plan drawn from an incomplete
  // list would take the links absent from it for vanished ones.
  if (const auto* f = now.firstFailure()) {
    steps.record("list " + std::string(f->part), std::unexpected(f->error));
    return std::nullopt;
  }
  return now;
}

}  // namespace corvane::checkpoint
