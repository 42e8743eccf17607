// The interfaces' roles and descriptions.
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
    if (changed(c.snapshot)) steps.record("restore metadata", metaMgr_.Replace(c.snapshot.metadata));
  }

 private:
  bool changed(const Snapshot& snap) const {
    return network::serializeMetadata(metaMgr_.All()) != network::serializeMetadata(snap.metadata);
  }

  network::MetadataManager& metaMgr_;
};

}  // namespace

std::unique_ptr<Participant> metadataParticipant(network::MetadataManager& metaMgr) {
  return std::make_unique<Metadata>(metaMgr);
}

}  // namespace corvane::checkpoint
