// The interfaces' roles and descriptions. Managed marks stay as they are:
// a mark says the operator changed the link through us, and a link put back
// as it was is then saved as it was.
#include "checkpoint/participants/participants.hpp"
#include "network/metadata.hpp"

namespace corvane::checkpoint {
namespace {

class Metadata final : public Participant {
 public:
  explicit Metadata(network::MetadataManager& metaMgr) : metaMgr_(metaMgr) {}

  Result<void> capture(Snapshot& snap, const network::HostSnapshot&) override {
    snap.metadata = metaMgr_.All();
    return {};
  }

  std::vector<std::string> differs(const OpenCheckpoint& c, const network::HostSnapshot&) override {
    if (!changed(c.snapshot)) return {};
    return {"restore metadata"};
  }

  void restore(const OpenCheckpoint& c, Steps& steps) override {
    if (changed(c.snapshot))
      steps.record("restore metadata", metaMgr_.Replace(withMarksOf(c.snapshot.metadata, metaMgr_.All())));
  }

 private:
  // The kept roles and descriptions with the marks as they are now.
  static network::MetadataStore withMarksOf(network::MetadataStore kept, const network::MetadataStore& now) {
    for (auto& [name, md] : kept.Interfaces) md.Managed = false;
    for (const auto& [name, md] : now.Interfaces)
      if (md.Managed) kept.Interfaces[name].Managed = true;
    // An entry that held only a mark since dropped is no entry.
    std::erase_if(kept.Interfaces, [&now](const auto& e) {
      return !e.second.Managed && e.second.Role.empty() && e.second.Description.empty() &&
             !now.Interfaces.contains(e.first);
    });
    return kept;
  }

  bool changed(const Snapshot& snap) const {
    const network::MetadataStore now = metaMgr_.All();
    return network::serializeMetadata(now) != network::serializeMetadata(withMarksOf(snap.metadata, now));
  }

  network::MetadataManager& metaMgr_;
};

}  // namespace

std::unique_ptr<Participant> metadataParticipant(network::MetadataManager& metaMgr) {
  return std::make_unique<Metadata>(metaMgr);
}

}  // namespace corvane::checkpoint
