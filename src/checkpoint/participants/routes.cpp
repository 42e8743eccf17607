// Routes of the main table that went missing, added back; static ones
// added since, deleted.
#include <algorithm>

#include "checkpoint/participants/participants.hpp"
#include "network/manager.hpp"

namespace corvane::checkpoint {
namespace {

class Routes final : public Participant {
 public:
  explicit Routes(network::Manager& netMgr) : netMgr_(netMgr) {}

  Result<void> capture(Snapshot& snap, const network::HostSnapshot& host) override {
    snap.routes = keptRoutes(host);
    return {};
  }

  std::vector<std::string> differs(const OpenCheckpoint& c, const network::HostSnapshot& now) override {
    std::vector<std::string> out;
    for (const Step& s : planRoutes(c.snapshot, now)) out.push_back(describe(s));
    return out;
  }

  void restore(const OpenCheckpoint& c, Steps& steps) override {
    // Links are read along with the routes because planRoutes turns the kept link names into
    // present indexes.
    auto now = lookForRestore(netMgr_, network::kHostLinks | network::kHostRoutes, steps);
    if (!now) return;
    for (const Step& s : planRoutes(c.snapshot, *now)) {
      if (s.kind == Step::Kind::deleteRoute) {
        // A route to delete is passed as the kernel listed it, with its present interface index.
        steps.record(describe(s), netMgr_.DeleteRoute(s.route.route));
        continue;
      }
      const auto& hops = s.route.route.nextHops;
      // planRoutes leaves oif at 0 where a kept name has no link now. One such hop fails the whole
      // route: with hops over eth1 and eth2 and eth2 gone, nothing is added, not even the path
      // over eth1.
      const bool hopGone = std::ranges::any_of(hops, [](const netlink::NextHop& h) { return h.oif == 0; });
      // A route kept without a link, such as a blackhole, has oif 0 by right, hence the test for a
      // name.
      if ((!s.route.link.empty() && s.route.route.oif == 0) || hopGone)
        steps.record(describe(s), fail("link not found"));
      else
        steps.record(describe(s), netMgr_.AddRoute(s.route.route));
    }
  }

 private:
  network::Manager& netMgr_;
};

}  // namespace

std::unique_ptr<Participant> routesParticipant(network::Manager& netMgr) { return std::make_unique<Routes>(netMgr); }

}  // namespace corvane::checkpoint
