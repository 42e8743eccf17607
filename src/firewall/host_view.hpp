#pragma once
// The firewall's view of the running host: interfaces with their roles from
// the inventory, and the main routing table.
#include "firewall/manager.hpp"

namespace corvane::network {
class Manager;
}  // namespace corvane::network

namespace corvane::firewall {

Host hostOf(network::Manager& netMgr);

}  // namespace corvane::firewall
