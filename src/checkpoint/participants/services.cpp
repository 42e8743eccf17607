// The DHCP and DNS configuration.
#include <nlohmann/json.hpp>

#include "checkpoint/participants/participants.hpp"
#include "services/manager.hpp"

namespace corvane::checkpoint {
namespace {

// Whether two JSON texts hold the same value: a kept one went through the
// checkpoint file, which spells it its own way.
bool sameJson(std::string_view a, std::string_view b) {
  return nlohmann::json::parse(a, nullptr, false) == nlohmann::json::parse(b, nullptr, false);
}

class Services final : public Participant {
 public:
  explicit Services(services::Manager& svc) : svc_(svc) {}

  Result<void> capture(Snapshot& snap, const network::HostSnapshot&) override {
    snap.services = svc_.Snapshot();
    return {};
  }

  std::vector<std::string> differs(const OpenCheckpoint& c, const network::HostSnapshot&) override {
    if (!changed(c.snapshot)) return {};
    return {"restore DHCP and DNS"};
  }

  void restore(const OpenCheckpoint& c, Steps& steps) override {
    if (!changed(c.snapshot)) return;
    steps.record("restore DHCP and DNS", svc_.Restore(*c.snapshot.services));
  }

 private:
  bool changed(const Snapshot& snap) { return snap.services && !sameJson(svc_.Snapshot(), *snap.services); }

  services::Manager& svc_;
};

}  // namespace

std::unique_ptr<Participant> servicesParticipant(services::Manager& svc) { return std::make_unique<Services>(svc); }

}  // namespace corvane::checkpoint
