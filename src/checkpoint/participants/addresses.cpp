// Addresses: those added since removed, those removed added back.
#include <cerrno>

#include "checkpoint/participants/participants.hpp"
#include "network/manager.hpp"

namespace corvane::checkpoint {
namespace {

class Addresses final : public Participant {
 public:
  explicit Addresses(network::Manager& netMgr) : netMgr_(netMgr) {}

  Result<void> capture(Snapshot& snap, const network::HostSnapshot& host) override {
    snap.addresses = keptAddresses(host);
    return {};
  }

  std::vector<std::string> differs(const OpenCheckpoint& c, const network::HostSnapshot& now) override {
    std::vector<std::string> out;
    for (const Step& s : planAddresses(c.snapshot, now)) out.push_back(describe(s));
    return out;
  }

  void restore(const OpenCheckpoint& c, Steps& steps) override {
    // Removing a primary IPv4 address can take its secondaries along, so
    // the additions are planned after the removals have run.
    for (const Step::Kind phase : {Step::Kind::deleteAddress, Step::Kind::addAddress}) {
      auto now = lookForRestore(netMgr_, network::kHostLinks | network::kHostAddresses, steps);
      if (!now) continue;
      for (const Step& s : planAddresses(c.snapshot, *now))
        if (s.kind == phase) steps.record(describe(s), apply(s));
    }
  }

 private:
  Result<void> apply(const Step& s) {
    const netlink::Address& a = s.address.address;
    if (s.kind == Step::Kind::deleteAddress) return netMgr_.DeleteAddressAsDumped(a);
    if (a.index == 0) return fail("link not found");
    auto added = netMgr_.AddAddressAsDumped(a);
    // The kernel makes a link's link-local address again by itself once
    // the link it was set up on has a carrier, which may come between the
    // look and this add: one that is there now, as it was, is back.
    if (!added && added.error().code == EEXIST && present(s.address)) return {};
    return added;
  }

  bool present(const AddressRecord& r) {
    network::HostSnapshot now = netMgr_.Host({network::kHostLinks | network::kHostAddresses});
    if (now.firstFailure()) return false;
    const AddressKey wanted = addressKey(r.link, r.address);
    for (const auto& b : now.addresses)
      if (addressKey(now.nameOf(b.index), b) == wanted) return true;
    return false;
  }

  network::Manager& netMgr_;
};

}  // namespace

std::unique_ptr<Participant> addressesParticipant(network::Manager& netMgr) {
  return std::make_unique<Addresses>(netMgr);
}

}  // namespace corvane::checkpoint
