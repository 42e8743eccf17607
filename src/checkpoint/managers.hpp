#pragma once
// The managers a checkpoint keeps and a backup reads and restores: the
// links and their metadata always, the others when this router runs them.
namespace corvane::network {
class Manager;
class MetadataManager;
class PersistenceManager;
}  // namespace corvane::network
namespace corvane::firewall {
class Manager;
}  // namespace corvane::firewall
namespace corvane::forwarding {
class Switches;
}  // namespace corvane::forwarding
namespace corvane::services {
class Manager;
}  // namespace corvane::services

namespace corvane::checkpoint {

struct Managers {
  network::Manager& net;
  network::MetadataManager& metadata;
  firewall::Manager* firewall = nullptr;
  forwarding::Switches* forwarding = nullptr;
  services::Manager* services = nullptr;
  network::PersistenceManager* persist = nullptr;
};

}  // namespace corvane::checkpoint
