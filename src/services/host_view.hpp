#pragma once
// The DHCP server's view of the running host: interfaces and their IPv4
// subnets and IPv6 prefixes, from the inventory.
#include "services/manager.hpp"

namespace corvane::network {
class Manager;
}  // namespace corvane::network

namespace corvane::services {

LinkSource linksOf(network::Manager& netMgr);

}  // namespace corvane::services
