#pragma once
// The network manager: the interface inventory with traffic rates, link
// changes and the VLAN lifecycle, over rtnetlink.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "netlink/client.hpp"
#include "network/host.hpp"
#include "network/inventory.hpp"
#include "network/masters.hpp"
#include "network/metadata.hpp"
#include "network/types.hpp"

namespace corvane::network {

// One inventory, shared read-only by every caller that asked for it while it
// was being built. Absent only when the kernel reports no link at all.
using SharedInventory = std::shared_ptr<const std::optional<std::vector<InterfaceInfo>>>;

class Manager {
 public:
  explicit Manager(MetadataManager& mm);

  // Callers that arrive while an inventory is being built wait for it and
  // share it, unless a change (ours or the metadata store's) finished after
  // that build began: they then build one that sees the change.
  Result<SharedInventory> Inventory();
  // A copy of Inventory(), for callers that take the records apart.
  Result<std::optional<std::vector<InterfaceInfo>>> ListInterfaces();
  Result<InterfaceInfo> GetInterface(std::string_view name);
  // Whether the operator's changes to this link are saved through its
  // managed mark: not for VLANs (saved whatever their mark) nor loopback.
  // One link's read, where GetInterface builds the whole inventory.
  bool TakesManagedMark(std::string_view name);

  Result<void> SetInterfaceState(std::string_view name, bool up);
  Result<void> SetInterfaceMTU(std::string_view name, std::int64_t mtu);
  Result<void> AddInterfaceIP(std::string_view name, std::string_view cidr);
  Result<void> DeleteInterfaceIP(std::string_view name, std::string_view cidr);

  Result<InterfaceInfo> CreateVLAN(CreateVLANRequest req);
  Result<void> DeleteVLAN(std::string_view name);
  // Absent when there is no VLAN.
  Result<std::optional<std::vector<InterfaceInfo>>> ListVLANs();

  // Bridges and bonds (network/masters.hpp). Members join and leave to
  // match the list; their addresses move to the master only when asked.
  Result<MasterChange> CreateBridge(const BridgeRequest& req, const Origin& origin);
  Result<MasterChange> CreateBond(const BondRequest& req, const Origin& origin);
  Result<MasterChange> SetMembers(MasterKind kind, std::string_view name, const MembersRequest& req,
                                  const Origin& origin);
  // The members are released, not deleted; returns their names.
  Result<std::vector<std::string>> DeleteMaster(MasterKind kind, std::string_view name, const Origin& origin);
  // For checkpoints: one link's master set (empty master: released), and a
  // bridge or bond made again with its options, no members.
  Result<void> SetLinkMaster(std::string_view link, std::string_view master);
  Result<void> RecreateMaster(std::string_view name, const std::optional<netlink::BridgeOptions>& bridge,
                              const std::optional<netlink::BondOptions>& bond);
  Result<void> DeleteLinkByName(std::string_view name);

  // Inventories built from kernel dumps so far (shared ones count once).
  std::uint64_t inventoriesBuilt() const { return built_.load(); }

  // The host as the kernel shows it now (see host.hpp), and the changes
  // that put addresses and routes back as dumped, for checkpoints; state,
  // MTU and VLANs go through the operations above.
  HostSnapshot Host(HostQuery query = {});
  Result<void> AddAddressAsDumped(const netlink::Address& a);
  Result<void> DeleteAddressAsDumped(const netlink::Address& a);
  Result<void> AddRoute(const netlink::Route& r);
  Result<void> DeleteRoute(const netlink::Route& r);

 private:
  using prevStat = RateSample;
  struct Build;

  Result<SharedInventory> buildInventory();
  Result<MasterChange> createMaster(MasterKind kind, std::string_view name, const netlink::BridgeOptions* bridge,
                                    const netlink::BondOptions* bond, std::span<const std::string> members,
                                    bool move, const Origin& origin);
  // Members joined in plan order; on a refusal those joined are released
  // again and the error returned.
  Result<void> join(MasterKind kind, const netlink::Link& master, const MembershipPlan& plan);
  // The joining members' addresses as the answer names them, moved to
  // master when asked.
  Result<std::vector<MemberAddresses>> moveAddresses(const netlink::Link& master, const MembershipPlan& plan,
                                                     bool move);
  // Ends every change: later callers no longer join an inventory that began before it.
  void changed() { ++changes_; }
  struct ChangeScope {
    Manager& m;
    ~ChangeScope() { m.changed(); }
  };

  std::mutex shareMu_;
  std::condition_variable shareCv_;
  std::shared_ptr<Build> building_;  // the latest inventory still being built
  std::atomic<std::uint64_t> changes_{0};
  std::atomic<std::uint64_t> built_{0};

  std::mutex mu_;
  MetadataManager& metadata_;
  std::map<std::string, prevStat, std::less<>> prevStats_;
  netlink::Client nl_;
};

}  // namespace corvane::network
