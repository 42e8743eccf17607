#pragma once
// The participants of a checkpoint, in the order Checkpoints walks them:
// links (VLANs among them: parents' MTUs must come back before VLANs are
// made again, and VLANs' states after), bridges and bonds with their
// members (before addresses, which move between members and masters), addresses, routes, metadata (after
// VLANs were deleted and made, which changed it too), the firewall (its
// zones follow the roles), IP forwarding, DHCP and DNS (its pools must fit
// the addresses, which are back by then), and the files a save writes for
// boot (which must not bring back at the next boot what was rolled back).
#include <memory>

#include <vector>

#include "checkpoint/managers.hpp"
#include "checkpoint/participants/participant.hpp"

namespace corvane::checkpoint {

std::unique_ptr<Participant> linksParticipant(network::Manager& netMgr);
std::unique_ptr<Participant> mastersParticipant(network::Manager& netMgr);
std::unique_ptr<Participant> addressesParticipant(network::Manager& netMgr);
std::unique_ptr<Participant> routesParticipant(network::Manager& netMgr);
std::unique_ptr<Participant> metadataParticipant(network::MetadataManager& metaMgr);
std::unique_ptr<Participant> firewallParticipant(firewall::Manager& fw);
std::unique_ptr<Participant> forwardingParticipant(forwarding::Switches& switches);
std::unique_ptr<Participant> servicesParticipant(services::Manager& svc);
std::unique_ptr<Participant> bootFilesParticipant(network::PersistenceManager& persist);
// Those of the managers given, in the order above.
std::vector<std::unique_ptr<Participant>> participantsOf(const Managers& m);

// The host read for a rollback's phase; a part that cannot be listed is
// recorded as the failed step "list <part>" and the phase is skipped.
std::optional<network::HostSnapshot> lookForRestore(network::Manager& netMgr, unsigned parts, Steps& steps);

}  // namespace corvane::checkpoint
